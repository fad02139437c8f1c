#include "effect/path/path_error.h"

#include "effect/core/effect_context.h"

namespace tavro {
namespace {

// The return message holds 255 characters; a real host's sprintf does not stop there, so
// the prefix is cut short enough that the longest error text still fits.
constexpr int kMaxPrefix = PF_MAX_EFFECT_MSG_LEN - 32;

void FormatMessage(EffectContext& ctx, const char* prefix, const char* text) {
  const PF_UtilCallbacks* utils = ctx.in_data->utils;
  if (utils == nullptr || utils->ansi.sprintf == nullptr) return;
  utils->ansi.sprintf(ctx.out_data->return_msg, "%.*s\r%s", kMaxPrefix,
                      prefix == nullptr ? "" : prefix, text);
  ctx.out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

}  // namespace

void ShowPathMessage(EffectContext& ctx, const char* text) {
  const PF_UtilCallbacks* utils = ctx.in_data->utils;
  if (utils == nullptr || utils->ansi.sprintf == nullptr) return;
  utils->ansi.sprintf(ctx.out_data->return_msg, "%s", text);
  ctx.out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

PF_Err ReportPathError(EffectContext& ctx, PF_Err code, const char* prefix) {
  switch (code) {
    case PathErr_NoPath:
      FormatMessage(ctx, prefix, "No Path");
      return PF_Err_NONE;
    case PathErr_NotPrepared:
      FormatMessage(ctx, prefix, "Path not prepared");
      return PF_Err_NONE;
    case PathErr_Degenerate:
      return PF_Err_NONE;
    case PathErr_OutOfBounds:
      FormatMessage(ctx, prefix, "Sampling outside path bounds");
      return PF_Err_NONE;
    default:
      return code;
  }
}

}  // namespace tavro
