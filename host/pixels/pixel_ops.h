// The three pixel operations the module asks of the host: fill, transfer_rect and
// transform_world, at 8, 16 and 32 bits per channel, with the twelve transfer modes of
// docs/transfer-modes.md.
//
// Every operation checks its worlds (host/pixels/world.h: ViewOf) and writes only inside
// the destination's pixels, clipped to its rectangle. They keep no state between calls, so
// calls on different destination worlds may run on several threads at once. Large calls
// split their rows into bands on the process's oneTBB pool (host/pixels/row_bands.h), with
// the same bytes as on one thread.
#pragma once

#include "host/pixels/motion_blur.h"
#include "hostapi/pf_records.h"

namespace tavro::host::pixels {

// True for the transfer modes transfer_rect and transform_world draw: PF_Xfer_IN_FRONT,
// BEHIND, ADD, MULTIPLY, SCREEN, OVERLAY, SOFT_LIGHT, HARD_LIGHT, DARKEN, LIGHTEN,
// DIFFERENCE and ALPHA_ADD. Any other mode is refused with PF_Err_BAD_CALLBACK_PARAM.
bool DrawsTransferMode(PF_TransferMode mode);

// Sets rect (the whole world when null), clipped to the world, to color (transparent black
// when null); at 16 and 32 bits the 8-bit colour is scaled to the depth (255 is 32768 or 1).
// An empty or inverted rectangle fills nothing.
[[nodiscard]] PF_Err Fill(const PF_Pixel* color, const PF_Rect* rect, PF_EffectWorld* world);

// Composites src_rect of src (the whole world when null) onto dst with its top left corner at
// (dest_x, dest_y), by comp_mode. Both rectangles are clipped to their worlds; the parts
// that fall outside are not drawn. m_flags must be PF_MF_Alpha_STRAIGHT, mask null,
// rgb_only false, and both worlds of one depth (else PF_Err_BAD_CALLBACK_PARAM). quality
// and field have no effect on a copy at whole pixels; field must be a PF_Field_* value.
// src and dst may be the same world, overlapping.
[[nodiscard]] PF_Err TransferRect(A_long quality, A_long m_flags, A_long field,
                                  const PF_Rect* src_rect, const PF_EffectWorld* src,
                                  const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask,
                                  A_long dest_x, A_long dest_y, PF_EffectWorld* dst);

// "PF World Transform Suite" transform_world (hostapi/pf_suites.h): draws src into dst as
// the average of its transformed copies over the num_matrices moments (blur: the continuous
// motion through them, or the moments alone), composited once by comp_mode, inside
// dest_rect (the whole world when null) clipped to dst. num_matrices 0, opacity 0, an empty
// rectangle or source, and matrices that map nothing draw nothing and return
// PF_Err_NONE; a null matrix array or a negative count is PF_Err_BAD_CALLBACK_PARAM.
[[nodiscard]] PF_Err TransformWorld(A_long quality, A_long m_flags, A_long field,
                                    const PF_EffectWorld* src, const PF_CompositeMode* comp_mode,
                                    const PF_MaskWorld* mask, const PF_FloatMatrix* matrices,
                                    A_long num_matrices, PF_Boolean src2dst,
                                    const PF_Rect* dest_rect, PF_EffectWorld* dst,
                                    MotionBlur blur = MotionBlur::kContinuous);

// transform_world by its general path alone: every matrix sampled row by row, none of the
// faster paths for maps that only move or scale. It gives the bytes TransformWorld gives;
// the tests hold the faster paths to it.
[[nodiscard]] PF_Err TransformWorldGeneral(A_long quality, A_long m_flags, A_long field,
                                           const PF_EffectWorld* src,
                                           const PF_CompositeMode* comp_mode,
                                           const PF_MaskWorld* mask, const PF_FloatMatrix* matrices,
                                           A_long num_matrices, PF_Boolean src2dst,
                                           const PF_Rect* dest_rect, PF_EffectWorld* dst,
                                           MotionBlur blur = MotionBlur::kContinuous);

}  // namespace tavro::host::pixels
