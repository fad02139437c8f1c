// The module's core: the per-call EffectContext every command handler works on (declared
// here), the SuiteHandler that holds the call's host suites, the mapping of the two failures
// that travel as exceptions (host_error.h), the parameter indices (param_index.h), the effect's
// identity and the host ratios. Every other folder builds on it; it includes only hostapi/
// and itself, never another folder of effect/, host/ or tools/.
#pragma once

#include "effect/core/suite_handler.h"
#include "hostapi/pf_records.h"

struct PF_SmartRenderExtra;

namespace tavro {

struct EffectContext {
  // params is null for PF_Cmd_SMART_PRE_RENDER; output and input are set by the entry
  // function for FRAME_SETUP and RENDER and by the smart render for its output.
  EffectContext(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params,
                PF_LayerDef* output);

  // The output world's pixel format: cached, taken from "PF World Suite" 2 when the host has
  // it, else guessed from PF_WorldFlag_DEEP. PF_PixelFormat_INVALID without an output, or
  // when the suite refused, with its code in pixel_format_error.
  PF_PixelFormat GetPixelFormat();

  PF_InData* in_data;
  PF_OutData* out_data;
  PF_ParamDef** params;
  PF_LayerDef* output;
  PF_LayerDef* input = nullptr;
  PF_SmartRenderExtra* smart_extra = nullptr;
  SuiteHandler suites;
  PF_PixelFormat pixel_format = PF_PixelFormat_INVALID;
  PF_Err pixel_format_error = PF_Err_NONE;
  bool high_quality;
};

// The host's interface version is at least major.minor.
inline bool HostVersionAtLeast(const PF_InData* in, int major, int minor) {
  return in->version.major > major || (in->version.major == major && in->version.minor >= minor);
}

}  // namespace tavro
