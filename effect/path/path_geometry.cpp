#include "effect/path/path_geometry.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <new>

#include "effect/core/curve_math.h"
#include "effect/path/path_error.h"

// Both builds target x86-64, whose SSE2 is always there; elsewhere, or with
// TAVRO_PATH_SCALAR defined, the same arithmetic runs one lane at a time.
#if !defined(TAVRO_PATH_SCALAR) && (defined(__SSE2__) || defined(_M_X64))
#define TAVRO_PATH_SSE2 1
#include <emmintrin.h>
#else
#define TAVRO_PATH_SSE2 0
#endif

// Every result here must come out with the same bits whichever path computed it: the vector
// code does each lane's multiplications and additions in the order and precision of the
// scalar expressions beside it, and the file is compiled without contracting them into fused
// multiply-adds.

namespace tavro {
namespace {

static_assert(sizeof(PathPoint) == 2 * sizeof(float), "points are read as pairs of floats");
static_assert(sizeof(ArcEntry) == 2 * sizeof(float), "arc entries are read as pairs of floats");

bool operator==(const PathPoint& a, const PathPoint& b) { return a.x == b.x && a.y == b.y; }

PathPoint operator-(const PathPoint& a, const PathPoint& b) { return {a.x - b.x, a.y - b.y}; }

using Weights = CubicWeights;

Weights WeightsAt(float t) { return CubicWeightsAt(t); }

PathPoint Blend(const Weights& w, const PathPoint& p0, const PathPoint& p1, const PathPoint& p2,
                const PathPoint& p3) {
  return {CubicBlend(w, p0.x, p1.x, p2.x, p3.x), CubicBlend(w, p0.y, p1.y, p2.y, p3.y)};
}

bool IsZero(const PathPoint& v) { return v.x * v.x + v.y * v.y == 0.0f; }

// v scaled to unit length, when it has a usable length.
bool ToUnit(const PathPoint& v, PathPoint* r_unit) {
  const float len2 = v.x * v.x + v.y * v.y;
  if (!(len2 > 0.0f) || !std::isfinite(len2)) return false;
  const float len = std::sqrt(len2);
  *r_unit = {v.x / len, v.y / len};
  return true;
}

// The weights of the interior points j = 1 .. steps - 1 of a segment, the same for every
// segment of a call: at u_j, where the point lies, and at u_j + e, the far end of its tangent
// chord. u_j is the running sum of the step, as the points were always placed. Points go in
// pairs, seven rows of four floats each: a, b, c, d at u_j, then b, c, d at u_j + e, each row
// holding the weight for x and y of the pair's first point, then of its second. The weight
// of P0 at u_j + e is not kept: the chords are taken on the curve moved to start at the
// origin, where it multiplies zero. An odd count leaves the last pair's second half zero.
constexpr size_t kRows = 7;
constexpr size_t kPairFloats = 4 * kRows;

size_t StepTableFloats(int steps) { return static_cast<size_t>(steps) / 2 * kPairFloats; }

void BuildStepTable(int steps, float step, float e, float* table) {
  float u = step;
  for (int j = 1; j < steps; ++j) {
    const Weights at = WeightsAt(u), ahead = WeightsAt(u + e);
    const float rows[kRows] = {at.a, at.b, at.c, at.d, ahead.b, ahead.c, ahead.d};
    const size_t pair = static_cast<size_t>(j - 1) / 2, lane = static_cast<size_t>(j - 1) % 2 * 2;
    float* const block = table + pair * kPairFloats;
    for (size_t r = 0; r < kRows; ++r) block[4 * r + lane] = block[4 * r + lane + 1] = rows[r];
    u += step;
  }
}

#if TAVRO_PATH_SSE2
__m128 LoadPoints(const PathPoint* p) { return _mm_loadu_ps(&p->x); }

// (x, y, x, y): a point for both halves of a pair.
__m128 Pair(const PathPoint& p) { return _mm_setr_ps(p.x, p.y, p.x, p.y); }
#endif

// The segment's points 1 .. steps - 1 and their tangent chords B(u + e) - B(u) on the curve
// moved to start at the origin. The weight of the origin there is positive, so its product
// is +0, and +0 + x is what the scalar sum began with. Pairs are written whole: with an odd
// count the last one spills a point into the slot of the segment's end point, which is
// written after it.
void EmitInterior(const float* table, int steps, const PathPoint& p0, const PathPoint& p1,
                  const PathPoint& p2, const PathPoint& p3, PathPoint* r_pos, PathPoint* r_tan) {
  const PathPoint d1 = p1 - p0, d2 = p2 - p0, d3 = p3 - p0;
  const size_t pairs = static_cast<size_t>(steps) / 2;
#if TAVRO_PATH_SSE2
  const __m128 q0 = Pair(p0), q1 = Pair(p1), q2 = Pair(p2), q3 = Pair(p3);
  const __m128 c1 = Pair(d1), c2 = Pair(d2), c3 = Pair(d3), zero = _mm_setzero_ps();
  for (size_t i = 0; i < pairs; ++i) {
    const float* const w = table + i * kPairFloats;
    const __m128 a = _mm_loadu_ps(w), b = _mm_loadu_ps(w + 4), c = _mm_loadu_ps(w + 8),
                 d = _mm_loadu_ps(w + 12);
    const __m128 bAhead = _mm_loadu_ps(w + 16), cAhead = _mm_loadu_ps(w + 20),
                 dAhead = _mm_loadu_ps(w + 24);
    const __m128 point =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, q0), _mm_mul_ps(b, q1)), _mm_mul_ps(c, q2)),
                   _mm_mul_ps(d, q3));
    const __m128 here = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(b, c1)), _mm_mul_ps(c, c2)), _mm_mul_ps(d, c3));
    const __m128 ahead =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(zero, _mm_mul_ps(bAhead, c1)), _mm_mul_ps(cAhead, c2)),
                   _mm_mul_ps(dAhead, c3));
    _mm_storeu_ps(&r_pos[2 * i].x, point);
    _mm_storeu_ps(&r_tan[2 * i].x, _mm_sub_ps(ahead, here));
  }
#else
  const PathPoint origin{0, 0};
  for (size_t i = 0; i < 2 * pairs; ++i) {
    const float* const w = table + i / 2 * kPairFloats + i % 2 * 2;
    const Weights at{w[0], w[4], w[8], w[12]};
    const Weights ahead{1, w[16], w[20], w[24]};  // any positive weight of the origin
    const PathPoint here = Blend(at, origin, d1, d2, d3), far = Blend(ahead, origin, d1, d2, d3);
    r_pos[i] = Blend(at, p0, p1, p2, p3);
    r_tan[i] = far - here;
  }
#endif
}

void ScaleToUnit(PathPoint* v) {
  const float len = std::sqrt(v->x * v->x + v->y * v->y);
  *v = {v->x / len, v->y / len};
}

// Scales t[i], t[i + 1], ... to unit length up to the first zero vector, and returns its
// index, or n when there is none.
size_t ScaleToUnitUntilZero(PathPoint* t, size_t i, size_t n) {
#if TAVRO_PATH_SSE2
  const __m128 zero = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) {
    const __m128 v0 = LoadPoints(t + i), v1 = LoadPoints(t + i + 2);
    const __m128 sq0 = _mm_mul_ps(v0, v0), sq1 = _mm_mul_ps(v1, v1);
    // x * x + y * y of the four points, x's square first as in the scalar sum.
    const __m128 len2 = _mm_add_ps(_mm_shuffle_ps(sq0, sq1, _MM_SHUFFLE(2, 0, 2, 0)),
                                   _mm_shuffle_ps(sq0, sq1, _MM_SHUFFLE(3, 1, 3, 1)));
    if (_mm_movemask_ps(_mm_cmpeq_ps(len2, zero)) != 0) break;
    const __m128 len = _mm_sqrt_ps(len2);
    _mm_storeu_ps(&t[i].x, _mm_div_ps(v0, _mm_shuffle_ps(len, len, _MM_SHUFFLE(1, 1, 0, 0))));
    _mm_storeu_ps(&t[i + 2].x, _mm_div_ps(v1, _mm_shuffle_ps(len, len, _MM_SHUFFLE(3, 3, 2, 2))));
  }
#endif
  for (; i < n; ++i) {
    if (IsZero(t[i])) return i;
    ScaleToUnit(t + i);
  }
  return n;
}

// The first interval k' >= k whose far end s does not pass, or last: the forward walk of the
// cursor, eight intervals a time.
int32_t SeekForward(const ArcEntry* arcs, float s, int32_t k, int32_t last) {
#if TAVRO_PATH_SSE2
  const __m128 target = _mm_set1_ps(s);
  // Which of the cumulative lengths at k + 1 .. k + 4 s passes, one bit each.
  const auto passes = [&](int32_t at) {
    const __m128 lo = _mm_loadu_ps(&arcs[at + 1].cumulative);
    const __m128 hi = _mm_loadu_ps(&arcs[at + 3].cumulative);
    const __m128 ends = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(target, ends)));
  };
  while (k + 8 <= last) {
    const unsigned passed = passes(k) | passes(k + 4) << 4;
    if (passed != 0xff) return k + std::countr_one(passed);
    k += 8;
  }
#endif
  while (k + 1 <= last && s > arcs[k + 1].cumulative) ++k;
  return k;
}

// The first j in [lo, hi] for which the monotone test holds (false before it, true from it
// on), or hi + 1 when none: found by galloping away from the guess h and bisecting, so that
// the cost grows with how far h is from the answer, not with the range.
template <class Test>
int32_t FirstFrom(int32_t lo, int32_t hi, int32_t h, Test holds) {
  if (lo > hi) return lo;
  if (h < lo) h = lo;
  if (h > hi) h = hi;
  int32_t before, after;  // the test fails at before (or before is lo - 1), holds at after
  int32_t step = 1;
  if (holds(h)) {
    after = h;
    while (after - step >= lo && holds(after - step)) {
      after -= step;
      step *= 2;
    }
    before = after - step < lo ? lo - 1 : after - step;
  } else {
    before = h;
    while (before + step <= hi && !holds(before + step)) {
      before += step;
      step *= 2;
    }
    after = before + step > hi ? hi + 1 : before + step;
  }
  while (after - before > 1) {
    const int32_t mid = before + (after - before) / 2;
    (holds(mid) ? after : before) = mid;
  }
  return after;
}

// Where Sample's walk from interval k ends for s (s within the path): the walk's own
// monotone tests, searched from where s should lie by the length of the interval at k (a
// flattened mask's intervals change length slowly), so the same interval in a few tests. A
// fast instance at 256 samples moves some 80 intervals of a finely flattened mask between
// two samples, and the next instance starts hundreds of pixels back, tens of thousands of
// intervals: stepped one by one, that walk was nine tenths of the placement, and galloped
// from k it was still most of it.
int32_t Gallop(const ArcEntry* arcs, float s, int32_t k, int32_t last, const PathStarts& starts) {
  const auto cum = [arcs](int32_t i) { return arcs[i].cumulative; };
  if (!starts.empty()) {
    // The interval at the start of the stretch s lies in: s itself is at most a few ends on.
    int32_t guess = starts.At(starts.StretchOf(s));
    if (guess > last) guess = last;
    if (cum(k) > s) {
      const int32_t after = FirstFrom(0, k, guess + 1, [&](int32_t j) { return cum(j) > s; });
      return after > 0 ? after - 1 : 0;
    }
    return FirstFrom(k + 1, last, guess + 1, [&](int32_t j) { return cum(j) >= s; }) - 1;
  }
  // Intervals from k to s at the mean length of the 64 before k (or after it, near the
  // start), where the path ahead most likely goes on as it went; any guess gives the same
  // answer.
  const int32_t span = k >= 64 ? -64 : (last - k >= 64 ? 64 : last - k);
  const float edge = span != 0 ? (cum(k + span) - cum(k)) / static_cast<float>(span) : 0.0f;
  const float away = edge > 0 ? (s - cum(k)) / edge : 0.0f;
  const int32_t guess = std::isfinite(away) && std::fabs(away) < static_cast<float>(last)
                            ? k + static_cast<int32_t>(away)
                            : (away > 0 ? last : 0);
  if (cum(k) > s) {
    // Back to the last interval at or before k that starts at or before s (0 at worst): the
    // one before the first that starts after s.
    const int32_t after = FirstFrom(0, k, guess + 1, [&](int32_t j) { return cum(j) > s; });
    return after > 0 ? after - 1 : 0;
  }
  // On to the first interval at or after k whose end is not before s (the last at worst):
  // the one before the first end from k + 1 on that s does not pass.
  return FirstFrom(k + 1, last, guess + 1, [&](int32_t j) { return cum(j) >= s; }) - 1;
}

// s wrapped into [0, length] as sampling wraps it around the path, open or closed. NaN, and
// the rounding of a huge s, would otherwise land outside the table.
float WrapIntoLength(float s, float length) {
  // Within the first half no turn is taken off: s / length is at most 0.5, and s - 0 is s.
  if (s >= 0 && s <= length * 0.5f) return s;
  s = s - std::trunc(s / length) * length;
  if (s < 0) s += length;
  if (!(s >= 0)) s = 0;
  if (s > length) s = length;
  return s;
}

// Instances are placed in order at even spacing, so the next call's interval most likely
// lies as far beyond this one as this one lay beyond the cursor; its point and tangent,
// spread over two arrays far apart, are fetched while this call computes.
void PrefetchNext(int32_t k, int32_t last, const PathPoint* positions, const PathPoint* tangents,
                  const ArcEntry* arcs = nullptr) {
#if TAVRO_PATH_SSE2
  if (k > last) k = last;
  _mm_prefetch(reinterpret_cast<const char*>(positions + k), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(tangents + k), _MM_HINT_T0);
  if (arcs != nullptr) _mm_prefetch(reinterpret_cast<const char*>(arcs + k), _MM_HINT_T0);
#else
  (void)k, (void)last, (void)positions, (void)tangents, (void)arcs;
#endif
}

}  // namespace

PathGeometry::PathGeometry(std::unique_ptr<VertexList> vertices)
    : vertices_(std::move(vertices)), open_(vertices_ != nullptr && vertices_->open) {}

int PathGeometry::StepsPerSegment(double downsampleX, double downsampleY, int quality) {
  const double steps = (downsampleX + downsampleY) * quality * 0.5;
  // Clamped before truncating, so that an infinite or NaN factor cannot reach the cast.
  if (!(steps >= 4.0)) return 4;
  if (steps >= 999.0) return 999;
  return static_cast<int>(steps);
}

PF_Err PathGeometry::Tessellate(double downsampleX, double downsampleY, int quality) {
  if (vertices_ == nullptr) return PathErr_NoPath;
  const int32_t n = vertices_->Count();
  if (n < 2 || n > kMaxPathVertices) return PathErr_Degenerate;
  const int steps = StepsPerSegment(downsampleX, downsampleY, quality);

  // New positions and tangents invalidate what was measured and normalised from the old ones.
  pointCount_ = 0;
  arc_.clear();
  starts_ = {};
  length_ = 0;
  tangentsNormalised_ = false;
  // Each segment emits at most steps + 1 points, so this room is never exceeded; the points
  // are stored through pointers and the vectors cut to the count at the end.
  const size_t room = static_cast<size_t>(n) * static_cast<size_t>(steps + 1);
  std::vector<float> table;
  try {
    positions_.resize(room);
    tangents_.resize(room);
    table.assign(StepTableFloats(steps), 0.0f);
  } catch (const std::bad_alloc&) {
    positions_.clear();
    tangents_.clear();
    return PF_Err_OUT_OF_MEMORY;
  }

  const float step = 1.0f / static_cast<float>(steps);
  // A small parameter offset, arbitrary but well below one step at the finest quality.
  constexpr float e = 0.0001f;
  BuildStepTable(steps, step, e, table.data());
  const Weights atStart = WeightsAt(e), atEnd = WeightsAt(1.0f - e);
  // Where both handles are retracted the segment is straight and its two points take chords
  // at the middle.
  const Weights atHalf = WeightsAt(0.5f);

  PathPoint* const pos = positions_.data();
  PathPoint* const tan = tangents_.data();
  size_t count = 0;
  for (int32_t k = 0; k + 1 < n; ++k) {
    const VertexList::Vertex& a = vertices_->vertices[static_cast<size_t>(k)];
    const VertexList::Vertex& b = vertices_->vertices[static_cast<size_t>(k) + 1];
    const PathPoint p0{a.x, a.y}, p1{a.outX, a.outY}, p2{b.inX, b.inY}, p3{b.x, b.y};
    const bool startHandle = p0 == p1;
    const bool endHandle = p2 == p3;
    if (startHandle && endHandle && p0 == p3 && p1 == p2) continue;  // no extent
    // The tangent chords are differences of nearby curve points, and a float difference is no
    // finer than the rounding of its operands. Between absolute positions they drown in the
    // rounding of coordinates a few hundred pixels from the origin (and can even point
    // backwards), so they are taken on the curve moved to start at the origin. The end chord
    // P3 - B(1 - e) would still subtract two points the segment's size away from there, and
    // with the end handle retracted (P2 = P3) it is only about 3e^2 (P3 - P1) long, under
    // their rounding: it comes out tens of degrees off, or zero. So it is taken on the curve
    // moved to end at the origin, where B(1 - e) is the short chord itself. The points stay
    // absolute.
    const PathPoint origin{0, 0}, d1 = p1 - p0, d2 = p2 - p0, d3 = p3 - p0;
    const PathPoint r0 = p0 - p3, r1 = p1 - p3, r2 = p2 - p3;
    const bool straight = startHandle && endHandle;
    pos[count] = p0;
    tan[count] = Blend(straight ? atHalf : atStart, origin, d1, d2, d3);
    ++count;
    if (!straight) {
      EmitInterior(table.data(), steps, p0, p1, p2, p3, pos + count, tan + count);
      count += static_cast<size_t>(steps) - 1;
    }
    const PathPoint back = Blend(straight ? atHalf : atEnd, r0, r1, r2, origin);
    pos[count] = p3;
    tan[count] = {-back.x, -back.y};
    ++count;
  }
  positions_.resize(count);
  tangents_.resize(count);
  pointCount_ = static_cast<int32_t>(count);
  return PF_Err_NONE;
}

PF_Err PathGeometry::MeasureLength() {
  if (pointCount_ <= 0) return PathErr_NotPrepared;
  const size_t n = static_cast<size_t>(pointCount_);
  try {
    arc_.resize(n);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
  // Each edge in double precision from the single-precision difference of its ends, summed in
  // order: the square roots are taken two at a time, the sum stays one chain of additions.
  const PathPoint* const p = positions_.data();
  ArcEntry* const arc = arc_.data();
  double sum = 0;
  arc[0].cumulative = 0;
  size_t k = 1;
#if TAVRO_PATH_SSE2
  for (; k + 1 < n; k += 2) {
    const __m128 d = _mm_sub_ps(LoadPoints(p + k), LoadPoints(p + k - 1));
    const __m128d first = _mm_cvtps_pd(d), second = _mm_cvtps_pd(_mm_movehl_ps(d, d));
    const __m128d sq0 = _mm_mul_pd(first, first), sq1 = _mm_mul_pd(second, second);
    const __m128d edges =
        _mm_sqrt_pd(_mm_add_pd(_mm_unpacklo_pd(sq0, sq1), _mm_unpackhi_pd(sq0, sq1)));
    const double e0 = _mm_cvtsd_f64(edges), e1 = _mm_cvtsd_f64(_mm_unpackhi_pd(edges, edges));
    sum += e0;
    arc[k - 1].edge = static_cast<float>(e0);
    arc[k].cumulative = static_cast<float>(sum);
    sum += e1;
    arc[k].edge = static_cast<float>(e1);
    arc[k + 1].cumulative = static_cast<float>(sum);
  }
#endif
  for (; k < n; ++k) {
    const PathPoint d = p[k] - p[k - 1];
    const double edge = std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y);
    sum += edge;
    arc[k - 1].edge = static_cast<float>(edge);
    arc[k].cumulative = static_cast<float>(sum);
  }
  arc[n - 1].edge = 0;
  length_ = static_cast<float>(sum);
  // Coordinates whose differences overflow single precision give an infinite edge and length
  // (a NaN coordinate a NaN one). Sampled, they would give NaN: s wrapped by an infinite
  // length is inf * 0, and so is a point interpolated along an infinite edge. Such a path has
  // nothing to draw along, just as one without length.
  if (!(length_ > 0) || !std::isfinite(length_)) return PathErr_Degenerate;
  // Where the searches start: only a head start, so any table (or none) finds the same
  // intervals. Four stretches a point (intervals range about 0.6 to 1.6 times their mean
  // length) leave the interval sought at or next to the one at its stretch's start.
  starts_ = {};
  const size_t stretches = 4 * n;
  try {
    starts_.offsets.resize(stretches);
    starts_.bases.resize((stretches >> PathStarts::kBlockShift) + 1);
  } catch (const std::bad_alloc&) {
    starts_ = {};
    return PF_Err_NONE;
  }
  starts_.perLength = static_cast<float>(stretches) / length_;
  const int32_t last = pointCount_ - 2;
  int32_t j = 0;
  for (size_t b = 0; b < stretches; ++b) {
    const float x = static_cast<float>(b) / starts_.perLength;
    while (j < last && arc[j + 1].cumulative <= x) ++j;
    int32_t& base = starts_.bases[b >> PathStarts::kBlockShift];
    if ((b & ((size_t{1} << PathStarts::kBlockShift) - 1)) == 0) base = j;
    starts_.offsets[b] = static_cast<uint16_t>(j - base < 0xffff ? j - base : 0xffff);
  }
  return PF_Err_NONE;
}

void PathGeometry::NormaliseDirections(std::vector<PathPoint>* tangents) {
  // A zero vector takes the direction of the nearest following point with one, and at the
  // end of the path that of the nearest preceding point.
  PathPoint* const t = tangents->data();
  const size_t n = tangents->size();
  size_t i = 0;
  while ((i = ScaleToUnitUntilZero(t, i, n)) < n) {
    size_t next = i + 1;
    while (next < n && IsZero(t[next])) ++next;
    if (next < n) {
      // The copies are scaled as the vector they copy, to the same bits.
      for (size_t m = i; m < next; ++m) t[m] = t[next];
      continue;
    }
    // None follows: each takes the unit vector before it and is scaled once more, which may
    // round it again. At the very start there is none before: the path has no direction, and
    // every vector becomes the first.
    for (size_t m = i; m < n; ++m) {
      PathPoint& v = t[m];
      if (m > 0) v = t[m - 1];
      const float len2 = v.x * v.x + v.y * v.y;
      if (len2 == 0.0f) continue;
      const float len = std::sqrt(len2);
      v = {v.x / len, v.y / len};
    }
    break;
  }
}

PF_Err PathGeometry::NormaliseTangents() {
  if (tangentsNormalised_) return PF_Err_NONE;
  if (pointCount_ <= 0 || tangents_.size() != static_cast<size_t>(pointCount_)) {
    return PathErr_NotPrepared;
  }
  NormaliseDirections(&tangents_);
  tangentsNormalised_ = true;
  return PF_Err_NONE;
}

bool PathGeometry::Measured() const {
  return pointCount_ >= 2 && arc_.size() == static_cast<size_t>(pointCount_) &&
         positions_.size() == arc_.size() && length_ > 0 && std::isfinite(length_);
}

void PathGeometry::Seek(float s, int32_t* cursor) const {
  if (cursor == nullptr || !Measured()) return;
  const int32_t last = pointCount_ - 2;
  const int32_t k = *cursor < 0 ? 0 : (*cursor > last ? last : *cursor);
  const int32_t found = Gallop(arc_.data(), WrapIntoLength(s, length_), k, last, starts_);
  // The samples of an instance step along the path evenly: the next seek most likely ends
  // as far beyond this one as this one lay beyond the cursor.
  if (found > k)
    PrefetchNext(found + (found - k), last, positions_.data(), tangents_.data(), arc_.data());
  *cursor = found;
}

PF_Err PathGeometry::Sample(float s, PathPoint* r_position, PathPoint* r_direction,
                            int32_t* cursor) {
  if (!Measured()) return PathErr_NotPrepared;
  if (r_direction != nullptr && !tangentsNormalised_) {
    const PF_Err err = NormaliseTangents();
    if (err != PF_Err_NONE) return err;
  }
  s = WrapIntoLength(s, length_);

  const ArcEntry* const arcs = arc_.data();
  const int32_t last = pointCount_ - 2;
  int32_t k = cursor != nullptr ? *cursor : 0;
  if (k < 0) k = 0;
  if (k > last) k = last;
  if (arcs[k].cumulative > s) {
    while (k > 0 && arcs[k].cumulative > s) --k;
  } else {
    // Edges of length 0 (the doubled vertices) are stepped over: s must exceed the
    // cumulative length at their far end to move past their start.
    const int32_t from = k;
    k = SeekForward(arcs, s, k, last);
    PrefetchNext(k + (k - from), last, positions_.data(), tangents_.data());
  }
  SampleOn(k, s, r_position, r_direction);
  if (cursor != nullptr) *cursor = k;
  return PF_Err_NONE;
}

PF_Err PathGeometry::SeekAndSample(float s, PathPoint* r_position, PathPoint* r_direction,
                                   int32_t* cursor) {
  if (cursor == nullptr) return Sample(s, r_position, r_direction, cursor);
  if (!Measured()) return PathErr_NotPrepared;
  if (r_direction != nullptr && !tangentsNormalised_) {
    const PF_Err err = NormaliseTangents();
    if (err != PF_Err_NONE) return err;
  }
  s = WrapIntoLength(s, length_);
  const int32_t last = pointCount_ - 2;
  const int32_t from = *cursor < 0 ? 0 : (*cursor > last ? last : *cursor);
  // Sample's walk from the interval Seek finds stays on it.
  const int32_t k = Gallop(arc_.data(), s, from, last, starts_);
  if (k > from)
    PrefetchNext(k + (k - from), last, positions_.data(), tangents_.data(), arc_.data());
  SampleOn(k, s, r_position, r_direction);
  *cursor = k;
  return PF_Err_NONE;
}

PF_Err PathGeometry::ReadyToSample(bool directions) {
  if (!Measured()) return PathErr_NotPrepared;
  if (directions && !tangentsNormalised_) return NormaliseTangents();
  return PF_Err_NONE;
}

PF_Err PathGeometry::SeekAndSampleRun(const float* s, int32_t n, PathPoint* r_positions,
                                      PathPoint* r_directions, int32_t* cursor,
                                      int32_t* r_cursors) {
  if (const PF_Err err = ReadyToSample(r_directions != nullptr)) return err;
  const ArcEntry* const arcs = arc_.data();
  const int32_t last = pointCount_ - 2;
  int32_t k = *cursor < 0 ? 0 : (*cursor > last ? last : *cursor);
  constexpr int32_t kChunk = 64;
  for (int32_t done = 0; done < n; done += kChunk) {
    const int32_t count = n - done < kChunk ? n - done : kChunk;
    // The searches in order, each from where the one before ended, as SeekAndSample's.
    int32_t ks[kChunk];
    float ws[kChunk];
    for (int32_t i = 0; i < count; ++i) ws[i] = WrapIntoLength(s[done + i], length_);
    for (int32_t i = 0; i < count; ++i) {
#if TAVRO_PATH_SSE2
      // Every s of the run is known: the table entries and the ends a search will read are
      // fetched a few samples ahead, the entries first.
      if (!starts_.empty()) {
        if (i + 8 < count) {
          _mm_prefetch(
              reinterpret_cast<const char*>(&starts_.offsets[starts_.StretchOf(ws[i + 8])]),
              _MM_HINT_T0);
        }
        if (i + 4 < count) {
          int32_t ahead = starts_.At(starts_.StretchOf(ws[i + 4]));
          if (ahead > last) ahead = last;
          _mm_prefetch(reinterpret_cast<const char*>(arcs + ahead), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(arcs + ahead + 1), _MM_HINT_T0);
        }
      }
#endif
      const int32_t found = Gallop(arcs, ws[i], k, last, starts_);
      // Its points and tangents are read when the run is interpolated.
      PrefetchNext(found, last, positions_.data(), tangents_.data());
      k = found;
      ks[i] = k;
      if (r_cursors != nullptr) r_cursors[done + i] = k;
    }
    PathPoint* const pos = r_positions != nullptr ? r_positions + done : nullptr;
    PathPoint* const dir = r_directions != nullptr ? r_directions + done : nullptr;
    int32_t i = 0;
#if TAVRO_PATH_SSE2
    // SampleOn's arithmetic, lane by lane in its order; a lane whose blended direction has no
    // usable length is sampled again by SampleOn, for its stand-ins.
    const PathPoint* const p = positions_.data();
    const PathPoint* const tg = tangents_.data();
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 infinity = _mm_set1_ps(HUGE_VALF);
    const auto pair = [](const PathPoint* a, const PathPoint* b) {
      return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                          reinterpret_cast<const __m64*>(b));
    };
    for (; i + 4 <= count; i += 4) {
      const ArcEntry &a0 = arcs[ks[i]], &a1 = arcs[ks[i + 1]], &a2 = arcs[ks[i + 2]],
                     &a3 = arcs[ks[i + 3]];
      const __m128 cum = _mm_setr_ps(a0.cumulative, a1.cumulative, a2.cumulative, a3.cumulative);
      const __m128 edge = _mm_setr_ps(a0.edge, a1.edge, a2.edge, a3.edge);
      const __m128 flat = _mm_cmpeq_ps(edge, zero);
      const __m128 den = _mm_or_ps(_mm_and_ps(flat, one), _mm_andnot_ps(flat, edge));
      const __m128 q = _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(ws + i), cum), den);
      // max(0, q) keeps q unless 0 > q, min(1, .) keeps it unless 1 < it: the two clamps.
      const __m128 t = _mm_min_ps(one, _mm_max_ps(zero, _mm_andnot_ps(flat, q)));
      const __m128 t01 = _mm_unpacklo_ps(t, t), t23 = _mm_unpackhi_ps(t, t);
      const int32_t k0 = ks[i], k1 = ks[i + 1], k2 = ks[i + 2], k3 = ks[i + 3];
      if (pos != nullptr) {
        const __m128 p0a = pair(p + k0, p + k1), p1a = pair(p + k0 + 1, p + k1 + 1);
        const __m128 p0b = pair(p + k2, p + k3), p1b = pair(p + k2 + 1, p + k3 + 1);
        _mm_storeu_ps(&pos[i].x, _mm_add_ps(p0a, _mm_mul_ps(_mm_sub_ps(p1a, p0a), t01)));
        _mm_storeu_ps(&pos[i + 2].x, _mm_add_ps(p0b, _mm_mul_ps(_mm_sub_ps(p1b, p0b), t23)));
      }
      if (dir != nullptr) {
        const __m128 t0a = pair(tg + k0, tg + k1), t1a = pair(tg + k0 + 1, tg + k1 + 1);
        const __m128 t0b = pair(tg + k2, tg + k3), t1b = pair(tg + k2 + 1, tg + k3 + 1);
        const __m128 va = _mm_add_ps(t0a, _mm_mul_ps(_mm_sub_ps(t1a, t0a), t01));
        const __m128 vb = _mm_add_ps(t0b, _mm_mul_ps(_mm_sub_ps(t1b, t0b), t23));
        const __m128 sqa = _mm_mul_ps(va, va), sqb = _mm_mul_ps(vb, vb);
        // x * x + y * y of the four, x's square first as in ToUnit.
        const __m128 len2 = _mm_add_ps(_mm_shuffle_ps(sqa, sqb, _MM_SHUFFLE(2, 0, 2, 0)),
                                       _mm_shuffle_ps(sqa, sqb, _MM_SHUFFLE(3, 1, 3, 1)));
        const int usable =
            _mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(len2, zero), _mm_cmplt_ps(len2, infinity)));
        const __m128 len = _mm_sqrt_ps(len2);
        _mm_storeu_ps(&dir[i].x, _mm_div_ps(va, _mm_shuffle_ps(len, len, _MM_SHUFFLE(1, 1, 0, 0))));
        _mm_storeu_ps(&dir[i + 2].x,
                      _mm_div_ps(vb, _mm_shuffle_ps(len, len, _MM_SHUFFLE(3, 3, 2, 2))));
        if (usable != 0xf) {
          for (int32_t lane = 0; lane < 4; ++lane) {
            if ((usable >> lane & 1) == 0)
              SampleOn(ks[i + lane], ws[i + lane], nullptr, dir + i + lane);
          }
        }
      }
    }
#endif
    for (; i < count; ++i) {
      SampleOn(ks[i], ws[i], pos != nullptr ? pos + i : nullptr,
               dir != nullptr ? dir + i : nullptr);
    }
  }
  *cursor = k;
  return PF_Err_NONE;
}

void PathGeometry::SampleOn(int32_t k, float s, PathPoint* r_position,
                            PathPoint* r_direction) const {
  const ArcEntry& arc = arc_[static_cast<size_t>(k)];
  float t = arc.edge != 0 ? (s - arc.cumulative) / arc.edge : 0.0f;
  // The stored cumulative lengths and edges are rounded separately and need not add up.
  if (t < 0) t = 0;
  if (t > 1) t = 1;

  const PathPoint& p0 = positions_[static_cast<size_t>(k)];
  const PathPoint& p1 = positions_[static_cast<size_t>(k) + 1];
  if (r_direction != nullptr) {
    const PathPoint& t0 = tangents_[static_cast<size_t>(k)];
    const PathPoint& t1 = tangents_[static_cast<size_t>(k) + 1];
    const PathPoint v{t0.x + (t1.x - t0.x) * t, t0.y + (t1.y - t0.y) * t};
    // Where the path turns back on itself the blend of two opposite tangents vanishes; the
    // nearer point's direction, then the edge's, stand in for it.
    const PathPoint& nearer = t < 0.5f ? t0 : t1;
    if (!ToUnit(v, r_direction) && !ToUnit(nearer, r_direction) && !ToUnit(p1 - p0, r_direction)) {
      *r_direction = {1, 0};
    }
  }
  if (r_position != nullptr) {
    *r_position = {p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t};
  }
}

bool PathGeometry::DiffersFrom(const PathGeometry* other, float tolerance) const {
  if (other == nullptr || other->pointCount_ != pointCount_) return true;
  for (size_t k = 0; k < positions_.size(); ++k) {
    const PathPoint& a = positions_[k];
    const PathPoint& b = other->positions_[k];
    if (std::fabs(a.x - b.x) + std::fabs(a.y - b.y) > tolerance) return true;
  }
  return false;
}

}  // namespace tavro
