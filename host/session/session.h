// host/session: one effect instance, ready to use: the module loaded, a host for it, global
// setup and parameter setup done, and a project's composition, layers, masks and values
// applied; and the project saved back as it stands. Every command of the tool and the live
// session of `tavro serve` start from a Session; a render makes a Renderer (host/render) on
// it, a panel a Panel (host/panel). The folder may include every host folder before it (core,
// params, masks, pixels, media, project, render, panel) and itself; only host/serve builds on
// it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/core/module.h"
#include "host/masks/mask_server.h"
#include "host/params/param_store.h"
#include "host/project/project.h"
#include "host/project/project_curves.h"

namespace tavro::host {

struct SessionOptions {
  std::string module_path;  // empty: DefaultModulePath()
  // The effect interface version the host reports in in_data->version.
  PF_SpecVersion version{13, 28};
};

class Session {
 public:
  // Loads the module and runs PF_Cmd_GLOBAL_SETUP and PF_Cmd_PARAMS_SETUP, checking both.
  // Null with *error on failure.
  [[nodiscard]] static std::unique_ptr<Session> Open(const SessionOptions& options,
                                                     std::string* error);
  // Open, then LoadProject and ApplyProject.
  [[nodiscard]] static std::unique_ptr<Session> OpenProject(const std::string& project_path,
                                                            const SessionOptions& options,
                                                            std::string* error);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Takes a project over: the time base and layer size in in_data, the masks of the
  // effect's layer for the path suites, then the effect's values. On failure the values
  // are those the session had before.
  [[nodiscard]] bool ApplyProject(Project project, std::string* error);

  // The composition time of the following commands, as in_data->current_time. False, the
  // time left as it was, for a frame that is not a number or whose time does not fit
  // in_data's 32 bits.
  bool SetFrame(double frame);
  double Frame() const;
  double Seconds() const;

  // Sends cmd with the parameter array at the current time, then takes over what the
  // module changed in it (values marked changed, names). changed receives the indices of
  // values that changed.
  [[nodiscard]] PF_Err CallWithParams(PF_Cmd cmd, void* extra = nullptr,
                                      std::vector<PF_ParamIndex>* changed = nullptr,
                                      std::string* error = nullptr);
  // The panel opens: PF_Cmd_UPDATE_PARAMS_UI, when the module asked for it at global setup.
  [[nodiscard]] PF_Err OpenPanel(std::string* error);
  // A user's change in the panel at the current time (a keyframe there when the parameter
  // is keyframed), then PF_Cmd_USER_CHANGED_PARAM when the parameter is supervised. Takes
  // over value's handle.
  [[nodiscard]] PF_Err UserChange(Param& p, ParamValue value, std::string* error);

  // The project as it stands (values read back through the module), saved to path
  // without ever leaving a half-written file. Refused, with nothing written, when a text in
  // it (a name from the module, an image path made relative to path) is not UTF-8.
  [[nodiscard]] bool Save(const std::string& path, CurveForm form, std::string* error);
  // The text Save writes to path.
  [[nodiscard]] bool SaveText(const std::string& path, CurveForm form, std::string* text,
                              std::string* error);

  // The path suites serve the effect's layer's masks (set by ApplyProject). Layer images
  // reach layer parameters through a LayerSource attached with params().SetLayerSource().
  Module& module() { return *module_; }
  Host& host() { return *host_; }
  ParamStore& params() { return *params_; }
  MaskServer& masks() { return *masks_; }
  Project& project() { return project_; }
  // The flags the module declared at global setup.
  A_long GlobalOutFlags() const { return out_flags_; }
  A_long GlobalOutFlags2() const { return out_flags2_; }

 private:
  Session() = default;

  // Destroyed in reverse: the path suites and the parameters (which give their handles back
  // through the module) go before the host, and the host before the module it calls.
  std::unique_ptr<Module> module_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<ParamStore> params_;
  std::unique_ptr<MaskServer> masks_;
  Project project_;
  A_long out_flags_ = 0;
  A_long out_flags2_ = 0;
};

}  // namespace tavro::host
