// The path geometry's scalar implementation as it stood before it was vectorised: every
// point computed on its own, the cubic's weights recomputed for each. Tests compare
// PathGeometry with it bit for bit; the path benchmark runs it beside PathGeometry.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "effect/path/path_error.h"
#include "effect/path/path_geometry.h"
#include "effect/path/vertex_list.h"

namespace tavro::reference {

inline bool operator==(const PathPoint& a, const PathPoint& b) { return a.x == b.x && a.y == b.y; }

inline PathPoint operator-(const PathPoint& a, const PathPoint& b) {
  return {a.x - b.x, a.y - b.y};
}

// B(t) = (1 - t)^3 P0 + 3t(1 - t)^2 P1 + 3t^2(1 - t) P2 + t^3 P3, in single precision.
inline PathPoint Bezier(const PathPoint& p0, const PathPoint& p1, const PathPoint& p2,
                        const PathPoint& p3, float t) {
  const float mt = 1.0f - t;
  const float a = mt * mt * mt;
  const float b = 3.0f * t * mt * mt;
  const float c = 3.0f * t * t * mt;
  const float d = t * t * t;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

inline bool IsZero(const PathPoint& v) { return v.x * v.x + v.y * v.y == 0.0f; }

// v scaled to unit length, when it has a usable length.
inline bool ToUnit(const PathPoint& v, PathPoint* r_unit) {
  const float len2 = v.x * v.x + v.y * v.y;
  if (!(len2 > 0.0f) || !std::isfinite(len2)) return false;
  const float len = std::sqrt(len2);
  *r_unit = {v.x / len, v.y / len};
  return true;
}

// The geometry as it was computed one point at a time, kept as the reference that the
// vectorised PathGeometry must reproduce bit for bit, and as the benchmark's baseline. Its
// calls are kept out of line, as they were in the module, so that the benchmark does not
// measure them inlined into its loops.
class ScalarGeometry {
 public:
  explicit ScalarGeometry(std::unique_ptr<VertexList> vertices)
      : vertices_(std::move(vertices)), open_(vertices_ != nullptr && vertices_->open) {}

  PF_Err Tessellate(double downsampleX, double downsampleY, int quality);
  PF_Err MeasureLength();
  PF_Err NormaliseTangents();
  PF_Err Sample(float s, PathPoint* r_position, PathPoint* r_direction, int32_t* cursor);

  int32_t PointCount() const { return pointCount_; }
  float Length() const { return length_; }
  const std::vector<PathPoint>& Positions() const { return positions_; }
  const std::vector<PathPoint>& Tangents() const { return tangents_; }
  const std::vector<ArcEntry>& ArcTable() const { return arc_; }

 private:
  std::unique_ptr<VertexList> vertices_;
  bool open_;
  int32_t pointCount_ = 0;
  std::vector<PathPoint> positions_;
  std::vector<ArcEntry> arc_;
  std::vector<PathPoint> tangents_;
  float length_ = 0;
  bool tangentsNormalised_ = false;
};

inline int StepsPerSegment(double downsampleX, double downsampleY, int quality) {
  const double steps = (downsampleX + downsampleY) * quality * 0.5;
  // Clamped before truncating, so that an infinite or NaN factor cannot reach the cast.
  if (!(steps >= 4.0)) return 4;
  if (steps >= 999.0) return 999;
  return static_cast<int>(steps);
}

[[gnu::noinline]] inline PF_Err ScalarGeometry::Tessellate(double downsampleX, double downsampleY,
                                                           int quality) {
  if (vertices_ == nullptr) return PathErr_NoPath;
  const int32_t n = vertices_->Count();
  if (n < 2 || n > kMaxPathVertices) return PathErr_Degenerate;
  const int steps = StepsPerSegment(downsampleX, downsampleY, quality);

  // New positions and tangents invalidate what was measured and normalised from the old ones.
  pointCount_ = 0;
  positions_.clear();
  tangents_.clear();
  arc_.clear();
  length_ = 0;
  tangentsNormalised_ = false;
  // Each segment emits at most steps + 1 points, so this room is never exceeded.
  const size_t room = static_cast<size_t>(n) * static_cast<size_t>(steps + 1);
  try {
    positions_.reserve(room);
    tangents_.reserve(room);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }

  const auto emit = [this](PathPoint p, PathPoint tangent) {
    positions_.push_back(p);
    tangents_.push_back(tangent);
  };
  const float step = 1.0f / static_cast<float>(steps);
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
    const auto fromStart = [&](float t) { return Bezier(origin, d1, d2, d3, t); };
    const auto endChord = [&](float e) {
      const PathPoint back = Bezier(r0, r1, r2, origin, 1.0f - e);
      return PathPoint{-back.x, -back.y};
    };
    if (startHandle && endHandle) {
      constexpr float e = 0.5f;
      emit(p0, fromStart(e));
      emit(p3, endChord(e));
      continue;
    }
    // A small parameter offset, arbitrary but well below one step at the finest quality.
    constexpr float e = 0.0001f;
    emit(p0, fromStart(e));
    float u = step;
    for (int j = 1; j < steps; ++j) {
      emit(Bezier(p0, p1, p2, p3, u), fromStart(u + e) - fromStart(u));
      u += step;
    }
    emit(p3, endChord(e));
  }
  pointCount_ = static_cast<int32_t>(positions_.size());
  return PF_Err_NONE;
}

[[gnu::noinline]] inline PF_Err ScalarGeometry::MeasureLength() {
  if (pointCount_ <= 0) return PathErr_NotPrepared;
  try {
    arc_.assign(static_cast<size_t>(pointCount_), ArcEntry{0, 0});
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
  double sum = 0;
  for (int32_t k = 1; k < pointCount_; ++k) {
    const PathPoint d = positions_[static_cast<size_t>(k)] - positions_[static_cast<size_t>(k) - 1];
    const double edge = std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y);
    sum += edge;
    arc_[static_cast<size_t>(k) - 1].edge = static_cast<float>(edge);
    arc_[static_cast<size_t>(k)] = {static_cast<float>(sum), 0};
  }
  length_ = static_cast<float>(sum);
  // Coordinates whose differences overflow single precision give an infinite edge and length
  // (a NaN coordinate a NaN one). Sampled, they would give NaN: s wrapped by an infinite
  // length is inf * 0, and so is a point interpolated along an infinite edge. Such a path has
  // nothing to draw along, just as one without length.
  if (!(length_ > 0) || !std::isfinite(length_)) return PathErr_Degenerate;
  return PF_Err_NONE;
}

inline void NormaliseDirections(std::vector<PathPoint>* tangents) {
  // A zero vector takes the direction of the nearest following point with one, and at the
  // end of the path that of the nearest preceding point. Filled from the back first, so a
  // run of zeros costs one pass.
  std::vector<PathPoint>& t = *tangents;
  bool haveNext = false;
  PathPoint next{0, 0};
  for (size_t i = t.size(); i-- > 0;) {
    if (!IsZero(t[i])) {
      next = t[i];
      haveNext = true;
    } else if (haveNext) {
      t[i] = next;
    }
  }
  for (size_t i = 0; i < t.size(); ++i) {
    PathPoint& v = t[i];
    if (IsZero(v) && i > 0) v = t[i - 1];
    const float len2 = v.x * v.x + v.y * v.y;
    if (len2 == 0.0f) continue;  // a path without any direction stays zero
    const float len = std::sqrt(len2);
    v = {v.x / len, v.y / len};
  }
}

[[gnu::noinline]] inline PF_Err ScalarGeometry::NormaliseTangents() {
  if (tangentsNormalised_) return PF_Err_NONE;
  if (pointCount_ <= 0 || tangents_.size() != static_cast<size_t>(pointCount_)) {
    return PathErr_NotPrepared;
  }
  NormaliseDirections(&tangents_);
  tangentsNormalised_ = true;
  return PF_Err_NONE;
}

[[gnu::noinline]] inline PF_Err ScalarGeometry::Sample(float s, PathPoint* r_position,
                                                       PathPoint* r_direction, int32_t* cursor) {
  if (pointCount_ < 2 || arc_.size() != static_cast<size_t>(pointCount_) ||
      positions_.size() != arc_.size() || !(length_ > 0) || !std::isfinite(length_)) {
    return PathErr_NotPrepared;
  }
  // Sampling wraps around the path, open or closed.
  const float length = length_;
  s = s - std::trunc(s / length) * length;
  if (s < 0) s += length;
  // NaN, and the rounding of a huge s, would otherwise land outside the table.
  if (!(s >= 0)) s = 0;
  if (s > length) s = length;

  const int32_t last = pointCount_ - 2;
  int32_t k = cursor != nullptr ? *cursor : 0;
  if (k < 0) k = 0;
  if (k > last) k = last;
  if (arc_[static_cast<size_t>(k)].cumulative > s) {
    while (k > 0 && arc_[static_cast<size_t>(k)].cumulative > s) --k;
  } else {
    // Edges of length 0 (the doubled vertices) are stepped over: s must exceed the
    // cumulative length at their far end to move past their start.
    while (k + 1 <= last && s > arc_[static_cast<size_t>(k) + 1].cumulative) ++k;
  }
  const ArcEntry& arc = arc_[static_cast<size_t>(k)];
  float t = arc.edge != 0 ? (s - arc.cumulative) / arc.edge : 0.0f;
  // The stored cumulative lengths and edges are rounded separately and need not add up.
  if (t < 0) t = 0;
  if (t > 1) t = 1;

  const PathPoint& p0 = positions_[static_cast<size_t>(k)];
  const PathPoint& p1 = positions_[static_cast<size_t>(k) + 1];
  if (r_direction != nullptr) {
    const PF_Err err = NormaliseTangents();
    if (err != PF_Err_NONE) return err;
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
  if (cursor != nullptr) *cursor = k;
  return PF_Err_NONE;
}

}  // namespace tavro::reference
