// transform_world: the checks of a call, its general path, and the one place where a draw's
// fast paths are chosen. The samplers are in texel_sampling.h, the fast paths and their
// table in fast_paths.h, the compositors in transfer_modes.h, the motion blur's samples in
// motion_blur.h and the shrink filter in shrink_filter.h.
//
// The general path: the destination is walked row by row. For every matrix, only the pixels
// whose centres the transformed source can reach are sampled on a row (the span is solved
// from the inverse map, with a pixel of slack on either side that the sampler answers with
// zero). The samples of all matrices are summed in a row of working pixels, and the row is
// composited once, by the mode's definition one pixel at a time.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "host/pixels/affine.h"
#include "host/pixels/draw_call.h"
#include "host/pixels/fast_paths.h"
#include "host/pixels/motion_blur.h"
#include "host/pixels/pixel_math.h"
#include "host/pixels/pixel_ops.h"
#include "host/pixels/row_bands.h"
#include "host/pixels/shrink_filter.h"
#include "host/pixels/texel_sampling.h"
#include "host/pixels/transfer_modes.h"

namespace tavro::host::pixels {
namespace {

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

// Which paths a draw may take: all of them, or only the general one that every faster path
// must match byte for byte (the tests compare the two).
enum class Paths { kFast, kGeneral };

// What the draw's one choice settled, for its rows.
struct RowPaths {
  bool rows_without_turn = false;  // FastPath::kRowWithoutTurn8 and kSlide8
};

template <class Px, class Filter, bool kAdd>
void SampleRow(const Texels<Px>& s, const AffineMap& inv, double y, int64_t x0, int64_t x1,
               int64_t base, typename Pixel<Px>::V* out, PremulRows& rows, RowPaths paths) {
  const auto edge = [&s](double u, double v) { return Filter::template At<Px>(s, u, v); };
  if constexpr (std::is_same_v<Filter, Bilinear>) {
    int64_t i0, i1;
    // Fixed point holds the steps of any map that leaves an interior wider than a pixel.
    constexpr double kFixedLimit = 1 << 20;
    if (std::fabs(inv.a) < kFixedLimit && std::fabs(inv.b) < kFixedLimit &&
        Span(inv, y, Bilinear::InteriorOf(s.width, s.height), Margin::kNarrow, x0, x1, &i0, &i1)) {
      SampleStretch<Px, kAdd>(inv, y, x0, i0, base, out, edge);
      bool fast = false;
      if constexpr (std::is_same_v<Px, PF_Pixel8>) {
        fast = paths.rows_without_turn || s.premultiplied != nullptr;
        if (fast) SampleInteriorFast8<kAdd>(s, inv, y, i0, i1, base, out, &rows);
      }
      if (!fast) SampleInterior<Px, kAdd>(s, FixedRowOf(s, inv, y, i0), i0, i1, base, out);
      SampleStretch<Px, kAdd>(inv, y, i1, x1, base, out, edge);
      return;
    }
  }
  SampleStretch<Px, kAdd>(inv, y, x0, x1, base, out, edge);
}

template <class Px, class Filter>
void DrawRows(const WorldView& src, const WorldView& dst, const std::vector<Sample>& samples,
              A_long count, CompositeSpan<Px> composite, double opacity, const F4* premultiplied,
              RowPaths paths) {
  using P = Pixel<Px>;
  using V = typename P::V;
  Texels<Px> tex{src.data, src.rowbytes, src.width, src.height};
  if constexpr (std::is_same_v<Px, PF_Pixel8>) tex.premultiplied = premultiplied;
  const Support support = Filter::SupportOf(src.width, src.height);
  Box all = samples.front().reach;
  for (const Sample& s : samples) {
    all = {std::min(all.x0, s.reach.x0), std::min(all.y0, s.reach.y0), std::max(all.x1, s.reach.x1),
           std::max(all.y1, s.reach.y1)};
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

// The one choice: which of the fast paths (fast_paths.h) the draw takes, by their table's
// conditions; the general path otherwise.
template <class Px>
void Draw(bool bilinear, const WorldView& src, const WorldView& dst,
          const std::vector<Sample>& samples, A_long count, PF_TransferMode mode, double opacity,
          Paths paths) {
  DrawFacts facts{src.depth, bilinear, mode};
  if (samples.size() == 1) facts.only = &samples.front().inverse;
  facts.texels = int64_t{src.width} * src.height;
  for (const Sample& s : samples) {
    if (!Slides(s.inverse)) facts.sampled += (s.reach.x1 - s.reach.x0) * (s.reach.y1 - s.reach.y0);
  }
  const bool fast = paths == Paths::kFast;
  const auto takes = [&](FastPath path) { return fast && Takes(path, facts); };
  if (takes(FastPath::kWholePixelMove)) {
    int64_t dx, dy;
    const Sample& s = samples.front();
    const Box to = WholePixelMove(s.inverse, s.reach, src, &dx, &dy);
    if (!to.Empty()) {
      CompositeMoved<Px>(src, dst, to, dx, dy, mode, opacity / (count * double{Pixel<Px>::kMax}));
    }
    return;
  }
  const CompositeSpan<Px> composite =
      fast ? *CompositorFor<Px>(mode) : *GeneralCompositorFor<Px>(mode);
  std::unique_ptr<F4[]> premultiplied;
  if (takes(FastPath::kPremultipliedSource8)) premultiplied = PremultipliedSource8(src);
  const RowPaths rows{takes(FastPath::kRowWithoutTurn8)};
  if (bilinear) {
    DrawRows<Px, Bilinear>(src, dst, samples, count, composite, opacity, premultiplied.get(), rows);
  } else {
    DrawRows<Px, Nearest>(src, dst, samples, count, composite, opacity, premultiplied.get(), rows);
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
