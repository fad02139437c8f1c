// Commands whose handlers are not built yet answer with success and do nothing.
#include "effect/render/render_handlers.h"

namespace tavro {

PF_Err FrameSetup(EffectContext&) { return PF_Err_NONE; }
PF_Err RenderByDepth(EffectContext&) { return PF_Err_NONE; }
PF_Err FrameSetdown(EffectContext&) { return PF_Err_NONE; }
PF_Err SmartPreRender(EffectContext&, PF_PreRenderExtra*) { return PF_Err_NONE; }
PF_Err SmartRender(EffectContext&, PF_SmartRenderExtra*) { return PF_Err_NONE; }

}  // namespace tavro
