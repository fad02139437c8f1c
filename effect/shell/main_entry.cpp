// The entry function: About, global setup, and a context per call for everything else.
#include "effect/core/effect_context.h"
#include "effect/core/host_error.h"
#include "effect/core/identity.h"
#include "effect/curve/taper_arbitrary.h"
#include "effect/render/render_handlers.h"
#include "effect/shell/shell_handlers.h"
#include "effect/ui/ui_handlers.h"
#include "hostapi/pf_entry.h"

namespace tavro {
namespace {

PF_Err About(PF_InData* in, PF_OutData* out) {
  char text[256];
  in->utils->ansi.sprintf(text, "%s\r%s, v%d.%d  (%s)\r\r%s", kBundleNameVersion, kDisplayName,
                          static_cast<int>(kMajorVersion), static_cast<int>(kMinorVersion),
                          kPlatformText, kDescription);
  text[255] = '\0';
  in->utils->ansi.sprintf(out->return_msg, "%s", text);
  return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData* in, PF_OutData* out) {
  if (!HostVersionAtLeast(in, 12, 12)) {
    in->utils->ansi.sprintf(out->return_msg, "%s require Adobe After Effects 7.0 or later",
                            kDisplayName);
    return PF_Interrupt_CANCEL;
  }
  out->my_version = kEffectVersion;
  out->out_flags |= kGlobalOutFlags;
  out->out_flags2 |= kGlobalOutFlags2;
  return PF_Err_NONE;
}

// The effect's own layer, parameter 0; null when the host passed no parameters rather than
// a dereference of its missing array.
PF_LayerDef* InputLayer(PF_ParamDef** params) {
  return params != nullptr && params[0] != nullptr ? &params[0]->u.ld : nullptr;
}

PF_Err Dispatch(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params,
                PF_LayerDef* output, void* extra) {
  // Only the older render protocol hands an output world; every other command sees none,
  // whatever the host put in the argument.
  const bool renders = cmd == PF_Cmd_FRAME_SETUP || cmd == PF_Cmd_RENDER;
  EffectContext ctx(cmd, in, out, params, renders ? output : nullptr);
  switch (cmd) {
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(ctx);
    case PF_Cmd_FRAME_SETUP:
      ctx.input = InputLayer(params);
      return FrameSetup(ctx);
    case PF_Cmd_RENDER:
      ctx.input = InputLayer(params);
      return RenderByDepth(ctx);
    case PF_Cmd_FRAME_SETDOWN:
      return FrameSetdown(ctx);
    case PF_Cmd_USER_CHANGED_PARAM:
    case PF_Cmd_UPDATE_PARAMS_UI:
      return UpdateParamsUI(ctx);
    case PF_Cmd_EVENT:
      return HandleEvent(ctx, static_cast<PF_EventExtra*>(extra));
    case PF_Cmd_ARBITRARY_CALLBACK:
      return HandleTaperArbitrary(ctx, static_cast<PF_ArbParamsExtra*>(extra));
    case PF_Cmd_SMART_PRE_RENDER:
      return SmartPreRender(ctx, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return SmartRender(ctx, static_cast<PF_SmartRenderExtra*>(extra));
    default:
      return PF_Err_NONE;
  }
}

bool HasContext(A_u_long cmd) {
  switch (cmd) {
    case PF_Cmd_PARAMS_SETUP:
    case PF_Cmd_FRAME_SETUP:
    case PF_Cmd_RENDER:
    case PF_Cmd_FRAME_SETDOWN:
    case PF_Cmd_USER_CHANGED_PARAM:
    case PF_Cmd_UPDATE_PARAMS_UI:
    case PF_Cmd_EVENT:
    case PF_Cmd_ARBITRARY_CALLBACK:
    case PF_Cmd_SMART_PRE_RENDER:
    case PF_Cmd_SMART_RENDER:
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace tavro

PF_EXPORT PF_Err MainEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                           PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  using namespace tavro;
  // Compared unsigned, so negative commands fall through with the unknown ones.
  const auto ucmd = static_cast<A_u_long>(cmd);
  try {
    if (ucmd == PF_Cmd_ABOUT) return About(in_data, out_data);
    if (ucmd == PF_Cmd_GLOBAL_SETUP) return GlobalSetup(in_data, out_data);
    if (!HasContext(ucmd)) return PF_Err_NONE;
    return Dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (...) {
    return ErrorFromCurrentException();
  }
}
