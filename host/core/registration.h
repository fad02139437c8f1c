// What a module says about itself before it is run: its registration record, decoded, and
// what it announces through PluginDataEntryFunction2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/pf_entry.h"

namespace tavro::host {

class Module;

// One property of the record as it lies in the bytes.
struct RegistrationProperty {
  uint32_t vendor = 0;
  uint32_t key = 0;
  int32_t id = 0;
  uint32_t length = 0;         // the length field; the value occupies it rounded up to 4 bytes
  size_t offset = 0;           // of the property's first byte in the record
  std::vector<uint8_t> value;  // length bytes
};

struct VersionPair {
  int16_t major = 0;
  int16_t minor = 0;
};

struct Registration {
  int16_t record_version = 0;
  std::vector<RegistrationProperty> properties;

  uint32_t kind = 0;
  std::string name;
  std::string category;
  std::string entry_point;    // for 64-bit Windows ('8664')
  VersionPair record_format;  // 'ePVR'
  VersionPair built_for;      // 'eSVR': the effect interface version the module was made for
  uint32_t effect_version = 0;
  PF_VersionParts effect_version_parts{};
  uint32_t out_flags = 0;
  uint32_t out_flags2 = 0;
  std::vector<std::string> out_flag_names;   // the bits of out_flags, lowest first
  std::vector<std::string> out_flag2_names;  // the bits of out_flags2, lowest first
  std::string match_name;
  std::optional<int16_t> info_flags;       // 'eINF'
  std::optional<int32_t> reserved_info;    // 'aeFL'
  std::optional<std::string> support_url;  // 'eURL'
};

// Decodes record bytes. A record that is damaged (truncated, a length running past the
// end, a string without its terminator, a value of the wrong size, a property missing that
// a host needs) gives false and a message that names the property and the byte offset;
// nothing is read outside bytes.
[[nodiscard]] bool DecodeRegistration(const std::vector<uint8_t>& bytes,
                                      Registration* r_registration, std::string* error);

// What PluginDataEntryFunction2 handed its callback, and what it returned.
struct Announcement {
  PF_Err result = PF_Err_NONE;
  int calls = 0;
  bool host_data_passed_through = false;
  std::string name;
  std::string match_name;
  std::string category;
  std::string entry_point;
  A_long kind = 0;
  A_long interface_major = 0;
  A_long interface_minor = 0;
  A_long reserved_info = 0;
  std::string support_url;
  std::vector<std::string> null_strings;  // the arguments that came as null pointers
};

// Calls the module's PluginDataEntryFunction2 with a callback that records every argument.
// basic is passed on as the basic suite pointer.
Announcement Announce(const Module& module, void* basic = nullptr);

// Disagreements between the record and the announcement (empty when they agree), and
// between the record and what global setup declared. Each entry reads
// "<item>: record <a>, <other side> <b>".
std::vector<std::string> CompareAnnouncement(const Registration& record, const Announcement& a);
std::vector<std::string> CompareGlobalSetup(const Registration& record, A_u_long my_version,
                                            A_long out_flags, A_long out_flags2);

// Readable forms shared by the tool and the checks.
std::string FourCCText(uint32_t code);                   // "eFKT"; unprintable bytes as \xNN
std::string Hex32(uint32_t value);                       // "0x000B0600"
std::string VersionText(uint32_t packed);                // "1.6.0 release build 0"
std::vector<std::string> OutFlagNames(uint32_t flags);   // "PF_OutFlag_CUSTOM_UI", "bit 3"
std::vector<std::string> OutFlag2Names(uint32_t flags);  // "PF_OutFlag2_...", "bit 3"

}  // namespace tavro::host
