// A mask's vertices as the path geometry reads them: plain numbers, no host records.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

// A mask's vertices in the effect's direction of travel, in working units (full-resolution
// square pixels). Between vertex k and k + 1 runs the cubic Bézier (x, y)[k], (outX, outY)[k],
// (inX, inY)[k + 1], (x, y)[k + 1]; a closed mask ends with its first vertex again.
struct VertexList {
  struct Vertex {
    float x, y;
    float inX, inY;    // control point on the side of the previous vertex
    float outX, outY;  // control point on the side of the next vertex
  };

  std::vector<Vertex> vertices;
  bool open = false;

  int32_t Count() const { return static_cast<int32_t>(vertices.size()); }
};

inline constexpr int32_t kMaxPathVertices = 9999;

}  // namespace tavro
