// The Effect Controls panel's view of each parameter, and "PF Param Utils Suite" version 2
// through which the module changes it (PF_UpdateParamUI).
#pragma once

#include <cstdint>
#include <string>

#include "hostapi/pf_suites.h"

namespace tavro::host {

class Host;
class ParamStore;

namespace kind {
// Counted per call, and per call on one index as "update_param_ui:<index>", so a test can
// make the update of one parameter fail.
inline constexpr const char* kUpdateParamUI = "update_param_ui";
inline constexpr const char* kUpdateParamUIOnIndex = "update_param_ui:";
// The kind counted for an update of the parameter at index.
inline std::string UpdateParamUIOn(PF_ParamIndex index) {
  return kUpdateParamUIOnIndex + std::to_string(index);
}
}  // namespace kind

// How the panel shows a parameter: greyed out or not, folded or not, under which name.
struct PanelState {
  std::string name;
  bool enabled = true;
  bool folded = false;
  PF_ParamUIFlags ui_flags = 0;
  PF_ParamFlags flags = 0;
  int64_t updates = 0;  // PF_UpdateParamUI calls that changed this row

  // The panel as the declaration opens it.
  static PanelState FromDeclaration(const PF_ParamDef& def);
  // Takes over what PF_UpdateParamUI may change: ui_flags, flags and the name.
  void Apply(const PF_ParamDef& def);
};

// Offers the suite in host's registry for as long as it lives, answered by store (the suite's
// function finds this object through effect_ref, which names the host).
class ParamUtilsSuite {
 public:
  ParamUtilsSuite(Host& host, ParamStore& store);
  ~ParamUtilsSuite();
  ParamUtilsSuite(const ParamUtilsSuite&) = delete;
  ParamUtilsSuite& operator=(const ParamUtilsSuite&) = delete;

  [[nodiscard]] PF_Err UpdateParamUI(PF_ParamIndex index, const PF_ParamDef* def);

 private:
  Host& host_;
  ParamStore& store_;
  PF_ParamUtilsSuite2 table_{};
};

}  // namespace tavro::host
