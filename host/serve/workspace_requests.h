// What the page's workspace sends besides values and mouse events, read from a request:
// the viewer's look of a frame, a keyframe edit, a vertex of the mask moved in the viewer.
// Each reader is false with a message for the 400 on anything malformed.
//
//   GET  /api/frame?...&res=N&hq=0|1   the viewer's downsampling (1 to 16) and quality
//   GET  /api/cache?res=N&hq=0|1       which frames are kept for playback
//   POST /api/keyframes {"index": I, "action": "animate|still|move|delete", "frame": F,
//                        "to": T (move)}
//   POST /api/mask      {"vertex": V, "x": X, "y": Y, "frame": F, "gesture": G}
#pragma once

#include <cstdint>
#include <string>

#include "host/serve/http_message.h"
#include "host/serve/live_session.h"

namespace tavro::host::serve {

bool ReadFrameLook(const HttpRequest& request, FrameLook* look, std::string* error);
bool ReadKeyframeEdit(const ProjectJson& body, KeyframeEdit* edit, std::string* error);

struct MaskVertexMove {
  int vertex = 0;
  double x = 0, y = 0;
  double frame = 0;
  uint64_t gesture = 0;  // the drag it belongs to, 0 for none
};
bool ReadMaskVertexMove(const ProjectJson& body, MaskVertexMove* move, std::string* error);

}  // namespace tavro::host::serve
