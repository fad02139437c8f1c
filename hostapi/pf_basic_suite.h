// The basic suite: the one host service from which every named suite is acquired.
#pragma once

#include "pf_types.h"

using SPErr = int32_t;
constexpr SPErr kSPNoError = 0;
constexpr SPErr kSPSuiteNotFoundError = 0x53214e46;  // '!SNF'

struct SPBasicSuite {
  // Looks a suite up by name and version. On success *suite points at the suite's function
  // table and the result is 0; the caller then owes one ReleaseSuite with the same name and
  // version. On failure the result is non-zero and *suite is left null.
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  // Gives back one acquisition made under exactly this name and version.
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
};
