// The transfer modes the host composites with, one definition each (docs/transfer-modes.md),
// and the span compositor of each mode at each depth. Internal to host/pixels.
#pragma once

#include <optional>

#include "host/pixels/pixel_math.h"
#include "hostapi/pf_records.h"

namespace tavro::host::pixels {

// Composites n source pixels onto n destination pixels (of type Px, stored at dst one after
// the other). src holds premultiplied pixels in channel units of the source: src[i] * scale
// is the source pixel premultiplied in 0 .. 1, opacity included. A source pixel of alpha 0
// leaves its destination pixel as it was, in every mode.
template <class Px>
using CompositeSpan = void (*)(const typename Pixel<Px>::V* src, uint8_t* dst, int n,
                               typename Pixel<Px>::W scale);

// The compositor of a transfer mode; none for a mode the host does not draw.
template <class Px>
std::optional<CompositeSpan<Px>> CompositorFor(PF_TransferMode mode);

}  // namespace tavro::host::pixels
