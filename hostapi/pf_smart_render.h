// The smart render protocol: PF_Cmd_SMART_PRE_RENDER asks the effect what it will produce and
// lets it request the layers it needs; PF_Cmd_SMART_RENDER hands it those layers' pixels and
// its output. Rectangles are in the layer's pixels at the render's downsampling.
#pragma once

#include "pf_records.h"

using PF_LRect = PF_Rect;

// What is wanted of a layer or of the effect: a rectangle, a field and whether colour under
// zero alpha must be kept.
struct PF_RenderRequest {
  PF_LRect rect;
  A_long field;         // PF_Field_*
  A_long channel_mask;  // unused by the effect
  PF_Boolean preserve_rgb_of_zero_alpha;
  A_u_char unused[3];
  A_long reserved[4];
};

// What checkout_layer will deliver: the rectangle of pixels that will exist, the largest the
// layer could ever deliver, and its pixel aspect.
struct PF_CheckoutResult {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  A_long solid;
  PF_Boolean reservedB[3];
  A_long ref_width;
  A_long ref_height;
  A_long reserved[6];
};

struct PF_PreRenderCallbacks {
  // Asks for a layer parameter (index; 0 is the effect's own input) at a time, to be read in
  // the smart render under checkout_id.
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                           const PF_RenderRequest* req, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_CheckoutResult* checkout_result);
};

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;  // 8, 16 or 32 bits per channel
};

// Frees the effect's pre-render data; the host calls it once, after the smart render (or
// instead of it).
using PF_DeletePreRenderDataFunc = void (*)(void* pre_render_data);

struct PF_PreRenderOutput {
  PF_LRect result_rect;      // what the effect will write for this request
  PF_LRect max_result_rect;  // what it could write for any request
  PF_Boolean solid;
  PF_Boolean reserved;
  A_short flags;
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;  // as the pre-render left it
};

struct PF_SmartRenderCallbacks {
  // The pixels of what the pre-render requested under checkout_id; checked in again (or at
  // the end of the command by the host).
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id,
                                  PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
  // The output world; its origin_x and origin_y place it in the layer's pixels.
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};
