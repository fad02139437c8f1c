// USER_CHANGED_PARAM and UPDATE_PARAMS_UI: greys out the parameters that a switch makes
// meaningless, and names the first scale-random slider after "X & Y Separate".
#include "effect/core/effect_context.h"
#include "effect/core/param_index.h"
#include "effect/shell/shell_handlers.h"

namespace tavro {
namespace {

// A disabled slider or angle is shown folded; these types have no fold of their own.
bool FoldsWhenDisabled(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
    case PF_Param_CHECKBOX:
    case PF_Param_COLOR:
    case PF_Param_POINT:
    case PF_Param_POPUP:
    case PF_Param_ARBITRARY_DATA:
    case PF_Param_PATH:
      return false;
    default:
      return true;
  }
}

// The host's own definition of index; a host that sent no parameter array gets 516.
PF_ParamDef* HostParam(const EffectContext& ctx, PF_ParamIndex index) {
  if (ctx.params == nullptr || ctx.params[index] == nullptr) return nullptr;
  return ctx.params[index];
}

PF_Err UpdateUI(EffectContext& ctx, PF_ParamIndex index, const PF_ParamDef& def) {
  return ctx.suites.ParamUtils()->PF_UpdateParamUI(ctx.in_data->effect_ref, index, &def);
}

// The changes are made on a copy: the host takes them from what is passed to
// PF_UpdateParamUI, and the array itself stays as the host filled it.
PF_Err SetParamEnabled(EffectContext& ctx, PF_ParamIndex index, bool enabled) {
  const PF_ParamDef* param = HostParam(ctx, index);
  if (param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_ParamDef copy = *param;
  if (enabled) {
    copy.ui_flags &= ~PF_PUI_DISABLED;
  } else {
    copy.ui_flags |= PF_PUI_DISABLED;
    if (FoldsWhenDisabled(copy.param_type)) copy.flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
  }
  return UpdateUI(ctx, index, copy);
}

PF_Err DisableParam(EffectContext& ctx, PF_ParamIndex index) {
  return SetParamEnabled(ctx, index, false);
}

// Leaves flags alone, so a fold made by an earlier disabling stays.
PF_Err EnableParam(EffectContext& ctx, PF_ParamIndex index) {
  return SetParamEnabled(ctx, index, true);
}

// Renames in the host's array itself. text must fit the 31-character name field.
PF_Err RenameParam(EffectContext& ctx, PF_ParamIndex index, const char* text) {
  if (!HostVersionAtLeast(ctx.in_data, 12, 11)) return PF_Err_NONE;
  PF_ParamDef* param = HostParam(ctx, index);
  if (param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  ctx.suites.ANSI()->strcpy(param->name, text);
  return UpdateUI(ctx, index, *param);
}

bool IsOn(const EffectContext& ctx, PF_ParamIndex index) {
  const PF_ParamDef* param = HostParam(ctx, index);
  return param != nullptr && param->u.bd.value != 0;
}

}  // namespace

PF_Err UpdateParamsUI(EffectContext& ctx) {
  PF_Err err = PF_Err_NONE;
  if (IsOn(ctx, kParamXYSeparate)) {
    err = EnableParam(ctx, kParamYScaleRandom);
    if (!err) err = RenameParam(ctx, kParamXScaleRandom, "X Scale Random");
  } else {
    err = DisableParam(ctx, kParamYScaleRandom);
    if (!err) err = RenameParam(ctx, kParamXScaleRandom, "Scale Random");
  }

  const bool fixed_start = IsOn(ctx, kParamFixedStartPoint);
  if (!err) err = SetParamEnabled(ctx, kParamStartPercent, !fixed_start);
  if (!err) err = SetParamEnabled(ctx, kParamEndPercent, !fixed_start);
  if (!err) err = SetParamEnabled(ctx, kParamOverlapAtPercent, fixed_start);

  if (!err)
    err = SetParamEnabled(ctx, kParamMotionBlurLimit, MotionBlurLimitAvailable(ctx.in_data));
  return err;
}

}  // namespace tavro
