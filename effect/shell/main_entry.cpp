// The entry function: one table routes each command to its handler and says what context the
// handler gets; commands not in it do nothing.
#include <type_traits>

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

enum class Context {
  kNone,        // answered from the host's records alone: no context, no suite
  kPlain,       // a context without worlds (the context itself drops SMART_PRE_RENDER's params)
  kWithWorlds,  // also the output argument and the input layer: only the older render protocol
};

using RecordHandler = PF_Err (*)(PF_InData*, PF_OutData*);
using ContextHandler = PF_Err (*)(EffectContext&, void* extra);

// The extra record type a handler takes, from its signature.
template <class Handler>
struct ExtraOf {
  using type = void;
};
template <class Extra>
struct ExtraOf<PF_Err (*)(EffectContext&, Extra*)> {
  using type = Extra;
};

// A handler called with the context, and with the command's extra record if it takes one.
template <auto Handler>
PF_Err Handle(EffectContext& ctx, [[maybe_unused]] void* extra) {
  using Extra = typename ExtraOf<decltype(Handler)>::type;
  if constexpr (std::is_void_v<Extra>) {
    return Handler(ctx);
  } else {
    return Handler(ctx, static_cast<Extra*>(extra));
  }
}

struct Route {
  A_u_long cmd;
  Context context;
  RecordHandler onRecords;   // for Context::kNone
  ContextHandler onContext;  // for the others
};

constexpr Route WithoutContext(A_u_long cmd, RecordHandler handler) {
  return {cmd, Context::kNone, handler, nullptr};
}
constexpr Route WithContext(A_u_long cmd, ContextHandler handler) {
  return {cmd, Context::kPlain, nullptr, handler};
}
constexpr Route WithWorlds(A_u_long cmd, ContextHandler handler) {
  return {cmd, Context::kWithWorlds, nullptr, handler};
}

constexpr Route kRoutes[] = {
    WithoutContext(PF_Cmd_ABOUT, About),
    WithoutContext(PF_Cmd_GLOBAL_SETUP, GlobalSetup),
    WithContext(PF_Cmd_PARAMS_SETUP, Handle<ParamsSetup>),
    WithWorlds(PF_Cmd_FRAME_SETUP, Handle<FrameSetup>),
    WithWorlds(PF_Cmd_RENDER, Handle<RenderByDepth>),
    WithContext(PF_Cmd_FRAME_SETDOWN, Handle<FrameSetdown>),
    WithContext(PF_Cmd_USER_CHANGED_PARAM, Handle<UpdateParamsUI>),
    WithContext(PF_Cmd_UPDATE_PARAMS_UI, Handle<UpdateParamsUI>),
    WithContext(PF_Cmd_EVENT, Handle<HandleEvent>),
    WithContext(PF_Cmd_ARBITRARY_CALLBACK, Handle<HandleTaperArbitrary>),
    WithContext(PF_Cmd_SMART_PRE_RENDER, Handle<SmartPreRender>),
    WithContext(PF_Cmd_SMART_RENDER, Handle<SmartRender>),
};

// Compared unsigned, so negative commands fall through with the unknown ones.
const Route* FindRoute(A_u_long cmd) {
  for (const Route& route : kRoutes) {
    if (route.cmd == cmd) return &route;
  }
  return nullptr;
}

PF_Err Dispatch(const Route& route, PF_Cmd cmd, PF_InData* in, PF_OutData* out,
                PF_ParamDef** params, PF_LayerDef* output, void* extra) {
  if (route.context == Context::kNone) return route.onRecords(in, out);
  // Every other command sees no output world, whatever the host put in the argument.
  const bool worlds = route.context == Context::kWithWorlds;
  EffectContext ctx(cmd, in, out, params, worlds ? output : nullptr);
  if (worlds) ctx.input = InputLayer(params);
  return route.onContext(ctx, extra);
}

}  // namespace
}  // namespace tavro

PF_EXPORT PF_Err MainEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                           PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  using namespace tavro;
  const Route* route = FindRoute(static_cast<A_u_long>(cmd));
  if (route == nullptr) return PF_Err_NONE;
  try {
    return Dispatch(*route, cmd, in_data, out_data, params, output, extra);
  } catch (...) {
    return ErrorFromCurrentException();
  }
}
