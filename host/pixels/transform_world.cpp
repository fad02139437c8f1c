// transform_world: resampling under affine matrices, the average of many samples, and one
// composite of that average.
//
// The destination is walked row by row. For every matrix, only the pixels whose centres the
// transformed source can reach are sampled on a row (the span is solved from the inverse
// map, with a pixel of slack on either side that the sampler answers with zero). The samples
// of all matrices are summed in a row of working pixels, and the row is composited once.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "host/pixels/affine.h"
#include "host/pixels/draw_call.h"
#include "host/pixels/motion_path.h"
#include "host/pixels/pixel_math.h"
#include "host/pixels/pixel_ops.h"
#include "host/pixels/row_bands.h"
#include "host/pixels/shrink_filter.h"
#include "host/pixels/transfer_modes.h"

namespace tavro::host::pixels {
namespace {

// Where the sampler can return anything but zero, in source coordinates: bilinear sampling
// reaches half a pixel past the edge (pixel i covers [i, i + 1) and is sampled at its centre),
// nearest sampling stops at the edge.
struct Support {
  double u0, u1, v0, v1;  // u in (u0, u1), v in (v0, v1); the sampler decides at the ends
};

// One matrix ready to draw: the inverse map and the part of the clip it can reach.
struct Sample {
  AffineMap inverse;
  Box reach;
};

std::optional<Sample> Prepare(const DrawMap& map, const Support& s, const Box& clip) {
  if (!map.Draws()) return std::nullopt;
  const AffineMap& forward = map.forward;
  const AffineMap& inverse = *map.inverse;
  const double inf = std::numeric_limits<double>::infinity();
  double x_lo = inf, x_hi = -inf, y_lo = inf, y_hi = -inf;
  for (double u : {s.u0, s.u1}) {
    for (double v : {s.v0, s.v1}) {
      const double x = u * forward.a + v * forward.c + forward.e;
      const double y = u * forward.b + v * forward.d + forward.f;
      if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
      x_lo = std::min(x_lo, x), x_hi = std::max(x_hi, x);
      y_lo = std::min(y_lo, y), y_hi = std::max(y_hi, y);
    }
  }
  // Pixels whose centres lie in the box, with a pixel of slack on every side. A box far
  // outside the clip (a finite but huge translation) is held within the clip before it
  // becomes an integer, so it comes out empty rather than beyond int64_t.
  const auto from = [](double lo, int64_t lower, int64_t upper) {
    return static_cast<int64_t>(
        std::clamp(std::floor(lo - 0.5), static_cast<double>(lower), static_cast<double>(upper)));
  };
  const auto to = [](double hi, int64_t lower, int64_t upper) {
    return static_cast<int64_t>(
        std::clamp(std::ceil(hi + 0.5), static_cast<double>(lower), static_cast<double>(upper)));
  };
  const Box reach{from(x_lo, clip.x0, clip.x1), from(y_lo, clip.y0, clip.y1),
                  to(x_hi, clip.x0, clip.x1), to(y_hi, clip.y0, clip.y1)};
  if (reach.Empty()) return std::nullopt;
  return Sample{inverse, reach};
}

// How a span of a row is rounded to whole pixels: wide takes every pixel the map may reach
// (and a little more, which the sampler answers with zero); narrow only those it surely
// reaches, away from the support's edge by a pixel.
enum class Margin { kWide, kNarrow };

// The pixels [*x0, *x1) of the row at centre height y whose centres the map takes into the
// support, within [clip_x0, clip_x1).
bool Span(const AffineMap& inv, double y, const Support& s, Margin margin, int64_t clip_x0,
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
  // At 8 bits, when the draw pays for it: every texel premultiplied (Premul8), row after row
  // without padding; null otherwise.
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

// Which paths a draw may take: all of them, or only the general one that every faster path
// must match byte for byte (the tests compare the two).
enum class Paths { kFast, kGeneral };

template <bool kAdd>
inline void Put(F4 value, F4* out) {
  if constexpr (kAdd) {
    *out += value;
  } else {
    *out = value;
  }
}

// Scratch rows of premultiplied texels, one set per band of rows: a source row is
// premultiplied once for every destination row that reads it.
struct PremulRows {
  std::vector<F4> texels;  // two rows of texels [x_lo, x_hi] of source rows y and y + 1
  int64_t y = -1, x_lo = 0, x_hi = -1;
};

// An interior stretch of a map that does not turn (no change of v along the row) at 8 bits:
// every pixel reads the same two source rows at the same fraction fy, so their texels are
// premultiplied once (and kept for the next row when it reads the same rows). A
// translation also keeps fx and the weights, its texels sliding by one. The values are those
// Interior8 gives at the same fixed-point positions.
template <bool kAdd>
void RowInterior8(const Texels<PF_Pixel8>& s, int64_t u, int64_t du, int64_t v, int64_t n, F4* out,
                  PremulRows* rows) {
  constexpr float kFraction = static_cast<float>(1.0 / 4294967296.0);
  const float fy = static_cast<float>(static_cast<uint32_t>(v)) * kFraction;
  const int y0 = static_cast<int>(v >> 32);
  if (du == int64_t{1} << 32) {
    const Weights8 w(static_cast<float>(static_cast<uint32_t>(u)) * kFraction, fy);
    const uint8_t* p = s.At(static_cast<int>(u >> 32), y0);
    F4 l0 = Premul8(p), l1 = Premul8(p + s.rowbytes);
    for (int64_t i = 0; i < n; ++i) {
      p += 4;
      const F4 r0 = Premul8(p), r1 = Premul8(p + s.rowbytes);
      Put<kAdd>(w(l0, r0, l1, r1), out + i);
      l0 = r0, l1 = r1;
    }
    return;
  }
  if (s.premultiplied != nullptr) {
    const F4* top = s.PremultipliedAt(0, y0);
    const F4* bottom = top + s.width;
    for (int64_t i = 0; i < n; ++i, u += du) {
      const int64_t x = u >> 32;
      const float fx = static_cast<float>(static_cast<uint32_t>(u)) * kFraction;
      Put<kAdd>(Weigh8(top[x], top[x + 1], bottom[x], bottom[x + 1], fx, fy), out + i);
    }
    return;
  }
  const int64_t x_lo = std::min(u, u + du * (n - 1)) >> 32;
  const int64_t x_hi = (std::max(u, u + du * (n - 1)) >> 32) + 1;
  if (rows->y != y0 || x_lo < rows->x_lo || x_hi > rows->x_hi) {
    const int64_t width = x_hi - x_lo + 1;
    rows->texels.resize(static_cast<size_t>(2 * width));
    for (int r = 0; r < 2; ++r) {
      const uint8_t* p = s.At(static_cast<int>(x_lo), y0 + r);
      F4* to = rows->texels.data() + r * width;
      for (int64_t x = 0; x < width; ++x, p += 4) to[x] = Premul8(p);
    }
    rows->y = y0, rows->x_lo = x_lo, rows->x_hi = x_hi;
  }
  const int64_t width = rows->x_hi - rows->x_lo + 1;
  const F4* top = rows->texels.data() - rows->x_lo;
  const F4* bottom = top + width;
  for (int64_t i = 0; i < n; ++i, u += du) {
    const int64_t x = u >> 32;
    const float fx = static_cast<float>(static_cast<uint32_t>(u)) * kFraction;
    Put<kAdd>(Weigh8(top[x], top[x + 1], bottom[x], bottom[x + 1], fx, fy), out + i);
  }
}

// The interior of a row, where all four texels of every pixel are inside the source: texel
// coordinates in 32.32 fixed point, stepped in integers. Inside, no weight of 1e-16 and no
// choice of x0 at a hair from a whole texel changes a stored value, so unlike the edges this
// needs no Snap. The clamps keep the reads inside the source should rounding step a hair out
// (a map nearly parallel to the source's edge).
template <class Px, bool kAdd>
void SampleInterior(const Texels<Px>& s, const AffineMap& inv, double y, int64_t x0, int64_t x1,
                    int64_t base, typename Pixel<Px>::V* out, PremulRows* rows) {
  using W = typename Pixel<Px>::W;
  constexpr double kOne = 4294967296.0;  // 2^32
  const double cx = static_cast<double>(x0) + 0.5;
  int64_t u = std::llround((cx * inv.a + y * inv.c + inv.e - 0.5) * kOne);
  int64_t v = std::llround((cx * inv.b + y * inv.d + inv.f - 0.5) * kOne);
  const int64_t du = std::llround(inv.a * kOne), dv = std::llround(inv.b * kOne);
  const int64_t u_max = (int64_t{s.width} - 1) * (int64_t{1} << 32) - 1;
  const int64_t v_max = (int64_t{s.height} - 1) * (int64_t{1} << 32) - 1;
  constexpr W kFraction = static_cast<W>(1.0 / kOne);
  if constexpr (std::is_same_v<Px, PF_Pixel8>) {
    // Where no position of the stretch needs its clamp, a map that does not turn has its
    // own loop.
    int64_t last;
    if (rows != nullptr && dv == 0 && x1 > x0 && v >= 0 && v <= v_max && u >= 0 && u <= u_max &&
        !__builtin_mul_overflow(du, x1 - 1 - x0, &last) &&
        !__builtin_add_overflow(last, u, &last) && last >= 0 && last <= u_max) {
      RowInterior8<kAdd>(s, u, du, v, x1 - x0, out + (x0 - base), rows);
      return;
    }
  }
  if constexpr (std::is_same_v<Px, PF_Pixel8>) {
    if (s.premultiplied != nullptr) {
      const int64_t w = s.width;
      for (int64_t x = x0; x < x1; ++x, u += du, v += dv) {
        const int64_t cu = std::clamp<int64_t>(u, 0, u_max), cv = std::clamp<int64_t>(v, 0, v_max);
        const F4* p = s.PremultipliedAt(cu >> 32, cv >> 32);
        Put<kAdd>(Weigh8(p[0], p[1], p[w], p[w + 1],
                         static_cast<float>(static_cast<uint32_t>(cu)) * kFraction,
                         static_cast<float>(static_cast<uint32_t>(cv)) * kFraction),
                  out + (x - base));
      }
      return;
    }
  }
  for (int64_t x = x0; x < x1; ++x, u += du, v += dv) {
    const int64_t cu = std::clamp<int64_t>(u, 0, u_max), cv = std::clamp<int64_t>(v, 0, v_max);
    const auto value =
        Bilinear::Inside<Px>(s, static_cast<int>(cu >> 32), static_cast<int>(cv >> 32),
                             static_cast<W>(static_cast<uint32_t>(cu)) * kFraction,
                             static_cast<W>(static_cast<uint32_t>(cv)) * kFraction);
    if constexpr (kAdd) {
      out[x - base] += value;
    } else {
      out[x - base] = value;
    }
  }
}

template <class Px, class Filter, bool kAdd>
void SampleRow(const Texels<Px>& s, const AffineMap& inv, double y, int64_t x0, int64_t x1,
               int64_t base, typename Pixel<Px>::V* out, PremulRows& rows, Paths paths) {
  const auto edge = [&s](double u, double v) { return Filter::template At<Px>(s, u, v); };
  if constexpr (std::is_same_v<Filter, Bilinear>) {
    int64_t i0, i1;
    // Fixed point holds the steps of any map that leaves an interior wider than a pixel.
    constexpr double kFixedLimit = 1 << 20;
    if (std::fabs(inv.a) < kFixedLimit && std::fabs(inv.b) < kFixedLimit &&
        Span(inv, y, Bilinear::InteriorOf(s.width, s.height), Margin::kNarrow, x0, x1, &i0, &i1)) {
      SampleStretch<Px, kAdd>(inv, y, x0, i0, base, out, edge);
      SampleInterior<Px, kAdd>(s, inv, y, i0, i1, base, out,
                               paths == Paths::kFast ? &rows : nullptr);
      SampleStretch<Px, kAdd>(inv, y, i1, x1, base, out, edge);
      return;
    }
  }
  SampleStretch<Px, kAdd>(inv, y, x0, x1, base, out, edge);
}

template <class Px, class Filter>
void DrawRows(const WorldView& src, const WorldView& dst, const std::vector<Sample>& samples,
              A_long count, CompositeSpan<Px> composite, double opacity, Paths paths) {
  using P = Pixel<Px>;
  using V = typename P::V;
  Texels<Px> tex{src.data, src.rowbytes, src.width, src.height};
  const Support support = Filter::SupportOf(src.width, src.height);
  Box all = samples.front().reach;
  int64_t reached = 0;
  for (const Sample& s : samples) {
    all = {std::min(all.x0, s.reach.x0), std::min(all.y0, s.reach.y0), std::max(all.x1, s.reach.x1),
           std::max(all.y1, s.reach.y1)};
    // A translation slides along its texels and premultiplies each once anyway.
    const bool slides = s.inverse.a == 1 && s.inverse.b == 0;
    if (!slides) reached += (s.reach.x1 - s.reach.x0) * (s.reach.y1 - s.reach.y0);
  }
  std::unique_ptr<F4[]> premultiplied;
  if constexpr (std::is_same_v<Px, PF_Pixel8> && std::is_same_v<Filter, Bilinear>) {
    // The source premultiplied once, where the draw samples at least as many pixels as it
    // has texels (each sample reads four) and the copy stays small, 4 MB for a source of
    // 512 x 512: frames on every core each hold one.
    const int64_t texels = int64_t{src.width} * src.height;
    if (paths == Paths::kFast && texels <= (int64_t{1} << 18) && reached >= texels) {
      // Every texel is written below before any is read.
      premultiplied = std::make_unique_for_overwrite<F4[]>(static_cast<size_t>(texels));
      ForRowBands(0, src.height, src.width, [&](int64_t y_from, int64_t y_to) {
        for (int64_t y = y_from; y < y_to; ++y) {
          const uint8_t* p = src.Row(static_cast<int>(y));
          F4* to = premultiplied.get() + y * src.width;
          for (int x = 0; x < src.width; ++x, p += 4) to[x] = Premul8(p);
        }
      });
      tex.premultiplied = premultiplied.get();
    }
  }
  const int64_t base = all.x0;
  const auto scale = static_cast<typename P::W>(opacity / (count * double{P::kMax}));
  const auto band = [&](int64_t y_from, int64_t y_to) {
    // Every pixel of the row that is read has been written first (see below).
    const auto acc = std::make_unique_for_overwrite<V[]>(static_cast<size_t>(all.x1 - all.x0));
    V* row = acc.get();
    PremulRows rows;
    for (int64_t y = y_from; y < y_to; ++y) {
      const double cy = static_cast<double>(y) + 0.5;
      // The part of the row the samples reached so far, kept zeroed as it grows.
      int64_t u0 = 0, u1 = 0;
      for (const Sample& s : samples) {
        int64_t x0, x1;
        if (y < s.reach.y0 || y >= s.reach.y1 ||
            !Span(s.inverse, cy, support, Margin::kWide, s.reach.x0, s.reach.x1, &x0, &x1)) {
          continue;
        }
        if (u0 == u1) {
          SampleRow<Px, Filter, false>(tex, s.inverse, cy, x0, x1, base, row, rows, paths);
          u0 = x0;
          u1 = x1;
          continue;
        }
        const int64_t n0 = std::min(u0, x0), n1 = std::max(u1, x1);
        std::fill(row + (n0 - base), row + (u0 - base), P::Splat(0));
        std::fill(row + (u1 - base), row + (n1 - base), P::Splat(0));
        u0 = n0;
        u1 = n1;
        SampleRow<Px, Filter, true>(tex, s.inverse, cy, x0, x1, base, row, rows, paths);
      }
      if (u0 == u1) continue;
      uint8_t* out = dst.Row(static_cast<int>(y)) + u0 * int64_t{sizeof(Px)};
      // The next row's pixels, about where this row's are, are on their way into the cache
      // while that row is sampled: without this the compositor waits on memory for a third
      // of its time.
      if (y + 1 < y_to) PrefetchRow(out + dst.rowbytes, (u1 - u0) * int64_t{sizeof(Px)});
      composite(row + (u0 - base), out, static_cast<int>(u1 - u0), scale);
    }
  };
  ForRowBands(all.y0, all.y1, (all.x1 - all.x0) * static_cast<int64_t>(samples.size()), band);
}

// Where the one sample of a draw moves the source by whole pixels, each destination pixel is
// one source pixel at its centre: sampled, at either quality, it is that pixel premultiplied
// (Premultiplied), and the rows are composited straight from the source.
std::optional<Box> WholePixelMove(const Sample& s, const WorldView& src, int64_t* dx, int64_t* dy) {
  const AffineMap& m = s.inverse;
  constexpr double kLimit = 1 << 30;
  if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1 || m.e != std::floor(m.e) ||
      m.f != std::floor(m.f) || !(std::fabs(m.e) < kLimit) || !(std::fabs(m.f) < kLimit)) {
    return std::nullopt;
  }
  *dx = -static_cast<int64_t>(m.e);
  *dy = -static_cast<int64_t>(m.f);
  return Box{std::max(s.reach.x0, *dx), std::max(s.reach.y0, *dy),
             std::min(s.reach.x1, *dx + src.width), std::min(s.reach.y1, *dy + src.height)};
}

template <class Px>
void Draw(bool bilinear, const WorldView& src, const WorldView& dst,
          const std::vector<Sample>& samples, A_long count, PF_TransferMode mode, double opacity,
          Paths paths) {
  const CompositeSpan<Px> composite =
      paths == Paths::kFast ? *CompositorFor<Px>(mode) : *GeneralCompositorFor<Px>(mode);
  int64_t dx, dy;
  if (paths == Paths::kFast && samples.size() == 1) {
    if (const std::optional<Box> to = WholePixelMove(samples.front(), src, &dx, &dy)) {
      if (!to->Empty()) {
        CompositeMoved<Px>(src, dst, *to, dx, dy, mode,
                           opacity / (count * double{Pixel<Px>::kMax}));
      }
      return;
    }
  }
  if (bilinear) {
    DrawRows<Px, Bilinear>(src, dst, samples, count, composite, opacity, paths);
  } else {
    DrawRows<Px, Nearest>(src, dst, samples, count, composite, opacity, paths);
  }
}

PF_Err TransformWorldBy(Paths paths, A_long quality, A_long m_flags, A_long field,
                        const PF_EffectWorld* src, const PF_CompositeMode* comp_mode,
                        const PF_MaskWorld* mask, const PF_FloatMatrix* matrices,
                        A_long num_matrices, PF_Boolean src2dst, const PF_Rect* dest_rect,
                        PF_EffectWorld* dst, MotionBlur blur) {
  WorldView s, d;
  if (PF_Err err = ViewOf(src, &s)) return err;
  if (PF_Err err = ViewOf(dst, &d)) return err;
  if (PF_Err err = CheckDraw(m_flags, field, comp_mode, mask, s, d)) return err;
  if (matrices == nullptr || num_matrices < 0) return PF_Err_BAD_CALLBACK_PARAM;
  const double opacity = OpacityAt(d.depth, *comp_mode);
  const Box clip = ClipToWorld(dest_rect, d.width, d.height);
  if (num_matrices == 0 || !(opacity > 0) || clip.Empty() || s.Empty()) return PF_Err_NONE;

  const bool bilinear = quality == PF_Quality_HI;
  const Support support =
      bilinear ? Bilinear::SupportOf(s.width, s.height) : Nearest::SupportOf(s.width, s.height);
  // Each matrix made a map once, here. A matrix that maps nothing still counts in the
  // average: that moment of the shutter shows no instance.
  DrawMaps maps = DrawMapsOf(matrices, num_matrices, src2dst != 0);
  if (blur == MotionBlur::kContinuous) {
    DrawMaps dense = ContinuousMotion(maps, s.width, s.height);
    if (!dense.empty()) maps = std::move(dense);
  }
  std::vector<Sample> samples;
  for (const std::optional<DrawMap>& map : maps) {
    if (!map) continue;
    if (auto sample = Prepare(*map, support, clip)) samples.push_back(*sample);
  }
  if (samples.empty()) return PF_Err_NONE;

  std::optional<SourceCopy> copy;
  if (Overlap(s, d)) copy.emplace(&s);
  if (bilinear && ShrinksEverywhere(maps)) {
    DrawShrunk(s, d, maps, clip, comp_mode->xfer, opacity);
    return PF_Err_NONE;
  }
  const auto count = static_cast<A_long>(maps.size());
  switch (d.depth) {
    case Depth::k8:
      Draw<PF_Pixel8>(bilinear, s, d, samples, count, comp_mode->xfer, opacity, paths);
      break;
    case Depth::k16:
      Draw<PF_Pixel16>(bilinear, s, d, samples, count, comp_mode->xfer, opacity, paths);
      break;
    case Depth::k32:
      Draw<PF_PixelFloat>(bilinear, s, d, samples, count, comp_mode->xfer, opacity, paths);
      break;
  }
  return PF_Err_NONE;
}

}  // namespace

PF_Err TransformWorld(A_long quality, A_long m_flags, A_long field, const PF_EffectWorld* src,
                      const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask,
                      const PF_FloatMatrix* matrices, A_long num_matrices, PF_Boolean src2dst,
                      const PF_Rect* dest_rect, PF_EffectWorld* dst, MotionBlur blur) {
  return TransformWorldBy(Paths::kFast, quality, m_flags, field, src, comp_mode, mask, matrices,
                          num_matrices, src2dst, dest_rect, dst, blur);
}

PF_Err TransformWorldGeneral(A_long quality, A_long m_flags, A_long field,
                             const PF_EffectWorld* src, const PF_CompositeMode* comp_mode,
                             const PF_MaskWorld* mask, const PF_FloatMatrix* matrices,
                             A_long num_matrices, PF_Boolean src2dst, const PF_Rect* dest_rect,
                             PF_EffectWorld* dst, MotionBlur blur) {
  return TransformWorldBy(Paths::kGeneral, quality, m_flags, field, src, comp_mode, mask, matrices,
                          num_matrices, src2dst, dest_rect, dst, blur);
}

}  // namespace tavro::host::pixels
