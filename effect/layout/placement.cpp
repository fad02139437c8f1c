#include "effect/layout/placement.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effect/core/curve_math.h"
#include "effect/layout/guarded_int.h"
#include "effect/path/path_error.h"

namespace tavro {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// Added to the length of a blended direction before dividing by it, so that two opposite
// directions blending to nothing give a zero vector rather than a division by zero.
constexpr float kDirectionEpsilon = 0.0000001f;
// Placement across the path's end: a move by more than half the path (squared distance
// 0.25 in positions) between the two times is taken as a wrap, not a real move.
constexpr float kWrapDistance2 = 0.25f;
// The motion-blur reduction looks at how far the corners move between the first two
// samples, in output pixels squared: below 2 it reduces, below 1 it halves.
constexpr float kReduceBelow = 2.0f;
constexpr float kHalveBelow = 1.0f;
// Instances with this many samples or fewer are never reduced.
constexpr int32_t kMinReducible = 5;

// Into [0, 1): the fraction beyond the whole turns, plus 1 when negative.
float Wrap(float e) {
  e = e - std::trunc(e);
  if (e < 0) e += 1;
  return e;
}

// M = M x diag(sx, sy, 1).
void ScaleBy(PF_FloatMatrix& m, double sx, double sy) {
  for (auto& row : m.mat) {
    row[0] *= sx;
    row[1] *= sy;
  }
}

// M = M x [[a, b, 0], [c, d, 0], [0, 0, 1]]; the third column of M, (0, 0, 1) for every
// matrix built here, is unchanged by such a product.
void TransformBy(PF_FloatMatrix& m, double a, double b, double c, double d) {
  for (auto& row : m.mat) {
    const double x = row[0], y = row[1];
    row[0] = x * a + y * c;
    row[1] = x * b + y * d;
  }
}

// A corner under M, computed in double and kept as float.
PathPoint Apply(const PF_FloatMatrix& m, const PathPoint& p) {
  const double x = p.x, y = p.y;
  return {static_cast<float>(x * m.mat[0][0] + y * m.mat[1][0] + m.mat[2][0]),
          static_cast<float>(x * m.mat[0][1] + y * m.mat[1][1] + m.mat[2][1])};
}

// Every entry that can vary is finite. A NaN or infinity in any of them makes the sum
// non-finite, and a sum that overflows belongs to a matrix no host could draw either.
bool Finite(const PF_FloatMatrix& m) {
  return std::isfinite(m.mat[0][0] + m.mat[0][1] + m.mat[1][0] + m.mat[1][1] + m.mat[2][0] +
                       m.mat[2][1]);
}

// The entry of instance i, or 0 (no variation) when the table holds no such entry.
float PairX(const RandomPairTable& t, int32_t i) {
  return static_cast<size_t>(i) < t.values.size() ? t.values[static_cast<size_t>(i)].x : 0.0f;
}
float PairY(const RandomPairTable& t, int32_t i) {
  return static_cast<size_t>(i) < t.values.size() ? t.values[static_cast<size_t>(i)].y : 0.0f;
}
float Value(const RandomValueTable& t, int32_t i) {
  return static_cast<size_t>(i) < t.values.size() ? t.values[static_cast<size_t>(i)] : 0.0f;
}

// Sample, with the cursor brought near first.
PF_Err SampleAt(PathGeometry& path, float s, PathPoint* r_point, PathPoint* r_direction,
                int32_t* cursor) {
  return path.SeekAndSample(s, r_point, r_direction, cursor);
}

// The path point and (with "Auto-Orient") unit direction at position t and sample s: the
// open-time path, the close-time one, or between them while the mask moves.
PF_Err PathPointAt(FramePlan& plan, float s, float t, PathPoint* r_point, PathPoint* r_direction) {
  PathPoint* direction = plan.autoOrient ? r_direction : nullptr;
  if (!plan.pathAnimates || s <= 0) {
    if (plan.openPath == nullptr) return PathErr_NotPrepared;
    return SampleAt(*plan.openPath, t * plan.openLength, r_point, direction, &plan.openCursor);
  }
  if (plan.closePath == nullptr) return PathErr_NotPrepared;
  if (s >= 1) {
    return SampleAt(*plan.closePath, t * plan.closeLength, r_point, direction, &plan.closeCursor);
  }
  if (plan.openPath == nullptr) return PathErr_NotPrepared;
  PathPoint po{}, to{1, 0}, pc{}, tc{1, 0};
  PF_Err err = SampleAt(*plan.openPath, t * plan.openLength, &po, direction ? &to : nullptr,
                        &plan.openCursor);
  if (err != PF_Err_NONE) return err;
  err = SampleAt(*plan.closePath, t * plan.closeLength, &pc, direction ? &tc : nullptr,
                 &plan.closeCursor);
  if (err != PF_Err_NONE) return err;
  *r_point = {(pc.x - po.x) * s + po.x, (pc.y - po.y) * s + po.y};
  if (direction != nullptr) {
    const PathPoint v{(tc.x - to.x) * s + to.x, (tc.y - to.y) * s + to.y};
    const float length = std::sqrt(v.x * v.x + v.y * v.y) + kDirectionEpsilon;
    *direction = {v.x / length, v.y / length};
  }
  return PF_Err_NONE;
}

// How many samples of an instance are taken from the paths in one run.
constexpr int32_t kRun = 64;

// PathPointAt for n samples in order, each path's share in one run of its sampler: the same
// bits, and each path's cursor after sample j in r_openCursor[j] and r_closeCursor[j]. False,
// with nothing sampled or moved, when a path the run needs is missing or not ready: then
// PathPointAt, sample by sample, meets the error where it always did.
bool PathPointsAt(FramePlan& plan, const float* s, const float* t, int32_t n, PathPoint* r_points,
                  PathPoint* r_directions, int32_t* r_openCursor, int32_t* r_closeCursor) {
  const bool orient = plan.autoOrient;
  // PathPointAt's choice: the open-time path alone, the close-time one alone, or both.
  const auto openOnly = [&](float sj) { return !plan.pathAnimates || sj <= 0; };
  const auto closeOnly = [&](float sj) { return !openOnly(sj) && sj >= 1; };
  float openS[kRun], closeS[kRun];
  int32_t openN = 0, closeN = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (!closeOnly(s[j])) openS[openN++] = t[j] * plan.openLength;
    if (!openOnly(s[j])) closeS[closeN++] = t[j] * plan.closeLength;
  }
  if (openN > 0 && (plan.openPath == nullptr || plan.openPath->ReadyToSample(orient))) {
    return false;
  }
  if (closeN > 0 && (plan.closePath == nullptr || plan.closePath->ReadyToSample(orient))) {
    return false;
  }
  const int32_t openBefore = plan.openCursor, closeBefore = plan.closeCursor;
  PathPoint openP[kRun], openD[kRun], closeP[kRun], closeD[kRun];
  int32_t openK[kRun], closeK[kRun];
  // Neither fails: both paths were found ready.
  if (openN > 0 && plan.openPath->SeekAndSampleRun(openS, openN, openP, orient ? openD : nullptr,
                                                   &plan.openCursor, openK)) {
    return false;
  }
  if (closeN > 0 &&
      plan.closePath->SeekAndSampleRun(closeS, closeN, closeP, orient ? closeD : nullptr,
                                       &plan.closeCursor, closeK)) {
    return false;
  }
  int32_t io = 0, ic = 0;
  for (int32_t j = 0; j < n; ++j) {
    const float sj = s[j];
    if (openOnly(sj)) {
      r_points[j] = openP[io];
      if (orient) r_directions[j] = openD[io];
      ++io;
    } else if (closeOnly(sj)) {
      r_points[j] = closeP[ic];
      if (orient) r_directions[j] = closeD[ic];
      ++ic;
    } else {
      const PathPoint po = openP[io], pc = closeP[ic];
      r_points[j] = {(pc.x - po.x) * sj + po.x, (pc.y - po.y) * sj + po.y};
      if (orient) {
        const PathPoint to = openD[io], tc = closeD[ic];
        const PathPoint v{(tc.x - to.x) * sj + to.x, (tc.y - to.y) * sj + to.y};
        const float length = std::sqrt(v.x * v.x + v.y * v.y) + kDirectionEpsilon;
        r_directions[j] = {v.x / length, v.y / length};
      }
      ++io;
      ++ic;
    }
    r_openCursor[j] = io > 0 ? openK[io - 1] : openBefore;
    r_closeCursor[j] = ic > 0 ? closeK[ic - 1] : closeBefore;
  }
  return true;
}

// The host's cosine and sine of the last angle turned by, for the samples of one instance:
// an instance whose rotation does not change during the shutter (no twist, no animated
// rotation) turns every sample by the same angle, and asks the host once. The host's
// functions give one answer for one argument, so the matrices keep their bits.
struct Turning {
  const PF_ANSISuite1* ansi = nullptr;  // from the context's suite cache, on first use
  bool known = false;
  uint64_t radians = 0;  // the bits of the argument cs and sn are of
  double cs = 1, sn = 0;
};

// With still blends, the matrix before the path's direction and point (base, scale, offsets,
// rotation) depends on nothing of the sample but the angle, which stays for most instances:
// it is built once for the bits of that angle and copied, the same operations on the same
// values.
struct Turned {
  bool known = false;
  uint64_t angle = 0;  // the bits of the angle, twist and rotation, before the random turn
  PF_FloatMatrix m{};
};

// The values every sample blends between the shutter's opening and closing. When each is
// the same at both times (nothing of them animates during the shutter) and finite, each
// blends to the same bits at every sample, because a sample's s is never negative: c - o is
// +0, +0 x s is +0, and +0 + o is what the blend gives at s = 0. They are then blended once.
struct Blends {
  bool still = false;
  ParamSnapshot at;  // with still: each value blended at s = 0
  float size = 1;    // with still: the size taper's factor blended at s = 0
};
constexpr float ParamSnapshot::*kSampleBlends[] = {
    &ParamSnapshot::rotation,      &ParamSnapshot::scale,         &ParamSnapshot::scaleRandomX,
    &ParamSnapshot::scaleRandomY,  &ParamSnapshot::offsetX,       &ParamSnapshot::offsetY,
    &ParamSnapshot::offsetRandomX, &ParamSnapshot::offsetRandomY, &ParamSnapshot::rotationRandom,
};
Blends BlendsOf(const FramePlan& plan) {
  Blends b;
  b.still = true;
  for (float ParamSnapshot::*f : kSampleBlends) {
    const float o = plan.atOpen.*f, c = plan.atClose.*f;
    b.still =
        b.still && std::isfinite(o) && std::bit_cast<uint32_t>(o) == std::bit_cast<uint32_t>(c);
    b.at.*f = Lerp(o, c, 0.0f);
  }
  const float open = plan.sizeAtOpen, close = plan.sizeAtClose;
  b.still = b.still && std::isfinite(open) &&
            std::bit_cast<uint32_t>(open) == std::bit_cast<uint32_t>(close);
  b.size = (close - open) * 0.0f + open;
  return b;
}

// What every sample of one instance reads of the random tables, read once.
struct RandomEntries {
  float scaleX, scaleY, offsetX, offsetY, rotation;
};
RandomEntries EntriesOf(const FramePlan& plan) {
  const int32_t i = plan.instanceIndex;
  return {PairX(plan.randomScale, i), PairY(plan.randomScale, i), PairX(plan.randomOffset, i),
          PairY(plan.randomOffset, i), Value(plan.randomRotation, i)};
}

// The instance's matrix up to its turn along the path: the base matrix, scale, offsets and
// rotation by angle (twist and rotation, before the random turn).
template <bool kStill, class Blend>
PF_FloatMatrix TurnedMatrix(const FramePlan& plan, EffectContext& ctx, float s, double angle,
                            const Blend& blend, const Blends& blends, const RandomEntries& random,
                            Turning* turning) {
  const int32_t i = plan.instanceIndex;
  PF_FloatMatrix m = plan.baseMatrix;
  double sx = blend(&ParamSnapshot::scale);
  double sy = sx;
  if (plan.useRandomScale) {
    sx += blend(&ParamSnapshot::scaleRandomX) * random.scaleX;
    sy += blend(&ParamSnapshot::scaleRandomY) * random.scaleY;
  }
  if (plan.opposeAlternate && (i & 1) != 0) sx = -sx;
  if (plan.flipYOnRotation) sy *= ctx.in_data->utils->ansi.cos(angle * kRadiansPerDegree);
  float size;
  if constexpr (kStill) {
    size = blends.size;
  } else {
    size = (plan.sizeAtClose - plan.sizeAtOpen) * s + plan.sizeAtOpen;
  }
  sx *= size;
  sy *= size;
  if (sx != 1 || sy != 1) ScaleBy(m, sx, sy);

  const auto addOffset = [&] {
    m.mat[2][0] += blend(&ParamSnapshot::offsetX);
    m.mat[2][1] += blend(&ParamSnapshot::offsetY);
    if (plan.useRandomOffset) {
      m.mat[2][0] += blend(&ParamSnapshot::offsetRandomX) * random.offsetX;
      m.mat[2][1] += blend(&ParamSnapshot::offsetRandomY) * random.offsetY;
    }
  };
  // "Anchor Point": the offset comes before the rotation, so the instance turns about a
  // point displaced from its centre.
  if (plan.offsetAtAnchor) addOffset();
  if (plan.useRandomRotation) {
    angle += blend(&ParamSnapshot::rotationRandom) * random.rotation;
  }
  if (angle != 0) {
    const double a = angle * kRadiansPerDegree;
    const uint64_t bits = std::bit_cast<uint64_t>(a);
    if (!turning->known || turning->radians != bits) {
      if (turning->ansi == nullptr) turning->ansi = ctx.suites.ANSI();
      turning->cs = turning->ansi->cos(a);
      turning->sn = turning->ansi->sin(a);
      turning->radians = bits;
      turning->known = true;
    }
    const double cs = turning->cs, sn = turning->sn;
    TransformBy(m, cs, sn, -sn, cs);
  }
  if (!plan.offsetAtAnchor) addOffset();
  return m;
}

// The instance's matrix at sample s, position t, from the path's point and direction there.
template <bool kStill>
void MatrixAt(FramePlan& plan, EffectContext& ctx, float s, float t, const PathPoint& point,
              const PathPoint& direction, PF_FloatMatrix* r_m, const Blends& blends,
              const RandomEntries& random, Turning* turning, Turned* turned) {
  const ParamSnapshot& o = plan.atOpen;
  const ParamSnapshot& c = plan.atClose;
  const auto blend = [&](float ParamSnapshot::*f) {
    if constexpr (kStill) {
      return blends.at.*f;
    } else {
      return Lerp(o.*f, c.*f, s);
    }
  };
  // The twist turns the instances progressively along the path.
  const float twistOpen = (o.twistEnd - o.twistStart) * t + o.twistStart;
  const float twistClose = (c.twistEnd - c.twistStart) * t + c.twistStart;
  double angle = (static_cast<double>(twistClose) - twistOpen) * s + twistOpen;
  angle += blend(&ParamSnapshot::rotation);
  const uint64_t angleBits = std::bit_cast<uint64_t>(angle);
  if (!kStill || !turned->known || turned->angle != angleBits) {
    turned->m = TurnedMatrix<kStill>(plan, ctx, s, angle, blend, blends, random, turning);
    turned->known = kStill;
    turned->angle = angleBits;
  }
  const PF_FloatMatrix& m = turned->m;
  // The rest on the two columns that change, row by row as TransformBy and ScaleBy go, kept
  // apart from the matrix: copied through it, rows of three doubles straddle the halves the
  // compiler moves them in, and every read waits for the writes to reach memory.
  double rows[3][2];
  for (size_t r = 0; r < 3; ++r) rows[r][0] = m.mat[r][0], rows[r][1] = m.mat[r][1];
  // The instance's x axis along the path's direction.
  if (plan.autoOrient) {
    const double a = direction.x, b = direction.y, c = -direction.y, d = direction.x;
    for (auto& row : rows) {
      const double x = row[0], y = row[1];
      row[0] = x * a + y * c;
      row[1] = x * b + y * d;
    }
  }
  rows[2][0] += point.x;
  rows[2][1] += point.y;
  if (plan.outScaleX != 1 || plan.outScaleY != 1) {
    for (auto& row : rows) {
      row[0] *= plan.outScaleX;
      row[1] *= plan.outScaleY;
    }
  }
  for (size_t r = 0; r < 3; ++r) {
    r_m->mat[r][0] = rows[r][0];
    r_m->mat[r][1] = rows[r][1];
    r_m->mat[r][2] = m.mat[r][2];
  }
}

// ComputeInstanceMatrix with the ANSI suite looked up once per instance rather than once per
// sample, the cosine and sine kept while the angle stays, and with kStill the blends of
// blends.at (s is not negative).
template <bool kStill>
PF_Err InstanceMatrix(FramePlan& plan, EffectContext& ctx, float s, float t, PF_FloatMatrix* r_m,
                      const Blends& blends, const RandomEntries& random, Turning* turning,
                      Turned* turned) {
  PathPoint point{}, direction{1, 0};
  if (PF_Err err = PathPointAt(plan, s, t, &point, &direction)) return err;
  MatrixAt<kStill>(plan, ctx, s, t, point, direction, r_m, blends, random, turning, turned);
  return PF_Err_NONE;
}

// The largest squared distance, over the layer's corners, between the corners under m and
// the reference corners (float differences and squares).
float LargestCornerMove(const FramePlan& plan, const PF_FloatMatrix& m) {
  float largest = 0;
  for (size_t k = 0; k < plan.layerCorners.size(); ++k) {
    const PathPoint p = Apply(m, plan.layerCorners[k]);
    const float dx = p.x - plan.referenceCorners[k].x;
    const float dy = p.y - plan.referenceCorners[k].y;
    const float d = dx * dx + dy * dy;
    // A NaN distance (a corner beyond the float range) forbids any reduction, so a later
    // finite corner must not replace it.
    if (std::isnan(d)) return d;
    if (d > largest) largest = d;
  }
  return largest;
}

}  // namespace

PF_Err ComputeInstanceMatrix(FramePlan& plan, EffectContext& ctx, float s, float t,
                             PF_FloatMatrix* r_matrix) {
  Turning turning;
  Turned turned;
  return InstanceMatrix<false>(plan, ctx, s, t, r_matrix, Blends{}, EntriesOf(plan), &turning,
                               &turned);
}

bool InstanceNumber(const FramePlan& plan, int32_t k, int32_t* r_n) {
  const int32_t count = plan.count;
  int64_t n = k;
  if (plan.fixedStartPoint) {
    // The numbering turns with the phase (a) and starts from the slot at "Overlap At %" (b):
    // the first instance of the sequence then sits at "Overlap At %", so the seam where the
    // last instance drawn meets the first stays there while the instances move.
    const int64_t a = FloorToInt32(static_cast<float>(count) * plan.atOpen.segmentStart);
    const int64_t b = TruncToInt32(static_cast<float>(count) * plan.overlapAt);
    n = k + b - a;
  }
  if (!plan.cyclePath && (n < 0 || n >= count)) return false;
  // Beyond 32 bits (a phase of millions of turns) the number is taken modulo count: the same
  // instance, at a position that differs by whole turns of the path.
  if (n < INT32_MIN || n > INT32_MAX) n = count > 0 ? ((n % count) + count) % count : 0;
  *r_n = static_cast<int32_t>(n);
  return true;
}

PF_Err PlaceInstance(FramePlan& plan, EffectContext& ctx, int32_t n) {
  plan.placedSamples = -1;
  if (plan.sampleCount < 1 || plan.matrices.size() < static_cast<size_t>(plan.sampleCount)) {
    return PF_Err_OUT_OF_MEMORY;
  }
  const int32_t count = plan.count;
  if (count <= 0) return PF_Err_NONE;  // no instances: nothing to take a remainder by
  int32_t index = n % count;
  if (index < 0) index += count;
  plan.instanceIndex = index;

  const ParamSnapshot& o = plan.atOpen;
  const ParamSnapshot& c = plan.atClose;
  const float r = static_cast<float>(n) * plan.spacing;
  float e = r * o.segmentLength + o.segmentStart;
  if (!plan.cyclePath) {
    if (plan.motionBlur) {
      const float f0 = r * c.segmentLength + c.segmentStart;
      if ((e < 0 && f0 < 0) || (e >= 1 && f0 >= 1)) return PF_Err_NONE;
    } else if (e < 0 || e >= 1) {
      return PF_Err_NONE;
    }
  }
  e = Wrap(e);
  if (std::isnan(e)) return PF_Err_NONE;  // a position of no number (or an infinite one)
  const float g = (static_cast<float>(index) + 0.5f) * plan.spacing;

  if (!plan.opacityAlongPath.empty() || !plan.opacityAlongSegment.empty()) {
    const float opacity =
        plan.opacityAlongSegment.Lookup(g) * plan.opacity * plan.opacityAlongPath.Lookup(e);
    const uint16_t o16 = OpacityUnits(opacity);
    plan.compositeMode.opacitySu = o16;
    plan.compositeMode.opacity = OpacityUnits8(o16);
    // At 8 bits per channel an 8-bit opacity of 0 draws nothing; deeper outputs still show
    // a 16-bit opacity of 1 .. 64.
    if (plan.compositeMode.opacity == 0 &&
        (o16 == 0 || ctx.GetPixelFormat() == PF_PixelFormat_ARGB32)) {
      return PF_Err_NONE;
    }
  }

  float f = e;
  if (plan.motionBlur) {
    f = Wrap(r * c.segmentLength + c.segmentStart);
    if (std::isnan(f)) return PF_Err_NONE;
    if ((f - e) * (f - e) > kWrapDistance2) {
      // The instance crossed the path's end during the shutter.
      if (!plan.cyclePath) return PF_Err_NONE;
      if (plan.pathClosed) {
        f = e > 0.5f ? f + 1 : f - 1;  // the short way across the seam
      } else {
        f = e < 0.5f ? 0.0f : 0.9999f;  // pinned to the end it is nearer
      }
    }
  }

  plan.placedSamples = plan.sampleCount;
  const float z = plan.sizeAlongSegment.Lookup(g);
  plan.sizeAtOpen = plan.sizeAlongPath.Lookup(e) * z;
  plan.sizeAtClose = plan.sizeAlongPath.Lookup(f) * z;
  if (plan.placedSamples < 1) return PF_Err_NONE;

  float d = plan.placedSamples >= 2 ? 1.0f / static_cast<float>(plan.placedSamples - 1) : 0.0f;
  Turning turning;
  Turned turned;
  const RandomEntries random = EntriesOf(plan);
  const Blends blends = BlendsOf(plan);
  int32_t sample = 0;
  float s = 0;
  bool inRuns = true;
  for (;;) {
    // Past the second sample the step is settled, and the rest are taken from the paths in
    // runs: the same samples, in the same order, with the same cursors.
    if (sample >= 2 && inRuns) {
      float runS[kRun], runT[kRun];
      PathPoint points[kRun], directions[kRun];
      int32_t openCursors[kRun], closeCursors[kRun];
      const int32_t n = plan.placedSamples - sample < kRun ? plan.placedSamples - sample : kRun;
      float next = s;
      for (int32_t j = 0; j < n; ++j) {
        runS[j] = next;
        runT[j] = Wrap((f - e) * next + e);
        points[j] = {};
        directions[j] = {1, 0};
        next += d;
      }
      if (!PathPointsAt(plan, runS, runT, n, points, directions, openCursors, closeCursors)) {
        inRuns = false;  // sample by sample, to the error
        continue;
      }
      for (int32_t j = 0; j < n; ++j) {
        PF_FloatMatrix& m = plan.matrices[static_cast<size_t>(sample + j)];
        if (blends.still) {
          MatrixAt<true>(plan, ctx, runS[j], runT[j], points[j], directions[j], &m, blends, random,
                         &turning, &turned);
        } else {
          MatrixAt<false>(plan, ctx, runS[j], runT[j], points[j], directions[j], &m, blends, random,
                          &turning, &turned);
        }
        if (!Finite(m)) {
          // The cursors as they were when the sample by sample walk stopped here.
          plan.openCursor = openCursors[j];
          plan.closeCursor = closeCursors[j];
          plan.placedSamples = -1;
          return PF_Err_NONE;
        }
      }
      sample += n;
      s = next;
      if (sample >= plan.placedSamples) break;
      continue;
    }
    const float t = Wrap((f - e) * s + e);
    PF_FloatMatrix& m = plan.matrices[static_cast<size_t>(sample)];
    if (PF_Err err =
            blends.still
                ? InstanceMatrix<true>(plan, ctx, s, t, &m, blends, random, &turning, &turned)
                : InstanceMatrix<false>(plan, ctx, s, t, &m, blends, random, &turning, &turned))
      return err;
    if (!Finite(m)) {
      plan.placedSamples = -1;
      return PF_Err_NONE;
    }
    if (plan.placedSamples > kMinReducible) {
      if (sample == 0) {
        for (size_t k = 0; k < plan.layerCorners.size(); ++k) {
          plan.referenceCorners[k] = Apply(m, plan.layerCorners[k]);
        }
      } else if (sample == 1) {
        const float move = LargestCornerMove(plan, m);
        if (move < kReduceBelow) {
          if (move < plan.adaptThreshold) {
            plan.placedSamples = 1;  // drawn with the first matrix alone
            break;
          }
          plan.placedSamples =
              move < kHalveBelow ? plan.placedSamples / 2 : (plan.placedSamples * 3) / 4;
          d = 1.0f / static_cast<float>(plan.placedSamples - 1);
          // Sample 0 stays; the step below goes on with sample 1 at the wider step, where
          // this test applies again.
          sample = 0;
          s = 0;
        }
      }
    }
    ++sample;
    s += d;
    if (sample >= plan.placedSamples) break;
  }
  return PF_Err_NONE;
}

}  // namespace tavro
