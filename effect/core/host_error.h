// The two failures that travel as exceptions (everything else is a returned PF_Err).
#pragma once

#include <new>

#include "hostapi/pf_types.h"

namespace tavro {

// A host error code carried up to the entry function; the missing-suite error carries 516.
struct HostError {
  PF_Err code;
};

[[noreturn]] inline void ThrowMissingSuite() { throw HostError{PF_Err_BAD_CALLBACK_PARAM}; }

// The code the host gets for the exception being handled: 4 for memory exhaustion, the
// carried code for a carried code, 516 for anything else. Only valid inside a catch block.
// The entry function maps every command's exceptions through it. The arbitrary-data handler
// keeps its own catch, which answers 4 for anything: the host calls it for its own copies,
// flattening and comparisons, where a curve that cannot be made is lack of memory whatever
// was thrown, and its temporary curves must give their handles back before it returns.
inline PF_Err ErrorFromCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (const HostError& e) {
    return e.code;
  } catch (PF_Err code) {
    return code;
  } catch (...) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
}

}  // namespace tavro
