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

// The compositor of a transfer mode; none for a mode the host does not draw. Where a mode
// has a compositor that works on several pixels at once, this is it.
template <class Px>
std::optional<CompositeSpan<Px>> CompositorFor(PF_TransferMode mode);

// The compositor that takes one pixel at a time through the mode's definition: the
// reference the faster compositors give the bytes of.
template <class Px>
std::optional<CompositeSpan<Px>> GeneralCompositorFor(PF_TransferMode mode);

// The same from n stored source pixels (of type Px at src, one after the other), each taken
// as Premultiplied gives it: the bytes of CompositeSpan on the premultiplied row, without
// the row. Offered for the modes where it is faster; none for the others.
template <class Px>
using StoredCompositeSpan = void (*)(const uint8_t* src, uint8_t* dst, int n,
                                     typename Pixel<Px>::W scale);

template <class Px>
std::optional<StoredCompositeSpan<Px>> StoredCompositorFor(PF_TransferMode mode);

}  // namespace tavro::host::pixels
