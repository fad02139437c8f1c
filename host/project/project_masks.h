// The masks of a layer in a project file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/masks/masks.h"
#include "host/project/project.h"

namespace tavro::host {

// Reads the "masks" array of a layer. where names the place for messages (for instance
// "layers[1].masks"); the composition's time base turns keyframe frame numbers into
// seconds and bounds them to the times the module can be asked for. On failure returns
// false with one clear message in *error naming the place and the problem.
// Keyframes are sorted by time; two at one frame or closer than kMinKeyframeGap are refused.
bool MasksFromJson(const nlohmann::json& masks, const TimeBase& time, const std::string& where,
                   std::vector<Mask>* out, std::string* error);
bool MasksFromJson(const nlohmann::ordered_json& masks, const TimeBase& time,
                   const std::string& where, std::vector<Mask>* out, std::string* error);

// The inverse of MasksFromJson.
nlohmann::json MasksToJson(const std::vector<Mask>& masks, const TimeBase& time);

}  // namespace tavro::host
