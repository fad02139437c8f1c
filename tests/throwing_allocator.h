// A host whose allocator throws std::bad_alloc, as the headless host's own can when memory
// runs out: for the tests that show the module stops the exception at the callback and
// reports PF_Err_OUT_OF_MEMORY with every handle given back.
#pragma once

#include <new>

#include "hostapi/pf_records.h"

namespace tavro::test {

// While it lives, in's utility callbacks are a copy whose host_new_handle throws on the
// n-th call after ThrowAt(n) (never before the first ThrowAt, nor after ThrowAt(0)); the
// host's own callbacks come back when it goes. One per thread at a time.
class ThrowingNewHandle {
 public:
  explicit ThrowingNewHandle(PF_InData& in) : in_(in), saved_(in.utils), utils_(*in.utils) {
    tReal = utils_.host_new_handle;
    tThrowAt = 0;
    utils_.host_new_handle = &NewHandle;
    in_.utils = &utils_;
  }
  ~ThrowingNewHandle() {
    in_.utils = saved_;
    tThrowAt = 0;
  }
  ThrowingNewHandle(const ThrowingNewHandle&) = delete;
  ThrowingNewHandle& operator=(const ThrowingNewHandle&) = delete;

  void ThrowAt(int n) { tThrowAt = n; }

 private:
  static PF_Handle NewHandle(uint64_t size) {
    if (tThrowAt > 0 && --tThrowAt == 0) throw std::bad_alloc();
    return tReal(size);
  }

  static inline thread_local int tThrowAt = 0;
  static inline thread_local PF_Handle (*tReal)(uint64_t) = nullptr;

  PF_InData& in_;
  PF_UtilCallbacks* saved_;
  PF_UtilCallbacks utils_;
};

}  // namespace tavro::test
