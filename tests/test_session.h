// An effect instance on the module under test, as most tests of the host and the module
// start: the module loaded, global setup and parameter setup done, without a project or with
// one applied; and a project ready to render, with a renderer serving its session.
#pragma once

#include <memory>
#include <string>

#include "host/render/renderer.h"
#include "host/session/session.h"

namespace tavro::test {

inline std::unique_ptr<host::Session> OpenSession(std::string* error) {
  host::SessionOptions options;
  options.module_path = TAVRO_MODULE_PATH;
  return host::Session::Open(options, error);
}

inline std::unique_ptr<host::Session> OpenSession(const std::string& project, std::string* error) {
  host::SessionOptions options;
  options.module_path = TAVRO_MODULE_PATH;
  return host::Session::OpenProject(project, options, error);
}

struct RenderRig {
  std::unique_ptr<host::Session> session;
  std::unique_ptr<host::Renderer> renderer;
};

// The project's session and a renderer on it; false with *error when either cannot be made
// (the session is kept when only the renderer failed).
inline bool OpenRenderRig(const std::string& project, RenderRig* rig, std::string* error) {
  rig->renderer.reset();
  rig->session = OpenSession(project, error);
  if (!rig->session) return false;
  rig->renderer = host::Renderer::Create(rig->session->host(), rig->session->params(),
                                         rig->session->project(), error);
  return rig->renderer != nullptr;
}

}  // namespace tavro::test
