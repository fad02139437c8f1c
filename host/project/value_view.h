// What a parameter's value refers to, looked up once for every place that shows or writes
// one: the table `tavro params` prints, its JSON output and saved projects. Each puts the
// same view in its own words ("2 (Anchor Point)" in the table, "Anchor Point" in a file), so
// they cannot disagree about what a value is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/params/param_store.h"
#include "host/project/project.h"

namespace tavro::host {

struct ValueView {
  double number = 0;  // as held: float sliders and angles
  long whole = 0;     // rounded: sliders, popups, and layer and mask numbers
  bool on = false;    // a check box
  // The popup's choice, or the layer or the mask that whole names in the project; null when
  // it names none. Points into the parameter or the project.
  const std::string* name = nullptr;
  bool unique = false;  // a layer's or mask's name that no other on its list has
  bool served = false;  // a mask number the path suites serve
  // A curve: its flat form as the module writes it, or why the module could not give it
  // ("the module cannot flatten the curve (error 4 (out of memory))") and the module's code.
  std::vector<uint8_t> flat;
  std::string problem;
  PF_Err error = PF_Err_NONE;
};

// The view of v, a value of p. project (may be null) gives the layers' and masks' names;
// arbitrary data is flattened through the module.
ValueView ViewOf(ParamStore& store, const Param& p, const ParamValue& v, const Project* project);

}  // namespace tavro::host
