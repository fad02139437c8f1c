/*
 * Holds the live parameter state and tracks what the module has checked out. CheckoutParam fills
 * the caller's definition, through DefAt for declared parameters, and records the loan in the
 * calling thread's shard; CheckinParam finds that record and releases the blend and layer world it
 * names. UpdateParamUI changes panel state only while holding every shard lock. Clear settles
 * loans first, then values, keyframes and defaults, and runs before each setup and at destruction.
 */
#include "host/params/param_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/params/param_types.h"

namespace tavro::host {
bool NameTerminated(const char* name) {
  return std::memchr(name, '\0', PF_MAX_EFFECT_PARAM_NAME_LEN + 1) != nullptr;
}

bool Param::HasValue() const { return ParamTypeOf(def.param_type).kind != ValueKind::kNone; }

ParamStore::ParamStore(Host& host) : host_(host), arb_(host), ui_suite_(host, *this) {
  host_.SetInteract(this);
}

ParamStore::~ParamStore() {
  Clear();
  // Another store may have become the interact handler since, and it must stay attached.
  if (host_.interact() == this) host_.SetInteract(nullptr);
}

void ParamStore::DisposeValue(const Param& p, ParamValue& v) {
  if (v.arb != nullptr) Dispose(p, v.arb);
  v.arb = nullptr;
}

void ParamStore::Dispose(const Param& p, PF_Handle h) {
  if (h != nullptr && arb_.Dispose(p.def.u.arb_d, h) != PF_Err_NONE)
    dispose_failures_.fetch_add(1, std::memory_order_relaxed);
}

void ParamStore::Clear() {
  // Checkouts go before params_, because disposing a blend needs the declaration in its source
  // Param.
  for (CheckoutShard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (Checkout& c : shard.list) {
      if (c.layer > 0 && layer_source_ != nullptr)
        layer_source_->CheckinLayer(c.layer, &c.param->u.ld);
      if (c.owned != nullptr && c.source != nullptr) Dispose(*c.source, c.owned);
    }
    shard.list.clear();
  }
  for (auto& p : params_) {
    DisposeValue(*p, p->value);
    for (Keyframe& k : p->keys) DisposeValue(*p, k.value);
    p->keys.clear();
    if (p->IsArbitrary()) {
      Dispose(*p, p->def.u.arb_d.dephault);
      p->def.u.arb_d.dephault = nullptr;
    }
  }
  params_.clear();
  open_groups_ = 0;
  ui_registered_ = false;
  ui_info_ = {};
}

Param* ParamStore::At(PF_ParamIndex index) {
  // Index 0 is the effect's own layer and has no Param, so index 1 maps to params_[0].
  if (index < 1 || index >= Count()) return nullptr;
  return params_[static_cast<size_t>(index - 1)].get();
}

const Param* ParamStore::At(PF_ParamIndex index) const {
  if (index < 1 || index >= Count()) return nullptr;
  return params_[static_cast<size_t>(index - 1)].get();
}

Param* ParamStore::Find(const std::string& ui_name) {
  if (ui_name.empty()) return nullptr;
  for (auto& p : params_)
    if (p->HasValue() && p->UiName() == ui_name) return p.get();
  return nullptr;
}

// The order matters: the declaration is copied whole, the panel's flags and name go over it, and
// the type's row writes the value last. For a type without a value, v stays 0 with a null handle.
PF_Err ParamStore::DefAt(const Param& p, double seconds, PF_ParamDef* def, PF_Handle* owned) {
  *owned = nullptr;
  ParamValue v;
  if (p.HasValue())
    if (PF_Err err = ValueAt(p, seconds, &v, owned)) return err;
  *def = p.def;
  def->uu.change_flags = PF_ChangeFlag_NONE;
  def->ui_flags = p.panel.ui_flags;
  def->flags = p.panel.flags;
  std::snprintf(def->name, sizeof def->name, "%s", p.panel.name.c_str());
  ParamTypeOf(p.def.param_type).put(*this, v, def);
  return PF_Err_NONE;
}

// Mask 2 gives mask_ids_[1]; zero, negatives and numbers past the last mask give 0.
PF_PathID ParamStore::PathIdFor(double mask_number) const {
  const long k = std::lround(mask_number);
  if (k < 1 || k > static_cast<long>(mask_ids_.size())) return 0;
  return mask_ids_[static_cast<size_t>(k - 1)];
}

ParamStore::CheckoutShard& ParamStore::ShardOfThisThread() {
  // Threads take shards in turn as they first check a parameter out, so up to kShards
  // render threads never share one.
  static std::atomic<size_t> next{0};
  // A thread keeps its ticket for life. Ticket 17 takes shard 1, the same as ticket 1; such
  // threads may wait for each other, but the list stays correct under its lock.
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return shards_[mine % kShards];
}

PF_Err ParamStore::CheckoutParam(PF_ParamIndex index, A_long what_time, A_long /*time_step*/,
                                 A_u_long time_scale, PF_ParamDef* param) {
  static const FaultPoint checkout(kind::kParamCheckout);
  if (auto fault = host_.faults().Hit(checkout)) return *fault;
  if (param == nullptr) {
    misuses_.fetch_add(1, std::memory_order_relaxed);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (index < 0 || index >= Count()) return PF_Err_INVALID_INDEX;
  // A time base of no units per second names no time at all.
  if (time_scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
  const double seconds = static_cast<double>(what_time) / static_cast<double>(time_scale);

  // Held while reading, so that a panel update (which takes every shard) waits; threads
  // with shards of their own never wait for each other.
  CheckoutShard& shard = ShardOfThisThread();
  std::lock_guard lock(shard.mutex);
  Checkout c{param, nullptr, nullptr, 0};
  if (index == 0) {
    *param = PF_ParamDef{};
    param->param_type = PF_Param_LAYER;
    c.layer = effect_layer_;
  } else {
    const Param& p = *At(index);
    if (PF_Err err = DefAt(p, seconds, param, &c.owned)) return err;
    c.source = &p;
    // DefAt does not fill the layer world, so the layer number in force at this time is worked out
    // here for the fetch below.
    if (p.def.param_type == PF_Param_LAYER)
      c.layer = static_cast<int>(std::lround(NumberAt(p, seconds)));
  }
  if (c.layer > 0 && layer_source_ != nullptr) {
    // Nothing is listed yet, so no checkin would release the blend after a failure; it is disposed
    // here. For index 0 c.source is null, but so is c.owned.
    if (PF_Err err = layer_source_->CheckoutLayer(c.layer, seconds, &param->u.ld)) {
      if (c.owned != nullptr) Dispose(*c.source, c.owned);
      return err;
    }
  } else {
    // Without a source the layer number is dropped, so checkin does not return a world that was
    // not fetched.
    c.layer = 0;
  }
  shard.list.push_back(c);
  return PF_Err_NONE;
}

bool ParamStore::TakeCheckout(const PF_ParamDef* param, Checkout* found) {
  auto take = [&](CheckoutShard& shard) {
    std::lock_guard lock(shard.mutex);
    // Searched from the back, so the newest of several checkouts into one definition is found.
    // With a match at position 1 of a list, it.base() points at position 2 and
    // std::next(it).base() at position 1, the one to erase.
    auto it = std::find_if(shard.list.rbegin(), shard.list.rend(),
                           [&](const Checkout& c) { return c.param == param; });
    if (it == shard.list.rend()) return false;
    *found = *it;
    shard.list.erase(std::next(it).base());
    return true;
  };
  // A parameter is nearly always checked in by the thread that checked it out.
  CheckoutShard& mine = ShardOfThisThread();
  if (take(mine)) return true;
  for (CheckoutShard& shard : shards_)
    if (&shard != &mine && take(shard)) return true;
  return false;
}

PF_Err ParamStore::CheckinParam(PF_ParamDef* param) {
  static const FaultPoint checkin(kind::kParamCheckin);
  const auto fault = host_.faults().Hit(checkin);
  Checkout c{};
  if (!TakeCheckout(param, &c)) {
    misuses_.fetch_add(1, std::memory_order_relaxed);
    // An injected failure takes precedence over the misuse code, though the misuse is counted
    // either way.
    return fault ? *fault : PF_Err_BAD_CALLBACK_PARAM;
  }
  // Even when the checkin reports a failure the host takes the parameter back: the module
  // has no way to hold on to it.
  if (c.layer > 0 && layer_source_ != nullptr) layer_source_->CheckinLayer(c.layer, &param->u.ld);
  if (c.owned != nullptr) Dispose(*c.source, c.owned);
  return fault ? *fault : PF_Err_NONE;
}

size_t ParamStore::OutstandingCheckouts() const {
  size_t n = 0;
  // Shards are locked one after another, so the sum is a true total only while no thread checks in
  // or out.
  for (const CheckoutShard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    n += shard.list.size();
  }
  return n;
}

std::string ParamStore::ProblemWith(const Param& p, double n) const {
  if (!p.HasValue()) return "a " + ParamTypeName(p.def.param_type) + " has no value";
  // NaN and infinities are caught before the row's check, which therefore receives finite numbers
  // only.
  if (!std::isfinite(n)) return "the value is not a finite number";
  return ParamTypeOf(p.def.param_type).check(p.def, ValueFacts{layer_count_, MaskCount()}, n);
}

PF_Err ParamStore::UpdateParamUI(PF_ParamIndex index, const PF_ParamDef* def) {
  // Checkouts read the panel's state under their shard's lock.
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(kShards);
  for (CheckoutShard& shard : shards_) locks.emplace_back(shard.mutex);
  const auto any = host_.faults().Hit(kind::kUpdateParamUI);
  // Both points are hit before either result is used, so a failure at the first does not hide the
  // call from the second.
  const auto this_one = host_.faults().Hit(kind::UpdateParamUIOn(index));
  if (any) return *any;
  if (this_one) return *this_one;
  if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Param* p = At(index);
  if (p == nullptr) return PF_Err_INVALID_INDEX;
  // The panel shows a parameter as it was declared; its type cannot change afterwards.
  if (def->param_type != p->def.param_type) return PF_Err_BAD_CALLBACK_PARAM;
  if (!NameTerminated(def->name)) return PF_Err_BAD_CALLBACK_PARAM;
  p->panel.Apply(*def);
  return PF_Err_NONE;
}

size_t ParamStore::OwnedHandles() const {
  size_t n = 0;
  for (const auto& p : params_) {
    // Other types are skipped because the default below is read through the arb_d union member,
    // which only arbitrary data uses.
    if (!p->IsArbitrary()) continue;
    n += p->value.arb != nullptr;
    n += p->def.u.arb_d.dephault != nullptr;
    for (const Keyframe& k : p->keys) n += k.value.arb != nullptr;
  }
  for (const CheckoutShard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const Checkout& c : shard.list) n += c.owned != nullptr;
  }
  return n;
}

}  // namespace tavro::host
