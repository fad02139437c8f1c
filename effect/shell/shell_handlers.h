// The plug-in shell: MainEntry with its route table from command to handler, the registration
// record and callback, the parameter declarations and the parameter UI state. It is the one
// folder that knows every subsystem: it may include all of effect/ and hostapi/, never host/
// or tools/, and nothing below it includes effect/shell. Each subsystem declares the command
// handlers it implements in its own header; this one declares the shell's own.
#pragma once

#include "hostapi/pf_types.h"

namespace tavro {

struct EffectContext;

// PF_Cmd_PARAMS_SETUP: declares the 62 parameters and registers the custom UI.
[[nodiscard]] PF_Err ParamsSetup(EffectContext& ctx);
// PF_Cmd_USER_CHANGED_PARAM and PF_Cmd_UPDATE_PARAMS_UI: the enabled state and names that the
// switches give the other parameters.
[[nodiscard]] PF_Err UpdateParamsUI(EffectContext& ctx);

}  // namespace tavro
