// The samplers of transform_world: where a source can be sampled (its support), which pixels
// of a destination row a map reaches, and bilinear and nearest sampling of premultiplied
// texels, at a source's edge (in double precision, snapped) and inside it (in 32.32 fixed
// point). These are the general path's; the faster ones are in fast_paths.h. Internal to
// host/pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "host/pixels/affine.h"
#include "host/pixels/pixel_math.h"

namespace tavro::host::pixels {

// Where the sampler can return anything but zero, in source coordinates: bilinear sampling
// reaches half a pixel past the edge (pixel i covers [i, i + 1) and is sampled at its centre),
// nearest sampling stops at the edge.
struct Support {
  double u0, u1, v0, v1;  // u in (u0, u1), v in (v0, v1); the sampler decides at the ends
};

// How a span of a row is rounded to whole pixels: wide takes every pixel the map may reach
// (and a little more, which the sampler answers with zero); narrow only those it surely
// reaches, away from the support's edge by a pixel.
enum class Margin { kWide, kNarrow };

// The pixels [*x0, *x1) of the row at centre height y whose centres the map takes into the
// support, within [clip_x0, clip_x1).
inline bool Span(const AffineMap& inv, double y, const Support& s, Margin margin, int64_t clip_x0,
                 int64_t clip_x1, int64_t* x0, int64_t* x1) {
  double lo = -std::numeric_limits<double>::infinity(), hi = -lo;
  // Where along the row (centre X) k X + c lies in (mn, mx).
  const auto within = [&](double k, double c, double mn, double mx) {
    if (k == 0) return margin == Margin::kWide ? c >= mn && c <= mx : c > mn && c < mx;
    double t0 = (mn - c) / k, t1 = (mx - c) / k;
    if (t0 > t1) std::swap(t0, t1);
    lo = std::max(lo, t0);
    hi = std::min(hi, t1);
    return true;
  };
  if (!within(inv.a, y * inv.c + inv.e, s.u0, s.u1)) return false;
  if (!within(inv.b, y * inv.d + inv.f, s.v0, s.v1)) return false;
  // Centres x + 0.5 in (lo, hi): x in (lo - 0.5, hi - 0.5).
  const bool wide = margin == Margin::kWide;
  const double first = wide ? std::floor(lo - 0.5) : std::ceil(lo - 0.5) + 1;
  const double end = wide ? std::ceil(hi - 0.5) + 1 : std::floor(hi - 0.5);
  const double from = std::max(first, static_cast<double>(clip_x0));
  const double to = std::min(end, static_cast<double>(clip_x1));
  if (!(from < to)) return false;
  *x0 = static_cast<int64_t>(from);
  *x1 = static_cast<int64_t>(to);
  return true;
}

template <class Px>
struct Texels {
  const uint8_t* data;
  int64_t rowbytes;
  int width, height;
  // At 8 bits, when the draw takes the premultiplied-source fast path (fast_paths.h): every
  // texel premultiplied (Premul8), row after row without padding; null otherwise.
  const F4* premultiplied = nullptr;
  const uint8_t* At(int x, int y) const { return data + rowbytes * y + int64_t{x} * sizeof(Px); }
  const F4* PremultipliedAt(int64_t x, int64_t y) const { return premultiplied + width * y + x; }
};

// Texel sums premultiplied in the source's channel units: alpha lane sum of t_a w, colour
// lanes sum of t_c w t_a / max. The colour lanes are summed with the alpha lane along and
// the alpha lane set once at the end, which keeps the lane shuffles out of the loop.
template <class Px>
struct TexelSum {
  using P = Pixel<Px>;
  typename P::V colour = P::Splat(0);
  typename P::W alpha = 0;

  void Add(const uint8_t* p, typename P::W w) {
    const typename P::V t = P::Load(p);
    const typename P::W wa = w * Lane(t, 0);
    colour += t * P::Splat(wa * (1 / P::kMax));
    alpha += wa;
  }
  typename P::V Value() {
    SetLane(colour, 0, alpha);
    return colour;
  }
};

// At 8 bits every sample is formed the same way, inside the source or at its edge: the four
// texels premultiplied exactly in integers (colour c a, alpha a 255: 255 * 255 = 65025 fits
// 16 bits and a float), those outside the source zero, weighted by four weights that do not
// wait on one another. So a path that finds the texels faster gives the same values.
struct Weights8 {
  float k00, k10, k01, k11;
  Weights8(float fx, float fy) {
    const float w11 = fx * fy, w10 = fx - w11, w01 = fy - w11, w00 = (1 - fx) - w01;
    constexpr float kUnit = 1.0f / 255;
    k00 = w00 * kUnit, k10 = w10 * kUnit, k01 = w01 * kUnit, k11 = w11 * kUnit;
  }
  F4 operator()(F4 l0, F4 r0, F4 l1, F4 r1) const {
    return (l0 * k00 + r0 * k10) + (l1 * k01 + r1 * k11);
  }
};

inline F4 Weigh8(F4 l0, F4 r0, F4 l1, F4 r1, float fx, float fy) {
  return Weights8(fx, fy)(l0, r0, l1, r1);
}

// Two neighbouring 8-bit texels premultiplied as Premul8 does.
inline void PremulPair8(const uint8_t* p, F4* left, F4* right) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0), 0);
  const __m128i lane0 = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);  // lanes 0 and 4: the alphas
  const __m128i factor =
      _mm_or_si128(_mm_andnot_si128(lane0, alpha), _mm_and_si128(lane0, _mm_set1_epi16(255)));
  const __m128i pre = _mm_mullo_epi16(v, factor);
  *left = (F4)_mm_cvtepi32_ps(_mm_unpacklo_epi16(pre, zero));
  *right = (F4)_mm_cvtepi32_ps(_mm_unpackhi_epi16(pre, zero));
#else
  *left = Premul8(p);
  *right = Premul8(p + 4);
#endif
}

// The four texels from p (x0, y0) to (x0 + 1, y0 + 1), all inside the source, interpolated.
inline F4 Interior8(const uint8_t* p, int64_t rowbytes, float fx, float fy) {
  F4 l0, r0, l1, r1;
  PremulPair8(p, &l0, &r0);
  PremulPair8(p + rowbytes, &l1, &r1);
  return Weigh8(l0, r0, l1, r1, fx, fy);
}

// Sampling positions are taken to the nearest 1/65536 of a pixel, so that the rounding of a
// map that lands on whole or half pixels (a rotation by 90 degrees, whose cosine comes out as
// 6e-17) neither spreads 1e-16 of a neighbour into a pixel nor tips a nearest sample into the
// pixel before. Adding and taking away 1.5 * 2^36 rounds to that step for |t| < 2^35; larger
// values, infinities and NaN come back as large or NaN, which the samplers refuse.
inline double Snap(double t) {
  constexpr double kRound = 0x1.8p36;
  return (t + kRound) - kRound;
}

struct Bilinear {
  template <class Px>
  static typename Pixel<Px>::V At(const Texels<Px>& s, double u, double v) {
    using P = Pixel<Px>;
    using W = typename P::W;
    // Texel centres sit at half pixels: the four around (u, v) are those around (tx, ty).
    const double tx = Snap(u - 0.5), ty = Snap(v - 0.5);
    if (!(tx > -1 && tx < s.width && ty > -1 && ty < s.height)) return P::Splat(0);
    // tx + 1 > 0, so truncation is floor here.
    const int x0 = static_cast<int>(tx + 1) - 1, y0 = static_cast<int>(ty + 1) - 1;
    const W fx = static_cast<W>(tx - x0), fy = static_cast<W>(ty - y0);
    const bool left = x0 >= 0, right = x0 + 1 < s.width, top = y0 >= 0, bottom = y0 + 1 < s.height;
    if constexpr (std::is_same_v<Px, PF_Pixel8>) {
      const F4 zero = Splat(0);
      return Weigh8(top && left ? Premul8(s.At(x0, y0)) : zero,
                    top && right ? Premul8(s.At(x0 + 1, y0)) : zero,
                    bottom && left ? Premul8(s.At(x0, y0 + 1)) : zero,
                    bottom && right ? Premul8(s.At(x0 + 1, y0 + 1)) : zero, fx, fy);
    }
    TexelSum<Px> sum;
    if (top && left) sum.Add(s.At(x0, y0), (1 - fx) * (1 - fy));
    if (top && right) sum.Add(s.At(x0 + 1, y0), fx * (1 - fy));
    if (bottom && left) sum.Add(s.At(x0, y0 + 1), (1 - fx) * fy);
    if (bottom && right) sum.Add(s.At(x0 + 1, y0 + 1), fx * fy);
    return sum.Value();
  }
  // Where all four texels are inside the source: texel coordinates in [0, w - 1).
  static Support InteriorOf(int w, int h) { return {0.5, w - 0.5, 0.5, h - 0.5}; }
  // The texels at (x0, y0) .. (x0 + 1, y0 + 1), all inside, weighted by the fractions.
  template <class Px>
  static typename Pixel<Px>::V Inside(const Texels<Px>& s, int x0, int y0, typename Pixel<Px>::W fx,
                                      typename Pixel<Px>::W fy) {
    const uint8_t* p = s.At(x0, y0);
    if constexpr (std::is_same_v<Px, PF_Pixel8>) return Interior8(p, s.rowbytes, fx, fy);
    TexelSum<Px> sum;
    sum.Add(p, (1 - fx) * (1 - fy));
    sum.Add(p + sizeof(Px), fx * (1 - fy));
    sum.Add(p + s.rowbytes, (1 - fx) * fy);
    sum.Add(p + s.rowbytes + sizeof(Px), fx * fy);
    return sum.Value();
  }
  static Support SupportOf(int w, int h) { return {-0.5, w + 0.5, -0.5, h + 0.5}; }
};

struct Nearest {
  template <class Px>
  static typename Pixel<Px>::V At(const Texels<Px>& s, double u, double v) {
    const double x = Snap(u), y = Snap(v);
    if (!(x >= 0 && x < s.width && y >= 0 && y < s.height)) return Pixel<Px>::Splat(0);
    if constexpr (std::is_same_v<Px, PF_Pixel8>) {
      return Premultiplied<Px>(s.At(static_cast<int>(x), static_cast<int>(y)));
    }
    TexelSum<Px> sum;
    sum.Add(s.At(static_cast<int>(x), static_cast<int>(y)), 1);
    return sum.Value();
  }
  static Support SupportOf(int w, int h) { return {0, w + 0.0, 0, h + 0.0}; }
};

// Samples pixels [x0, x1) of the row at centre height y into out[x - base]: stores when the
// row holds nothing yet, adds otherwise. Source positions step along the row by the map's
// derivative; each stretch starts afresh from its first pixel.
template <class Px, bool kAdd, class Sampler>
void SampleStretch(const AffineMap& inv, double y, int64_t x0, int64_t x1, int64_t base,
                   typename Pixel<Px>::V* out, Sampler sample) {
  const double cx = static_cast<double>(x0) + 0.5;
  double u = cx * inv.a + y * inv.c + inv.e, v = cx * inv.b + y * inv.d + inv.f;
  for (int64_t x = x0; x < x1; ++x, u += inv.a, v += inv.b) {
    const auto value = sample(u, v);
    if constexpr (kAdd) {
      out[x - base] += value;
    } else {
      out[x - base] = value;
    }
  }
}

// Stores or adds one 8-bit working pixel.
template <bool kAdd>
inline void Put(F4 value, F4* out) {
  if constexpr (kAdd) {
    *out += value;
  } else {
    *out = value;
  }
}

// The interior of a row, where all four texels of every pixel are inside the source: texel
// coordinates in 32.32 fixed point, stepped in integers. Inside, no weight of 1e-16 and no
// choice of x0 at a hair from a whole texel changes a stored value, so unlike the edges this
// needs no Snap. The clamps keep the reads inside the source should rounding step a hair out
// (a map nearly parallel to the source's edge).
inline constexpr double kFixedOne = 4294967296.0;  // 2^32

// A stretch of a row in that fixed point: the texel coordinates (less half a texel, so that
// the whole part is the first of the four texels) of its first pixel, their steps along the
// row, and the largest coordinates whose four texels are all inside.
struct FixedRow {
  int64_t u, v, du, dv, u_max, v_max;
};

template <class Px>
FixedRow FixedRowOf(const Texels<Px>& s, const AffineMap& inv, double y, int64_t x0) {
  const double cx = static_cast<double>(x0) + 0.5;
  return {std::llround((cx * inv.a + y * inv.c + inv.e - 0.5) * kFixedOne),
          std::llround((cx * inv.b + y * inv.d + inv.f - 0.5) * kFixedOne),
          std::llround(inv.a * kFixedOne),
          std::llround(inv.b * kFixedOne),
          (int64_t{s.width} - 1) * (int64_t{1} << 32) - 1,
          (int64_t{s.height} - 1) * (int64_t{1} << 32) - 1};
}

// The fraction of a fixed-point coordinate, in the working type.
template <class W>
W FractionOf(int64_t t) {
  return static_cast<W>(static_cast<uint32_t>(t)) * static_cast<W>(1.0 / kFixedOne);
}

// Samples pixels [x0, x1) of the row, all in the interior, r starting at x0.
template <class Px, bool kAdd>
void SampleInterior(const Texels<Px>& s, FixedRow r, int64_t x0, int64_t x1, int64_t base,
                    typename Pixel<Px>::V* out) {
  using W = typename Pixel<Px>::W;
  for (int64_t x = x0; x < x1; ++x, r.u += r.du, r.v += r.dv) {
    const int64_t cu = std::clamp<int64_t>(r.u, 0, r.u_max);
    const int64_t cv = std::clamp<int64_t>(r.v, 0, r.v_max);
    const auto value =
        Bilinear::Inside<Px>(s, static_cast<int>(cu >> 32), static_cast<int>(cv >> 32),
                             FractionOf<W>(cu), FractionOf<W>(cv));
    if constexpr (kAdd) {
      out[x - base] += value;
    } else {
      out[x - base] = value;
    }
  }
}

}  // namespace tavro::host::pixels
