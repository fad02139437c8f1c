// The placement of a frame, computed by the module's own layout code run in this process
// against a host session, for `tavro plan` and the tests.
//
// probe/ is the one place outside tests/ that includes the module's sources: it links the
// module's code as a library and drives it with the host's callbacks, exactly as the frame
// setup would, and hands back plain data. The host and the tool include only this header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/pf_types.h"

namespace tavro::host {
class Session;
}

namespace tavro::probe {

struct PlannedInstance {
  int32_t n = 0;              // the instance number placed
  int32_t index = 0;          // its index in 0 .. count - 1
  int32_t placedSamples = 0;  // matrices below; 0 or -1 when the instance is not drawn
  int32_t opacity8 = 0;       // the composite mode's opacities, 0 .. 255 and 0 .. 32768
  int32_t opacity16 = 0;
  float sizeAtOpen = 0;
  float sizeAtClose = 0;
  // Row-vector 3 x 3 matrices, m00 m01 m02 m10 m11 m12 m20 m21 m22: source layer pixels to
  // output pixels, one per time sample from the shutter's opening to its closing.
  std::vector<std::array<double, 9>> matrices;
};

struct PlanBounds {
  float minX, minY, maxX, maxY;  // output pixels of the unshifted layer space
};

struct PlannedFrame {
  double frame = 0;
  A_long currentTime = 0, openTime = 0, closeTime = 0;
  A_u_long timeScale = 0;
  bool motionBlur = false;
  int32_t sampleCount = 0;
  float adaptThreshold = 0;
  bool hasPath = false;  // the path fields below hold only with a path
  bool pathClosed = false, pathAnimates = false;
  float openLength = 0, closeLength = 0;
  // The source layer the instances are copies of: the size of the world the module checked
  // out, at the render's downsampling.
  double layerWidth = 0, layerHeight = 0;
  std::optional<PlanBounds> bounds;   // none while nothing is placed
  std::vector<std::string> messages;  // texts the module showed: return message, Info panel
  std::vector<PlannedInstance> instances;
};

// Plans the session's current frame as the frame setup does: the plan, the paths, the random
// tables, the source layer's geometry, every instance of the instance sequence, the bounds.
// The session's host input record sets quality, downsampling and interface version. False
// with *error (the module's code and its message) when the module fails the frame.
bool PlanFrame(host::Session& session, PlannedFrame* r_frame, std::string* error);

}  // namespace tavro::probe
