// The engine's working pixels: four lanes in the worlds' own order (alpha, red, green, blue),
// float at 8 and 16 bits, double at 32. Used only inside host/pixels.
//
// Double at 32 bits is for exactness, not range: the product of two floats is exact in
// double, so a pixel premultiplied and divided again comes back as the same float, and 256
// equal samples of a float add up without rounding.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "hostapi/pf_world.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavro::host::pixels {

using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using I4u = uint32_t __attribute__((vector_size(16)));
using U8x4 = uint8_t __attribute__((vector_size(4)));
using U16x4 = uint16_t __attribute__((vector_size(8)));
using D2 = double __attribute__((vector_size(16)));

// Four doubles as two SSE-sized halves: a 32-byte vector type would change the calling
// convention without AVX (and gcc says so on every function that takes one).
struct D4 {
  D2 lo, hi;  // lanes 0, 1 and 2, 3
};
inline D4 operator+(D4 a, D4 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline D4 operator-(D4 a, D4 b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline D4 operator*(D4 a, D4 b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline D4 operator/(D4 a, D4 b) { return {a.lo / b.lo, a.hi / b.hi}; }
inline D4 operator*(D4 a, double k) { return {a.lo * k, a.hi * k}; }
inline D4 operator*(double k, D4 a) { return a * k; }
inline D4 operator+(D4 a, double k) { return {a.lo + k, a.hi + k}; }
inline D4 operator-(double k, D4 a) { return {k - a.lo, k - a.hi}; }
inline D4 operator-(D4 a, double k) { return {a.lo - k, a.hi - k}; }
inline D4& operator+=(D4& a, D4 b) { return a = a + b; }

// Lane access and the few lane-wise functions the blend functions need, for both types.
inline float Lane(F4 v, int i) { return v[i]; }
inline double Lane(D4 v, int i) { return i < 2 ? v.lo[i] : v.hi[i - 2]; }
inline void SetLane(F4& v, int i, float x) { v[i] = x; }
inline void SetLane(D4& v, int i, double x) {
  if (i < 2) {
    v.lo[i] = x;
  } else {
    v.hi[i - 2] = x;
  }
}
inline F4 Splat(float x) { return F4{x, x, x, x}; }
inline D4 SplatD(double x) { return {D2{x, x}, D2{x, x}}; }
// (w, k, k, k): a weight for the alpha lane and another for the colour lanes.
inline F4 AlphaColour(float w, float k) { return F4{w, k, k, k}; }
inline D4 AlphaColour(double w, double k) { return {D2{w, k}, D2{k, k}}; }

inline F4 Min(F4 a, F4 b) { return a < b ? a : b; }
inline F4 Max(F4 a, F4 b) { return a > b ? a : b; }
inline F4 Abs(F4 a) { return a < 0 ? -a : a; }
// Lane-wise c <= t ? x : y.
inline F4 IfAtMost(F4 c, float t, F4 x, F4 y) { return c <= t ? x : y; }
inline F4 Sqrt(F4 a) {
  return F4{std::sqrt(a[0]), std::sqrt(a[1]), std::sqrt(a[2]), std::sqrt(a[3])};
}

inline D2 Min(D2 a, D2 b) { return a < b ? a : b; }
inline D2 Max(D2 a, D2 b) { return a > b ? a : b; }
inline D4 Min(D4 a, D4 b) { return {Min(a.lo, b.lo), Min(a.hi, b.hi)}; }
inline D4 Max(D4 a, D4 b) { return {Max(a.lo, b.lo), Max(a.hi, b.hi)}; }
inline D4 Abs(D4 a) { return {a.lo < 0 ? -a.lo : a.lo, a.hi < 0 ? -a.hi : a.hi}; }
inline D4 IfAtMost(D4 c, double t, D4 x, D4 y) {
  return {c.lo <= t ? x.lo : y.lo, c.hi <= t ? x.hi : y.hi};
}
inline D4 Sqrt(D4 a) {
  return {D2{std::sqrt(a.lo[0]), std::sqrt(a.lo[1])}, D2{std::sqrt(a.hi[0]), std::sqrt(a.hi[1])}};
}

// Per pixel type: the working vector, the value of a full channel, loading a pixel as it is
// stored (channel units) and storing a straight pixel given in 0 .. 1.
template <class Px>
struct Pixel;

// gcc turns conversions between byte and float vectors into one scalar conversion per
// lane; the SSE2 unpacks and packs below do the same in a few instructions.
template <>
struct Pixel<PF_Pixel8> {
  using W = float;
  using V = F4;
  static constexpr W kMax = 255;
  static V Splat(W x) { return pixels::Splat(x); }
  static V Load(const uint8_t* p) {
#if defined(__SSE2__)
    int32_t word;
    std::memcpy(&word, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return (F4)_mm_cvtepi32_ps(v);
#else
    U8x4 u;
    std::memcpy(&u, p, 4);
    return __builtin_convertvector(u, F4);
#endif
  }
  static void Store(uint8_t* p, V straight) {
    F4 s = straight * kMax + 0.5f;
    s = s > 0 ? s : 0;  // also takes NaN to 0, so the conversion below is defined
    s = s < kMax ? s : kMax;
    s = pixels::Splat(s[0]) >= 1 ? s : 0;  // alpha rounds to 0: no colour either
    const I4 i = __builtin_convertvector(s, I4);
#if defined(__SSE2__)
    const __m128i w = _mm_packs_epi32((__m128i)i, (__m128i)i);
    const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    std::memcpy(p, &word, 4);
#else
    const U8x4 u = __builtin_convertvector(i, U8x4);
    std::memcpy(p, &u, 4);
#endif
  }
};

template <>
struct Pixel<PF_Pixel16> {
  using W = float;
  using V = F4;
  static constexpr W kMax = PF_MAX_CHAN16;
  static V Splat(W x) { return pixels::Splat(x); }
  static V Load(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return (F4)_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
#else
    U16x4 u;
    std::memcpy(&u, p, 8);
    return __builtin_convertvector(u, F4);
#endif
  }
  static void Store(uint8_t* p, V straight) {
    F4 s = straight * kMax + 0.5f;
    s = s > 0 ? s : 0;
    s = s < kMax ? s : kMax;
    s = pixels::Splat(s[0]) >= 1 ? s : 0;  // alpha rounds to 0: no colour either
    const I4 i = __builtin_convertvector(s, I4);
#if defined(__SSE2__)
    // SSE2 packs only to signed 16 bits and 32768 is one past them: pack v - 32768 and flip
    // the top bit back.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i w = _mm_packs_epi32(_mm_sub_epi32((__m128i)i, bias), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_xor_si128(w, _mm_set1_epi16(-32768)));
#else
    const U16x4 u = __builtin_convertvector(i, U16x4);
    std::memcpy(p, &u, 8);
#endif
  }
};

// Float alpha is read clamped to 0 .. 1 (coverage has no meaning outside it); colour is
// taken as it is, above 1 and below 0 included.
template <>
struct Pixel<PF_PixelFloat> {
  using W = double;
  using V = D4;
  static constexpr W kMax = 1;
  static V Splat(W x) { return SplatD(x); }
  static V Load(const uint8_t* p) {
    F4 f;
    std::memcpy(&f, p, 16);
    const float a = f[0] > 0 ? (f[0] < 1 ? f[0] : 1.0f) : 0.0f;
    return {D2{a, f[1]}, D2{f[2], f[3]}};
  }
  static void Store(uint8_t* p, V straight) {
    const F4 f{static_cast<float>(straight.lo[0]), static_cast<float>(straight.lo[1]),
               static_cast<float>(straight.hi[0]), static_cast<float>(straight.hi[1])};
    std::memcpy(p, &f, 16);
  }
};

// An 8-bit pixel premultiplied exactly in integers, unscaled: colour c a and alpha a 255
// (255 * 255 = 65025 fits 16 bits and a float). The bilinear sampler weighs these with
// weights that carry the 1 / 255.
inline F4 Premul8(const uint8_t* p) {
  const F4 t = Pixel<PF_Pixel8>::Load(p);
  return t * AlphaColour(255.0f, Lane(t, 0));
}

// A stored pixel premultiplied, in the source's channel units: what sampling a pixel exactly
// at its centre gives, and what transfer_rect composites. At 8 bits Premul8 scaled by
// 1 / 255, the value the bilinear sampler gives at a whole texel; at 16 and 32 bits colour
// is weighted by a / max.
template <class Px>
inline typename Pixel<Px>::V Premultiplied(const uint8_t* p) {
  using P = Pixel<Px>;
  using W = typename P::W;
  if constexpr (std::is_same_v<Px, PF_Pixel8>) {
    return Premul8(p) * (1.0f / 255);
  } else {
    const typename P::V t = P::Load(p);
    return t * AlphaColour(W{1}, Lane(t, 0) * (1 / P::kMax));
  }
}

// Premultiplied, but with the alpha lane the stored alpha itself and colour c (a / max) at
// every depth: the shrink filter's texels. At 16 and 32 bits this is Premultiplied. At 8
// bits Premultiplied's alpha is a 255 rounded and then scaled by 1 / 255 in float, which
// lands a hair above a for most alphas (255 becomes 255.00002): the shrink filter sums
// thousands of texels into a pixel and holds a sum above full at full, so an opaque area
// must sum to exactly full there, not to a hair above.
template <class Px>
inline typename Pixel<Px>::V PremultipliedAlphaKept(const uint8_t* p) {
  using P = Pixel<Px>;
  typename P::V t = P::Load(p);
  const typename P::W alpha = Lane(t, 0);
  t = t * P::Splat(alpha * (1 / P::kMax));
  SetLane(t, 0, alpha);
  return t;
}

}  // namespace tavro::host::pixels
