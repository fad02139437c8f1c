// Parameter definitions, custom UI registration and the arbitrary-data callback record.
#pragma once

#include "pf_world.h"

enum : PF_ParamType {
  PF_Param_RESERVED = -1,
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_CUSTOM = 8,
  PF_Param_NO_DATA = 9,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_ARBITRARY_DATA = 11,
  PF_Param_PATH = 12,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
};

enum : PF_ParamFlags {
  PF_ParamFlag_RESERVED1 = 1 << 0,
  PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,
  PF_ParamFlag_CANNOT_INTERP = 1 << 2,
  PF_ParamFlag_COLLAPSE_TWIRLY = 1 << 5,
  PF_ParamFlag_START_COLLAPSED = PF_ParamFlag_COLLAPSE_TWIRLY,  // the name used on group starts
  PF_ParamFlag_SUPERVISE = 1 << 6,
};

using PF_ParamUIFlags = A_long;
enum : PF_ParamUIFlags {
  PF_PUI_NONE = 0,
  PF_PUI_TOPIC = 1 << 0,
  PF_PUI_CONTROL = 1 << 1,  // the custom UI draws and takes events in this row
  PF_PUI_STD_CONTROL_ONLY = 1 << 2,
  PF_PUI_NO_ECW_UI = 1 << 3,
  PF_PUI_ECW_SEPARATOR = 1 << 4,
  PF_PUI_DISABLED = 1 << 5,  // shown greyed out
};

// Set by the module in uu.change_flags when it changed a value the host must take over.
enum : A_long {
  PF_ChangeFlag_NONE = 0,
  PF_ChangeFlag_CHANGED_VALUE = 1 << 0,
};

using PF_PathID = A_long;
using PF_ArbitraryH = PF_Handle;

struct PF_SliderDef {
  A_long value;
  A_long reserved[2];
  A_long valid_min, valid_max;
  A_long slider_min, slider_max;
  A_long dephault;
};

struct PF_FloatSliderDef {
  double value;
  double phase;
  A_long reserved;
  float valid_min, valid_max;
  float slider_min, slider_max;
  float dephault;
  A_short precision;
  A_short display_flags;
  A_long fs_flags;
  float curve_tolerance;
};

struct PF_AngleDef {
  PF_Fixed value;  // degrees, 16.16
  PF_Fixed dephault;
  PF_Fixed valid_min, valid_max;
};

struct PF_CheckBoxDef {
  A_long value;  // 0 off, 1 on
  A_long reserved;
  PF_Boolean dephault;
  union {
    const char* nameptr;  // the label shown beside the box
  } u;
};

struct PF_PopupDef {
  A_long value;  // 1-based choice
  A_short num_choices;
  A_short dephault;
  union {
    const char* namesptr;  // choice texts separated by '|'
  } u;
};

struct PF_PathDef {
  PF_PathID path_id;  // the mask the value names: 1 = the layer's first mask, 0 = none
  A_long reserved0;
  A_long dephault;
};

struct PF_ArbitraryDef {
  A_short id;
  A_short pad;
  PF_ArbitraryH dephault;
  PF_ArbitraryH value;
  void* refconPV;
};

union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_FloatSliderDef fs_d;
  PF_AngleDef ad;
  PF_CheckBoxDef bd;
  PF_PopupDef pd;
  PF_PathDef path_d;
  PF_ArbitraryDef arb_d;
};

constexpr int PF_MAX_EFFECT_PARAM_NAME_LEN = 31;

struct PF_ParamDef {
  union {
    A_long id;            // at PARAMS_SETUP: the stable parameter ID saved in projects
    A_long change_flags;  // in later commands: PF_ChangeFlag_* set by the module
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};

using PF_ParamList = PF_ParamDef**;

// The extra record of PF_Cmd_USER_CHANGED_PARAM: which parameter the user changed.
struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};

// Custom UI registration (register_ui).
enum : A_long {
  PF_CustomEFlag_NONE = 0,
  PF_CustomEFlag_COMP = 1 << 0,
  PF_CustomEFlag_LAYER = 1 << 1,
  PF_CustomEFlag_EFFECT = 1 << 2,  // the Effect Controls panel
  PF_CustomEFlag_PREVIEW = 1 << 3,
};

struct PF_CustomUIInfo {
  A_long reserved;
  A_long events;  // PF_CustomEFlag_*
  A_long comp_ui_width, comp_ui_height;
  A_long comp_ui_alignment;
  A_long layer_ui_width, layer_ui_height;
  A_long layer_ui_alignment;
  A_long preview_ui_width, preview_ui_height;
  A_long preview_ui_alignment;
};

// The arbitrary-data callback (PF_Cmd_ARBITRARY_CALLBACK): the host asks the module to
// create, dispose, copy, flatten, unflatten, interpolate or compare a value it cannot read.
enum : A_long {
  PF_Arbitrary_NEW_FUNC = 0,
  PF_Arbitrary_DISPOSE_FUNC = 1,
  PF_Arbitrary_COPY_FUNC = 2,
  PF_Arbitrary_FLAT_SIZE_FUNC = 3,
  PF_Arbitrary_FLATTEN_FUNC = 4,
  PF_Arbitrary_UNFLATTEN_FUNC = 5,
  PF_Arbitrary_INTERP_FUNC = 6,
  PF_Arbitrary_COMPARE_FUNC = 7,
  PF_Arbitrary_PRINT_SIZE_FUNC = 8,
  PF_Arbitrary_PRINT_FUNC = 9,
  PF_Arbitrary_SCAN_FUNC = 10,
};

enum : A_long {
  PF_ArbCompare_EQUAL = 0,
  PF_ArbCompare_LESS = 1,
  PF_ArbCompare_MORE = 2,
  PF_ArbCompare_NOT_EQUAL = 3,
};

struct PF_ArbParamsExtra {
  A_long which_function;  // PF_Arbitrary_*
  A_short id;             // the arb_d.id the parameter was declared with
  A_short padding;
  // Every member starts with refconPV, the arb_d.refconPV of the declaration.
  union {
    struct {
      void* refconPV;
      PF_ArbitraryH* arbPH;  // out: the new value
    } new_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
    } dispose_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH src_arbH;
      PF_ArbitraryH* dst_arbPH;  // out: the copy
    } copy_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      uint64_t* flat_data_sizePLu;  // out
    } flat_size_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      uint64_t buf_sizeLu;
      void* flat_dataPV;  // out: buf_sizeLu bytes of room
    } flatten_func_params;
    struct {
      void* refconPV;
      uint64_t buf_sizeLu;
      const void* flat_dataPV;
      PF_ArbitraryH* arbPH;  // out: the value read
    } unflatten_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH left_arbH;
      PF_ArbitraryH right_arbH;
      double tF;                // 0 gives left, 1 gives right
      PF_ArbitraryH* interpPH;  // out: the blend, owned by the host
    } interp_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH a_arbH;
      PF_ArbitraryH b_arbH;
      A_long* compareP;  // out: PF_ArbCompare_*
    } compare_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      uint64_t* print_sizePLu;
    } print_size_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      uint64_t print_sizeLu;
      char* print_bufferPC;
    } print_func_params;
    struct {
      void* refconPV;
      const char* bufPC;
      uint64_t bytes_to_scanLu;
      PF_ArbitraryH* arbPH;
    } scan_func_params;
  } u;
};
