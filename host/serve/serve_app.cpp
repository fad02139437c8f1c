/*
 * Turns an HTTP request into calls on the live session and their results into an HTTP answer.
 * Handle asks the guard first, then Route picks a handler from one table or falls back to the
 * page's built-in files. A handler checks its query or body before it touches the session, so
 * malformed input ends in a 400 with nothing changed. The session reports an Outcome, which
 * StatusOf maps to the status. Changes answer with the new state as JSON, while View and Edit go
 * on to ViewResponse, which puts state and pixels in one body.
 */
#include "host/serve/serve_app.h"

#include <cmath>
#include <cstdlib>

#include "host/project/json_read.h"
#include "host/serve/web_files.h"
#include "host/serve/workspace_requests.h"

namespace tavro::host::serve {
namespace {

using json = ProjectJson;

// The body is bare pixels, so the size has to travel in the headers: a 640 by 360 picture gives
// 640 * 360 * 4 = 921600 bytes, which fit other shapes as well. The pixels are copied, so the
// answer does not depend on how long the image lives.
HttpResponse Rgba(const RgbaImage& image) {
  HttpResponse r;
  r.content_type = "application/octet-stream";
  r.body.assign(image.rgba.begin(), image.rgba.end());
  r.AddHeader("X-Width", std::to_string(image.width));
  r.AddHeader("X-Height", std::to_string(image.height));
  r.AddHeader("Cache-Control", "no-store");
  return r;
}

// 422 means the request was well formed but refused, 409 that something newer took its place. The
// switch has no default, so a compiler can warn when an Outcome is added without a status; the
// return after it covers a value outside the enum.
int StatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return 200;
    case Outcome::kBadRequest:
      return 400;
    case Outcome::kRefused:
      return 422;
    case Outcome::kSuperseded:
      return 409;
    case Outcome::kFailed:
      return 500;
  }
  return 500;
}

// A frame number as the page sends it: all of the text a finite number.
bool ParseFrame(const std::string& text, double* frame) {
  // Empty text must go here: strtod would stop at its start, which is also its end, and the test
  // below would take it for frame 0.
  if (text.empty() || text.size() > 32) return false;
  char* end = nullptr;
  *frame = std::strtod(text.c_str(), &end);
  // Text left over after the number fails, as in "12abc", where strtod stops at the a. Overflow
  // such as "1e999" gives infinity and fails the second test. *frame has been written even when
  // the result is false.
  return end == text.c_str() + text.size() && std::isfinite(*frame);
}

// The body of a POST as a JSON object; false with *error otherwise.
bool BodyObject(const HttpRequest& request, json* body, std::string* error) {
  // An empty body counts as {}, so undo, redo and save can be posted without one. A handler that
  // needs fields then fails on the first one missing.
  if (request.body.empty()) {
    *body = json::object();
    return true;
  }
  JsonParseFailure failure;
  // A syntax error is reported with its line and column, any other failure with the parser's own
  // description of the problem.
  if (!ParseJson(request.body, JsonRules{}, body, &failure)) {
    *error = failure.malformed
                 ? "the request body is not JSON (line " + std::to_string(failure.line) +
                       ", column " + std::to_string(failure.column) + ")"
                 : "the request body: " + failure.problem.Message();
    return false;
  }
  // Valid JSON such as [1, 2] or 5 gets this far, but the handlers look fields up by name.
  if (!body->is_object()) {
    *error = "the request body must be a JSON object";
    return false;
  }
  return true;
}

// Reads a required number. The type is tested before get, which throws on a string and would turn
// a bad request into a 500 in Handle. "5" in quotes and true are refused, and *out keeps its old
// value on failure.
bool NumberField(const json& body, const char* name, double* out, std::string* error) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
    *error = std::string("\"") + name + "\" must be a number";
    return false;
  }
  *out = it->get<double>();
  return true;
}

// Empty text, which is also what a missing parameter gives, means full. An unknown word is refused
// and leaves *quality as it was.
bool ParseQuality(const std::string& q, Quality* quality, std::string* error) {
  if (!q.empty() && q != "draft" && q != "full" && q != "play") {
    *error = "quality: expected draft, full or play";
    return false;
  }
  *quality = q == "draft" ? Quality::kDraft : q == "play" ? Quality::kPlay : Quality::kFull;
  return true;
}

// A flag is optional, so nothing here is an error: a missing field, null or the number 1 all read
// as false, and just a JSON true sets it.
bool FlagField(const json& body, const char* name) {
  const auto it = body.find(name);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Every route of the interface, walked by Route: the one list of what the server answers
// under /api/.
const ServeApp::RouteEntry ServeApp::kRoutes[] = {
    {"GET", "/api/state", &ServeApp::State},
    {"GET", "/api/frame", &ServeApp::Frame},
    {"GET", "/api/view", &ServeApp::View},
    {"GET", "/api/panel", &ServeApp::PanelPicture},
    {"GET", "/api/plan", &ServeApp::Plan},
    {"POST", "/api/set", &ServeApp::Set},
    {"POST", "/api/edit", &ServeApp::Edit},
    {"POST", "/api/mouse", &ServeApp::Mouse},
    {"POST", "/api/undo", &ServeApp::Undo},
    {"POST", "/api/redo", &ServeApp::Redo},
    {"POST", "/api/save", &ServeApp::Save},
    {"GET", "/api/cache", &ServeApp::Cache},
    {"POST", "/api/keyframes", &ServeApp::Keyframes},
    {"POST", "/api/mask", &ServeApp::MaskVertex},
};

// The session is held by reference, so it must outlive this object; the guard is owned here.
ServeApp::ServeApp(LiveSession& live, GuardOptions guard) : live_(live), guard_(std::move(guard)) {}

HttpResponse ServeApp::Handle(const HttpRequest& request) {
  // A refusal goes back before any routing or body parsing, just as the guard made it, without the
  // headers added below.
  if (auto refusal = guard_.Check(request)) return *refusal;
  HttpResponse response;
  try {
    // What a handler throws becomes an answer here instead of reaching the caller. bad_alloc
    // derives from std::exception, so its handler must come first or running out of memory would
    // be reported as a 500.
    response = Route(request);
  } catch (const std::bad_alloc&) {
    response = ErrorResponse(503, "out of memory");
  } catch (const std::exception& e) {
    response = ErrorResponse(500, std::string("internal error: ") + e.what());
  }
  // Error answers from the routes get the cookie and headers too, since this runs after the try
  // block. An empty string means there is no cookie to set.
  const std::string cookie = guard_.CookieFor(request);
  if (!cookie.empty()) response.AddHeader("Set-Cookie", cookie);
  response.AddHeader("X-Content-Type-Options", "nosniff");
  response.AddHeader("Referrer-Policy", "no-referrer");
  return response;
}

// The path is matched before the method, so a known path with the wrong method gives 405 and an
// unknown one 404. HEAD is handled as GET throughout.
HttpResponse ServeApp::Route(const HttpRequest& request) {
  const std::string& path = request.path;
  const bool get = request.method == "GET" || request.method == "HEAD";
  // The method is cut to 16 characters because it is repeated in the message and its length is the
  // client's choice.
  if (!get && request.method != "POST")
    return ErrorResponse(405, request.method.substr(0, 16) + " is not a method this server takes");
  for (const RouteEntry& route : kRoutes) {
    if (path != route.path) continue;
    const bool post = std::string_view(route.method) == "POST";
    if (post && get) return ErrorResponse(405, path + " changes the project: send it as POST");
    if (!post && !get) return ErrorResponse(405, path + " is read with GET");
    // GET handlers get a null body and must not read it. POST handlers get a parsed object, so
    // they can dereference the pointer without a test.
    if (!post) return (this->*route.handler)(request, nullptr);
    json body;
    std::string error;
    if (!BodyObject(request, &body, &error)) return ErrorResponse(400, error);
    return (this->*route.handler)(request, &body);
  }
  // Built-in files are for GET and HEAD, so a POST that matched no route stops before the lookup.
  if (request.method == "POST") return ErrorResponse(404, "nothing to post to here");
  if (const WebFile* file = FindWebFile(path == "/" ? "/index.html" : path)) {
    HttpResponse r;
    r.content_type = std::string(file->content_type);
    r.body = std::string(file->bytes);
    r.AddHeader("Cache-Control", "no-store");
    // The page may load from its own server, with images also from data: and blob: URLs.
    // frame-ancestors has to be given separately because default-src does not cover it.
    r.AddHeader("Content-Security-Policy",
                "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
    return r;
  }
  return ErrorResponse(404, "nothing here (the page is at /)");
}

// Without a frame this gives the session's present state; with one, the values at that frame. A
// frame that does not parse is a 400, not a fall back to the present state.
HttpResponse ServeApp::State(const HttpRequest& request, const json*) {
  if (request.Query("frame").empty()) return JsonResponse(live_.StateJson());
  double frame = 0;
  if (!ParseFrame(request.Query("frame"), &frame))
    return ErrorResponse(400, "frame: expected a frame number");
  std::string result, error;
  const Outcome outcome = live_.StateAt(frame, &result, &error);
  return outcome == Outcome::kDone ? JsonResponse(result) : ErrorResponse(StatusOf(outcome), error);
}

// Picture and version come from one call, so the version sent belongs to these pixels.
HttpResponse ServeApp::PanelPicture(const HttpRequest&, const json*) {
  const PanelImage panel = live_.PanelPicture();
  HttpResponse r = Rgba(panel.image);
  r.AddHeader("X-Panel-Version", std::to_string(panel.version));
  return r;
}

// The frame is required here, unlike in State: a missing one is empty text, which ParseFrame
// refuses.
HttpResponse ServeApp::Plan(const HttpRequest& request, const json*) {
  double frame = 0;
  if (!ParseFrame(request.Query("frame"), &frame))
    return ErrorResponse(400, "frame: expected a frame number");
  std::string result, error;
  const Outcome outcome = live_.Centres(frame, &result, &error);
  return outcome == Outcome::kDone ? JsonResponse(result) : ErrorResponse(StatusOf(outcome), error);
}

// Checks frame, quality and look in that order and stops at the first failure, so *error describes
// one problem. On false the outputs may be partly filled and should not be used.
bool ServeApp::FrameQuery(const HttpRequest& request, double* frame, FrameView* view,
                          std::string* error) {
  if (!ParseFrame(request.Query("frame"), frame)) {
    *error = "frame: expected a frame number";
    return false;
  }
  return ParseQuality(request.Query("quality"), &view->quality, error) &&
         ReadFrameLook(request, &view->look, error);
}

// Renders without moving the playhead or overtaking other renders, which is what sets it apart
// from View.
HttpResponse ServeApp::Frame(const HttpRequest& request, const json*) {
  double frame = 0;
  FrameView view;
  std::string error;
  if (!FrameQuery(request, &frame, &view, &error)) return ErrorResponse(400, error);
  std::shared_ptr<const RgbaImage> image;
  Quality served = Quality::kFull;
  const Outcome outcome = live_.Render(frame, view, &image, &served, &error);
  if (outcome != Outcome::kDone) return ErrorResponse(StatusOf(outcome), error);
  HttpResponse r = Rgba(*image);
  // The frame goes back as the text that was sent: "12.50" stays "12.50", where std::to_string
  // would give "12.500000", so the page can match it to its request.
  r.AddHeader("X-Frame", request.Query("frame"));
  // This is the quality the session reports as served, which need not be the one asked for.
  // Anything but draft is named full.
  r.AddHeader("X-Quality", served == Quality::kDraft ? "draft" : "full");
  return r;
}

HttpResponse ServeApp::View(const HttpRequest& request, const json*) {
  double frame = 0;
  FrameView view;
  std::string error, state;
  // The query is checked before Overtake, so a malformed request does not stop renders that are
  // still wanted.
  if (!FrameQuery(request, &frame, &view, &error)) return ErrorResponse(400, error);
  // This is now the frame wanted: the renders still running for older ones stop.
  live_.Overtake();
  const Outcome outcome = live_.MoveTo(frame, &state, &error);
  // A failed move ends with an error status and no frame. Once it succeeds, ViewResponse answers
  // 200 even if the render fails.
  if (outcome != Outcome::kDone) return ErrorResponse(StatusOf(outcome), error);
  return ViewResponse(state, frame, view);
}

// Shared by View and Edit. state must already be serialized JSON, as it is pasted into the answer
// without being parsed or escaped.
HttpResponse ServeApp::ViewResponse(const std::string& state, double frame, const FrameView& view) {
  std::shared_ptr<const RgbaImage> rendered;
  Quality served = Quality::kDraft;
  std::string error;
  // The state stands whatever becomes of the frame (a change has been made): a frame that
  // could not be rendered is said in the view, not as the answer's status.
  const Outcome outcome = live_.Render(frame, view, &rendered, &served, &error);
  // The empty image has size 0 by 0 and no pixels, so a failed render yields a body that ends
  // after the JSON. The rendered pointer is followed for kDone alone.
  static const RgbaImage kNone;
  const RgbaImage& image = outcome == Outcome::kDone ? *rendered : kNone;
  // {"state": ..., "frame": {...}} then the frame's pixels, in one answer.
  json picture = {{"number", frame},
                  {"quality", served == Quality::kDraft ? "draft" : "full"},
                  {"width", image.width},
                  {"height", image.height},
                  {"overtaken", outcome == Outcome::kSuperseded}};
  // Being overtaken is normal while the page moves on, so it is told by the "overtaken" flag and
  // not as an error.
  if (outcome != Outcome::kDone && outcome != Outcome::kSuperseded) picture["error"] = error;
  HttpResponse r;
  r.content_type = "application/octet-stream";
  // With the replace handler, invalid UTF-8 in the error text becomes a replacement character; the
  // default handler would throw and lose the state as well.
  r.body = std::string("{\"state\": ") + state +
           ", \"frame\": " + picture.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
  // The size must be taken before the pixels are appended, since it tells the page where the JSON
  // ends and the pixels begin.
  r.AddHeader("X-Json-Bytes", std::to_string(r.body.size()));
  r.body.append(image.rgba.begin(), image.rgba.end());
  r.AddHeader("Cache-Control", "no-store");
  return r;
}

// The parameter and its value of a change, from the body of /api/set or /api/edit.
bool ServeApp::ParseChange(const json& body, Change* change, std::string* error) {
  // JSON numbers are read as double, so index is tested for being whole and in range before the
  // cast; 2.5 fails because its floor is 2.
  double index = 0;
  if (!NumberField(body, "index", &index, error) ||
      !NumberField(body, "frame", &change->frame, error))
    return false;
  if (index != std::floor(index) || index < 1 || index > 10000) {
    *error = "\"index\" must be a parameter's index";
    return false;
  }
  change->index = static_cast<PF_ParamIndex>(index);
  // The const operator[] used below must not be called for a missing key, hence this test. The
  // value may be of any JSON type here; judging it is left to the session.
  if (!body.contains("value")) {
    *error = "\"value\" is missing";
    return false;
  }
  change->value = body["value"];
  if (body.contains("gesture")) {
    double gesture = 0;
    if (!NumberField(body, "gesture", &gesture, error)) return false;
    // 9007199254740991 is 2^53 - 1, the top of the range in which a double holds each whole number
    // exactly, so two gestures cannot merge by rounding. A missing gesture leaves 0.
    if (gesture != std::floor(gesture) || gesture < 0 || gesture > 9007199254740991.0) {
      *error = "\"gesture\" must be a whole number";
      return false;
    }
    change->gesture = static_cast<uint64_t>(gesture);
  }
  return true;
}

// Applies the change and returns the state without rendering, unlike Edit.
HttpResponse ServeApp::Set(const HttpRequest&, const json* body) {
  Change change;
  std::string error;
  if (!ParseChange(*body, &change, &error)) return ErrorResponse(400, error);
  const Outcome outcome =
      live_.Set(change.index, change.value, change.frame, &error, change.gesture);
  if (outcome != Outcome::kDone) return ErrorResponse(StatusOf(outcome), error);
  return JsonResponse(live_.StateJson());
}

HttpResponse ServeApp::Edit(const HttpRequest& request, const json* body) {
  Change change;
  FrameView view;
  std::string error;
  if (!ParseChange(*body, &change, &error)) return ErrorResponse(400, error);
  const auto q = body->find("quality");
  // Quality comes from the body but the look from the query. Both are checked before Set, so a bad
  // one is a 400 with the project unchanged. A quality that is not a string counts as missing and
  // gives full.
  if (!ParseQuality(q != body->end() && q->is_string() ? q->get<std::string>() : "", &view.quality,
                    &error) ||
      !ReadFrameLook(request, &view.look, &error))
    return ErrorResponse(400, error);
  const Outcome outcome =
      live_.Set(change.index, change.value, change.frame, &error, change.gesture);
  if (outcome != Outcome::kDone) return ErrorResponse(StatusOf(outcome), error);
  // The state is read after Set, so it includes the change, and the frame rendered is the one the
  // change was made at.
  return ViewResponse(live_.StateJson(), change.frame, view);
}

HttpResponse ServeApp::Mouse(const HttpRequest&, const json* body_in) {
  const json& body = *body_in;
  std::string error;
  MouseAction action;
  const auto type = body.find("type");
  // A missing type or one that is not a string becomes empty text and falls through to the 400
  // below.
  const std::string kind = type != body.end() && type->is_string() ? type->get<std::string>() : "";
  if (kind == "move")
    action.kind = MouseAction::Kind::kMove;
  else if (kind == "press")
    action.kind = MouseAction::Kind::kPress;
  else if (kind == "drag")
    action.kind = MouseAction::Kind::kDrag;
  else if (kind == "release")
    action.kind = MouseAction::Kind::kRelease;
  else
    return ErrorResponse(400, "\"type\" must be move, press, drag or release");
  double x = 0, y = 0, frame = 0;
  if (!NumberField(body, "x", &x, &error) || !NumberField(body, "y", &y, &error) ||
      !NumberField(body, "frame", &frame, &error))
    return ErrorResponse(400, error);
  // This bound comes before the rounding so that the result fits A_long. Points somewhat outside
  // the panel, negative ones included, are let through, as a drag can leave it.
  if (std::fabs(x) > 1e6 || std::fabs(y) > 1e6)
    return ErrorResponse(400, "the point lies far outside the panel");
  // lround rounds halves away from zero: 12.5 becomes 13 and -12.5 becomes -13.
  action.point = {static_cast<A_long>(std::lround(x)), static_cast<A_long>(std::lround(y))};
  if (FlagField(body, "alt")) action.modifiers |= PF_Mod_OPT_ALT_KEY;
  if (FlagField(body, "shift")) action.modifiers |= PF_Mod_SHIFT_KEY;
  if (FlagField(body, "ctrl")) action.modifiers |= PF_Mod_CMD_CTRL_KEY;
  std::string result;
  const Outcome outcome = live_.Mouse(action, frame, &result, &error);
  if (outcome != Outcome::kDone) return ErrorResponse(StatusOf(outcome), error);
  return JsonResponse(result);
}

// The body is ignored. On success the whole state is returned, so the page need not work out what
// the step changed.
HttpResponse ServeApp::Undo(const HttpRequest&, const json*) {
  std::string error;
  const Outcome outcome = live_.Undo(&error);
  return outcome == Outcome::kDone ? JsonResponse(live_.StateJson())
                                   : ErrorResponse(StatusOf(outcome), error);
}

HttpResponse ServeApp::Redo(const HttpRequest&, const json*) {
  std::string error;
  const Outcome outcome = live_.Redo(&error);
  return outcome == Outcome::kDone ? JsonResponse(live_.StateJson())
                                   : ErrorResponse(StatusOf(outcome), error);
}

HttpResponse ServeApp::Save(const HttpRequest&, const json*) {
  std::string error;
  const Outcome outcome = live_.Save(&error);
  return outcome == Outcome::kDone ? JsonResponse(live_.StateJson())
                                   : ErrorResponse(StatusOf(outcome), error);
}

// Takes no frame: the look alone selects what is reported, and with no query it is the default
// look from ReadFrameLook.
HttpResponse ServeApp::Cache(const HttpRequest& request, const json*) {
  FrameLook look;
  std::string error;
  if (!ReadFrameLook(request, &look, &error)) return ErrorResponse(400, error);
  return JsonResponse(live_.CacheJson(look));
}

HttpResponse ServeApp::Keyframes(const HttpRequest&, const json* body) {
  KeyframeEdit edit;
  std::string error;
  // The reader does all the checks on the body, so EditKeyframes is reached with a complete edit.
  if (!ReadKeyframeEdit(*body, &edit, &error)) return ErrorResponse(400, error);
  const Outcome outcome = live_.EditKeyframes(edit, &error);
  return outcome == Outcome::kDone ? JsonResponse(live_.StateJson())
                                   : ErrorResponse(StatusOf(outcome), error);
}

HttpResponse ServeApp::MaskVertex(const HttpRequest&, const json* body) {
  MaskVertexMove move;
  std::string error;
  if (!ReadMaskVertexMove(*body, &move, &error)) return ErrorResponse(400, error);
  // The gesture goes along with the point, as it does in Set; it is 0 when the body has none.
  const Outcome outcome =
      live_.MoveMaskVertex(move.vertex, move.x, move.y, move.frame, &error, move.gesture);
  return outcome == Outcome::kDone ? JsonResponse(live_.StateJson())
                                   : ErrorResponse(StatusOf(outcome), error);
}

}  // namespace tavro::host::serve
