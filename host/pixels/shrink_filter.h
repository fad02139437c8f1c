// High-quality drawing of an instance the map makes smaller than its source: a prefiltered
// pyramid of the source and a triangle filter one destination pixel wide, so that a small
// instance keeps its coverage and its average colour at any scale and position
// (docs/transfer-modes.md, "Shrinking"). Internal to host/pixels.
#pragma once

#include "host/pixels/draw_call.h"
#include "host/pixels/world.h"
#include "hostapi/pf_world.h"

namespace tavro::host::pixels {

// True when every map among the count matrices that maps anything shrinks the source in
// every direction (its larger singular value below 1), and one of them maps something.
bool ShrinksEverywhere(const PF_FloatMatrix* matrices, A_long count, bool src2dst);

// transform_world's draw for such matrices: the average of the count samples composited
// once by mode at opacity (0 .. 1) inside clip. src and dst must not overlap.
void DrawShrunk(const WorldView& src, const WorldView& dst, const PF_FloatMatrix* matrices,
                A_long count, bool src2dst, const Box& clip, PF_TransferMode mode, double opacity);

}  // namespace tavro::host::pixels
