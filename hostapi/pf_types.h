// Basic types, error codes, commands and version packing shared by module and host.
//
// The whole host interface is declared in this directory. Module and host compile against
// the same headers, so the binary interface is whatever these declarations say.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define PF_EXPORT extern "C" __declspec(dllexport)
#else
#define PF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using A_long = int32_t;
using A_u_long = uint32_t;
using A_short = int16_t;
using A_u_short = uint16_t;
using A_char = char;
using A_u_char = uint8_t;
using PF_Boolean = uint8_t;
using PF_Err = int32_t;
using PF_Cmd = int32_t;
using PF_ParamIndex = int32_t;
using PF_ParamType = int32_t;
using PF_ParamFlags = int32_t;
using PF_Fixed = int32_t;  // 16.16 fixed point
using PF_ProgPtr = void*;  // opaque reference to one effect instance, passed back to the host

// A relocatable block of host memory: lock it to get the bytes, unlock it when done.
using PF_Handle = void**;

constexpr PF_Fixed PF_FIXED_ONE = 0x10000;

// A four-character code as the host compares it: the first character in the most significant
// byte, so its bytes lie reversed in a little-endian file.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Error codes. The module returns no others, apart from the path codes 1025..1028 which
// stay inside the path subsystem and the render.
enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  PF_Interrupt_CANCEL = 517,
  PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518,
};

enum : PF_Cmd {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_0 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
  PF_Cmd_COMPLETELY_GENERAL = 17,
  PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
  PF_Cmd_AUDIO_RENDER = 19,
  PF_Cmd_AUDIO_SETUP = 20,
  PF_Cmd_AUDIO_SETDOWN = 21,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_RESERVED = 25,
};

// Effect version packing: build bits 0..8, stage bits 9..10, fix level bits 11..14,
// sub-version bits 15..18, version bits 19..21 with its high part in bits 26..29.
enum : A_u_long {
  PF_Stage_DEVELOP = 0,
  PF_Stage_ALPHA = 1,
  PF_Stage_BETA = 2,
  PF_Stage_RELEASE = 3,
};

constexpr A_u_long PF_VERSION(A_u_long vers, A_u_long subvers, A_u_long bugvers, A_u_long stage,
                              A_u_long build) {
  return ((((vers) >> 3) & 0xF) << 26) | (((vers)&0x7) << 19) | (((subvers)&0xF) << 15) |
         (((bugvers)&0xF) << 11) | (((stage)&0x3) << 9) | ((build)&0x1FF);
}

struct PF_VersionParts {
  A_u_long version, subversion, bugversion, stage, build;
};

constexpr PF_VersionParts PF_DecodeVersion(A_u_long v) {
  return {((v >> 19) & 0x7) | (((v >> 26) & 0xF) << 3), (v >> 15) & 0xF, (v >> 11) & 0xF,
          (v >> 9) & 0x3, v & 0x1FF};
}

// The host's effect interface version, as it appears in PF_InData::version.
struct PF_SpecVersion {
  A_short major;
  A_short minor;
};

struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

struct PF_Point {
  A_long h, v;
};

struct PF_Rect {
  A_long left, top, right, bottom;
};

// 3 x 3 matrix in the row-vector convention: a point is the row (x, y, 1) and the
// translation sits in the third row.
struct PF_FloatMatrix {
  double mat[3][3];
};

enum : A_long {
  PF_Quality_LO = 0,
  PF_Quality_HI = 1,
};

enum : A_long {
  PF_Field_FRAME = 0,
  PF_Field_UPPER = 1,
  PF_Field_LOWER = 2,
};

// Output flags (PF_OutData::out_flags).
enum : A_long {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_KEEP_RESOURCE_OPEN = 1 << 0,
  PF_OutFlag_WIDE_TIME_INPUT = 1 << 1,
  PF_OutFlag_NON_PARAM_VARY = 1 << 2,
  PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 1 << 4,
  PF_OutFlag_I_DO_DIALOG = 1 << 5,
  PF_OutFlag_USE_OUTPUT_EXTENT = 1 << 6,
  PF_OutFlag_SEND_DO_DIALOG = 1 << 7,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8,
  PF_OutFlag_I_EXPAND_BUFFER = 1 << 9,
  PF_OutFlag_PIX_INDEPENDENT = 1 << 10,
  PF_OutFlag_I_WRITE_INPUT_BUFFER = 1 << 11,
  PF_OutFlag_I_SHRINK_BUFFER = 1 << 12,
  PF_OutFlag_WORKS_IN_PLACE = 1 << 13,
  PF_OutFlag_CUSTOM_UI = 1 << 15,
  PF_OutFlag_REFRESH_UI = 1 << 17,
  PF_OutFlag_I_USE_SHUTTER_ANGLE = 1 << 19,
  PF_OutFlag_I_USE_AUDIO = 1 << 20,
  PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26,
};

// Output flags, second word (PF_OutData::out_flags2).
enum : A_long {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1 << 27,
};

constexpr int PF_MAX_EFFECT_MSG_LEN = 255;  // return_msg holds this many characters + terminator
