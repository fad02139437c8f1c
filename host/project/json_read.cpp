#include "host/project/json_read.h"

#include <nlohmann/json.hpp>

namespace tavro::host {

std::string Item(const std::string& where, size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

std::string Keyed(const std::string& where, const std::string& key) {
  return where + "[" + nlohmann::json(key).dump() + "]";
}

}  // namespace tavro::host
