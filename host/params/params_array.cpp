#include "host/params/params_array.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "host/core/text.h"

namespace tavro::host {

ParamsArray::ParamsArray(ParamStore& store, double seconds) : store_(store), seconds_(seconds) {
  const size_t n = static_cast<size_t>(store.Count());
  defs_.assign(n, PF_ParamDef{});
  given_.assign(n, nullptr);
  built_names_.assign(n, std::string());
  layers_.assign(n, 0);
  ptrs_.resize(n);
  for (size_t i = 0; i < n; ++i) ptrs_[i] = &defs_[i];

  defs_[0].param_type = PF_Param_LAYER;
  layers_[0] = store.EffectLayer();
  for (size_t i = 1; i < n && status_ == PF_Err_NONE; ++i) {
    const Param& p = *store.At(static_cast<PF_ParamIndex>(i));
    PF_Handle blend = nullptr;
    if (PF_Err err = store.DefAt(p, seconds, &defs_[i], &blend)) {
      status_ = err;
      error_ = "no value for parameter " + std::to_string(i) + " (\"" + p.UiName() +
               "\"): " + DescribeError(err);
      break;
    }
    built_names_[i] = defs_[i].name;
    if (p.IsArbitrary()) {
      PF_Handle mine = blend;
      if (mine == nullptr && defs_[i].u.arb_d.value != nullptr) {
        if (PF_Err err = store.arb().Copy(p.def.u.arb_d, defs_[i].u.arb_d.value, &mine)) {
          status_ = err;
          error_ = "the module could not copy parameter " + std::to_string(i) + " (\"" +
                   p.UiName() + "\"): " + DescribeError(err);
        }
      }
      defs_[i].u.arb_d.value = mine;
      given_[i] = mine;
    }
    if (p.def.param_type == PF_Param_LAYER)
      layers_[i] = static_cast<int>(std::lround(store.NumberAt(p, seconds)));
  }
  LayerSource* source = store.layer_source();
  for (size_t i = 0; i < n; ++i) {
    if (layers_[i] <= 0 || source == nullptr || status_ != PF_Err_NONE) {
      layers_[i] = 0;
      continue;
    }
    // A layer the source cannot give fails the array: sent without its pixels, the command
    // would draw an empty layer and call the frame complete.
    if (PF_Err err = source->CheckoutLayer(layers_[i], seconds, &defs_[i].u.ld)) {
      status_ = err;
      error_ = "no pixels for layer " + std::to_string(layers_[i]) + " of parameter " +
               std::to_string(i) + ": " + DescribeError(err);
      layers_[i] = 0;
    }
  }
}

ParamsArray::~ParamsArray() {
  if (!finished_) GiveBack();
  LayerSource* source = store_.layer_source();
  for (size_t i = 0; i < layers_.size(); ++i)
    if (layers_[i] > 0 && source != nullptr) source->CheckinLayer(layers_[i], &defs_[i].u.ld);
}

void ParamsArray::TakeNumber(Param& p, const PF_ParamDef& d, std::vector<PF_ParamIndex>* changed) {
  // Layers and paths are chosen by the user, never by the module.
  const std::optional<double> number = NumberIn(p.def.param_type, d);
  if (!number) return;
  const double n = *number;
  // A value the parameter cannot hold is ignored, as a host clamps nothing it is handed.
  if (!store_.ProblemWith(p, n).empty()) return;
  if (store_.NumberAt(p, seconds_) == n) return;
  store_.SetAt(p, seconds_, ParamValue{n, nullptr});
  changed->push_back(p.index);
}

std::vector<PF_ParamIndex> ParamsArray::TakeChanges() { return Settle(true); }

void ParamsArray::GiveBack() { Settle(false); }

std::vector<PF_ParamIndex> ParamsArray::Settle(bool take_over) {
  std::vector<PF_ParamIndex> changed;
  if (finished_) return changed;
  finished_ = true;
  HandleTable& handles = store_.host().handles();
  const size_t n = defs_.size();

  // Which handles the array still holds, decided before anything below makes or disposes
  // a handle (a freed address may come back for a new handle).
  std::vector<bool> given_live(n, false), current_live(n, false);
  for (size_t i = 1; i < n; ++i) {
    if (!store_.At(static_cast<PF_ParamIndex>(i))->IsArbitrary()) continue;
    const PF_Handle current = defs_[i].u.arb_d.value;
    given_live[i] = given_[i] != nullptr && handles.Owns(given_[i]);
    current_live[i] =
        current != nullptr && (current == given_[i] ? given_live[i] : handles.Owns(current));
  }

  for (size_t i = 1; i < n; ++i) {
    Param& p = *store_.At(static_cast<PF_ParamIndex>(i));
    PF_ParamDef& d = defs_[i];
    if (take_over && std::memchr(d.name, '\0', sizeof d.name) != nullptr &&
        built_names_[i] != d.name)
      p.panel.name = d.name;

    const bool marked = (d.uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) != 0;
    if (!p.IsArbitrary()) {
      if (take_over && marked) TakeNumber(p, d, &changed);
      continue;
    }
    PF_Handle current = d.u.arb_d.value;
    bool taken = false;
    if (take_over && marked && current_live[i]) {
      ParamValue old;
      PF_Handle blend = nullptr;
      bool equal = false;
      // A comparison the module cannot make counts as a change: the module's value is kept.
      if (store_.ValueAt(p, seconds_, &old, &blend) == PF_Err_NONE && old.arb != nullptr &&
          store_.arb().Compare(p.def.u.arb_d, old.arb, current, &equal) != PF_Err_NONE)
        equal = false;
      if (blend != nullptr) store_.Dispose(p, blend);
      if (!equal) {
        store_.SetAt(p, seconds_, ParamValue{0, current});
        taken = true;
        changed.push_back(p.index);
      }
    }
    if (!taken && current_live[i]) store_.Dispose(p, current);
    if (given_live[i] && given_[i] != current) store_.Dispose(p, given_[i]);
    d.u.arb_d.value = nullptr;
    given_[i] = nullptr;
  }
  return changed;
}

}  // namespace tavro::host
