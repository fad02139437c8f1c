// The filter, exactly (docs/transfer-modes.md, "Shrinking"): level 0 of the pyramid is the
// source, premultiplied; each texel of level l + 1 is the mean of the 2 x 2 texels of level l
// under it, texels past the edge counted as transparent. A sample is drawn from the largest
// level L with 2^(L+1) s <= 1 (s the map's larger singular value), whose texels lie between a
// quarter and half a destination pixel apart (level 0 when s > 1/2). Each destination pixel
// gathers the texels under its footprint: the box of hu x hv texels centred on the image of
// its centre in the level, hu and hv the lengths the inverse map gives one destination pixel
// along each axis of the source (for a map that does not turn, exactly the pixel's preimage,
// so the value is the exact area average of the level). A texel weighs the part of the box's
// width (and height) it covers, in 65536ths of the whole that add up to exactly 65536 on each
// axis, texels past the edge counted as transparent: the weights are a partition of unity, so
// an opaque interior is exactly full and a flat colour stays flat, while the weights of a
// texel summed over the destination stay its area (exactly for a map that does not turn,
// within a fraction of a percent for one that does).
#include "host/pixels/shrink_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/pixels/pixel_math.h"
#include "host/pixels/row_bands.h"
#include "host/pixels/transfer_modes.h"

namespace tavro::host::pixels {
namespace {

// From this scale up bilinear sampling is as close to the exact area average as the filter
// (bench/shrink_bench "rms": at 0.98 bilinear 0.90 levels RMS against the filter's 0.95,
// at 0.97 1.00 against 0.95), and several times faster, so it takes the draw.
inline constexpr double kFilteredBelow = 0.98;

// One level of the pyramid: premultiplied texels in the source's channel units, as the
// engine sums them.
template <class Px>
struct Level {
  using V = typename Pixel<Px>::V;
  int width = 0, height = 0;
  std::vector<V> texels;
  const V* Row(int y) const { return texels.data() + static_cast<size_t>(y) * width; }
};

template <class Px>
std::shared_ptr<const Level<Px>> Level0(const WorldView& src) {
  auto l = std::make_shared<Level<Px>>();
  l->width = src.width;
  l->height = src.height;
  l->texels.resize(static_cast<size_t>(src.width) * src.height);
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* p = src.Row(y);
    typename Pixel<Px>::V* out = l->texels.data() + static_cast<size_t>(y) * src.width;
    for (int x = 0; x < src.width; ++x)
      out[x] = PremultipliedAlphaKept<Px>(p + int64_t{x} * sizeof(Px));
  }
  return l;
}

// The level above: the mean of each 2 x 2 block, missing texels transparent. texel(x, y)
// reads the level below, whose size is width x height.
template <class Px, class Texel>
std::shared_ptr<const Level<Px>> Halve(int width, int height, Texel texel) {
  using P = Pixel<Px>;
  auto up = std::make_shared<Level<Px>>();
  up->width = (width + 1) / 2;
  up->height = (height + 1) / 2;
  up->texels.assign(static_cast<size_t>(up->width) * up->height, P::Splat(0));
  for (int y = 0; y < up->height; ++y) {
    for (int x = 0; x < up->width; ++x) {
      typename P::V sum = P::Splat(0);
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int sx = 2 * x + dx, sy = 2 * y + dy;
          if (sx < width && sy < height) sum += texel(sx, sy);
        }
      }
      up->texels[static_cast<size_t>(y) * up->width + x] = sum * P::Splat(0.25);
    }
  }
  return up;
}

// The levels of one source's pyramid, each made when a draw first needs it. Every instance
// of a frame is drawn from the same few layers, so the pyramids of the last few sources are
// kept for every thread: a world the host made is known by its buffer and generation
// (world.h), which change whenever its pixels may have; another world by a copy of its
// pixels, compared byte for byte. Sources above kCachedBytes are not kept.
template <class Px>
struct Pyramid {
  const void* data = nullptr;
  uint64_t generation = 0;
  int width = 0, height = 0;
  int64_t rowbytes = 0;
  std::vector<uint8_t> pixels;  // the rows of a source of generation 0, without padding
  std::mutex making;            // held while a level is made
  std::vector<std::shared_ptr<const Level<Px>>> levels;  // index l; empty until made
};

inline constexpr int64_t kCachedBytes = int64_t{64} << 20;
inline constexpr size_t kKeptPyramids = 4;

template <class Px>
bool SamePixels(const Pyramid<Px>& p, const WorldView& src) {
  if (p.width != src.width || p.height != src.height || p.pixels.empty()) return false;
  const size_t row = static_cast<size_t>(src.width) * sizeof(Px);
  for (int y = 0; y < src.height; ++y) {
    if (std::memcmp(p.pixels.data() + row * y, src.Row(y), row) != 0) return false;
  }
  return true;
}

template <class Px>
std::shared_ptr<Pyramid<Px>> PyramidOf(const WorldView& src) {
  const bool keep = int64_t{src.width} * src.height * int64_t{sizeof(Px)} <= kCachedBytes;
  const uint64_t generation = WorldGeneration(src.data);
  const auto fresh = [&] {
    auto p = std::make_shared<Pyramid<Px>>();
    p->data = src.data;
    p->generation = generation;
    p->width = src.width;
    p->height = src.height;
    p->rowbytes = src.rowbytes;
    p->levels.resize(1);
    return p;
  };
  if (!keep) return fresh();
  if (generation == 0) {
    // Held by the call that uses it, so a call that starts on this thread while another
    // waits for its bands replaces the kept pyramid without pulling it from under the first.
    thread_local std::shared_ptr<Pyramid<Px>> kept;
    if (kept && SamePixels(*kept, src)) return kept;
    auto p = fresh();
    const size_t row = static_cast<size_t>(src.width) * sizeof(Px);
    p->pixels.resize(row * src.height);
    for (int y = 0; y < src.height; ++y) std::memcpy(p->pixels.data() + row * y, src.Row(y), row);
    kept = p;
    return p;
  }
  static std::mutex lock;
  static std::list<std::shared_ptr<Pyramid<Px>>> kept;  // the latest first
  const std::lock_guard hold(lock);
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    const Pyramid<Px>& p = **it;
    if (p.data == src.data && p.generation == generation && p.width == src.width &&
        p.height == src.height && p.rowbytes == src.rowbytes) {
      kept.splice(kept.begin(), kept, it);
      return kept.front();
    }
  }
  kept.push_front(fresh());
  if (kept.size() > kKeptPyramids) kept.pop_back();
  return kept.front();
}

// The levels a draw reads (the others null), made where they are missing.
template <class Px>
std::vector<std::shared_ptr<const Level<Px>>> LevelsOf(Pyramid<Px>& p, const WorldView& src,
                                                       const std::vector<bool>& used) {
  const std::lock_guard hold(p.making);
  const int top = static_cast<int>(used.size()) - 1;
  if (static_cast<int>(p.levels.size()) <= top) p.levels.resize(top + 1);
  if (used[0] && !p.levels[0]) p.levels[0] = Level0<Px>(src);
  int from = 1;
  for (int l = top; l >= 1; --l) {
    if (p.levels[l]) {
      from = l + 1;
      break;
    }
  }
  for (int l = from; l <= top; ++l) {
    if (p.levels[l]) continue;
    if (l == 1 && !p.levels[0]) {
      p.levels[1] = Halve<Px>(src.width, src.height, [&src](int x, int y) {
        return PremultipliedAlphaKept<Px>(src.Row(y) + int64_t{x} * sizeof(Px));
      });
    } else {
      const Level<Px>& below = *p.levels[l - 1];
      p.levels[l] =
          Halve<Px>(below.width, below.height, [&below](int x, int y) { return below.Row(y)[x]; });
    }
  }
  std::vector<std::shared_ptr<const Level<Px>>> out(top + 1);
  for (int l = 0; l <= top; ++l) {
    if (used[l]) out[l] = p.levels[l];
  }
  return out;
}

// Weights come in 65536ths: exact in float, and a product of one with a full 16-bit alpha
// or an 8-bit alpha sum stays exact, so the weights of a flat opaque area add up to full.
inline constexpr double kQuantum = 65536;

// A sample ready to gather: the map from destination pixels to texel coordinates of its
// level (texel (i, j) covers [i, i + 1) x [j, j + 1)) and the footprint's size in texels.
struct Gather {
  AffineMap inv;
  int level;
  double hu, hv;            // the footprint's width and height, in texels
  double ku, kv;            // 65536 / hu, 65536 / hv
  int taps;                 // the most texels the footprint covers along either axis
  bool aligned;             // the map does not turn: u depends on x alone, v on y alone
  int window = 0;           // T for GatherTurnedRow<T>, 0 for GatherRow
  double reach_x, reach_y;  // how far the footprint reaches from a pixel centre, in pixels
};

// The share of [lo, lo + h) left of t in 65536ths, k = 65536 / h.
inline int ShareBefore(double t, double lo, double k) {
  // clamp, as min and max: the same value, without a branch on where the edge falls.
  return static_cast<int>(std::max(0.0, std::min((t - lo) * k, kQuantum)) + 0.5);
}

// The texels of [0, n) that [lo, lo + h) covers, [*begin, *end), and their weights from w
// (k = 65536 / h): the differences of the share before each edge, so the weights of the
// whole footprint add up to one exactly, and each texel's weight depends on its edges alone.
template <class W>
[[gnu::always_inline]] inline void Weights(double lo, double h, double k, int n, int* begin,
                                           int* end, W* w) {
  // Clamped first, so the truncation below is floor.
  const double top = n;
  const double first = std::clamp(lo, -1.0, top), last = std::clamp(lo + h, -1.0, top);
  const auto floor = [](double t) { return static_cast<int>(t + 1) - 1; };
  *begin = std::max(0, floor(first));
  *end = std::min(n, floor(last) + 1);
  int before = ShareBefore(*begin, lo, k);
  for (int i = *begin; i < *end; ++i) {
    const int q = ShareBefore(i + 1.0, lo, k);
    w[i - *begin] = static_cast<W>(q - before) * static_cast<W>(1 / kQuantum);
    before = q;
  }
}

// The weights of the columns of an unturned sample, made once for the call: column x of
// its reach covers the texels [begin[x], end[x]) with the weights w[x * taps ..].
template <class W>
struct Columns {
  std::vector<int> begin, end;
  std::vector<W> w;
  int lo = 0, hi = 0;  // the texels any column covers
};

// Where a sample's texels can add anything: its level's rectangle mapped, widened by the
// footprint's reach, within clip.
Box ReachOf(const AffineMap& m, const Gather& g, int width, int height, const Box& clip) {
  const double inf = std::numeric_limits<double>::infinity();
  double lo_x = inf, hi_x = -inf, lo_y = inf, hi_y = -inf;
  const double scale = std::ldexp(1.0, g.level);
  for (double u : {0.0, width * scale}) {
    for (double v : {0.0, height * scale}) {
      lo_x = std::min(lo_x, m.X(u, v)), hi_x = std::max(hi_x, m.X(u, v));
      lo_y = std::min(lo_y, m.Y(u, v)), hi_y = std::max(hi_y, m.Y(u, v));
    }
  }
  if (!(std::isfinite(lo_x) && std::isfinite(hi_x) && std::isfinite(lo_y) && std::isfinite(hi_y))) {
    return clip;
  }
  // Pixel x is reached when its centre x + 0.5 lies within reach of [lo, hi].
  const auto at = [](double t, int64_t lo, int64_t hi) {
    return static_cast<int64_t>(
        std::clamp(std::floor(t), static_cast<double>(lo), static_cast<double>(hi)));
  };
  return {at(lo_x - g.reach_x - 0.5, clip.x0, clip.x1),
          at(lo_y - g.reach_y - 0.5, clip.y0, clip.y1),
          at(hi_x + g.reach_x + 0.5, clip.x0, clip.x1 - 1) + 1,
          at(hi_y + g.reach_y + 0.5, clip.y0, clip.y1 - 1) + 1};
}

// Adds the gathered value of every pixel x0 <= x < x1 of row y to acc[x - x0]. wu and wv
// hold g.taps weights, column a row of the level; columns are the sample's column weights
// when it does not turn.
template <class Px>
void GatherRow(const Gather& g, const Level<Px>& level, int64_t y, int64_t x0, int64_t x1,
               const Columns<typename Pixel<Px>::W>* columns, typename Pixel<Px>::V* acc,
               typename Pixel<Px>::W* wu, typename Pixel<Px>::W* wv,
               typename Pixel<Px>::V* column) {
  using P = Pixel<Px>;
  using V = typename P::V;
  const int width = level.width, height = level.height;
  const double cy = static_cast<double>(y) + 0.5;
  int ia, ib, ja, jb;
  if (columns != nullptr) {
    // v and its weights are the row's, so each column of texels is summed once for the row:
    // the same sums, in the same order, as a pixel of a turned map forms them.
    Weights(g.inv.Y(0.5, cy) - 0.5 * g.hv, g.hv, g.kv, height, &ja, &jb, wv);
    if (ja >= jb) return;
    const int n = static_cast<int>(x1 - x0);
    for (int i = columns->lo; i < columns->hi; ++i) {
      V c = P::Splat(0);
      for (int j = ja; j < jb; ++j) c += level.Row(j)[i] * P::Splat(wv[j - ja]);
      column[i] = c;
    }
    const int taps = g.taps;
    for (int x = 0; x < n; ++x) {
      const int b = columns->begin[x], e = columns->end[x];
      const auto* w = columns->w.data() + static_cast<size_t>(x) * taps;
      V sum = P::Splat(0);
      for (int i = b; i < e; ++i) sum += column[i] * P::Splat(w[i - b]);
      acc[x] += sum;
    }
    return;
  }
  for (int64_t x = x0; x < x1; ++x) {
    const double cx = static_cast<double>(x) + 0.5;
    const double lo_u = g.inv.X(cx, cy) - 0.5 * g.hu, lo_v = g.inv.Y(cx, cy) - 0.5 * g.hv;
    // A footprint wholly outside the level adds nothing.
    if (!(lo_u < width && lo_u + g.hu > 0 && lo_v < height && lo_v + g.hv > 0)) continue;
    Weights(lo_u, g.hu, g.ku, width, &ia, &ib, wu);
    Weights(lo_v, g.hv, g.kv, height, &ja, &jb, wv);
    if (ia >= ib || ja >= jb) continue;
    V sum = P::Splat(0);
    for (int i = ia; i < ib; ++i) {
      V c = P::Splat(0);
      for (int j = ja; j < jb; ++j) c += level.Row(j)[i] * P::Splat(wv[j - ja]);
      sum += c * P::Splat(wu[i - ia]);
    }
    acc[x - x0] += sum;
  }
}

// A turned sample's weights come from a table by the footprint's phase, the place of its
// edge lo within texel floor(lo) rounded to a 1/kPhases texel: row p holds the T weights of a
// footprint [p / kPhases, p / kPhases + h) over texels 0 .. T - 1, made by Weights' rule, so
// each row still adds up to exactly one. Forming two axes' weights for every pixel was half
// the time of a turned draw; the rounding moves the footprint by 1/512 texel at most.
inline constexpr int kPhases = 256;

template <class W>
std::vector<W> PhaseTable(int taps, double k) {
  std::vector<W> table(static_cast<size_t>(kPhases + 1) * taps);
  for (int p = 0; p <= kPhases; ++p) {
    const double lo = static_cast<double>(p) / kPhases;
    int before = ShareBefore(0, lo, k);
    for (int t = 0; t < taps; ++t) {
      const int q = ShareBefore(t + 1.0, lo, k);
      table[static_cast<size_t>(p) * taps + t] =
          static_cast<W>(q - before) * static_cast<W>(1 / kQuantum);
      before = q;
    }
  }
  return table;
}

// A turned sample whose footprint covers at most T texels along each axis, at 8 and 16 bits:
// the sums of GatherRow, over a fixed T x T window from texel floor(lo), so the loops have
// no data-dependent ends. A texel of the window the footprint does not cover weighs zero,
// and one past the level's edge is read at the edge with weight zero: each adds an exact
// zero to a finite sum.
template <int T, class Px>
void GatherTurnedRow(const Gather& g, const Level<Px>& level, const typename Pixel<Px>::W* table_u,
                     const typename Pixel<Px>::W* table_v, int64_t y, int64_t x0, int64_t x1,
                     typename Pixel<Px>::V* acc) {
  using P = Pixel<Px>;
  using V = typename P::V;
  using W = typename P::W;
  const int width = level.width, height = level.height;
  const double cy = static_cast<double>(y) + 0.5;
  const auto window = [](double lo, const W* table, int n, int* at, W* w) {
    // lo > -h > 1 - T, so the truncation of lo + T is floor(lo) + T.
    const int first = static_cast<int>(lo + T) - T;
    const int p = static_cast<int>((lo - first) * kPhases + 0.5);
    const W* row = table + static_cast<size_t>(p) * T;
    for (int t = 0; t < T; ++t) {
      const int i = first + t;
      w[t] = i >= 0 && i < n ? row[t] : W{0};
      at[t] = std::clamp(i, 0, n - 1);
    }
  };
  // The pixels of the row whose footprint can meet the level, with a pixel to spare on each
  // side for the rounding; the test below decides each of them.
  double from = static_cast<double>(x0), to = static_cast<double>(x1);
  const auto within = [&](double slope, double at, double h, int n) {
    // slope * cx + at - h / 2 lies in (-h, n) for cx between the two roots.
    if (slope == 0) return;
    const double r0 = (-0.5 * h - at) / slope, r1 = (n + 0.5 * h - at) / slope;
    from = std::max(from, std::floor(std::min(r0, r1) - 0.5) - 1);
    to = std::min(to, std::ceil(std::max(r0, r1) - 0.5) + 2);
  };
  within(g.inv.a, cy * g.inv.c + g.inv.e, g.hu, width);
  within(g.inv.b, cy * g.inv.d + g.inv.f, g.hv, height);
  if (!(from < to)) return;
  for (int64_t x = static_cast<int64_t>(from), end = static_cast<int64_t>(to); x < end; ++x) {
    const double cx = static_cast<double>(x) + 0.5;
    const double lo_u = g.inv.X(cx, cy) - 0.5 * g.hu, lo_v = g.inv.Y(cx, cy) - 0.5 * g.hv;
    if (!(lo_u < width && lo_u + g.hu > 0 && lo_v < height && lo_v + g.hv > 0)) continue;
    // Most windows lie inside the level: their weights are the table's row as it stands.
    const int fu = static_cast<int>(lo_u + T) - T, fv = static_cast<int>(lo_v + T) - T;
    if (fu >= 0 && fu <= width - T && fv >= 0 && fv <= height - T) {
      const W* wu = table_u + static_cast<size_t>((lo_u - fu) * kPhases + 0.5) * T;
      const W* wv = table_v + static_cast<size_t>((lo_v - fv) * kPhases + 0.5) * T;
      const V* rows[T];
      for (int t = 0; t < T; ++t) rows[t] = level.Row(fv + t) + fu;
      V sum = P::Splat(0);
      for (int i = 0; i < T; ++i) {
        V c = P::Splat(0);
        for (int j = 0; j < T; ++j) c += rows[j][i] * P::Splat(wv[j]);
        sum += c * P::Splat(wu[i]);
      }
      acc[x - x0] += sum;
      continue;
    }
    int iu[T], jv[T];
    W wu[T], wv[T];
    window(lo_u, table_u, width, iu, wu);
    window(lo_v, table_v, height, jv, wv);
    const V* rows[T];
    for (int t = 0; t < T; ++t) rows[t] = level.Row(jv[t]);
    V sum = P::Splat(0);
    for (int i = 0; i < T; ++i) {
      V c = P::Splat(0);
      for (int j = 0; j < T; ++j) c += rows[j][iu[i]] * P::Splat(wv[j]);
      sum += c * P::Splat(wu[i]);
    }
    acc[x - x0] += sum;
  }
}

template <class Px>
void Draw(const WorldView& src, const WorldView& dst, const std::vector<AffineMap>& maps,
          const std::vector<Gather>& gathers, A_long count, const Box& clip, PF_TransferMode mode,
          double opacity) {
  using P = Pixel<Px>;
  using V = typename P::V;
  using W = typename P::W;
  int top = 0;
  for (const Gather& g : gathers) top = std::max(top, g.level);
  std::vector<bool> used(top + 1, false);
  for (const Gather& g : gathers) used[g.level] = true;
  const std::shared_ptr<Pyramid<Px>> pyramid = PyramidOf<Px>(src);
  const std::vector<std::shared_ptr<const Level<Px>>> levels = LevelsOf(*pyramid, src, used);
  Box all{clip.x1, clip.y1, clip.x0, clip.y0};
  std::vector<Box> reach;
  int64_t taps = 0;  // per pixel of a row, over the samples
  for (size_t k = 0; k < gathers.size(); ++k) {
    const Gather& g = gathers[k];
    const Level<Px>& l = *levels[g.level];
    const Box r = ReachOf(maps[k], g, l.width, l.height, clip);
    reach.push_back(r);
    if (r.Empty()) continue;
    taps += int64_t{g.taps} * (g.aligned ? 1 : g.taps) + 4;
    all = {std::min(all.x0, r.x0), std::min(all.y0, r.y0), std::max(all.x1, r.x1),
           std::max(all.y1, r.y1)};
  }
  if (all.Empty()) return;
  // The column weights of the unturned samples, the same for every row.
  std::vector<Columns<W>> columns(gathers.size());
  for (size_t k = 0; k < gathers.size(); ++k) {
    const Gather& g = gathers[k];
    const Box& r = reach[k];
    if (!g.aligned || r.Empty()) continue;
    Columns<W>& c = columns[k];
    const int n = static_cast<int>(r.x1 - r.x0);
    c.begin.resize(n), c.end.resize(n), c.w.resize(static_cast<size_t>(n) * g.taps);
    for (int x = 0; x < n; ++x) {
      const double lo_u = g.inv.X(static_cast<double>(r.x0 + x) + 0.5, 0.5) - 0.5 * g.hu;
      Weights(lo_u, g.hu, g.ku, levels[g.level]->width, &c.begin[x], &c.end[x],
              c.w.data() + static_cast<size_t>(x) * g.taps);
      if (c.begin[x] >= c.end[x]) {
        c.begin[x] = c.end[x] = 0;
      } else if (c.lo >= c.hi) {
        c.lo = c.begin[x], c.hi = c.end[x];
      } else {
        c.lo = std::min(c.lo, c.begin[x]), c.hi = std::max(c.hi, c.end[x]);
      }
    }
  }
  // The phase tables of the turned samples drawn by a fixed window.
  std::vector<std::pair<std::vector<W>, std::vector<W>>> phases(gathers.size());
  for (size_t k = 0; k < gathers.size(); ++k) {
    const Gather& g = gathers[k];
    if (g.window == 0 || reach[k].Empty()) continue;
    // A scale alike on both axes (the usual case) has one table for both.
    phases[k].first = PhaseTable<W>(g.window, g.ku);
    if (g.kv != g.ku) phases[k].second = PhaseTable<W>(g.window, g.kv);
  }
  const CompositeSpan<Px> composite = *CompositorFor<Px>(mode);
  const auto scale = static_cast<W>(opacity / (count * double{P::kMax}));
  const int64_t width = all.x1 - all.x0;
  int max_taps = 0, max_width = 0;
  for (const Gather& g : gathers) {
    max_taps = std::max(max_taps, g.taps);
    max_width = std::max(max_width, levels[g.level]->width);
  }
  // A band's work in bilinear samples (four taps each): small bands (row_bands.h), so that
  // an instance of a few hundred pixels still spreads over every core.
  ForRowBands(
      all.y0, all.y1, std::max<int64_t>(1, width * taps / 4),
      [&](int64_t first, int64_t end) {
        std::vector<V> acc(static_cast<size_t>(width));
        std::vector<W> wu(max_taps), wv(max_taps);
        std::vector<V> column(static_cast<size_t>(max_width));
        for (int64_t y = first; y < end; ++y) {
          std::fill(acc.begin(), acc.end(), P::Splat(0));
          int64_t lo = all.x1, hi = all.x0;
          for (size_t k = 0; k < gathers.size(); ++k) {
            const Box& r = reach[k];
            if (r.Empty() || y < r.y0 || y >= r.y1) continue;
            const Gather& g = gathers[k];
            typename P::V* row_acc = acc.data() + (r.x0 - all.x0);
            lo = std::min(lo, r.x0), hi = std::max(hi, r.x1);
            const Level<Px>& level = *levels[g.level];
            const W* tu = phases[k].first.data();
            const W* tv = phases[k].second.empty() ? tu : phases[k].second.data();
            if (g.window == 3) {
              GatherTurnedRow<3, Px>(g, level, tu, tv, y, r.x0, r.x1, row_acc);
              continue;
            }
            if (g.window == 4) {
              GatherTurnedRow<4, Px>(g, level, tu, tv, y, r.x0, r.x1, row_acc);
              continue;
            }
            if (g.window == 5) {
              GatherTurnedRow<5, Px>(g, level, tu, tv, y, r.x0, r.x1, row_acc);
              continue;
            }
            GatherRow<Px>(g, *levels[g.level], y, r.x0, r.x1, g.aligned ? &columns[k] : nullptr,
                          row_acc, wu.data(), wv.data(), column.data());
          }
          if (lo >= hi) continue;
          uint8_t* out = dst.Row(static_cast<int>(y)) + lo * int64_t{sizeof(Px)};
          composite(acc.data() + (lo - all.x0), out, static_cast<int>(hi - lo), scale);
        }
      },
      kShrinkBandWork);
}

}  // namespace

bool ShrinksEverywhere(const DrawMaps& maps) {
  bool any = false;
  for (const std::optional<DrawMap>& m : maps) {
    if (!m || !m->Draws()) continue;
    if (!(m->forward.LargerSingularValue() < kFilteredBelow)) return false;
    any = true;
  }
  return any;
}

void DrawShrunk(const WorldView& src, const WorldView& dst, const DrawMaps& maps, const Box& clip,
                PF_TransferMode mode, double opacity) {
  // The pyramid ends at a level of one texel.
  int top = 0;
  while ((std::max(src.width, src.height) - 1) >> top > 0) ++top;
  std::vector<AffineMap> forward;
  std::vector<Gather> gathers;
  for (const std::optional<DrawMap>& dm : maps) {
    if (!dm || !dm->Draws()) continue;
    const AffineMap& m = dm->forward;
    const double s = m.LargerSingularValue();
    int level = 0;
    while (level < top && std::ldexp(s, level + 2) <= 1) ++level;
    // Destination pixels to texels of the level: the inverse over 2^L, exactly.
    const double k = std::ldexp(1.0, -level);
    const AffineMap& inv = *dm->inverse;
    Gather g;
    g.inv = {inv.a * k, inv.b * k, inv.c * k, inv.d * k, inv.e * k, inv.f * k};
    g.level = level;
    g.hu = std::hypot(g.inv.a, g.inv.c);
    g.hv = std::hypot(g.inv.b, g.inv.d);
    g.ku = kQuantum / g.hu;
    g.kv = kQuantum / g.hv;
    // A box of width h covers at most floor(h) + 2 texels, and never more than the level has.
    const int level_side = std::max(src.width, src.height) >> level;
    g.taps = static_cast<int>(std::min(std::floor(std::max(g.hu, g.hv)) + 2.0, level_side + 2.0));
    g.aligned = g.inv.b == 0 && g.inv.c == 0;
    // Floats of integer depths only: a texel of 32 bits may be infinite, and then even its
    // zero weight would add something.
    const int window = static_cast<int>(std::floor(std::max(g.hu, g.hv))) + 2;
    if (!g.aligned && src.depth != Depth::k32 && window <= 5) g.window = window;
    // The footprint's corners, taken back to the destination.
    const double half = std::ldexp(0.5, level);
    g.reach_x = (std::fabs(m.a) * g.hu + std::fabs(m.c) * g.hv) * half;
    g.reach_y = (std::fabs(m.b) * g.hu + std::fabs(m.d) * g.hv) * half;
    forward.push_back(m);
    gathers.push_back(g);
  }
  if (gathers.empty()) return;
  const auto count = static_cast<A_long>(maps.size());
  switch (src.depth) {
    case Depth::k8:
      Draw<PF_Pixel8>(src, dst, forward, gathers, count, clip, mode, opacity);
      break;
    case Depth::k16:
      Draw<PF_Pixel16>(src, dst, forward, gathers, count, clip, mode, opacity);
      break;
    case Depth::k32:
      Draw<PF_PixelFloat>(src, dst, forward, gathers, count, clip, mode, opacity);
      break;
  }
}

}  // namespace tavro::host::pixels
