// The masks of a layer in a project file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/masks.h"

namespace tavro::host {

// Reads the "masks" array of a layer. where names the place for messages (for instance
// "layers[1].masks"); fps turns keyframe frame numbers into seconds. On failure returns
// false with one clear message in *error naming the place and the problem.
bool MasksFromJson(const nlohmann::json& masks, double fps, const std::string& where,
                   std::vector<Mask>* out, std::string* error);

// The inverse of MasksFromJson.
nlohmann::json MasksToJson(const std::vector<Mask>& masks, double fps);

}  // namespace tavro::host
