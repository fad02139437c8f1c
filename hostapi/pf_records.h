// The records of every command: what the host passes in (PF_InData), what the module hands
// back (PF_OutData), and the callbacks reachable from PF_InData.
#pragma once

#include "pf_basic_suite.h"
#include "pf_params.h"
#include "pf_world.h"

// Transfer modes of PF_CompositeMode::xfer. The host defines what each does to pixels.
using PF_TransferMode = A_long;
enum : PF_TransferMode {
  PF_Xfer_NONE = -1,
  PF_Xfer_COPY = 0,
  PF_Xfer_BEHIND = 1,
  PF_Xfer_IN_FRONT = 2,
  PF_Xfer_DISSOLVE = 3,
  PF_Xfer_ADD = 4,
  PF_Xfer_MULTIPLY = 5,
  PF_Xfer_SCREEN = 6,
  PF_Xfer_OVERLAY = 7,
  PF_Xfer_SOFT_LIGHT = 8,
  PF_Xfer_HARD_LIGHT = 9,
  PF_Xfer_DARKEN = 10,
  PF_Xfer_LIGHTEN = 11,
  PF_Xfer_DIFFERENCE = 12,
  PF_Xfer_ALPHA_ADD = 22,
};

struct PF_CompositeMode {
  PF_TransferMode xfer;
  A_long rand_seed;
  A_u_char opacity;  // 0..255
  PF_Boolean rgb_only;
  A_u_short opacitySu;  // 0..32768, used at 16 and 32 bits per channel
};

struct PF_MaskWorld {
  PF_EffectWorld mask;
  PF_Point offset;
  A_long what_is_mask;
};

enum : A_long {
  PF_MF_Alpha_PREMUL = 0,
  PF_MF_Alpha_STRAIGHT = 1,
};

// The C library services the host lends the module, so that formatting behaves the same
// whichever runtime the module was built with.
struct PF_ANSICallbacks {
  double (*atan)(double);
  double (*atan2)(double y, double x);
  double (*ceil)(double);
  double (*cos)(double);
  double (*exp)(double);
  double (*fabs)(double);
  double (*floor)(double);
  double (*fmod)(double, double);
  double (*hypot)(double, double);
  double (*log)(double);
  double (*log10)(double);
  double (*pow)(double, double);
  double (*sin)(double);
  double (*sqrt)(double);
  double (*tan)(double);
  // Formats like the C library's sprintf; the caller provides room for the result.
  int (*sprintf)(char* buffer, const char* format, ...);
  char* (*strcpy)(char* dest, const char* src);
  double (*asin)(double);
  double (*acos)(double);
};

struct PF_UtilCallbacks {
  // Fills rect (the whole world when null) with color (transparent black when null).
  PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                 PF_EffectWorld* world);
  // Composites src_rect of src_world into dst_world with its top left corner at
  // (dest_x, dest_y), by comp_mode, optionally through a mask.
  PF_Err (*transfer_rect)(PF_ProgPtr effect_ref, A_long quality, A_long m_flags, A_long field,
                          const PF_Rect* src_rect, const PF_EffectWorld* src_world,
                          const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask_world0,
                          A_long dest_x, A_long dest_y, PF_EffectWorld* dst_world);
  // Handles. A new handle is zero-filled; null when the host has no memory for it.
  PF_Handle (*host_new_handle)(uint64_t size);
  void* (*host_lock_handle)(PF_Handle h);
  void (*host_unlock_handle)(PF_Handle h);
  void (*host_dispose_handle)(PF_Handle h);
  uint64_t (*host_get_handle_size)(PF_Handle h);
  PF_Err (*host_resize_handle)(uint64_t new_size, PF_Handle* h);
  PF_ANSICallbacks ansi;
};

struct PF_InteractCallbacks {
  // Gives the value of parameter index at what_time (in time_scale units); the host keeps
  // what it hands out until checkin_param.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  // At PARAMS_SETUP: declares one parameter; index -1 appends it.
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def);
  // During a render: PF_Interrupt_CANCEL when the host wants the frame stopped (the effect
  // returns that code at once, and the host shows nothing of the frame), 0 to go on.
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  // During a render: tells the host that current of total steps are done; answers as abort.
  PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, const PF_CustomUIInfo* cust_info);
};

struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  A_long quality;  // PF_Quality_*
  PF_SpecVersion version;
  A_long serial_num;
  A_long appl_id;
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  A_long field;  // PF_Field_*
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  A_long in_flags;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  PF_Fixed shutter_phase;
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
};

struct PF_OutData {
  A_u_long my_version;
  A_long name[8];
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  PF_Point origin;
  A_long out_flags;
  char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
  A_long start_sampL;
  A_long dur_sampL;
  A_long dest_snd;
  A_long out_flags2;
};
