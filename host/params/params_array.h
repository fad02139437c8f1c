// The parameter array a command receives (PF_ParamDef* params[num_params]): every
// parameter at one time, built from the store's values and the panel's state.
#pragma once

#include <string>
#include <vector>

#include "host/params/param_store.h"

namespace tavro::host {

class ParamsArray {
 public:
  // Builds the array for a command at that time. Arbitrary data is a copy (COPY, or the
  // blend between keyframes) owned by the array, because the module may replace the value
  // it finds there; layer worlds come from the store's layer source.
  ParamsArray(ParamStore& store, double seconds);
  // Gives back (taking nothing over) if neither TakeChanges nor GiveBack was called.
  ~ParamsArray();
  ParamsArray(const ParamsArray&) = delete;
  ParamsArray& operator=(const ParamsArray&) = delete;

  // Non-zero when the array could not be built (the module refused a copy or a blend);
  // the command must not be sent then.
  [[nodiscard]] PF_Err status() const { return status_; }
  const std::string& error() const { return error_; }
  PF_ParamDef** data() { return ptrs_.data(); }
  PF_ParamDef& operator[](PF_ParamIndex i) { return defs_[static_cast<size_t>(i)]; }

  // Call one of these straight after the command, before anything else makes or disposes
  // handles; a second call does nothing.
  // After a command that succeeded, as a host does: a value marked
  // PF_ChangeFlag_CHANGED_VALUE becomes the parameter's value at this time (unless COMPARE
  // finds it equal), and a name the module wrote into the array becomes the panel's name.
  // Then gives back every handle the array still owns. Returns the indices whose value
  // changed.
  std::vector<PF_ParamIndex> TakeChanges();
  // After a command that failed, or one whose changes do not count: gives back every handle
  // the array still owns and keeps nothing of what the module wrote.
  void GiveBack();

 private:
  // Both of the above: take_over says whether what the module wrote counts.
  std::vector<PF_ParamIndex> Settle(bool take_over);
  void TakeNumber(Param& p, const PF_ParamDef& d, std::vector<PF_ParamIndex>* changed);

  ParamStore& store_;
  double seconds_;
  std::vector<PF_ParamDef> defs_;
  std::vector<PF_ParamDef*> ptrs_;
  std::vector<PF_Handle> given_;  // the arbitrary-data handle put into each row
  std::vector<std::string> built_names_;
  std::vector<int> layers_;  // layer worlds checked out per row
  PF_Err status_ = PF_Err_NONE;
  std::string error_;
  bool finished_ = false;
};

}  // namespace tavro::host
