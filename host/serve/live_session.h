// One effect instance served live: the session (module, host, project applied), a renderer
// for its frames and the Effect Controls panel with the module's curve editors. Requests that
// change something (a value, a mouse event on an editor, undo, redo, save) are applied one
// at a time in the order they arrive; frames render meanwhile on the server's threads, and
// the latest request wins: every change and every newer frame request makes a render still
// running stop at the module's next abort check, and a render that was overtaken has its
// result dropped.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/panel/panel.h"
#include "host/project/project_params.h"
#include "host/render/renderer.h"
#include "host/serve/frame_cache.h"
#include "host/serve/rgba_image.h"
#include "host/session/session.h"

namespace tavro::host::serve {

// Draft: low quality, about 640 pixels across, for a frame on the way (a drag, a scrub).
// Full: the viewer's look (its downsampling and quality), kept for playback. Play: the frame
// kept at the viewer's look when there is one, else a draft.
enum class Quality { kDraft, kFull, kPlay };

// What the page asks a frame for: the quality and the viewer's look.
struct FrameView {
  Quality quality = Quality::kFull;
  FrameLook look;
};

// One edit of a parameter's keyframes, at frame numbers of the composition. Animate puts the
// first keyframe at frame, with the value there; Still removes every keyframe and keeps the
// value at frame; Move takes the keyframe at frame to frame `to`; Delete removes the one at
// frame (the last one removed leaves its value).
struct KeyframeEdit {
  enum class Kind { kAnimate, kStill, kMove, kDelete } kind = Kind::kAnimate;
  PF_ParamIndex index = 0;
  double frame = 0;
  double to = 0;
};

// The panel picture with the number of the drawing it shows, which changes only when its
// pixels do: a page that holds that number has the picture.
struct PanelImage {
  RgbaImage image;
  uint64_t version = 0;
};

// Why a call did nothing: a request that is wrong (kBadRequest), a value or an edit the
// module refused (kRefused), a frame overtaken by a later request (kSuperseded), or a
// failure of the host (kFailed).
enum class Outcome { kDone, kBadRequest, kRefused, kSuperseded, kFailed };

struct MouseAction {
  enum class Kind { kMove, kPress, kDrag, kRelease } kind = Kind::kMove;
  PF_Point point{};  // the panel picture's pixels
  PF_Modifiers modifiers = PF_Mod_NONE;
};

// Where the instances of the session's current frame are centred, in composition pixels:
// the frame plan, which the module's own layout code gives (the tool attaches it; the host
// library cannot run the module's code itself). False with *error when the module fails.
using Planner = std::function<bool(Session& session, std::vector<std::array<double, 2>>* centres,
                                   std::string* error)>;

// An 8-bit world as straight RGBA.
RgbaImage ToRgba(const OwnedWorld& world);

// The centre of a source layer of width x height pixels under a row-vector 3 x 3 matrix
// (m00 m01 m02 m10 m11 m12 m20 m21 m22), as the frame plan gives each instance's.
std::array<double, 2> InstanceCentre(const std::array<double, 9>& m, double width, double height);

class LiveSession {
 public:
  // Opens the project and the panel as `tavro panel` does. Null with *error on failure.
  static std::unique_ptr<LiveSession> Open(const std::string& project_path,
                                           const SessionOptions& options, std::string* error);
  ~LiveSession();

  // The page's view: composition, every parameter with its declaration, value at the
  // current frame and panel state, the editors' places in the panel picture and the
  // picture's version, the mask path the effect follows, and whether there is something to
  // save, undo or redo. JSON text.
  std::string StateJson();
  // The same with the values at frame (the current frame stays as it is); kBadRequest for a
  // frame outside the composition.
  Outcome StateAt(double frame, std::string* json, std::string* error);
  // The playhead moved to frame: it becomes the current frame, the editors are drawn again
  // when a curve is keyframed (they show its value at the playhead), and *json is the state
  // there.
  Outcome MoveTo(double frame, std::string* json, std::string* error);

  // A user's change of parameter index to value (JSON as a project writes it) at frame.
  // Changes that carry the same gesture number (not 0), one after another to the same
  // parameter, are one step to undo: a slider dragged, then let go.
  Outcome Set(PF_ParamIndex index, const ProjectJson& value, double frame, std::string* error,
              uint64_t gesture = 0);
  // One mouse event on the panel at frame; *result receives what the module answered, as
  // JSON text.
  Outcome Mouse(const MouseAction& action, double frame, std::string* result, std::string* error);
  Outcome Undo(std::string* error);
  Outcome Redo(std::string* error);
  // Writes the project over the file it came from, atomically; on failure the file is as it
  // was and the changes stay unsaved.
  Outcome Save(std::string* error);

  // The frame over a transparent background: draft renders at low quality and downsampled,
  // full at high quality and full size.
  Outcome Render(double frame, Quality quality, RgbaImage* image, std::string* error);
  // The frame as the viewer asks for it; *served says whether it is a draft or the viewer's
  // look. Full frames of whole frame numbers are kept in the frame cache and answered from
  // there, without waiting for or stopping the renders running.
  Outcome Render(double frame, const FrameView& view, std::shared_ptr<const RgbaImage>* image,
                 Quality* served, std::string* error);

  // Keyframes added, moved or removed as a project file writes them; one undo step each.
  Outcome EditKeyframes(const KeyframeEdit& edit, std::string* error);
  // Moves vertex `vertex` of the mask the effect follows at frame to (x, y) in layer pixels,
  // its tangents with it: the mask's only shape, its keyframe at frame, or a new keyframe
  // there when the mask moves in time. One undo step; moves one after another with the
  // same gesture number (not 0), a vertex dragged, are one step together.
  Outcome MoveMaskVertex(int vertex, double x, double y, double frame, std::string* error,
                         uint64_t gesture = 0);

  // From now on frames are rendered at full quality while no request has come for a moment,
  // from the frame asked for last onwards, at the look of the last full frame asked for, on
  // up to `threads` threads, and kept in a frame cache of limit_bytes.
  void StartIdleRendering(size_t limit_bytes, int threads);
  // Which frames the cache holds at look, as JSON text {"version", "ready": [[first, last],
  // ...], "bytes", "limit", "full"}.
  std::string CacheJson(FrameLook look);
  // The panel picture as the module last drew it.
  PanelImage PanelPicture();

  // The frame plan's instance centres at frame, as JSON text {"centres": [[x, y], ...]};
  // kBadRequest without a planner or for a frame outside the composition.
  Outcome Centres(double frame, std::string* result, std::string* error);
  void SetPlanner(Planner planner) { planner_ = std::move(planner); }

  // Stops the renders running now (their answers are kSuperseded), idle rendering too.
  void Overtake() {
    ++render_generation_;
    Busy();
  }

  bool Dirty();
  Session& session() { return *session_; }
  int Duration() const { return static_cast<int>(duration_); }

 private:
  LiveSession() = default;
  Outcome SetLocked(PF_ParamIndex index, const ProjectJson& value, double frame, std::string* error,
                    uint64_t gesture);
  // The three parts of the state, with the session's lock held.
  ProjectJson ParamsJson();
  ProjectJson PanelJson();
  ProjectJson PathJson();
  std::string StateLocked();
  Outcome MouseLocked(const MouseAction& action, double frame, std::string* result,
                      std::string* error);
  // The values as a project writes them, exact (curves as flat data).
  bool Snapshot(ProjectJson* params, std::string* error);
  bool Restore(const ProjectJson& params, std::string* error);
  // Undo and Redo: back to the values on top of from, the values now on top of to.
  Outcome Step(std::vector<ProjectJson>& from, std::vector<ProjectJson>& to, const char* what,
               std::string* error);
  // Takes the frame as the current time; false for a frame outside the composition.
  bool UseFrame(double frame, std::string* error);
  // After a change: it can be undone (with the change before it when both belong to the
  // same gesture on the same parameter), it is unsaved, and the panel shows it.
  void Changed(ProjectJson before, uint64_t gesture = 0, PF_ParamIndex index = 0);
  // Takes the panel's pixels after it drew; a new version when they differ.
  void PanelDrawn();
  // A request came: idle rendering waits for a quiet moment.
  void Busy();
  // What a frame shows may have changed: the frames kept go.
  void Touched();
  void FillLoop(int threads);
  void FillSome(FrameLook look, int64_t from, int threads);

  std::unique_ptr<Session> session_;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<Panel> panel_;
  Planner planner_;
  int64_t duration_ = 1;
  // Changes take it alone; renders share it. Changes pass the turnstile first.
  std::mutex turnstile_;
  std::shared_mutex state_;
  std::atomic<uint64_t> render_generation_{0};
  std::vector<ProjectJson> undo_, redo_;
  ProjectJson saved_;  // the values as last saved or loaded
  // The mouse button on the editors, from a press to its release: the one state presses,
  // drags and releases are checked against, wherever the press landed.
  bool mouse_down_ = false;
  // The press landed on a control: what to undo to if the gesture changes something.
  bool gesture_ = false;
  bool gesture_changed_ = false;
  ProjectJson gesture_before_;
  // Frames kept for playback, and the version of the values they show.
  std::unique_ptr<FrameCache> cache_ = std::make_unique<FrameCache>(kDefaultFrameCacheMiB << 20);
  std::atomic<uint64_t> version_{0};
  // Idle rendering: where it starts and at what look (the last frame asked for), and when
  // the last request came (steady clock, nanoseconds).
  std::thread filler_;
  std::mutex fill_mutex_;
  std::condition_variable fill_wake_;
  std::atomic<bool> stopping_{false};
  int64_t fill_from_ = 0;
  FrameLook fill_look_;
  std::atomic<int64_t> last_request_{0};
  // The slider gesture the top undo step belongs to (0 for none), and its parameter.
  uint64_t open_gesture_ = 0;
  PF_ParamIndex open_gesture_index_ = 0;
  RgbaImage panel_picture_;
  uint64_t panel_version_ = 0;
};

}  // namespace tavro::host::serve
