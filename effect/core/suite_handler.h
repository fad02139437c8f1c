// The cache of host suites for one command call.
#pragma once

#include <array>
#include <cstddef>

#include "hostapi/pf_basic_suite.h"
#include "hostapi/pf_suites.h"

namespace tavro {

// One acquisition of (name, version) through the basic suite: the suite, or null when there is
// no basic suite, the host refuses, or it reports success without a suite. The host has counted
// that last acquisition all the same, so it is released again before null comes back. Every
// acquisition of the module goes through here; the caller releases what it gets.
[[nodiscard]] const void* TryAcquireSuite(SPBasicSuite* basic, const char* name, int32_t version);

// Acquires each suite on first use and releases every suite it holds exactly once, under the
// name and version it was acquired with, when the call ends: the holder of the suites a
// command keeps for its whole length. Two kinds of use go round it, straight through
// TryAcquireSuite, and release what they take themselves: the path suites, which the
// MaskPathReader holds only while it reads one mask, and the world suite that
// EffectContext::GetPixelFormat asks once, which may be called outside any command's suite
// lifetime.
class SuiteHandler {
 public:
  // A null basic suite raises the missing-suite error.
  explicit SuiteHandler(SPBasicSuite* basic);
  ~SuiteHandler();
  SuiteHandler(const SuiteHandler&) = delete;
  SuiteHandler& operator=(const SuiteHandler&) = delete;

  SPBasicSuite* Basic() const { return basic_; }

  const PF_ParamUtilsSuite2* ParamUtils() {
    return Get<PF_ParamUtilsSuite2>(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2);
  }
  const PF_ANSISuite1* ANSI() { return Get<PF_ANSISuite1>(kPFANSISuite, kPFANSISuiteVersion1); }
  const PF_WorldTransformSuite1* WorldTransform() {
    return Get<PF_WorldTransformSuite1>(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1);
  }
  const PF_AdvAppSuite1* AdvApp() {
    return Get<PF_AdvAppSuite1>(kPFAdvAppSuite, kPFAdvAppSuiteVersion1);
  }

  // The suite cached under (name, version), acquired now if need be. A failed acquisition
  // (an error or a null pointer) raises the missing-suite error.
  template <class Suite>
  const Suite* Get(const char* name, int32_t version) {
    return static_cast<const Suite*>(Acquire(name, version));
  }

 private:
  struct Slot {
    const char* name = nullptr;
    int32_t version = 0;
    const void* suite = nullptr;
  };

  const void* Acquire(const char* name, int32_t version);

  SPBasicSuite* basic_;
  // Every suite of the host interface fits; a call uses a handful at most.
  std::array<Slot, 16> slots_{};
  std::size_t used_ = 0;
};

}  // namespace tavro
