// Commands whose handlers are not built yet answer with success and do nothing.
#include "effect/ui/ui_handlers.h"

namespace tavro {

PF_Err HandleEvent(EffectContext&, PF_EventExtra*) { return PF_Err_NONE; }

}  // namespace tavro
