// The path geometry: reading the chosen mask from the host (mask_path_reader.h), flattening it
// into a polyline with tangents and an arc-length table and sampling it by length (here), the
// path error codes (path_error.h), and preparing a frame's paths (path_init.h). This header and
// vertex_list.h hold no host record, so the geometry is tested on plain vertex lists. The folder
// may include hostapi/ and effect/{core,curve}, never a later folder of effect/, host/ or tools/.
//
// A mask flattened into a polyline with tangents and an arc-length table, sampled by length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effect/path/vertex_list.h"
#include "hostapi/pf_types.h"

namespace tavro {

struct PathPoint {
  float x, y;
};

// Cumulative length at a point and the length of the edge to the next point (0 for the last).
struct ArcEntry {
  float cumulative;
  float edge;
};

// Where searches by length start: for each of equal stretches of the length, the interval at
// the stretch's start, kept as a 16-bit step from that of the first stretch of its block of 64
// (a longer step is cut short, which only makes that start poorer).
struct PathStarts {
  static constexpr int kBlockShift = 6;
  std::vector<int32_t> bases;     // the interval at the first stretch of each block
  std::vector<uint16_t> offsets;  // one a stretch
  float perLength = 0;            // stretches per unit of length

  bool empty() const { return offsets.empty(); }
  // The stretch that s (within the path) lies in.
  size_t StretchOf(float s) const {
    const float at = s * perLength;
    const int32_t n = static_cast<int32_t>(offsets.size());
    const int32_t b = at < static_cast<float>(n) ? static_cast<int32_t>(at) : n - 1;
    return static_cast<size_t>(b < 0 ? 0 : b);
  }
  int32_t At(size_t b) const { return bases[b >> kBlockShift] + offsets[b]; }
};

// Tessellation quality: steps per segment at full resolution.
inline constexpr int kPathQualityHigh = 60;
inline constexpr int kPathQualityLow = 30;

// Built from a VertexList, then Tessellate, MeasureLength and (for directions)
// NormaliseTangents, then any number of Sample calls. Not shared between threads: Sample
// normalises lazily and moves the caller's cursor.
class PathGeometry {
 public:
  explicit PathGeometry(std::unique_ptr<VertexList> vertices);

  // Flattens the Bézier chain; quality is kPathQualityHigh or kPathQualityLow, and the steps
  // per segment follow the render's downsampling factors (num / den of each axis; see
  // StepsPerSegment). The call's own factors are applied by Tessellate in path_init.h.
  // 1025 without vertices, 1027 for a vertex count outside 2 .. 9999, 4 without memory.
  [[nodiscard]] PF_Err Tessellate(double downsampleX, double downsampleY, int quality);
  // Fills the arc table and the length. 1026 without points; 1027 when the total length is
  // not a positive finite number.
  [[nodiscard]] PF_Err MeasureLength();
  // Makes the tangents unit vectors, once. 1026 without points.
  [[nodiscard]] PF_Err NormaliseTangents();
  // Position and unit direction at arc length s, wrapped into the path (open or closed);
  // either output may be null. cursor (may be null) is the interval the search starts from
  // and is left where it ended. 1026 when the path has not been tessellated and measured.
  [[nodiscard]] PF_Err Sample(float s, PathPoint* r_position, PathPoint* r_direction,
                              int32_t* cursor);
  // Moves *cursor to the interval that Sample's walk from it would end on for arc length s,
  // in logarithmic rather than linear time: a head start for a cursor far from s, after which
  // Sample gives the same bits as without it. Nothing when the path is not measured.
  void Seek(float s, int32_t* cursor) const;
  // Seek, then Sample, in one: the same bits as both, with s wrapped into the path once.
  [[nodiscard]] PF_Err SeekAndSample(float s, PathPoint* r_position, PathPoint* r_direction,
                                     int32_t* cursor);
  // n calls of SeekAndSample with one cursor (not null), in order, in one: the same bits and
  // the same cursor, with the cursor after each sample in r_cursors (may be null). The samples
  // are searched first and then interpolated four at a time, so that their divisions and
  // square roots overlap. Checks as SeekAndSample does, before any sample: on an error nothing
  // is sampled and the cursor stays.
  [[nodiscard]] PF_Err SeekAndSampleRun(const float* s, int32_t n, PathPoint* r_positions,
                                        PathPoint* r_directions, int32_t* cursor,
                                        int32_t* r_cursors);
  // What Sample and SeekAndSample check before sampling (with directions, the tangents are
  // normalised here): PF_Err_NONE when they would sample.
  [[nodiscard]] PF_Err ReadyToSample(bool directions);

  // The polyline for reading and moving in place (the render shifts it by the output
  // origin); null when there are no points.
  PathPoint* Positions() { return positions_.empty() ? nullptr : positions_.data(); }
  const PathPoint* Positions() const { return positions_.empty() ? nullptr : positions_.data(); }
  // True when other is null, has another point count, or some point differs by more than
  // tolerance in |dx| + |dy|.
  bool DiffersFrom(const PathGeometry* other, float tolerance) const;

  int32_t PointCount() const { return pointCount_; }
  float Length() const { return length_; }
  bool IsOpen() const { return open_; }
  bool TangentsNormalised() const { return tangentsNormalised_; }
  const std::vector<PathPoint>& Tangents() const { return tangents_; }
  const std::vector<ArcEntry>& ArcTable() const { return arc_; }
  const VertexList* Vertices() const { return vertices_.get(); }

  // Scales every vector to unit length in single precision; a zero vector takes the
  // direction of the nearest following non-zero one, or at the end the nearest preceding one.
  static void NormaliseDirections(std::vector<PathPoint>* tangents);
  // Steps per segment for a downsampling and quality: (dx + dy) * quality / 2, truncated and
  // kept within 4 .. 999.
  static int StepsPerSegment(double downsampleX, double downsampleY, int quality);

 private:
  // Tessellated and measured to a positive finite length: what Sample and Seek need.
  bool Measured() const;
  // The position and direction at s (wrapped) on interval k.
  void SampleOn(int32_t k, float s, PathPoint* r_position, PathPoint* r_direction) const;

  std::unique_ptr<VertexList> vertices_;
  bool open_;
  int32_t pointCount_ = 0;
  std::vector<PathPoint> positions_;
  std::vector<ArcEntry> arc_;
  std::vector<PathPoint> tangents_;
  float length_ = 0;
  bool tangentsNormalised_ = false;
  // Where the searches start: four stretches a point (empty when there was no memory).
  PathStarts starts_;
};

}  // namespace tavro
