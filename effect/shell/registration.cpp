// The module's two self-descriptions: the record bytes carried in the file, and the
// registration callback.
#include "effect/shell/registration.h"

#include <string_view>

#include "hostapi/pf_entry.h"

namespace tavro {
namespace {

// Where the record sits must be known without running the module: on Windows it is the
// resource compiled from the same bytes at build time; on Linux it is this section, which
// the host finds in the file the way a Windows host finds the resource.
#if !defined(_WIN32)
static_assert(std::string_view(kPiPLElfSection) == ".pipl");
[[gnu::used, gnu::section(".pipl")]] const std::array<uint8_t, kRegistrationSize> kEmbeddedRecord =
    kRegistrationRecord;
#endif

// The layout facts a host relies on, checked where the bytes are made.
constexpr uint32_t ReadU32(std::size_t at) {
  return uint32_t(kRegistrationRecord[at]) | (uint32_t(kRegistrationRecord[at + 1]) << 8) |
         (uint32_t(kRegistrationRecord[at + 2]) << 16) |
         (uint32_t(kRegistrationRecord[at + 3]) << 24);
}
static_assert(ReadU32(10) == kRegistrationVendor, "the first property starts after the header");
static_assert(ReadU32(286 + 4) == FourCC("eURL"), "twelve properties take 276 bytes");
static_assert(kRegistrationSize % 4 == 10 % 4);

}  // namespace
}  // namespace tavro

PF_EXPORT PF_Err PluginDataEntryFunction2(void* inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                          void* /*inSPBasicSuitePtr*/, const char* /*inHostName*/,
                                          const char* /*inHostVersion*/) {
  using namespace tavro;
  // A host that hands no callback cannot be told anything; say so instead of crashing.
  if (inPluginDataCallBackPtr == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  return inPluginDataCallBackPtr(inPtr, kDisplayName, kMatchName, kCategory, kEntryPointName,
                                 kKindEffect, kBuiltForMajor, kBuiltForMinor,
                                 kRegistrationReservedInfo, kSupportURL);
}
