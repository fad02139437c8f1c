// The rendering subsystem: both render protocols (frame setup, render and frame setdown; smart
// pre-render and smart render), the output extent, the source layer checkout and compositing
// through the host's services. It may include hostapi/ and effect/{core,curve,path,layout},
// never effect/{ui,shell}, host/ or tools/; the shell reaches it through this header.
#pragma once

#include "hostapi/pf_types.h"

struct PF_PreRenderExtra;
struct PF_SmartRenderExtra;

namespace tavro {

struct EffectContext;

// PF_Cmd_FRAME_SETUP, PF_Cmd_RENDER and PF_Cmd_FRAME_SETDOWN of the older protocol; the
// context carries the output world and the input layer for the first two.
[[nodiscard]] PF_Err FrameSetup(EffectContext& ctx);
[[nodiscard]] PF_Err RenderByDepth(EffectContext& ctx);
[[nodiscard]] PF_Err FrameSetdown(EffectContext& ctx);

// PF_Cmd_SMART_PRE_RENDER (the context has no parameter array) and PF_Cmd_SMART_RENDER.
[[nodiscard]] PF_Err SmartPreRender(EffectContext& ctx, PF_PreRenderExtra* extra);
[[nodiscard]] PF_Err SmartRender(EffectContext& ctx, PF_SmartRenderExtra* extra);

struct FramePlan;
// Shifts the paths (and, in the older protocol, the output's extent_hint) by the output
// buffer's origin. 1025 when a path the plan needs is missing.
[[nodiscard]] PF_Err ApplyOutputOrigin(FramePlan& plan, EffectContext& ctx);

}  // namespace tavro
