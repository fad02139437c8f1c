#include "host/core/faults.h"

namespace tavro::host {

void Faults::FailNth(const std::string& kind, int64_t k, PF_Err code) {
  rules_.emplace(kind, Rule{Count(kind) + k, false, code});
}

void Faults::FailFrom(const std::string& kind, int64_t k, PF_Err code) {
  rules_.emplace(kind, Rule{Count(kind) + k, true, code});
}

void Faults::Clear() {
  rules_.clear();
  denied_suites_.clear();
}

std::optional<PF_Err> Faults::Hit(const std::string& kind) {
  const int64_t n = ++counts_[kind];
  auto [first, last] = rules_.equal_range(kind);
  for (auto it = first; it != last; ++it) {
    const Rule& r = it->second;
    if (n == r.at || (r.onwards && n > r.at)) return r.code;
  }
  return std::nullopt;
}

int64_t Faults::Count(const std::string& kind) const {
  auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace tavro::host
