// High-quality drawing of an instance the map makes smaller than its source: a prefiltered
// pyramid of the source, and every destination pixel the area average of the texels under
// its footprint with weights that add up to one, so that a small instance keeps its
// coverage and its average colour at any scale and position and an opaque one stays opaque
// inside (docs/transfer-modes.md, "Shrinking"). Internal to host/pixels.
#pragma once

#include "host/pixels/affine.h"
#include "host/pixels/draw_call.h"
#include "host/pixels/world.h"
#include "hostapi/pf_world.h"

namespace tavro::host::pixels {

// True when every map of a call that draws shrinks the source in every direction by enough
// for the filter to beat bilinear sampling (its larger singular value below 0.98), and one
// of them draws.
bool ShrinksEverywhere(const DrawMaps& maps);

// transform_world's draw for such maps: the average of the samples, one a map, composited
// once by mode at opacity (0 .. 1) inside clip. src and dst must not overlap.
void DrawShrunk(const WorldView& src, const WorldView& dst, const DrawMaps& maps, const Box& clip,
                PF_TransferMode mode, double opacity);

}  // namespace tavro::host::pixels
