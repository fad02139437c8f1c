// Registration records as a module file may carry them: the host's decoder must refuse
// every damaged one without reading outside the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/registration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  tavro::host::Registration record;
  std::string error;
  if (tavro::host::DecodeRegistration(bytes, &record, &error)) {
    // What the tool prints of a record that decodes.
    tavro::host::OutFlagNames(record.out_flags);
    tavro::host::OutFlag2Names(record.out_flags2);
    tavro::host::VersionText(record.effect_version);
  }
  return 0;
}
