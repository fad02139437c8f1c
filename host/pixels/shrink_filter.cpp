// The filter, exactly (docs/transfer-modes.md, "Shrinking"): level 0 of the pyramid is the
// source, premultiplied; each texel of level l + 1 is the mean of the 2 x 2 texels of level l
// under it, texels past the edge counted as transparent. A sample is drawn from the largest
// level L with 2^(L+2) s <= 1 (s the map's larger singular value), whose texels lie a quarter
// to half a destination pixel apart; when even level 0 is farther apart, its texels are split
// into 2 x 2 points. Every point is spread over the destination pixels around its image with
// the weight area * (1 - |dx|) (1 - |dy|), dx and dy its distance from each pixel centre
// (less than one), area = |det| 4^L / points per texel, the destination area it stands for.
// The weights of a point add up to its area wherever it lands, so the drawn sum of every
// channel is the source's sum times |det| at any position, and a move changes it by nothing.
// The points' triangles add up to a surface flat within a few percent; where a flat opaque
// area comes out a little above full, it is held at full.
#include "host/pixels/shrink_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "host/pixels/pixel_math.h"
#include "host/pixels/row_bands.h"
#include "host/pixels/transfer_modes.h"

namespace tavro::host::pixels {
namespace {

// One level of the pyramid: premultiplied texels in the source's channel units, as the
// engine sums them (alpha lane t_a, colour lanes t_c t_a / max).
template <class Px>
struct Level {
  using V = typename Pixel<Px>::V;
  int width = 0, height = 0;
  std::vector<V> texels;
  const V& At(int x, int y) const { return texels[static_cast<size_t>(y) * width + x]; }
};

// The level above: the mean of each 2 x 2 block, missing texels transparent. texel(x, y)
// reads the level below, whose size is width x height.
template <class Px, class Texel>
Level<Px> Halve(int width, int height, Texel texel) {
  using P = Pixel<Px>;
  Level<Px> up;
  up.width = (width + 1) / 2;
  up.height = (height + 1) / 2;
  up.texels.assign(static_cast<size_t>(up.width) * up.height, P::Splat(0));
  for (int y = 0; y < up.height; ++y) {
    for (int x = 0; x < up.width; ++x) {
      typename P::V sum = P::Splat(0);
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int sx = 2 * x + dx, sy = 2 * y + dy;
          if (sx < width && sy < height) sum += texel(sx, sy);
        }
      }
      up.texels[static_cast<size_t>(y) * up.width + x] = sum * P::Splat(0.25);
    }
  }
  return up;
}

// Levels 1 .. top of the pyramid of src (level 0 is the source itself, read as it is).
// Every instance of a frame is drawn from the same source, so each thread keeps the
// pyramid of the last source it drew with a copy of that source's pixels, and builds it
// again only when the pixels differ (compared byte for byte: a world the module has drawn
// into since is never taken for the one before). Sources above kCachedBytes are not kept.
template <class Px>
struct Pyramid {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // the source's rows, without their padding
  std::vector<Level<Px>> levels{1};
};

inline constexpr int64_t kCachedBytes = int64_t{64} << 20;

template <class Px, class Texel>
std::shared_ptr<const Pyramid<Px>> PyramidOf(const WorldView& src, int top, Texel source) {
  // Held by the call that uses it, so a call that starts on this thread while another waits
  // for its bands (a pool may run one) replaces the kept pyramid without pulling the levels
  // from under the first.
  thread_local std::shared_ptr<const Pyramid<Px>> kept;
  const size_t row = static_cast<size_t>(src.width) * sizeof(Px);
  const bool keep = int64_t{src.width} * src.height * int64_t{sizeof(Px)} <= kCachedBytes;
  bool same = keep && kept && kept->width == src.width && kept->height == src.height;
  for (int y = 0; same && y < src.height; ++y) {
    same = std::memcmp(kept->pixels.data() + row * y, src.Row(y), row) == 0;
  }
  if (same && static_cast<int>(kept->levels.size()) > top) return kept;
  auto p = same ? std::make_shared<Pyramid<Px>>(*kept) : std::make_shared<Pyramid<Px>>();
  if (!same) {
    p->width = src.width;
    p->height = src.height;
    if (keep) {
      p->pixels.resize(row * src.height);
      for (int y = 0; y < src.height; ++y) std::memcpy(p->pixels.data() + row * y, src.Row(y), row);
    }
  }
  for (int l = static_cast<int>(p->levels.size()); l <= top; ++l) {
    if (l == 1) {
      p->levels.push_back(Halve<Px>(src.width, src.height, source));
    } else {
      const Level<Px>& below = p->levels[l - 1];
      p->levels.push_back(
          Halve<Px>(below.width, below.height, [&below](int x, int y) { return below.At(x, y); }));
    }
  }
  if (keep) kept = p;
  return p;
}

// A sample ready to spread: its map from level texel indices to destination pixels (texel
// (i, j) of level L has its centre at ((i + 0.5) 2^L, (j + 0.5) 2^L) in the source), its
// level and the area of one of its texels.
struct Spread {
  AffineMap map;
  AffineMap inverse;
  int level;
  int split;    // each texel spread as split x split points (1 or 2)
  double area;  // of one point
};

// Spreads the texels of a width x height level into the pixels of part, acc holding part's
// corner pixel and stride pixels a row, with a pixel more on every side for the taps that
// fall just outside part (they are dropped).
template <class Px, class Texel>
void SpreadLevel(const Spread& s, int width, int height, Texel texel, const Box& part,
                 int64_t stride, typename Pixel<Px>::V* acc) {
  using P = Pixel<Px>;
  using V = typename P::V;
  using W = typename P::W;
  const double scale = std::ldexp(1.0, s.level);
  const double step = scale / s.split;
  const W area = static_cast<W>(s.area);
  // Only the texels whose points can land within a pixel of part: part widened by a pixel,
  // taken back into the source (the map is invertible: it draws).
  const AffineMap& m = s.map;
  const AffineMap& inv = s.inverse;
  double u_lo = std::numeric_limits<double>::infinity(), u_hi = -u_lo, v_lo = u_lo, v_hi = -u_lo;
  for (double x : {part.x0 - 1.0, part.x1 + 1.0}) {
    for (double y : {part.y0 - 1.0, part.y1 + 1.0}) {
      u_lo = std::min(u_lo, inv.X(x, y)), u_hi = std::max(u_hi, inv.X(x, y));
      v_lo = std::min(v_lo, inv.Y(x, y)), v_hi = std::max(v_hi, inv.Y(x, y));
    }
  }
  const bool bounded =
      std::isfinite(u_lo) && std::isfinite(u_hi) && std::isfinite(v_lo) && std::isfinite(v_hi);
  const auto index = [scale, bounded](double t, int n, int otherwise) {
    if (!bounded) return otherwise;
    return static_cast<int>(std::clamp(std::floor(t / scale), 0.0, static_cast<double>(n)));
  };
  const int i0 = index(u_lo, width, 0), i1 = std::min(width, index(u_hi, width, width) + 1);
  const int j0 = index(v_lo, height, 0), j1 = std::min(height, index(v_hi, height, height) + 1);
  // Points are visited along rows, their images stepped by the map's derivative; the four
  // pixels around an image are those around (tx, ty), half a pixel back.
  const int n = s.split;
  const double dx = m.a * step, dy = m.b * step;
  const double lo_x = part.x0 - 1.0, hi_x = part.x1, lo_y = part.y0 - 1.0, hi_y = part.y1;
  for (int j = j0; j < j1; ++j) {
    for (int pj = 0; pj < n; ++pj) {
      const double u = i0 * scale + 0.5 * step, v = j * scale + (pj + 0.5) * step;
      double tx = m.X(u, v) - 0.5, ty = m.Y(u, v) - 0.5;
      for (int i = i0; i < i1; ++i) {
        const typename P::V t = texel(i, j);
        if (Lane(t, 0) == 0) {
          tx += dx * n, ty += dy * n;
          continue;
        }
        for (int pi = 0; pi < n; ++pi, tx += dx, ty += dy) {
          if (!(tx >= lo_x && tx < hi_x && ty >= lo_y && ty < hi_y)) continue;
          // In range, so truncation after the shift by one is floor.
          const int64_t x0 = static_cast<int64_t>(tx - lo_x) + part.x0 - 1;
          const int64_t y0 = static_cast<int64_t>(ty - lo_y) + part.y0 - 1;
          const W fx = static_cast<W>(tx - static_cast<double>(x0));
          const W fy = static_cast<W>(ty - static_cast<double>(y0));
          const W gx = 1 - fx, gy = 1 - fy;
          V* at = acc + (y0 - part.y0) * stride + (x0 - part.x0);
          at[0] += t * P::Splat(gx * gy * area);
          at[1] += t * P::Splat(fx * gy * area);
          at[stride] += t * P::Splat(gx * fy * area);
          at[stride + 1] += t * P::Splat(fx * fy * area);
        }
      }
    }
  }
}

// Where a sample's texels can add anything: its level's rectangle mapped, widened by the
// pixel either side the triangle reaches, within clip.
Box ReachOf(const Spread& s, int width, int height, const Box& clip) {
  const double inf = std::numeric_limits<double>::infinity();
  double lo_x = inf, hi_x = -inf, lo_y = inf, hi_y = -inf;
  const double scale = std::ldexp(1.0, s.level);
  for (double u : {0.0, width * scale}) {
    for (double v : {0.0, height * scale}) {
      lo_x = std::min(lo_x, s.map.X(u, v)), hi_x = std::max(hi_x, s.map.X(u, v));
      lo_y = std::min(lo_y, s.map.Y(u, v)), hi_y = std::max(hi_y, s.map.Y(u, v));
    }
  }
  const auto at = [](double t, int64_t lo, int64_t hi) {
    return static_cast<int64_t>(
        std::clamp(std::floor(t), static_cast<double>(lo), static_cast<double>(hi)));
  };
  return {at(lo_x - 1, clip.x0, clip.x1), at(lo_y - 1, clip.y0, clip.y1),
          at(hi_x + 1, clip.x0, clip.x1) + (hi_x + 1 < clip.x1 ? 1 : 0),
          at(hi_y + 1, clip.y0, clip.y1) + (hi_y + 1 < clip.y1 ? 1 : 0)};
}

template <class Px>
void Draw(const WorldView& src, const WorldView& dst, const std::vector<Spread>& spreads,
          A_long count, const Box& clip, PF_TransferMode mode, double opacity) {
  using P = Pixel<Px>;
  using V = typename P::V;
  int top = 0;
  for (const Spread& s : spreads) top = std::max(top, s.level);
  const auto source = [&src](int x, int y) {
    return PremultipliedAlphaKept<Px>(src.Row(y) + int64_t{x} * sizeof(Px));
  };
  const std::shared_ptr<const Pyramid<Px>> pyramid = PyramidOf<Px>(src, top, source);
  const std::vector<Level<Px>>& levels = pyramid->levels;
  const auto size = [&](int l, int* w, int* h) {
    *w = l == 0 ? src.width : levels[l].width;
    *h = l == 0 ? src.height : levels[l].height;
  };
  Box all{clip.x1, clip.y1, clip.x0, clip.y0};
  std::vector<Box> reach;
  for (const Spread& s : spreads) {
    int w, h;
    size(s.level, &w, &h);
    const Box r = ReachOf(s, w, h, clip);
    reach.push_back(r);
    if (r.Empty()) continue;
    all = {std::min(all.x0, r.x0), std::min(all.y0, r.y0), std::max(all.x1, r.x1),
           std::max(all.y1, r.y1)};
  }
  if (all.Empty()) return;
  const CompositeSpan<Px> composite = *CompositorFor<Px>(mode);
  const auto scale = static_cast<typename P::W>(opacity / (count * double{P::kMax}));
  // The working pixels of a band, with a pixel of margin on every side.
  const int64_t stride = all.x1 - all.x0 + 2;
  // Bands of rows keep the working pixels within a few megabytes whatever the reach.
  const int64_t rows = std::max<int64_t>(1, (int64_t{1} << 18) / stride);
  // The bands are the same whatever the number of workers that draw them (row_bands.h).
  const int64_t bands = (all.y1 - all.y0 + rows - 1) / rows;
  const auto full = static_cast<typename P::W>(count * double{P::kMax});
  ForRowBands(0, bands, rows * stride * static_cast<int64_t>(spreads.size()),
              [&](int64_t first, int64_t end) {
                std::vector<V> acc;
                for (int64_t y0 = all.y0 + first * rows; y0 < all.y1 && y0 < all.y0 + end * rows;
                     y0 += rows) {
                  const Box band{all.x0, y0, all.x1, std::min(all.y1, y0 + rows)};
                  acc.assign(static_cast<size_t>((band.y1 - band.y0 + 2) * stride), P::Splat(0));
                  V* const origin = acc.data() + stride + 1;  // pixel (band.x0, band.y0)
                  for (size_t k = 0; k < spreads.size(); ++k) {
                    const Box& r = reach[k];
                    if (r.Empty() || r.y1 <= band.y0 || r.y0 >= band.y1) continue;
                    const Spread& s = spreads[k];
                    const Box part{r.x0, std::max(r.y0, band.y0), r.x1, std::min(r.y1, band.y1)};
                    int w, h;
                    size(s.level, &w, &h);
                    // acc from the part's corner: SpreadLevel indexes it from there.
                    V* at = origin + (part.y0 - band.y0) * stride + (part.x0 - band.x0);
                    if (s.level == 0) {
                      SpreadLevel<Px>(s, w, h, source, part, stride, at);
                    } else {
                      const Level<Px>& level = levels[s.level];
                      SpreadLevel<Px>(
                          s, w, h, [&level](int x, int y) { return level.At(x, y); }, part, stride,
                          at);
                    }
                  }
                  // Where the triangles of a flat area overlap to a little more than full (see the
                  // top), alpha is held at full and the colours with it, so the straight colour
                  // stays.
                  for (V& v : acc) {
                    const typename P::W alpha = Lane(v, 0);
                    if (alpha > full) v = v * P::Splat(full / alpha);
                  }
                  for (int64_t y = band.y0; y < band.y1; ++y) {
                    uint8_t* out = dst.Row(static_cast<int>(y)) + band.x0 * int64_t{sizeof(Px)};
                    composite(origin + (y - band.y0) * stride, out,
                              static_cast<int>(band.x1 - band.x0), scale);
                  }
                }
              });
}

}  // namespace

bool ShrinksEverywhere(const DrawMaps& maps) {
  bool any = false;
  for (const std::optional<DrawMap>& m : maps) {
    if (!m || !m->Draws()) continue;
    if (!(m->forward.LargerSingularValue() < 1)) return false;
    any = true;
  }
  return any;
}

void DrawShrunk(const WorldView& src, const WorldView& dst, const DrawMaps& maps, const Box& clip,
                PF_TransferMode mode, double opacity) {
  // The pyramid ends at a level of one texel.
  int top = 0;
  while ((std::max(src.width, src.height) - 1) >> top > 0) ++top;
  std::vector<Spread> spreads;
  for (const std::optional<DrawMap>& m : maps) {
    if (!m || !m->Draws()) continue;
    const double s = m->forward.LargerSingularValue();
    // Points half a pixel apart or closer: level L - 1 of the level L whose texels are half
    // a pixel to a pixel apart, or the source's texels split in four when that is level 0.
    int level = 0;
    while (level < top && std::ldexp(s, level + 2) <= 1) ++level;
    const int split = std::ldexp(s, 1) > 1 ? 2 : 1;
    const double det = std::fabs(m->forward.Determinant());
    spreads.push_back(
        {m->forward, *m->inverse, level, split, std::ldexp(det, 2 * level) / (split * split)});
  }
  if (spreads.empty()) return;
  const auto count = static_cast<A_long>(maps.size());
  switch (src.depth) {
    case Depth::k8:
      Draw<PF_Pixel8>(src, dst, spreads, count, clip, mode, opacity);
      break;
    case Depth::k16:
      Draw<PF_Pixel16>(src, dst, spreads, count, clip, mode, opacity);
      break;
    case Depth::k32:
      Draw<PF_PixelFloat>(src, dst, spreads, count, clip, mode, opacity);
      break;
  }
}

}  // namespace tavro::host::pixels
