// host/masks: the masks of a layer as the host keeps them (this file: Bézier vertices with
// absolute tangents, open or closed, inverted or not, keyframed vertex by vertex) and the
// path suites that serve them to the module (mask_server.h). The folder may include
// host/core, host/params and itself; it needs only host/core.
#pragma once

#include <string>
#include <vector>

namespace tavro::host {

// Positions are layer pixels at full resolution, as written in a project file.
struct MaskVertex {
  double x = 0, y = 0;
  double in_x = 0, in_y = 0;    // tangent towards the previous vertex, absolute
  double out_x = 0, out_y = 0;  // tangent towards the next vertex, absolute
};

struct MaskKey {
  double seconds = 0;  // composition time
  std::vector<MaskVertex> vertices;
};

struct Mask {
  std::string name;
  bool closed = true;
  bool inverted = false;
  std::vector<MaskKey> keys;  // sorted by time; one key for a mask that does not move

  // The vertices at a time: vertex-wise linear interpolation between neighbouring keys with
  // the same vertex count; a change of vertex count holds the earlier key until the next.
  std::vector<MaskVertex> At(double seconds) const;
};

}  // namespace tavro::host
