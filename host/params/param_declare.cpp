// Declaration: PF_Cmd_PARAMS_SETUP and what the module calls during it. Each type's own
// checks are its row in the type table; here is what every declaration must satisfy.
#include <memory>
#include <string>

#include "host/core/text.h"
#include "host/params/param_store.h"
#include "host/params/param_types.h"

namespace tavro::host {

// Runs the module's parameter setup and builds the store's list from it. BeginSetup opens a window
// in which the module's calls arrive at AddParam and RegisterUI; FinishSetup closes it, and
// outside it both refuse. AddParam checks one declaration at a time and appends it, while
// FinishSetup checks what only the whole list can show and then gives the parameters their first
// values. The two sides share setup_open_, open_groups_ and last_refusal_.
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
    // The last refusal is added only when the module itself fails. A module that ignores a refusal
    // gets no entry for that parameter, so counting it anyway trips the num_params check below.
    if (!last_refusal_.empty()) *error += "; the host refused " + last_refusal_;
    return err;
  }
  if (open_groups_ != 0) {
    *error = "the module left " + std::to_string(open_groups_) + " parameter group(s) open";
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Count() includes parameter 0: after three declarations it is 4, and the module must report 4.
  if (reported != Count()) {
    *error = "the module declared " + std::to_string(Count() - 1) +
             " parameters but reported num_params " + std::to_string(reported) +
             " (the declarations plus the input layer would be " + std::to_string(Count()) + ")";
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  // Values are made only once the checks above have passed, so a setup refused by them leaves no
  // arbitrary-data handles made here.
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
  // The index this declaration will get if it is taken: 1 for the first, as 0 is the input layer.
  const PF_ParamIndex at = Count();
  auto refuse = [&](PF_Err code, const std::string& why) {
    last_refusal_ = "parameter " + std::to_string(at);
    // def may still be null here, and an unterminated name would be read past its array.
    if (def != nullptr && NameTerminated(def->name) && def->name[0] != '\0')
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
  if (!NameTerminated(d.name))
    return refuse(PF_Err_BAD_CALLBACK_PARAM, "name longer than " +
                                                 std::to_string(PF_MAX_EFFECT_PARAM_NAME_LEN) +
                                                 " characters or not terminated");
  if (d.ui_width < 0 || d.ui_height < 0)
    return refuse(PF_Err_BAD_CALLBACK_PARAM, "negative UI size");

  // Built apart from the list, so a refusal further down drops it and leaves params_ and
  // open_groups_ as they were.
  auto p = std::make_unique<Param>();
  p->index = at;
  p->def = d;
  p->name = d.name;
  const ParamType* type = FindParamType(d.param_type);
  if (type == nullptr || type->declare == nullptr)
    return refuse(PF_Err_UNRECOGNIZED_PARAM_TYPE,
                  "parameter type " + std::to_string(d.param_type) + " is not supported");
  // open_groups_ does not count this declaration yet, so a group end is checked against the groups
  // open before it.
  if (std::string why = type->declare(DeclarationFacts{open_groups_, &host_.handles()}, p.get());
      !why.empty())
    return refuse(PF_Err_BAD_CALLBACK_PARAM, why);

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

  // Counted only after the last check, so a refused group row cannot upset the balance FinishSetup
  // tests.
  if (d.param_type == PF_Param_GROUP_START) ++open_groups_;
  if (d.param_type == PF_Param_GROUP_END) --open_groups_;
  p->panel = PanelState::FromDeclaration(p->def);
  params_.push_back(std::move(p));
  return PF_Err_NONE;
}

// A later registration replaces the earlier one, and a refusal here leaves last_refusal_ alone.
PF_Err ParamStore::RegisterUI(const PF_CustomUIInfo* info) {
  if (auto fault = host_.faults().Hit(kind::kRegisterUI)) return *fault;
  if (!setup_open_ || info == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  ui_info_ = *info;
  ui_registered_ = true;
  return PF_Err_NONE;
}

}  // namespace tavro::host
