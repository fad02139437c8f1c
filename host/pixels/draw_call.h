// What transfer_rect and transform_world share: the checks of their arguments, the opacity
// at a depth, rectangles clipped to a world, and a private copy of a source that overlaps
// its destination. Internal to host/pixels.
#pragma once

#include <cstdint>

#include "host/pixels/pixel_math.h"
#include "host/pixels/world.h"
#include "hostapi/pf_records.h"

namespace tavro::host::pixels {

// A rectangle of pixels [x0, x1) x [y0, y1), in 64 bits so that offsets cannot overflow.
struct Box {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// rect (the whole world when null) clipped to a world of this size.
Box ClipToWorld(const PF_Rect* rect, int width, int height);

// The checks both compositing calls make; PF_Err_BAD_CALLBACK_PARAM for what they do not
// draw (a premultiplied world, a mask, rgb_only, an unknown field or transfer mode, worlds
// of two depths).
[[nodiscard]] PF_Err CheckDraw(A_long m_flags, A_long field, const PF_CompositeMode* comp_mode,
                               const PF_MaskWorld* mask, const WorldView& src,
                               const WorldView& dst);

// The opacity that applies at the destination's depth, in 0 .. 1: the 8-bit opacity at 8
// bits, opacitySu (at most 32768) at 16 and 32.
double OpacityAt(Depth depth, const PF_CompositeMode& mode);

// True when the bytes of the two worlds' pixels overlap.
bool Overlap(const WorldView& a, const WorldView& b);

// The source's pixels in a buffer of its own, for a source that overlaps its destination;
// view then describes the copy.
class SourceCopy {
 public:
  explicit SourceCopy(WorldView* view);

 private:
  OwnedWorld copy_;
};

// Composites the pixels of src onto dst moved by (dx, dy): source pixel (x, y) onto
// (x + dx, y + dy) for the destination pixels in to (inside both worlds). Each source pixel is
// premultiplied (Premultiplied in pixel_math.h) and composited by mode at scale (the opacity
// over the full channel value), in bands of rows.
template <class Px>
void CompositeMoved(const WorldView& src, const WorldView& dst, const Box& to, int64_t dx,
                    int64_t dy, PF_TransferMode mode, double scale);

}  // namespace tavro::host::pixels
