/*
 * Reads a layer's masks from JSON, where an empty array succeeds and any other value is refused
 * with a message naming the place.
 */
#include "host/project_masks.h"

namespace tavro::host {

// Placeholder until masks are read from projects.
bool MasksFromJson(const nlohmann::json& masks, double, const std::string& where,
                   std::vector<Mask>* out, std::string* error) {
  // Cleared first, so out is empty on failure too.
  out->clear();
  if (masks.is_array() && masks.empty()) return true;
  *error = where + ": masks are not supported yet";
  return false;
}

nlohmann::json MasksToJson(const std::vector<Mask>&, double) { return nlohmann::json::array(); }

}  // namespace tavro::host
