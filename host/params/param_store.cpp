#include "host/params/param_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tavro::host {
namespace {

constexpr double kTimeTolerance = kKeyframeTimeTolerance;

// Labels and choice lists are read through pointers the host cannot check; a bound keeps a
// missing terminator from running through the module's memory.
constexpr size_t kMaxTextLength = 4096;

std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

bool Terminated(const char* name) {
  return std::memchr(name, '\0', PF_MAX_EFFECT_PARAM_NAME_LEN + 1) != nullptr;
}

bool IsIntegral(double v) { return std::nearbyint(v) == v; }

std::vector<std::string> SplitChoices(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    out.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace

std::string ParamTypeName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
      return "layer";
    case PF_Param_SLIDER:
      return "slider";
    case PF_Param_FIX_SLIDER:
      return "fixed slider";
    case PF_Param_ANGLE:
      return "angle";
    case PF_Param_CHECKBOX:
      return "check box";
    case PF_Param_COLOR:
      return "color";
    case PF_Param_POINT:
      return "point";
    case PF_Param_POPUP:
      return "popup";
    case PF_Param_CUSTOM:
      return "custom";
    case PF_Param_NO_DATA:
      return "no data";
    case PF_Param_FLOAT_SLIDER:
      return "float slider";
    case PF_Param_ARBITRARY_DATA:
      return "arbitrary data";
    case PF_Param_PATH:
      return "path";
    case PF_Param_GROUP_START:
      return "group start";
    case PF_Param_GROUP_END:
      return "group end";
    default:
      return "type " + std::to_string(type);
  }
}

bool Param::HasValue() const {
  switch (def.param_type) {
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END:
    case PF_Param_NO_DATA:
      return false;
    default:
      return true;
  }
}

bool Param::CanTimeVary() const {
  return HasValue() && (def.flags & PF_ParamFlag_CANNOT_TIME_VARY) == 0;
}

bool Param::Interpolates() const {
  if ((def.flags & PF_ParamFlag_CANNOT_INTERP) != 0) return false;
  switch (def.param_type) {
    case PF_Param_SLIDER:
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_ANGLE:
    case PF_Param_ARBITRARY_DATA:
      return true;
    default:
      return false;
  }
}

ParamStore::ParamStore(Host& host) : host_(host), arb_(host), ui_suite_(host) {
  host_.SetInteract(this);
}

ParamStore::~ParamStore() {
  Clear();
  if (host_.interact() == this) host_.SetInteract(nullptr);
}

void ParamStore::DisposeValue(const Param& p, ParamValue& v) {
  if (v.arb != nullptr) Dispose(p, v.arb);
  v.arb = nullptr;
}

void ParamStore::Dispose(const Param& p, PF_Handle h) {
  if (h != nullptr) arb_.Dispose(p.def.u.arb_d, h);
}

void ParamStore::Clear() {
  for (Checkout& c : checkouts_) {
    if (c.layer > 0 && layer_source_ != nullptr)
      layer_source_->CheckinLayer(c.layer, &c.param->u.ld);
    if (c.owned != nullptr && c.source != nullptr) Dispose(*c.source, c.owned);
  }
  checkouts_.clear();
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

PF_Err ParamStore::Setup(std::string* error) {
  BeginSetup();
  const PF_Err err = host_.Call(PF_Cmd_PARAMS_SETUP);
  return FinishSetup(err, host_.Out().num_params, error);
}

void ParamStore::BeginSetup() {
  Clear();
  last_refusal_.clear();
  setup_open_ = true;
}

PF_Err ParamStore::FinishSetup(PF_Err err, A_long reported, std::string* error) {
  setup_open_ = false;
  if (err != PF_Err_NONE) {
    *error = "the module's parameter setup failed with " + DescribeError(err);
    if (!last_refusal_.empty()) *error += "; the host refused " + last_refusal_;
    return err;
  }
  if (open_groups_ != 0) {
    *error = "the module left " + std::to_string(open_groups_) + " parameter group(s) open";
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (reported != Count()) {
    *error = "the module declared " + std::to_string(Count() - 1) +
             " parameters but reported num_params " + std::to_string(reported) +
             " (the declarations plus the input layer would be " + std::to_string(Count()) + ")";
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  for (auto& p : params_) {
    if (!p->IsArbitrary()) {
      p->value.number = DefaultNumber(p->def, effect_layer_);
      continue;
    }
    if (PF_Err e = arb_.New(p->def.u.arb_d, &p->value.arb)) {
      *error = "the module could not make a value for parameter " + std::to_string(p->index) +
               " (\"" + p->name + "\"): " + DescribeError(e);
      return e;
    }
  }
  return PF_Err_NONE;
}

PF_Err ParamStore::AddParam(PF_ParamIndex index, const PF_ParamDef* def) {
  const PF_ParamIndex at = Count();
  auto refuse = [&](PF_Err code, const std::string& why) {
    last_refusal_ = "parameter " + std::to_string(at);
    if (def != nullptr && Terminated(def->name) && def->name[0] != '\0')
      last_refusal_ += std::string(" (\"") + def->name + "\")";
    last_refusal_ += ": " + why;
    return code;
  };
  if (auto fault = host_.faults().Hit(kind::kAddParam)) return refuse(*fault, "injected failure");
  if (!setup_open_) return refuse(PF_Err_BAD_CALLBACK_PARAM, "add_param outside parameter setup");
  if (def == nullptr) return refuse(PF_Err_BAD_CALLBACK_PARAM, "no definition");
  if (index != -1 && index != at)
    return refuse(PF_Err_INVALID_INDEX,
                  "index " + std::to_string(index) + " (parameters are appended with index -1)");
  if (at > 0x7FFF) return refuse(PF_Err_BAD_CALLBACK_PARAM, "too many parameters");

  const PF_ParamDef& d = *def;
  if (!Terminated(d.name))
    return refuse(PF_Err_BAD_CALLBACK_PARAM, "name longer than " +
                                                 std::to_string(PF_MAX_EFFECT_PARAM_NAME_LEN) +
                                                 " characters or not terminated");
  if (d.ui_width < 0 || d.ui_height < 0)
    return refuse(PF_Err_BAD_CALLBACK_PARAM, "negative UI size");

  auto p = std::make_unique<Param>();
  p->index = at;
  p->def = d;
  p->name = d.name;
  switch (d.param_type) {
    case PF_Param_LAYER:
      if (d.u.ld.dephault != PF_LayerDefault_NONE && d.u.ld.dephault != PF_LayerDefault_MYSELF)
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "unknown layer default");
      break;
    case PF_Param_SLIDER: {
      const PF_SliderDef& s = d.u.sd;
      if (s.valid_min > s.valid_max || s.slider_min > s.slider_max)
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "slider range with minimum above maximum");
      if (s.dephault < s.valid_min || s.dephault > s.valid_max)
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "default outside the valid range");
      break;
    }
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& s = d.u.fs_d;
      for (float v : {s.valid_min, s.valid_max, s.slider_min, s.slider_max, s.dephault})
        if (!std::isfinite(v)) return refuse(PF_Err_BAD_CALLBACK_PARAM, "range not finite");
      if (s.valid_min > s.valid_max || s.slider_min > s.slider_max)
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "slider range with minimum above maximum");
      if (s.dephault < s.valid_min || s.dephault > s.valid_max)
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "default outside the valid range");
      break;
    }
    case PF_Param_ANGLE:
      break;
    case PF_Param_CHECKBOX:
      if (d.u.bd.dephault > 1) return refuse(PF_Err_BAD_CALLBACK_PARAM, "default not 0 or 1");
      if (d.u.bd.u.nameptr != nullptr) {
        if (strnlen(d.u.bd.u.nameptr, kMaxTextLength) == kMaxTextLength)
          return refuse(PF_Err_BAD_CALLBACK_PARAM, "label too long or not terminated");
        p->label = d.u.bd.u.nameptr;
      }
      p->def.u.bd.u.nameptr = p->label.c_str();
      break;
    case PF_Param_POPUP: {
      const PF_PopupDef& pd = d.u.pd;
      if (pd.u.namesptr == nullptr) return refuse(PF_Err_BAD_CALLBACK_PARAM, "no choice texts");
      if (strnlen(pd.u.namesptr, kMaxTextLength) == kMaxTextLength)
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "choice texts too long or not terminated");
      p->choices_text = pd.u.namesptr;
      p->choices = SplitChoices(p->choices_text);
      if (pd.num_choices < 1 || static_cast<size_t>(pd.num_choices) != p->choices.size())
        return refuse(PF_Err_BAD_CALLBACK_PARAM,
                      std::to_string(pd.num_choices) + " choices declared but " +
                          std::to_string(p->choices.size()) + " texts given");
      if (pd.dephault < 1 || pd.dephault > pd.num_choices)
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "default is not one of the choices");
      p->def.u.pd.u.namesptr = p->choices_text.c_str();
      break;
    }
    case PF_Param_NO_DATA:
      break;
    case PF_Param_ARBITRARY_DATA:
      if (d.u.arb_d.dephault == nullptr || !host_.handles().Owns(d.u.arb_d.dephault))
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "default is not a handle made by the host");
      p->def.u.arb_d.value = nullptr;
      break;
    case PF_Param_PATH:
      if (d.u.path_d.dephault < 0) return refuse(PF_Err_BAD_CALLBACK_PARAM, "negative default");
      break;
    case PF_Param_GROUP_START:
      break;
    case PF_Param_GROUP_END:
      if (open_groups_ == 0) return refuse(PF_Err_BAD_CALLBACK_PARAM, "group end without a group");
      break;
    default:
      return refuse(PF_Err_UNRECOGNIZED_PARAM_TYPE,
                    "parameter type " + std::to_string(d.param_type) + " is not supported");
  }

  // IDs identify saved values, so each must be its own. A group end keeps nothing, and its
  // ID is not looked at.
  if (d.param_type != PF_Param_GROUP_END) {
    if (d.uu.id <= 0) return refuse(PF_Err_BAD_CALLBACK_PARAM, "ID must be positive");
    for (const auto& q : params_)
      if (q->def.param_type != PF_Param_GROUP_END && q->def.uu.id == d.uu.id)
        return refuse(PF_Err_BAD_CALLBACK_PARAM, "ID " + std::to_string(d.uu.id) +
                                                     " already used by parameter " +
                                                     std::to_string(q->index));
  }

  if (d.param_type == PF_Param_GROUP_START) ++open_groups_;
  if (d.param_type == PF_Param_GROUP_END) --open_groups_;
  p->panel = PanelState::FromDeclaration(p->def);
  params_.push_back(std::move(p));
  return PF_Err_NONE;
}

PF_Err ParamStore::RegisterUI(const PF_CustomUIInfo* info) {
  if (auto fault = host_.faults().Hit(kind::kRegisterUI)) return *fault;
  if (!setup_open_ || info == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  ui_info_ = *info;
  ui_registered_ = true;
  return PF_Err_NONE;
}

Param* ParamStore::At(PF_ParamIndex index) {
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

PF_Err ParamStore::ValueAt(const Param& p, double seconds, ParamValue* value, PF_Handle* owned) {
  *owned = nullptr;
  const std::vector<Keyframe>& k = p.keys;
  if (k.empty()) {
    *value = p.value;
    return PF_Err_NONE;
  }
  if (seconds <= k.front().seconds + kTimeTolerance) {
    *value = k.front().value;
    return PF_Err_NONE;
  }
  if (seconds >= k.back().seconds - kTimeTolerance) {
    *value = k.back().value;
    return PF_Err_NONE;
  }
  auto after = std::upper_bound(k.begin(), k.end(), seconds,
                                [](double s, const Keyframe& key) { return s < key.seconds; });
  const Keyframe& right = *after;
  const Keyframe& left = *(after - 1);
  if (right.seconds - seconds <= kTimeTolerance) {
    *value = right.value;
    return PF_Err_NONE;
  }
  if (seconds - left.seconds <= kTimeTolerance || !p.Interpolates()) {
    *value = left.value;
    return PF_Err_NONE;
  }
  const double t = (seconds - left.seconds) / (right.seconds - left.seconds);
  if (p.IsArbitrary()) {
    if (PF_Err err = arb_.Interpolate(p.def.u.arb_d, left.value.arb, right.value.arb, t, owned))
      return err;
    *value = ParamValue{0, *owned};
    return PF_Err_NONE;
  }
  *value = ParamValue{left.value.number + (right.value.number - left.value.number) * t, nullptr};
  return PF_Err_NONE;
}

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
  // Numbers go through the codec. A path names its mask by the ID the path suites serve it
  // under, a layer's world is filled by whoever checks it out, and arbitrary data is a handle.
  switch (p.def.param_type) {
    case PF_Param_PATH:
      def->u.path_d.path_id = PathIdFor(v.number);
      break;
    case PF_Param_LAYER: {
      const A_long dephault = p.def.u.ld.dephault;
      def->u.ld = PF_LayerDef{};
      def->u.ld.dephault = dephault;
      break;
    }
    case PF_Param_ARBITRARY_DATA:
      def->u.arb_d.value = v.arb;
      break;
    default:
      SetNumber(def, v.number);
      break;
  }
  return PF_Err_NONE;
}

PF_PathID ParamStore::PathIdFor(double mask_number) const {
  const long k = std::lround(mask_number);
  if (k < 1 || k > static_cast<long>(mask_ids_.size())) return 0;
  return mask_ids_[static_cast<size_t>(k - 1)];
}

PF_Err ParamStore::CheckoutParam(PF_ParamIndex index, A_long what_time, A_long /*time_step*/,
                                 A_u_long time_scale, PF_ParamDef* param) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto fault = host_.faults().Hit(kind::kParamCheckout)) return *fault;
  if (param == nullptr) {
    ++misuses_;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (index < 0 || index >= Count()) return PF_Err_INVALID_INDEX;
  // A time base of no units per second names no time at all.
  if (time_scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
  const double seconds = static_cast<double>(what_time) / static_cast<double>(time_scale);

  Checkout c{param, nullptr, nullptr, 0};
  if (index == 0) {
    *param = PF_ParamDef{};
    param->param_type = PF_Param_LAYER;
    c.layer = effect_layer_;
  } else {
    const Param& p = *At(index);
    if (PF_Err err = DefAt(p, seconds, param, &c.owned)) return err;
    c.source = &p;
    if (p.def.param_type == PF_Param_LAYER) {
      ParamValue v;
      PF_Handle none = nullptr;
      ValueAt(p, seconds, &v, &none);
      c.layer = static_cast<int>(std::lround(v.number));
    }
  }
  if (c.layer > 0 && layer_source_ != nullptr) {
    if (PF_Err err = layer_source_->CheckoutLayer(c.layer, seconds, &param->u.ld)) {
      if (c.owned != nullptr) Dispose(*c.source, c.owned);
      return err;
    }
  } else {
    c.layer = 0;
  }
  checkouts_.push_back(c);
  return PF_Err_NONE;
}

PF_Err ParamStore::CheckinParam(PF_ParamDef* param) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto fault = host_.faults().Hit(kind::kParamCheckin);
  auto it = std::find_if(checkouts_.rbegin(), checkouts_.rend(),
                         [&](const Checkout& c) { return c.param == param; });
  if (it == checkouts_.rend()) {
    ++misuses_;
    return fault ? *fault : PF_Err_BAD_CALLBACK_PARAM;
  }
  // Even when the checkin reports a failure the host takes the parameter back: the module
  // has no way to hold on to it.
  if (it->layer > 0 && layer_source_ != nullptr)
    layer_source_->CheckinLayer(it->layer, &param->u.ld);
  if (it->owned != nullptr) Dispose(*it->source, it->owned);
  checkouts_.erase(std::next(it).base());
  return fault ? *fault : PF_Err_NONE;
}

void ParamStore::SetStatic(Param& p, ParamValue v) {
  for (Keyframe& k : p.keys) DisposeValue(p, k.value);
  p.keys.clear();
  if (p.value.arb != v.arb) DisposeValue(p, p.value);
  p.value = v;
}

void ParamStore::SetKeys(Param& p, std::vector<Keyframe> keys) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.seconds < b.seconds; });
  for (Keyframe& k : p.keys) DisposeValue(p, k.value);
  p.keys = std::move(keys);
  // The static value stays as it was: it is what the parameter returns to when its
  // keyframes are removed.
}

void ParamStore::SetAt(Param& p, double seconds, ParamValue v) {
  if (p.keys.empty()) {
    SetStatic(p, v);
    return;
  }
  for (Keyframe& k : p.keys) {
    if (std::fabs(k.seconds - seconds) <= kTimeTolerance) {
      if (k.value.arb != v.arb) DisposeValue(p, k.value);
      k.value = v;
      return;
    }
  }
  auto at = std::upper_bound(p.keys.begin(), p.keys.end(), seconds,
                             [](double s, const Keyframe& key) { return s < key.seconds; });
  p.keys.insert(at, Keyframe{seconds, v});
}

std::string ParamStore::Check(const Param& p, double n) const {
  if (!p.HasValue()) return "a " + ParamTypeName(p.def.param_type) + " has no value";
  if (!std::isfinite(n)) return "the value is not a finite number";
  auto range = [&](double lo, double hi) -> std::string {
    if (n < lo || n > hi)
      return Number(n) + " is outside the valid range " + Number(lo) + " to " + Number(hi);
    return {};
  };
  auto integral = [&]() -> std::string {
    return IsIntegral(n) ? std::string() : Number(n) + " is not a whole number";
  };
  const PF_ParamDef& d = p.def;
  switch (d.param_type) {
    case PF_Param_SLIDER:
      if (auto e = integral(); !e.empty()) return e;
      return range(d.u.sd.valid_min, d.u.sd.valid_max);
    case PF_Param_FLOAT_SLIDER:
      return range(d.u.fs_d.valid_min, d.u.fs_d.valid_max);
    case PF_Param_ANGLE:
      return range(-kMaxAngleDegrees, kMaxAngleDegrees);
    case PF_Param_CHECKBOX:
      return n == 0 || n == 1 ? std::string() : Number(n) + " is neither on (1) nor off (0)";
    case PF_Param_POPUP:
      if (auto e = integral(); !e.empty()) return e;
      if (n < 1 || n > d.u.pd.num_choices)
        return "choice " + Number(n) + " does not exist (1 to " +
               std::to_string(d.u.pd.num_choices) + ")";
      return {};
    case PF_Param_LAYER:
      if (auto e = integral(); !e.empty()) return e;
      if (n < 0 || n > layer_count_)
        return "layer " + Number(n) + " does not exist (the composition has " +
               std::to_string(layer_count_) + " layer(s))";
      return {};
    case PF_Param_PATH:
      if (auto e = integral(); !e.empty()) return e;
      if (n < 0 || n > MaskCount())
        return "mask " + Number(n) + " does not exist (the effect's layer has " +
               std::to_string(MaskCount()) + " mask(s))";
      return {};
    case PF_Param_ARBITRARY_DATA:
      return "arbitrary data is not a number";
    default:
      return "parameters of this type hold no value";
  }
}

PF_Err ParamStore::UpdateParamUI(PF_ParamIndex index, const PF_ParamDef* def) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto any = host_.faults().Hit(kind::kUpdateParamUI);
  const auto this_one =
      host_.faults().Hit(std::string(kind::kUpdateParamUI) + ":" + std::to_string(index));
  if (any) return *any;
  if (this_one) return *this_one;
  if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Param* p = At(index);
  if (p == nullptr) return PF_Err_INVALID_INDEX;
  // The panel shows a parameter as it was declared; its type cannot change afterwards.
  if (def->param_type != p->def.param_type) return PF_Err_BAD_CALLBACK_PARAM;
  if (!Terminated(def->name)) return PF_Err_BAD_CALLBACK_PARAM;
  p->panel.Apply(*def);
  return PF_Err_NONE;
}

size_t ParamStore::OwnedHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& p : params_) {
    if (!p->IsArbitrary()) continue;
    n += p->value.arb != nullptr;
    n += p->def.u.arb_d.dephault != nullptr;
    for (const Keyframe& k : p->keys) n += k.value.arb != nullptr;
  }
  for (const Checkout& c : checkouts_) n += c.owned != nullptr;
  return n;
}

}  // namespace tavro::host
