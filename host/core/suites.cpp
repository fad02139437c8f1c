/*
 * Keeps suite tables under a name and version and counts how often each is acquired and released.
 * The two counts are running totals that only rise, and the difference between them tells which
 * suites are still out. One mutex guards tables and counts, while the fault checks run before it
 * is taken.
 */
#include "host/core/suites.h"

#include "host/core/faults.h"

namespace tavro::host {

void SuiteRegistry::Provide(const std::string& name, int32_t version, const void* table) {
  std::lock_guard lock(mutex_);
  tables_[{name, version}] = table;
}

void SuiteRegistry::Withdraw(const std::string& name, int32_t version) {
  std::lock_guard lock(mutex_);
  // The counts stay, so a suite withdrawn while acquired can still be released.
  tables_.erase({name, version});
}

SPErr SuiteRegistry::Acquire(const char* name, int32_t version, const void** suite) {
  if (suite == nullptr || name == nullptr) return kSPSuiteNotFoundError;
  *suite = nullptr;
  // A refusal here leaves *suite null and the count unchanged, so no release is owed.
  if (faults_.Hit(kind::kSuiteAcquire) || faults_.SuiteDenied(name)) return kSPSuiteNotFoundError;
  std::lock_guard lock(mutex_);
  auto it = tables_.find({name, version});
  if (it == tables_.end()) return kSPSuiteNotFoundError;
  *suite = it->second;
  ++acquired_[{name, version}];
  return kSPNoError;
}

SPErr SuiteRegistry::Release(const char* name, int32_t version) {
  if (name == nullptr) return kSPSuiteNotFoundError;
  // An injected failure returns before anything is counted, so the acquisition stays outstanding.
  if (auto code = faults_.Hit(kind::kSuiteRelease)) return *code;
  std::lock_guard lock(mutex_);
  const Key key{name, version};
  // operator[] starts an unseen key at zero, so a release with no acquisition gives 0 - 0 and
  // counts as unmatched.
  const int out = acquired_[key] - released_[key];
  if (out <= 0) {
    ++unmatched_releases_;
    return kSPSuiteNotFoundError;
  }
  ++released_[key];
  return kSPNoError;
}

std::map<std::pair<std::string, int32_t>, int> SuiteRegistry::Outstanding() const {
  std::lock_guard lock(mutex_);
  std::map<Key, int> out;
  for (const auto& [key, n] : acquired_) {
    auto r = released_.find(key);
    const int left = n - (r == released_.end() ? 0 : r->second);
    if (left != 0) out[key] = left;
  }
  return out;
}

int SuiteRegistry::Acquired(const std::string& name, int32_t version) const {
  std::lock_guard lock(mutex_);
  auto it = acquired_.find({name, version});
  return it == acquired_.end() ? 0 : it->second;
}

int SuiteRegistry::Released(const std::string& name, int32_t version) const {
  std::lock_guard lock(mutex_);
  auto it = released_.find({name, version});
  return it == released_.end() ? 0 : it->second;
}

int64_t SuiteRegistry::UnmatchedReleases() const {
  std::lock_guard lock(mutex_);
  return unmatched_releases_;
}

}  // namespace tavro::host
