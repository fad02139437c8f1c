// The taper curve editor: the custom UI objects that answer the host's events for the editor
// controls, the drawing of the editor and its mouse interaction. It may include hostapi/ and
// every subsystem before it (effect/{core,curve,path,layout,render}), never effect/shell,
// host/ or tools/; the shell reaches it through this header.
#pragma once

#include "hostapi/pf_types.h"

struct PF_EventExtra;

namespace tavro {

struct EffectContext;

// PF_Cmd_EVENT: one event of the Effect Controls panel.
[[nodiscard]] PF_Err HandleEvent(EffectContext& ctx, PF_EventExtra* extra);

}  // namespace tavro
