#include "effect/core/effect_context.h"

namespace tavro {

EffectContext::EffectContext(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** p,
                             PF_LayerDef* out_world)
    : in_data(in),
      out_data(out),
      params(cmd == PF_Cmd_SMART_PRE_RENDER ? nullptr : p),
      output(out_world),
      suites(in->pica_basicP),
      high_quality(in->quality == PF_Quality_HI) {}

PF_PixelFormat EffectContext::GetPixelFormat() {
  if (pixel_format != PF_PixelFormat_INVALID || output == nullptr) return pixel_format;
  // Not through the cache: the caller may be outside any handler's suite lifetime, and a
  // host without the suite is answered from the world's own flags.
  SPBasicSuite* basic = in_data->pica_basicP;
  const void* suite = TryAcquireSuite(basic, kPFWorldSuite, kPFWorldSuiteVersion2);
  if (suite == nullptr) {
    pixel_format =
        (output->world_flags & PF_WorldFlag_DEEP) ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB32;
    return pixel_format;
  }
  pixel_format_error =
      static_cast<const PF_WorldSuite2*>(suite)->PF_GetPixelFormat(output, &pixel_format);
  // Whatever a refusing suite wrote is no format; the caller answers with its code.
  if (pixel_format_error != PF_Err_NONE) pixel_format = PF_PixelFormat_INVALID;
  basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  return pixel_format;
}

}  // namespace tavro
