// `tavro serve`, the effect live in a web page: LiveSession (live_session.h) holds one
// effect instance with its renderer and panel and applies changes one at a time; ServeApp
// (here) checks each request with the Guard (guard.h: token, Host, Origin, size, rate) and
// routes it through one table to the session; HttpServer (http_server.h) is the socket; the
// page itself is built into the program from web/ (web_files.h). docs/serve.md has the rest.
//
// Every handler answers; a request that is malformed or that the module refuses gets a 4xx
// with a message and changes nothing.
//
//   GET  /, /index.html, /style.css, /*.js      the page and its modules
//   GET  /api/state[?frame=F]                   parameters (values at F), panel, composition
//   GET  /api/frame?frame=F&quality=draft|full|play  the frame, straight RGBA (X-Width,
//                                               X-Height, X-Quality)
//   GET  /api/view?frame=F&quality=draft|full|play   the playhead to F: the state there and
//                                               the frame
//        (frame, view and edit also take the viewer's look: res=N&hq=0|1)
//   GET  /api/cache?res=N&hq=0|1                the frames kept for playback
//   GET  /api/panel                             the panel picture, RGBA (X-Panel-Version)
//   GET  /api/plan?frame=F                      the instances' centres {"centres": [[x, y]]}
//   POST /api/set    {"index": I, "value": V, "frame": F, "gesture": G}
//   POST /api/edit   the same with "quality": draft|full: the new state and frame, as a view
//   POST /api/mouse  {"type": "move|press|drag|release", "x": X, "y": Y, "frame": F,
//                     "alt": bool, "shift": bool, "ctrl": bool}
//   POST /api/keyframes {"index", "action": "animate|still|move|delete", "frame", "to"}
//   POST /api/mask   {"vertex": V, "x": X, "y": Y, "frame": F}
//   POST /api/undo, /api/redo, /api/save
//
// A view's body is JSON {"state": ..., "frame": {"number", "quality", "width", "height",
// "overtaken", "error"}} of X-Json-Bytes bytes, then the frame's straight RGBA rows.
#pragma once

#include <memory>

#include "host/serve/guard.h"
#include "host/serve/http_message.h"
#include "host/serve/live_session.h"

namespace tavro::host::serve {

class ServeApp {
 public:
  ServeApp(LiveSession& live, GuardOptions guard);

  HttpResponse Handle(const HttpRequest& request);
  Guard& guard() { return guard_; }

 private:
  // A handler takes the request and, for POST, its body read as a JSON object.
  using Handler = HttpResponse (ServeApp::*)(const HttpRequest& request, const ProjectJson* body);
  struct RouteEntry {
    const char* method;  // "GET" (HEAD too) or "POST"
    const char* path;
    Handler handler;
  };
  static const RouteEntry kRoutes[];

  struct Change {
    PF_ParamIndex index = 0;
    ProjectJson value;
    double frame = 0;
    uint64_t gesture = 0;
  };
  static bool ParseChange(const ProjectJson& body, Change* change, std::string* error);
  // The frame, its quality and the viewer's look (res, hq) of a request's query.
  static bool FrameQuery(const HttpRequest& request, double* frame, FrameView* view,
                         std::string* error);

  HttpResponse Route(const HttpRequest& request);
  HttpResponse State(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Frame(const HttpRequest& request, const ProjectJson* body);
  HttpResponse View(const HttpRequest& request, const ProjectJson* body);
  HttpResponse PanelPicture(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Plan(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Set(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Edit(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Mouse(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Undo(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Redo(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Save(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Cache(const HttpRequest& request, const ProjectJson* body);
  HttpResponse Keyframes(const HttpRequest& request, const ProjectJson* body);
  HttpResponse MaskVertex(const HttpRequest& request, const ProjectJson* body);
  // The state given and the frame rendered, in one answer.
  HttpResponse ViewResponse(const std::string& state, double frame, const FrameView& view);

  LiveSession& live_;
  Guard guard_;
};

}  // namespace tavro::host::serve
