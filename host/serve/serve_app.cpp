#include "host/serve/serve_app.h"

#include <cmath>
#include <cstdlib>

#include "host/project/json_read.h"
#include "host/serve/web_files.h"
#include "host/serve/workspace_requests.h"

namespace tavro::host::serve {
namespace {

using json = ProjectJson;

HttpResponse Rgba(const RgbaImage& image) {
  HttpResponse r;
  r.content_type = "application/octet-stream";
  r.body.assign(image.rgba.begin(), image.rgba.end());
  r.AddHeader("X-Width", std::to_string(image.width));
  r.AddHeader("X-Height", std::to_string(image.height));
  r.AddHeader("Cache-Control", "no-store");
  return r;
}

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
  if (text.empty() || text.size() > 32) return false;
  char* end = nullptr;
  *frame = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*frame);
}

// The body of a POST as a JSON object; false with *error otherwise.
bool BodyObject(const HttpRequest& request, json* body, std::string* error) {
  if (request.body.empty()) {
    *body = json::object();
    return true;
  }
  JsonParseFailure failure;
  if (!ParseJson(request.body, JsonRules{}, body, &failure)) {
    *error = failure.malformed
                 ? "the request body is not JSON (line " + std::to_string(failure.line) +
                       ", column " + std::to_string(failure.column) + ")"
                 : "the request body: " + failure.problem.Message();
    return false;
  }
  if (!body->is_object()) {
    *error = "the request body must be a JSON object";
    return false;
  }
  return true;
}

bool NumberField(const json& body, const char* name, double* out, std::string* error) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
    *error = std::string("\"") + name + "\" must be a number";
    return false;
  }
  *out = it->get<double>();
  return true;
}

bool FlagField(const json& body, const char* name) {
  const auto it = body.find(name);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

ServeApp::ServeApp(LiveSession& live, GuardOptions guard) : live_(live), guard_(std::move(guard)) {}

HttpResponse ServeApp::Handle(const HttpRequest& request) {
  if (auto refusal = guard_.Check(request)) return *refusal;
  HttpResponse response;
  try {
    response = Route(request);
  } catch (const std::bad_alloc&) {
    response = ErrorResponse(503, "out of memory");
  } catch (const std::exception& e) {
    response = ErrorResponse(500, std::string("internal error: ") + e.what());
  }
  const std::string cookie = guard_.CookieFor(request);
  if (!cookie.empty()) response.AddHeader("Set-Cookie", cookie);
  response.AddHeader("X-Content-Type-Options", "nosniff");
  response.AddHeader("Referrer-Policy", "no-referrer");
  return response;
}

HttpResponse ServeApp::Route(const HttpRequest& request) {
  const std::string& path = request.path;
  if (request.method == "POST") return Post(request);
  if (request.method != "GET" && request.method != "HEAD")
    return ErrorResponse(405, request.method.substr(0, 16) + " is not a method this server takes");
  if (path == "/api/state") return JsonResponse(live_.StateJson());
  if (path == "/api/frame") return Frame(request);
  if (path == "/api/panel") return Rgba(live_.PanelPicture());
  if (path == "/api/cache") {
    FrameLook look;
    std::string error;
    if (!ReadFrameLook(request, &look, &error)) return ErrorResponse(400, error);
    return JsonResponse(live_.CacheJson(look));
  }
  if (path == "/api/plan") {
    double frame = 0;
    if (!ParseFrame(request.Query("frame"), &frame))
      return ErrorResponse(400, "frame: expected a frame number");
    std::string result, error;
    const Outcome outcome = live_.Centres(frame, &result, &error);
    return outcome == Outcome::kDone ? JsonResponse(result)
                                     : ErrorResponse(StatusOf(outcome), error);
  }
  if (path.rfind("/api/", 0) == 0 &&
      (path == "/api/set" || path == "/api/mouse" || path == "/api/undo" || path == "/api/redo" ||
       path == "/api/save" || path == "/api/keyframes" || path == "/api/mask"))
    return ErrorResponse(405, path + " changes the project: send it as POST");
  if (const WebFile* file = FindWebFile(path == "/" ? "/index.html" : path)) {
    HttpResponse r;
    r.content_type = std::string(file->content_type);
    r.body = std::string(file->bytes);
    r.AddHeader("Cache-Control", "no-store");
    r.AddHeader("Content-Security-Policy",
                "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
    return r;
  }
  return ErrorResponse(404, "nothing here (the page is at /)");
}

HttpResponse ServeApp::Frame(const HttpRequest& request) {
  double frame = 0;
  if (!ParseFrame(request.Query("frame"), &frame))
    return ErrorResponse(400, "frame: expected a frame number");
  const std::string q = request.Query("quality");
  if (!q.empty() && q != "draft" && q != "full" && q != "play")
    return ErrorResponse(400, "quality: expected draft, full or play");
  FrameView view;
  view.quality = q == "draft" ? Quality::kDraft : q == "play" ? Quality::kPlay : Quality::kFull;
  std::string error;
  if (!ReadFrameLook(request, &view.look, &error)) return ErrorResponse(400, error);
  std::shared_ptr<const RgbaImage> image;
  Quality served = Quality::kFull;
  const Outcome outcome = live_.Render(frame, view, &image, &served, &error);
  if (outcome != Outcome::kDone) return ErrorResponse(StatusOf(outcome), error);
  HttpResponse r = Rgba(*image);
  r.AddHeader("X-Frame", request.Query("frame"));
  r.AddHeader("X-Quality", served == Quality::kDraft ? "draft" : "full");
  return r;
}

HttpResponse ServeApp::Post(const HttpRequest& request) {
  const std::string& path = request.path;
  json body;
  std::string error;
  if (!BodyObject(request, &body, &error)) return ErrorResponse(400, error);
  Outcome outcome = Outcome::kBadRequest;
  if (path == "/api/set") {
    double index = 0, frame = 0;
    if (!NumberField(body, "index", &index, &error) || !NumberField(body, "frame", &frame, &error))
      return ErrorResponse(400, error);
    if (index != std::floor(index) || index < 1 || index > 10000)
      return ErrorResponse(400, "\"index\" must be a parameter's index");
    if (!body.contains("value")) return ErrorResponse(400, "\"value\" is missing");
    outcome = live_.Set(static_cast<PF_ParamIndex>(index), body["value"], frame, &error);
    if (outcome == Outcome::kDone) return JsonResponse(live_.StateJson());
  } else if (path == "/api/mouse") {
    MouseAction action;
    const auto type = body.find("type");
    const std::string kind =
        type != body.end() && type->is_string() ? type->get<std::string>() : "";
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
    if (std::fabs(x) > 1e6 || std::fabs(y) > 1e6)
      return ErrorResponse(400, "the point lies far outside the panel");
    action.point = {static_cast<A_long>(std::lround(x)), static_cast<A_long>(std::lround(y))};
    if (FlagField(body, "alt")) action.modifiers |= PF_Mod_OPT_ALT_KEY;
    if (FlagField(body, "shift")) action.modifiers |= PF_Mod_SHIFT_KEY;
    if (FlagField(body, "ctrl")) action.modifiers |= PF_Mod_CMD_CTRL_KEY;
    std::string result;
    outcome = live_.Mouse(action, frame, &result, &error);
    if (outcome == Outcome::kDone) return JsonResponse(result);
  } else if (path == "/api/keyframes") {
    KeyframeEdit edit;
    if (!ReadKeyframeEdit(body, &edit, &error)) return ErrorResponse(400, error);
    outcome = live_.EditKeyframes(edit, &error);
    if (outcome == Outcome::kDone) return JsonResponse(live_.StateJson());
  } else if (path == "/api/mask") {
    MaskVertexMove move;
    if (!ReadMaskVertexMove(body, &move, &error)) return ErrorResponse(400, error);
    outcome = live_.MoveMaskVertex(move.vertex, move.x, move.y, move.frame, &error);
    if (outcome == Outcome::kDone) return JsonResponse(live_.StateJson());
  } else if (path == "/api/undo" || path == "/api/redo" || path == "/api/save") {
    outcome = path == "/api/undo"   ? live_.Undo(&error)
              : path == "/api/redo" ? live_.Redo(&error)
                                    : live_.Save(&error);
    if (outcome == Outcome::kDone) return JsonResponse(live_.StateJson());
  } else {
    return ErrorResponse(404, "nothing to post to here");
  }
  return ErrorResponse(StatusOf(outcome), error);
}

}  // namespace tavro::host::serve
