/*
 * Turns a parameter definition into the panel's state and publishes the suite call that changes
 * it; UpdateParamUI itself only passes the call on to the store.
 */
#include "host/params/param_ui.h"

#include "host/core/host.h"
#include "host/core/suite_entry.h"
#include "host/params/param_store.h"

namespace tavro::host {

PanelState PanelState::FromDeclaration(const PF_ParamDef& def) {
  PanelState s;
  s.Apply(def);
  // Apply counts itself as an update, and opening the panel is not one.
  s.updates = 0;
  return s;
}

void PanelState::Apply(const PF_ParamDef& def) {
  ui_flags = def.ui_flags;
  flags = def.flags;
  enabled = (def.ui_flags & PF_PUI_DISABLED) == 0;
  folded = (def.flags & PF_ParamFlag_COLLAPSE_TWIRLY) != 0;
  name = def.name;  // the caller has checked that the name is terminated
  ++updates;
}

ParamUtilsSuite::ParamUtilsSuite(Host& host, ParamStore& store) : host_(host), store_(store) {
  table_.PF_UpdateParamUI = SuiteEntry<&ParamUtilsSuite::UpdateParamUI>;
  host_.Attach(this);
  host_.suites().Provide(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2, &table_);
}

ParamUtilsSuite::~ParamUtilsSuite() {
  // Comes first, while table_ still exists: the registry was given its address.
  host_.suites().Withdraw(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2);
  host_.Detach(this);
}

PF_Err ParamUtilsSuite::UpdateParamUI(PF_ParamIndex index, const PF_ParamDef* def) {
  return store_.UpdateParamUI(index, def);
}

}  // namespace tavro::host
