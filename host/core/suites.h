// The host's named suites and the basic suite through which the module acquires them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "hostapi/pf_basic_suite.h"

namespace tavro::host {

class Faults;

// Safe to use from several threads at once.
class SuiteRegistry {
 public:
  explicit SuiteRegistry(Faults& faults) : faults_(faults) {}

  // Offers a suite under (name, version); table must outlive the registry.
  void Provide(const std::string& name, int32_t version, const void* table);
  void Withdraw(const std::string& name, int32_t version);

  SPErr Acquire(const char* name, int32_t version, const void** suite);
  SPErr Release(const char* name, int32_t version);

  // Acquisitions not yet released, per (name, version); empty when the module is balanced.
  std::map<std::pair<std::string, int32_t>, int> Outstanding() const;
  int Acquired(const std::string& name, int32_t version) const;
  int Released(const std::string& name, int32_t version) const;
  // Releases of a suite that was not acquired (under that name and version).
  int64_t UnmatchedReleases() const;

 private:
  using Key = std::pair<std::string, int32_t>;
  Faults& faults_;
  mutable std::mutex mutex_;
  std::map<Key, const void*> tables_;
  std::map<Key, int> acquired_;
  std::map<Key, int> released_;
  int64_t unmatched_releases_ = 0;
};

}  // namespace tavro::host
