// Worlds (images), pixels and pixel formats.
#pragma once

#include "pf_types.h"

// Pixels are ARGB with straight (not premultiplied) alpha.
struct PF_Pixel8 {
  A_u_char alpha, red, green, blue;
};
using PF_Pixel = PF_Pixel8;

// 16-bit channels run from 0 to PF_MAX_CHAN16 (32768), not 65535.
struct PF_Pixel16 {
  A_u_short alpha, red, green, blue;
};
constexpr A_u_short PF_MAX_CHAN16 = 32768;
constexpr A_u_char PF_MAX_CHAN8 = 255;

struct PF_PixelFloat {
  float alpha, red, green, blue;
};
using PF_Pixel32 = PF_PixelFloat;

using PF_PixelFormat = A_u_long;
// Four-character codes stored as 32-bit values, compared as such.
constexpr PF_PixelFormat PF_PixelFormat_ARGB32 = 0x62677261;   // bytes "argb"
constexpr PF_PixelFormat PF_PixelFormat_ARGB64 = 0x36316561;   // bytes "ae16"
constexpr PF_PixelFormat PF_PixelFormat_ARGB128 = 0x32336561;  // bytes "ae32"
constexpr PF_PixelFormat PF_PixelFormat_INVALID = 0x66646162;  // bytes "badf"

// A world's depth is in its flags: PF_WorldFlag_DEEP for 16 bits per channel,
// PF_WorldFlag_FLOAT for 32-bit float, neither for 8 bits; both at once names no depth.
enum : A_long {
  PF_WorldFlag_DEEP = 1 << 0,  // 16 bits per channel
  PF_WorldFlag_WRITEABLE = 1 << 1,
  PF_WorldFlag_FLOAT = 1 << 2,  // 32-bit float channels
};

enum : A_long {
  PF_LayerDefault_NONE = 0,
  PF_LayerDefault_MYSELF = -1,
};

// An image: width x height pixels, rows rowbytes apart starting at data. origin_x/origin_y
// give the position of pixel (0, 0) in the layer's coordinates (non-zero for expanded
// buffers); extent_hint is the part of the world that holds anything.
struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  A_long world_flags;
  void* data;
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;  // the layer parameter's default (PF_LayerDefault_*)
};
using PF_EffectWorld = PF_LayerDef;

// "PF World Suite" version 2.
constexpr const char* kPFWorldSuite = "PF World Suite";
constexpr int32_t kPFWorldSuiteVersion2 = 2;

// Worlds made here are the host's: the module disposes of what it made with PF_DisposeWorld.
// PF_GetPixelFormat answers PF_PixelFormat_ARGB32, _ARGB64 or _ARGB128 from the world's flags.
struct PF_WorldSuite2 {
  PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long width, A_long height, PF_Boolean clear_pixB,
                        PF_PixelFormat pixel_format, PF_EffectWorld* worldP);
  PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* worldP, PF_PixelFormat* pixel_formatP);
};
