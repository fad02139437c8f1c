/*
 * Resolves a parameter's value into the name, flags or flat data it stands for, choosing by the
 * kind of the parameter's type. The numeric fields are filled for every kind, and the rest keep
 * their defaults when nothing matches.
 */
#include "host/project/value_view.h"

#include <algorithm>
#include <cmath>

namespace tavro::host {
namespace {

// The element that a 1-based number names in items; null when it names none.
template <typename T>
const T* Numbered(const std::vector<T>& items, long k) {
  // The lower bound is tested first, so that zero or a negative number is never cast to a huge
  // index.
  return k >= 1 && static_cast<size_t>(k) <= items.size() ? &items[static_cast<size_t>(k - 1)]
                                                          : nullptr;
}

}  // namespace

ValueView ViewOf(ParamStore& store, const Param& p, const ParamValue& v, const Project* project) {
  ValueView view;
  view.number = v.number;
  view.whole = std::lround(v.number);
  view.on = v.number != 0;
  switch (ParamTypeOf(p.def.param_type).kind) {
    case ValueKind::kChoice:
      view.name = Numbered(p.choices, view.whole);
      break;
    case ValueKind::kLayer:
      if (project == nullptr) break;
      if (const ProjectLayer* layer = Numbered(project->layers, view.whole)) {
        view.name = &layer->name;
        // True only if looking the name up leads back to this same number.
        view.unique = project->LayerNumber(layer->name) == view.whole;
      }
      break;
    case ValueKind::kMask:
      // Asked before the project is tested, so it is known even without one.
      view.served = store.PathIdFor(v.number) != 0;
      if (project == nullptr) break;
      if (const ProjectLayer* layer = Numbered(project->layers, project->effect_layer))
        if (const Mask* mask = Numbered(layer->masks, view.whole)) {
          view.name = &mask->name;
          // The count includes the mask itself, so 1 means no other shares its name.
          view.unique = std::count_if(layer->masks.begin(), layer->masks.end(),
                                      [&](const Mask& m) { return m.name == mask->name; }) == 1;
        }
      break;
    case ValueKind::kData:
      view.error = store.arb().Flatten(p.def.u.arb_d, v.arb, &view.flat);
      if (view.error != PF_Err_NONE)
        view.problem = "the module cannot flatten the curve (" + DescribeError(view.error) + ")";
      break;
    default:
      break;
  }
  return view;
}

}  // namespace tavro::host
