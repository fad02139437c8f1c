// The two failures that travel as exceptions (everything else is a returned PF_Err).
#pragma once

#include "hostapi/pf_types.h"

namespace tavro {

// A host error code carried up to the entry function; the missing-suite error carries 516.
struct HostError {
  PF_Err code;
};

[[noreturn]] inline void ThrowMissingSuite() { throw HostError{PF_Err_BAD_CALLBACK_PARAM}; }

}  // namespace tavro
