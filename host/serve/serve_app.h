// The server's request handlers: the guard first, then the page's files and the session's
// interface under /api/. Every handler answers; a request that is malformed or that the
// module refuses gets a 4xx with a message and changes nothing.
//
//   GET  /, /index.html, /style.css, /*.js      the page and its modules
//   GET  /api/state                             parameters, panel, composition (JSON)
//   GET  /api/frame?frame=F&quality=draft|full  the frame, straight RGBA (X-Width, X-Height)
//   GET  /api/panel                             the panel picture, straight RGBA
//   GET  /api/plan?frame=F                      the instances' centres {"centres": [[x, y]]}
//   POST /api/set    {"index": I, "value": V, "frame": F}
//   POST /api/mouse  {"type": "move|press|drag|release", "x": X, "y": Y, "frame": F,
//                     "alt": bool, "shift": bool, "ctrl": bool}
//   POST /api/undo, /api/redo, /api/save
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
  HttpResponse Route(const HttpRequest& request);
  HttpResponse Frame(const HttpRequest& request);
  HttpResponse Post(const HttpRequest& request);

  LiveSession& live_;
  Guard guard_;
};

}  // namespace tavro::host::serve
