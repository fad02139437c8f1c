#include "host/core/faults.h"

namespace tavro::host {

void Faults::FailNth(const std::string& kind, int64_t k, PF_Err code) {
  std::lock_guard lock(mutex_);
  rules_.emplace(kind, Rule{CountLocked(kind) + k, false, code});
}

void Faults::FailFrom(const std::string& kind, int64_t k, PF_Err code) {
  std::lock_guard lock(mutex_);
  rules_.emplace(kind, Rule{CountLocked(kind) + k, true, code});
}

void Faults::DenySuite(const std::string& name) {
  std::lock_guard lock(mutex_);
  denied_suites_.insert(name);
}

bool Faults::SuiteDenied(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return denied_suites_.count(name) != 0;
}

void Faults::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  denied_suites_.clear();
}

std::optional<PF_Err> Faults::Hit(const std::string& kind) {
  std::lock_guard lock(mutex_);
  const int64_t n = ++counts_[kind];
  auto [first, last] = rules_.equal_range(kind);
  for (auto it = first; it != last; ++it) {
    const Rule& r = it->second;
    if (n == r.at || (r.onwards && n > r.at)) return r.code;
  }
  return std::nullopt;
}

int64_t Faults::Count(const std::string& kind) const {
  std::lock_guard lock(mutex_);
  return CountLocked(kind);
}

std::map<std::string, int64_t> Faults::Counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

int64_t Faults::CountLocked(const std::string& kind) const {
  auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace tavro::host
