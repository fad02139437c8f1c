// Commands whose handlers are not built yet answer with success and do nothing.
#include "effect/shell/handlers.h"

namespace tavro {

PF_Err UpdateParamsUI(EffectContext&) { return PF_Err_NONE; }

}  // namespace tavro
