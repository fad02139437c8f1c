/*
 * Suites are found by a linear search of the slots and acquired from the host on a miss; the
 * destructor hands them all back, so a pointer from Acquire is good only as long as its handler
 * lives.
 */
#include "effect/core/suite_handler.h"

#include <cstring>

#include "effect/core/host_error.h"

namespace tavro {

const void* TryAcquireSuite(SPBasicSuite* basic, const char* name, int32_t version) {
  if (basic == nullptr) return nullptr;
  const void* suite = nullptr;
  if (basic->AcquireSuite(name, version, &suite) != kSPNoError) return nullptr;
  if (suite == nullptr) basic->ReleaseSuite(name, version);
  return suite;
}

SuiteHandler::SuiteHandler(SPBasicSuite* basic) : basic_(basic) {
  if (basic_ == nullptr) ThrowMissingSuite();
}

SuiteHandler::~SuiteHandler() {
  for (std::size_t i = 0; i < used_; ++i) {
    basic_->ReleaseSuite(slots_[i].name, slots_[i].version);
  }
}

const void* SuiteHandler::Acquire(const char* name, int32_t version) {
  for (std::size_t i = 0; i < used_; ++i) {
    if (slots_[i].version == version && std::strcmp(slots_[i].name, name) == 0) {
      return slots_[i].suite;
    }
  }
  // A full table is refused before the host is asked, so no suite is acquired without a slot to
  // release it from.
  if (used_ == slots_.size()) ThrowMissingSuite();
  const void* suite = TryAcquireSuite(basic_, name, version);
  if (suite == nullptr) ThrowMissingSuite();
  slots_[used_++] = Slot{name, version, suite};
  return suite;
}

}  // namespace tavro
