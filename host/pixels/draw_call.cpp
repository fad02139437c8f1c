/*
 * Prepares a compositing call before any pixel is drawn: it rejects arguments that cannot be
 * drawn, turns the mode's opacity into a fraction, clips rectangles, and detects and copies a
 * source that shares memory with its destination.
 */
#include "host/pixels/draw_call.h"

#include <algorithm>
#include <cstring>

#include "host/pixels/pixel_ops.h"

namespace tavro::host::pixels {

Box ClipToWorld(const PF_Rect* rect, int width, int height) {
  Box b{0, 0, width, height};
  if (rect != nullptr) {
    // A rectangle wholly outside comes out inverted, not normalised: left 120 in a world 100 wide
    // gives x0 = 120, x1 = 100. Callers must test Empty().
    b = {std::max<int64_t>(rect->left, 0), std::max<int64_t>(rect->top, 0),
         std::min<int64_t>(rect->right, width), std::min<int64_t>(rect->bottom, height)};
  }
  return b;
}

PF_Err CheckDraw(A_long m_flags, A_long field, const PF_CompositeMode* comp_mode,
                 const PF_MaskWorld* mask, const WorldView& src, const WorldView& dst) {
  if (comp_mode == nullptr || mask != nullptr || m_flags != PF_MF_Alpha_STRAIGHT ||
      comp_mode->rgb_only || !DrawsTransferMode(comp_mode->xfer) || src.depth != dst.depth) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (field != PF_Field_FRAME && field != PF_Field_UPPER && field != PF_Field_LOWER) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}

double OpacityAt(Depth depth, const PF_CompositeMode& mode) {
  if (depth == Depth::k8) return mode.opacity / 255.0;
  return std::min<double>(mode.opacitySu, PF_MAX_CHAN16) / PF_MAX_CHAN16;
}

bool Overlap(const WorldView& a, const WorldView& b) {
  if (a.Empty() || b.Empty()) return false;
  const uint8_t* a_end = a.data + a.Span();
  const uint8_t* b_end = b.data + b.Span();
  // Ranges that only touch do not overlap. std::less orders pointers into unrelated buffers, which
  // a plain < does not guarantee.
  return std::less<const uint8_t*>()(a.data, b_end) && std::less<const uint8_t*>()(b.data, a_end);
}

// The view points into copy_ afterwards, so this object must outlive every use of the view.
SourceCopy::SourceCopy(WorldView* view) : copy_(view->width, view->height, view->depth) {
  const size_t bytes = static_cast<size_t>(view->width) * view->Bytes();
  uint8_t* to = static_cast<uint8_t*>(copy_.world().data);
  for (int y = 0; y < view->height; ++y) {
    // Copied row by row because the two worlds' rowbytes may differ.
    std::memcpy(to + int64_t{copy_.world().rowbytes} * y, view->Row(y), bytes);
  }
  view->data = to;
  view->rowbytes = copy_.world().rowbytes;
}

}  // namespace tavro::host::pixels
