// The command handlers that MainEntry dispatches to, one per subsystem.
#pragma once

#include "effect/core/effect_context.h"
#include "effect/ui/curve_ui.h"

// Each handler receives the context built for one command and reports through PF_Err; those for
// events, arbitrary data and smart rendering also take that command's extra record, passed by
// pointer, so incomplete types suffice for these declarations.
struct PF_EventExtra;
struct PF_PreRenderExtra;
struct PF_SmartRenderExtra;

namespace tavro {

PF_Err ParamsSetup(EffectContext& ctx);
PF_Err UpdateParamsUI(EffectContext& ctx);
PF_Err HandleTaperArbitrary(EffectContext& ctx, PF_ArbParamsExtra* extra);
PF_Err FrameSetup(EffectContext& ctx);
PF_Err RenderByDepth(EffectContext& ctx);
PF_Err FrameSetdown(EffectContext& ctx);
PF_Err HandleEvent(EffectContext& ctx, PF_EventExtra* extra);
PF_Err SmartPreRender(EffectContext& ctx, PF_PreRenderExtra* extra);
PF_Err SmartRender(EffectContext& ctx, PF_SmartRenderExtra* extra);

}  // namespace tavro
