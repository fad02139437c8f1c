// Float-to-integer conversions of values that come from outside (parameters, curves, masks).
//
// Converting NaN, an infinity or a float beyond the integer's range is undefined behaviour in
// C++, and such values reach the layout from a saved project or a host as easily as any
// other. Every conversion there goes through one of these, so each has a defined result.
#pragma once

#include <cmath>
#include <cstdint>

namespace tavro {

// v truncated toward zero and kept within int32_t; NaN gives 0.
inline int32_t TruncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// ⌊v⌋ kept within int32_t; NaN gives 0.
inline int32_t FloorToInt32(double v) { return TruncToInt32(std::floor(v)); }

// An opacity in which 32768 is fully opaque, as the host's 16-bit opacity: truncated, then
// held within 0 .. 32768. NaN gives 0, so an instance of undefined opacity is not drawn.
inline uint16_t OpacityUnits(float o) {
  if (!(o >= 1.0f)) return 0;
  if (o >= 32768.0f) return 32768;
  return static_cast<uint16_t>(o);
}

// The 8-bit opacity of a 16-bit one (0 .. 32768), rounded: (o16 * 255 + 16384) >> 15.
inline uint8_t OpacityUnits8(uint16_t o16) {
  return static_cast<uint8_t>((static_cast<uint32_t>(o16) * 255u + 16384u) >> 15);
}

}  // namespace tavro
