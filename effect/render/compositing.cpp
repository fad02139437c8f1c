/*
 * Passes the drawing to the host's own routines: an instance's time samples blend in one
 * transform_world call, and the input goes in last through transfer_rect, because behind mode
 * fills only what is still clear.
 */
#include "effect/render/compositing.h"

namespace tavro {

PF_Err DrawInstance(EffectContext& ctx, const FramePlan& plan, PF_EffectWorld& output) {
  const PF_WorldTransformSuite1* suite = ctx.suites.WorldTransform();
  const PF_InData* in = ctx.in_data;
  // The matrices hold the latest placed instance only, so this runs before the next placement. The
  // true tells the host they map source to destination.
  return suite->transform_world(in->effect_ref, in->quality, PF_MF_Alpha_STRAIGHT, in->field,
                                plan.sourceWorld, &plan.compositeMode, nullptr,
                                plan.matrices.data(), plan.placedSamples, true, &output.extent_hint,
                                &output);
}

PF_Err CompositeInputBehind(EffectContext& ctx, const PF_EffectWorld& input, const PF_Rect& src,
                            A_long x, A_long y, PF_EffectWorld& output) {
  // Behind, at full opacity: the input shows wherever the instances left the output clear.
  const PF_CompositeMode behind{PF_Xfer_BEHIND, 0x7FFF, 255, false, 32768};
  const PF_InData* in = ctx.in_data;
  return in->utils->transfer_rect(in->effect_ref, in->quality, PF_MF_Alpha_STRAIGHT, in->field,
                                  &src, &input, &behind, nullptr, x, y, &output);
}

}  // namespace tavro
