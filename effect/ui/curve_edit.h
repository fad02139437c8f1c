// The editing rules of the curve editor, on a curve's entries in curve units. They keep
// every curve the editor writes a function of x: the first control point at x = 0 and the
// last at x = 1, x never decreasing along the entries, every handle inside its segment and
// all y within [0, 1].
#pragma once

#include <cstdint>

#include "effect/curve/taper_curve.h"

namespace tavro {

// Gap kept between a dragged control point and its neighbours in x, and between a handle
// and its neighbours.
inline constexpr float kPointSpacing = 0.03f;
inline constexpr float kHandleSpacing = 0.01f;

// Moves control point u (a multiple of 3) of an n-point curve to (x, y): kept kPointSpacing
// from its neighbours, each segment beside it stretched about its far end so that its
// handles keep their direction. With level, moving the last point also sets the first
// point's height (and its handle's), and moving the first sets the last's.
void MoveControlPoint(TaperEntry* entries, int32_t n, int32_t u, float x, float y, bool level);

// Moves handle u to (x, y), kept between its neighbours in entry order. With level it stays
// at its point's height; unless corner, the opposite handle of an inner point turns to stay
// on one line through the point.
void MoveHandle(TaperEntry* entries, int32_t n, int32_t u, float x, float y, bool level,
                bool corner);

}  // namespace tavro
