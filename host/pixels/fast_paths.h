// The fast paths of transfer_rect and transform_world, each named in one table with the
// conditions under which a draw takes it, beside the general path they replace
// (texel_sampling.h for sampling, transfer_modes.h for compositing). Every one gives the
// general path's bytes, not values near them: pixels::TransformWorldGeneral draws by the
// general path alone, and the tests compare the two on random draws of every kind.
// Internal to host/pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/pixels/draw_call.h"
#include "host/pixels/row_bands.h"
#include "host/pixels/texel_sampling.h"
#include "host/pixels/world.h"

namespace tavro::host::pixels {

enum class FastPath {
  kWholePixelMove,
  kStoredOver8,
  kOverFourAtATime8,
  kPremultipliedSource8,
  kRowWithoutTurn8,
  kSlide8,
};

struct FastPathEntry {
  FastPath path;
  const char* name;
  const char* replaces;    // the part of the general path it stands in for
  const char* conditions;  // when a draw takes it (Takes, below, and the row checks)
};

// The table. A draw takes every path whose conditions hold; what none replaces is drawn by
// the general path.
inline constexpr FastPathEntry kFastPaths[] = {
    {FastPath::kWholePixelMove, "whole-pixel move", "sampling and the working row",
     "transform_world with one matrix that draws, whose inverse is the identity moved by whole "
     "pixels (under 2^30), at either quality; and every transfer_rect. Each destination pixel "
     "is one source pixel at its centre, composited straight from the source (CompositeMoved)"},
    {FastPath::kStoredOver8, "stored Over, 8 bits", "premultiplying and compositing a span",
     "a whole-pixel move at 8 bits in \"Over\": four stored pixels premultiplied and composited "
     "at once; at full opacity opaque pixels copied, and pixels over an opaque backdrop "
     "composited in integers, round((c a + b (255 - a)) / 255) (StoredCompositorFor)"},
    {FastPath::kOverFourAtATime8, "Over four at a time, 8 bits", "compositing a span",
     "8 bits in \"Over\": four working pixels composited at once, a channel in each vector "
     "(CompositorFor)"},
    {FastPath::kPremultipliedSource8, "premultiplied source, 8 bits", "premultiplying texels",
     "8 bits, bilinear, a source of at most 2^18 texels whose draw samples at least as many "
     "pixels as it has texels (samples that slide, a translation's, not counted): the source "
     "premultiplied once for the draw"},
    {FastPath::kRowWithoutTurn8, "row without turn, 8 bits", "sampling an interior stretch",
     "8 bits, bilinear, an interior stretch whose texel row does not change along it (a map "
     "that scales, shears along rows or moves, not one that turns) and needs no clamp: its two "
     "source rows premultiplied once and kept for the rows after that read them"},
    {FastPath::kSlide8, "slide, 8 bits", "sampling an interior stretch",
     "a row without turn whose step is exactly one texel (a translation): the weights formed "
     "once, the texels sliding by one"},
};

// What a draw's paths are chosen by.
struct DrawFacts {
  Depth depth = Depth::k8;
  bool bilinear = true;
  PF_TransferMode mode = PF_Xfer_IN_FRONT;
  // The inverse of the draw's one sample, when it has one sample (null otherwise).
  const AffineMap* only = nullptr;
  int64_t texels = 0;   // of the source
  int64_t sampled = 0;  // destination pixels reached by the samples that do not slide
};

// A sample that slides along its texels (a translation) premultiplies each once anyway.
inline bool Slides(const AffineMap& inverse) { return inverse.a == 1 && inverse.b == 0; }

// Whether a draw with these facts takes the path; for the row paths, whether its stretches
// may (each stretch is checked as well, in SampleInteriorFast8). The span compositors of
// the two Over paths are chosen by mode where a compositor is asked for (CompositorFor,
// StoredCompositorFor in transfer_modes.h), by these same conditions.
inline bool Takes(FastPath path, const DrawFacts& f) {
  const bool eight = f.depth == Depth::k8;
  switch (path) {
    case FastPath::kWholePixelMove: {
      if (f.only == nullptr) return false;
      const AffineMap& m = *f.only;
      constexpr double kLimit = 1 << 30;
      return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == std::floor(m.e) &&
             m.f == std::floor(m.f) && std::fabs(m.e) < kLimit && std::fabs(m.f) < kLimit;
    }
    case FastPath::kStoredOver8:
    case FastPath::kOverFourAtATime8:
      return eight && f.mode == PF_Xfer_IN_FRONT;
    case FastPath::kPremultipliedSource8:
      return eight && f.bilinear && f.texels <= (int64_t{1} << 18) && f.sampled >= f.texels;
    case FastPath::kRowWithoutTurn8:
    case FastPath::kSlide8:
      return eight && f.bilinear;
  }
  return false;
}

// The whole-pixel move of a sample that takes it: source pixel (x, y) lands on
// (x + dx, y + dy); the destination pixels it covers, within reach.
inline Box WholePixelMove(const AffineMap& inverse, const Box& reach, const WorldView& src,
                          int64_t* dx, int64_t* dy) {
  *dx = -static_cast<int64_t>(inverse.e);
  *dy = -static_cast<int64_t>(inverse.f);
  return Box{std::max(reach.x0, *dx), std::max(reach.y0, *dy), std::min(reach.x1, *dx + src.width),
             std::min(reach.y1, *dy + src.height)};
}

// The premultiplied source: every texel as Premul8 gives it, row after row, made in bands.
inline std::unique_ptr<F4[]> PremultipliedSource8(const WorldView& src) {
  const int64_t texels = int64_t{src.width} * src.height;
  // Every texel is written below before any is read.
  auto premultiplied = std::make_unique_for_overwrite<F4[]>(static_cast<size_t>(texels));
  ForRowBands(0, src.height, src.width, [&](int64_t y_from, int64_t y_to) {
    for (int64_t y = y_from; y < y_to; ++y) {
      const uint8_t* p = src.Row(static_cast<int>(y));
      F4* to = premultiplied.get() + y * src.width;
      for (int x = 0; x < src.width; ++x, p += 4) to[x] = Premul8(p);
    }
  });
  return premultiplied;
}

// Scratch rows of premultiplied texels, one set per band of rows: a source row is
// premultiplied once for every destination row that reads it.
struct PremulRows {
  std::vector<F4> texels;  // two rows of texels [x_lo, x_hi] of source rows y and y + 1
  int64_t y = -1, x_lo = 0, x_hi = -1;
};

// The weights of four pixels of a row at once, lane by lane the arithmetic of Weights8 on
// the fractions it is given (so the same values).
struct Weights8x4 {
  F4 k00, k10, k01, k11;
  Weights8x4(F4 fx, float fy_) {
    const F4 fy = Splat(fy_);
    const F4 w11 = fx * fy, w10 = fx - w11, w01 = fy - w11, w00 = (1 - fx) - w01;
    constexpr float kUnit = 1.0f / 255;
    k00 = w00 * kUnit, k10 = w10 * kUnit, k01 = w01 * kUnit, k11 = w11 * kUnit;
  }
  template <int j>
  F4 At(const F4* top, const F4* bottom, int64_t x) const {
    const auto lane = [](F4 k) { return __builtin_shufflevector(k, k, j, j, j, j); };
    return (top[x] * lane(k00) + top[x + 1] * lane(k10)) +
           (bottom[x] * lane(k01) + bottom[x + 1] * lane(k11));
  }
};

// Pixels [0, n) of a stretch stepping by du from u, over two rows of premultiplied texels
// indexed by the whole part of u, four at a time.
template <bool kAdd>
inline void StepRows8(const F4* top, const F4* bottom, int64_t u, int64_t du, float fy, int64_t n,
                      F4* out) {
  constexpr float kFraction = static_cast<float>(1.0 / 4294967296.0);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int64_t u0 = u, u1 = u0 + du, u2 = u1 + du, u3 = u2 + du;
    u = u3 + du;
    const auto fraction = [](int64_t t) { return static_cast<float>(static_cast<uint32_t>(t)); };
    const Weights8x4 w(F4{fraction(u0), fraction(u1), fraction(u2), fraction(u3)} * kFraction, fy);
    Put<kAdd>(w.At<0>(top, bottom, u0 >> 32), out + i);
    Put<kAdd>(w.At<1>(top, bottom, u1 >> 32), out + i + 1);
    Put<kAdd>(w.At<2>(top, bottom, u2 >> 32), out + i + 2);
    Put<kAdd>(w.At<3>(top, bottom, u3 >> 32), out + i + 3);
  }
  for (; i < n; ++i, u += du) {
    const int64_t x = u >> 32;
    const float fx = static_cast<float>(static_cast<uint32_t>(u)) * kFraction;
    Put<kAdd>(Weigh8(top[x], top[x + 1], bottom[x], bottom[x + 1], fx, fy), out + i);
  }
}

// An interior stretch of a map that does not turn (no change of v along the row) at 8 bits:
// every pixel reads the same two source rows at the same fraction fy, so their texels are
// premultiplied once (and kept for the next row when it reads the same rows). A
// translation also keeps fx and the weights, its texels sliding by one. The values are those
// Interior8 gives at the same fixed-point positions.
template <bool kAdd>
inline void RowInterior8(const Texels<PF_Pixel8>& s, int64_t u, int64_t du, int64_t v, int64_t n,
                         F4* out, PremulRows* rows) {
  constexpr float kFraction = static_cast<float>(1.0 / 4294967296.0);
  const float fy = static_cast<float>(static_cast<uint32_t>(v)) * kFraction;
  const int y0 = static_cast<int>(v >> 32);
  if (s.premultiplied != nullptr && du != int64_t{1} << 32) {
    const F4* top = s.PremultipliedAt(0, y0);
    StepRows8<kAdd>(top, top + s.width, u, du, fy, n, out);
    return;
  }
  const int64_t x_lo = std::min(u, u + du * (n - 1)) >> 32;
  const int64_t x_hi = (std::max(u, u + du * (n - 1)) >> 32) + 1;
  if (rows->y != y0 || x_lo < rows->x_lo || x_hi > rows->x_hi) {
    // A row that moves down by one texel row (a map that scales up or keeps the height)
    // finds its top row in the kept bottom one: one row premultiplied, not two.
    const bool next = rows->y + 1 == y0 && x_lo >= rows->x_lo && x_hi <= rows->x_hi;
    if (next) {
      const int64_t width = rows->x_hi - rows->x_lo + 1;
      F4* top = rows->texels.data();
      std::copy(top + width, top + 2 * width, top);
      const uint8_t* p = s.At(static_cast<int>(rows->x_lo), y0 + 1);
      for (int64_t x = 0; x < width; ++x, p += 4) top[width + x] = Premul8(p);
      rows->y = y0;
    } else {
      const int64_t width = x_hi - x_lo + 1;
      rows->texels.resize(static_cast<size_t>(2 * width));
      for (int r = 0; r < 2; ++r) {
        const uint8_t* p = s.At(static_cast<int>(x_lo), y0 + r);
        F4* to = rows->texels.data() + r * width;
        for (int64_t x = 0; x < width; ++x, p += 4) to[x] = Premul8(p);
      }
      rows->y = y0, rows->x_lo = x_lo, rows->x_hi = x_hi;
    }
  }
  const int64_t width = rows->x_hi - rows->x_lo + 1;
  const F4* top = rows->texels.data() - rows->x_lo;
  const F4* bottom = top + width;
  if (du == int64_t{1} << 32) {
    // A slide: every pixel the same weights, its texels one further along.
    const Weights8 w(static_cast<float>(static_cast<uint32_t>(u)) * kFraction, fy);
    const int64_t x = u >> 32;
    for (int64_t i = 0; i < n; ++i) {
      Put<kAdd>(w(top[x + i], top[x + i + 1], bottom[x + i], bottom[x + i + 1]), out + i);
    }
    return;
  }
  StepRows8<kAdd>(top, bottom, u, du, fy, n, out);
}

// An interior stretch at 8 bits by the fastest path that holds for it: a row without turn
// (or a slide) where no position of the stretch needs its clamp, else the premultiplied
// source where the draw made one, else the general interior.
template <bool kAdd>
void SampleInteriorFast8(const Texels<PF_Pixel8>& s, const AffineMap& inv, double y, int64_t x0,
                         int64_t x1, int64_t base, F4* out, PremulRows* rows) {
  const FixedRow r = FixedRowOf(s, inv, y, x0);
  int64_t last;
  if (r.dv == 0 && x1 > x0 && r.v >= 0 && r.v <= r.v_max && r.u >= 0 && r.u <= r.u_max &&
      !__builtin_mul_overflow(r.du, x1 - 1 - x0, &last) &&
      !__builtin_add_overflow(last, r.u, &last) && last >= 0 && last <= r.u_max) {
    RowInterior8<kAdd>(s, r.u, r.du, r.v, x1 - x0, out + (x0 - base), rows);
    return;
  }
  if (s.premultiplied != nullptr) {
    const int64_t w = s.width;
    FixedRow t = r;
    for (int64_t x = x0; x < x1; ++x, t.u += t.du, t.v += t.dv) {
      const int64_t cu = std::clamp<int64_t>(t.u, 0, t.u_max);
      const int64_t cv = std::clamp<int64_t>(t.v, 0, t.v_max);
      const F4* p = s.PremultipliedAt(cu >> 32, cv >> 32);
      Put<kAdd>(Weigh8(p[0], p[1], p[w], p[w + 1], FractionOf<float>(cu), FractionOf<float>(cv)),
                out + (x - base));
    }
    return;
  }
  SampleInterior<PF_Pixel8, kAdd>(s, r, x0, x1, base, out);
}

}  // namespace tavro::host::pixels
