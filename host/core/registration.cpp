/*
 * Decodes a module's registration record and compares it with what the module reports when it
 * runs. DecodeRegistration first splits the bytes into properties, checking each against the space
 * left, then decodes the values by key into a Registration. Announce calls the module's data entry
 * with Record as the callback and gathers the answers in an Announcement. CompareAnnouncement and
 * CompareGlobalSetup set those answers, and the values from global setup, against the decoded
 * record and return a line for each difference, so an empty list means they agree.
 */
#include "host/core/registration.h"

#include <cstdio>
#include <map>

#include "host/core/module.h"

namespace tavro::host {
namespace {

// Bytes 0 to 1 hold the record version and 6 to 9 the property count; bytes 2 to 5 are not looked
// at.
constexpr size_t kHeaderSize = 10;
// Four 32-bit words: vendor, key, id and value length.
constexpr size_t kPropertyHeaderSize = 16;

// Built from single bytes, lowest first, so neither alignment nor the byte order of the machine
// matters.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct FlagName {
  uint32_t bit;
  const char* name;
};

constexpr FlagName kOutFlagNames[] = {
    {PF_OutFlag_KEEP_RESOURCE_OPEN, "PF_OutFlag_KEEP_RESOURCE_OPEN"},
    {PF_OutFlag_WIDE_TIME_INPUT, "PF_OutFlag_WIDE_TIME_INPUT"},
    {PF_OutFlag_NON_PARAM_VARY, "PF_OutFlag_NON_PARAM_VARY"},
    {PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING, "PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING"},
    {PF_OutFlag_I_DO_DIALOG, "PF_OutFlag_I_DO_DIALOG"},
    {PF_OutFlag_USE_OUTPUT_EXTENT, "PF_OutFlag_USE_OUTPUT_EXTENT"},
    {PF_OutFlag_SEND_DO_DIALOG, "PF_OutFlag_SEND_DO_DIALOG"},
    {PF_OutFlag_DISPLAY_ERROR_MESSAGE, "PF_OutFlag_DISPLAY_ERROR_MESSAGE"},
    {PF_OutFlag_I_EXPAND_BUFFER, "PF_OutFlag_I_EXPAND_BUFFER"},
    {PF_OutFlag_PIX_INDEPENDENT, "PF_OutFlag_PIX_INDEPENDENT"},
    {PF_OutFlag_I_WRITE_INPUT_BUFFER, "PF_OutFlag_I_WRITE_INPUT_BUFFER"},
    {PF_OutFlag_I_SHRINK_BUFFER, "PF_OutFlag_I_SHRINK_BUFFER"},
    {PF_OutFlag_WORKS_IN_PLACE, "PF_OutFlag_WORKS_IN_PLACE"},
    {PF_OutFlag_CUSTOM_UI, "PF_OutFlag_CUSTOM_UI"},
    {PF_OutFlag_REFRESH_UI, "PF_OutFlag_REFRESH_UI"},
    {PF_OutFlag_I_USE_SHUTTER_ANGLE, "PF_OutFlag_I_USE_SHUTTER_ANGLE"},
    {PF_OutFlag_I_USE_AUDIO, "PF_OutFlag_I_USE_AUDIO"},
    {PF_OutFlag_DEEP_COLOR_AWARE, "PF_OutFlag_DEEP_COLOR_AWARE"},
    {PF_OutFlag_SEND_UPDATE_PARAMS_UI, "PF_OutFlag_SEND_UPDATE_PARAMS_UI"},
};

constexpr FlagName kOutFlag2Names[] = {
    {PF_OutFlag2_SUPPORTS_SMART_RENDER, "PF_OutFlag2_SUPPORTS_SMART_RENDER"},
    {PF_OutFlag2_FLOAT_COLOR_AWARE, "PF_OutFlag2_FLOAT_COLOR_AWARE"},
    {PF_OutFlag2_SUPPORTS_THREADED_RENDERING, "PF_OutFlag2_SUPPORTS_THREADED_RENDERING"},
};

// Walks the bits from lowest to highest, so the result follows bit order and not table order. A
// set bit without a table entry is kept under its number, in the form "bit 31", instead of being
// dropped.
template <size_t N>
std::vector<std::string> Names(uint32_t flags, const FlagName (&table)[N]) {
  std::vector<std::string> out;
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t mask = uint32_t{1} << bit;
    if ((flags & mask) == 0) continue;
    std::string name = "bit " + std::to_string(bit);
    for (const FlagName& f : table) {
      if (f.bit == mask) name = f.name;
    }
    out.push_back(std::move(name));
  }
  return out;
}

// Decoding one property's value; every reader checks the value's size first.
class ValueReader {
 public:
  ValueReader(const RegistrationProperty& p, std::string* error) : p_(p), error_(error) {}

  bool Fail(const std::string& why) {
    *error_ = "registration record: property '" + FourCCText(p_.key) + "' at byte " +
              std::to_string(p_.offset) + ": " + why;
    return false;
  }
  bool Word(uint32_t* r_value) {
    if (p_.value.size() < 4)
      return Fail("value of " + std::to_string(p_.value.size()) + " bytes, expected 4");
    *r_value = U32(p_.value.data());
    return true;
  }
  bool Short(int16_t* r_value) {
    if (p_.value.size() < 2)
      return Fail("value of " + std::to_string(p_.value.size()) + " bytes, expected 2");
    *r_value = int16_t(U16(p_.value.data()));
    return true;
  }
  // Two little-endian 16-bit numbers, major first: the bytes 0D 00 1C 00 give 13 and 28.
  bool Pair(VersionPair* r_pair) {
    if (p_.value.size() < 4)
      return Fail("value of " + std::to_string(p_.value.size()) + " bytes, expected 4");
    r_pair->major = int16_t(U16(p_.value.data()));
    r_pair->minor = int16_t(U16(p_.value.data() + 2));
    return true;
  }
  // The first byte is the length: 03 61 62 63 gives abc, and a single 00 gives an empty text.
  // Bytes after the text are ignored.
  bool Pascal(std::string* r_text) {
    if (p_.value.empty()) return Fail("empty Pascal string");
    const size_t n = p_.value[0];
    if (n + 1 > p_.value.size()) {
      return Fail("Pascal string of " + std::to_string(n) + " characters in " +
                  std::to_string(p_.value.size()) + " bytes");
    }
    r_text->assign(p_.value.begin() + 1, p_.value.begin() + 1 + long(n));
    return true;
  }
  // Stops at the first zero byte. The search is bounded by the value's size, so a missing
  // terminator is an error and not a read past the end.
  bool CString(std::string* r_text) {
    for (size_t i = 0; i < p_.value.size(); ++i) {
      if (p_.value[i] == 0) {
        r_text->assign(p_.value.begin(), p_.value.begin() + long(i));
        return true;
      }
    }
    return Fail("C string without its terminator");
  }

 private:
  // A reference, so a reader must not outlive the property it was given.
  const RegistrationProperty& p_;
  std::string* error_;
};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// Takes the highest byte first, so 0x6B696E64 reads kind. Bytes outside printable ASCII are
// written as \x and two hex digits, so a damaged code still shows in a message.
std::string FourCCText(uint32_t code) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(code >> shift);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string Hex32(uint32_t value) {
  char buf[11];
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

std::string VersionText(uint32_t packed) {
  static const char* const kStages[] = {"develop", "alpha", "beta", "release"};
  const PF_VersionParts v = PF_DecodeVersion(packed);
  // The mask keeps the index within the four stage names.
  return std::to_string(v.version) + "." + std::to_string(v.subversion) + "." +
         std::to_string(v.bugversion) + " " + kStages[v.stage & 3] + " build " +
         std::to_string(v.build);
}

std::vector<std::string> OutFlagNames(uint32_t flags) { return Names(flags, kOutFlagNames); }
std::vector<std::string> OutFlag2Names(uint32_t flags) { return Names(flags, kOutFlag2Names); }

// Works in two passes: the first checks the layout and fills r->properties, the second decodes the
// values. r is reset at the start, and after a failure it holds whatever was decoded up to then,
// so use it only when the result is true.
bool DecodeRegistration(const std::vector<uint8_t>& bytes, Registration* r, std::string* error) {
  *r = Registration{};
  auto fail = [&](const std::string& why) {
    *error = "registration record: " + why;
    return false;
  };
  if (bytes.size() < kHeaderSize) {
    return fail(std::to_string(bytes.size()) + " bytes, shorter than its 10-byte header");
  }
  r->record_version = int16_t(U16(bytes.data()));
  const uint32_t count = U32(bytes.data() + 6);
  if (r->record_version != 1) {
    return fail("record version " + std::to_string(r->record_version) + ", expected 1");
  }
  // Checked before anything is reserved, so a damaged count cannot ask for gigabytes.
  if (count > (bytes.size() - kHeaderSize) / kPropertyHeaderSize) {
    // A record of 42 bytes has room for at most (42 - 10) / 16 = 2 properties, so a count of 3
    // ends here.
    return fail(std::to_string(count) + " properties cannot fit in " +
                std::to_string(bytes.size()) + " bytes");
  }
  size_t at = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    // The count check allowed no room for values, so each header needs its own check. The offset
    // only moves by amounts found to fit, so it stays within bytes.size() and the subtraction
    // cannot wrap.
    if (bytes.size() - at < kPropertyHeaderSize) {
      return fail("property " + std::to_string(i + 1) + " at byte " + std::to_string(at) +
                  " is cut short");
    }
    RegistrationProperty p;
    p.offset = at;
    p.vendor = U32(bytes.data() + at);
    p.key = U32(bytes.data() + at + 4);
    p.id = int32_t(U32(bytes.data() + at + 8));
    p.length = U32(bytes.data() + at + 12);
    const size_t value_at = at + kPropertyHeaderSize;
    const size_t room = bytes.size() - value_at;
    // 64-bit arithmetic: a length near 2^32 must not wrap when rounded up.
    const uint64_t occupied = (uint64_t{p.length} + 3) & ~uint64_t{3};
    // Values are padded to a multiple of four: a length of 5 occupies 8 bytes and a length of 4
    // occupies 4. The padding must be present even after the last property.
    if (occupied > room) {
      return fail("property '" + FourCCText(p.key) + "' at byte " + std::to_string(at) +
                  " declares " + std::to_string(p.length) + " bytes, only " + std::to_string(room) +
                  " remain");
    }
    if (p.vendor != FourCC("8BIM")) {
      return fail("property '" + FourCCText(p.key) + "' at byte " + std::to_string(at) +
                  " has vendor '" + FourCCText(p.vendor) + "', expected '8BIM'");
    }
    p.value.assign(bytes.begin() + long(value_at), bytes.begin() + long(value_at + p.length));
    at = value_at + size_t(occupied);
    r->properties.push_back(std::move(p));
  }
  // Leftover bytes mean the count and the contents disagree.
  if (at != bytes.size()) {
    return fail(std::to_string(bytes.size() - at) + " bytes after the last property (byte " +
                std::to_string(at) + ")");
  }

  std::map<uint32_t, int> seen;
  for (const RegistrationProperty& p : r->properties) {
    ValueReader v(p, error);
    // Keys are counted before the switch, so a repeated key is refused even when this host does
    // not use it.
    if (++seen[p.key] > 1) return v.Fail("appears more than once");
    bool ok = true;
    switch (p.key) {
      case FourCC("kind"):
        ok = v.Word(&r->kind);
        break;
      case FourCC("name"):
        ok = v.Pascal(&r->name);
        break;
      case FourCC("catg"):
        ok = v.Pascal(&r->category);
        break;
      case FourCC("8664"):
        ok = v.CString(&r->entry_point);
        break;
      case FourCC("ePVR"):
        ok = v.Pair(&r->record_format);
        break;
      case FourCC("eSVR"):
        ok = v.Pair(&r->built_for);
        break;
      case FourCC("eVER"):
        ok = v.Word(&r->effect_version);
        r->effect_version_parts = PF_DecodeVersion(r->effect_version);
        break;
      case FourCC("eINF"): {
        int16_t flags = 0;
        ok = v.Short(&flags);
        r->info_flags = flags;
        break;
      }
      case FourCC("eGLO"):
        ok = v.Word(&r->out_flags);
        r->out_flag_names = OutFlagNames(r->out_flags);
        break;
      case FourCC("eGL2"):
        ok = v.Word(&r->out_flags2);
        r->out_flag2_names = OutFlag2Names(r->out_flags2);
        break;
      case FourCC("eMNA"):
        ok = v.Pascal(&r->match_name);
        break;
      case FourCC("aeFL"): {
        uint32_t info = 0;
        ok = v.Word(&info);
        r->reserved_info = int32_t(info);
        break;
      }
      // Optional: it is not among the required keys below, and CompareAnnouncement treats a
      // missing one as empty text.
      case FourCC("eURL"): {
        std::string url;
        ok = v.Pascal(&url);
        r->support_url = url;
        break;
      }
      default:
        break;  // a property this host does not use is kept in properties, not refused
    }
    if (!ok) return false;
  }
  // A host cannot list, identify or call an effect without these.
  for (uint32_t key :
       {FourCC("kind"), FourCC("name"), FourCC("catg"), FourCC("8664"), FourCC("ePVR"),
        FourCC("eSVR"), FourCC("eVER"), FourCC("eGLO"), FourCC("eGL2"), FourCC("eMNA")}) {
    // Asks which keys were found and not what was decoded, so an absent property is told apart
    // from one whose value is zero or empty.
    if (seen.count(key) == 0) return fail("no '" + FourCCText(key) + "' property");
  }
  return true;
}

namespace {

// What Announce hands the module as its host data pointer. It lives on Announce's stack, so it is
// valid only during that call.
struct Capture {
  Announcement* out;
};

// A null is noted by item name and leaves the text as it was, because assigning a null pointer to
// a std::string is undefined.
void Keep(const char* s, const char* what, std::string* r_text, Announcement* a) {
  if (s == nullptr) {
    a->null_strings.push_back(what);
    return;
  }
  *r_text = s;
}

PF_Err Record(void* inPtr, const char* node_name, const char* match_name, const char* category_name,
              const char* entry_point_name, A_long type, A_long api_major, A_long api_minor,
              A_long reserved_info, const char* support_url) {
  // The host data pointer is how the callback finds its capture; if the module did not pass
  // it through, there is nowhere to record and the call is refused.
  auto* capture = static_cast<Capture*>(inPtr);
  if (capture == nullptr || capture->out == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Announcement* a = capture->out;
  // Counted so that CompareAnnouncement can report a second call, whose values overwrite those of
  // the first.
  ++a->calls;
  a->host_data_passed_through = true;
  Keep(node_name, "name", &a->name, a);
  Keep(match_name, "match name", &a->match_name, a);
  Keep(category_name, "category", &a->category, a);
  Keep(entry_point_name, "entry point", &a->entry_point, a);
  a->kind = type;
  a->interface_major = api_major;
  a->interface_minor = api_minor;
  a->reserved_info = reserved_info;
  Keep(support_url, "support address", &a->support_url, a);
  return PF_Err_NONE;
}

}  // namespace

Announcement Announce(const Module& module, void* basic) {
  Announcement a;
  Capture capture{&a};
  // Record writes into a while this call runs, and the entry's own return value is stored apart
  // from what Record gathered.
  a.result = module.PluginDataEntry()(&capture, Record, basic, "Tavro headless host", "1.0");
  return a;
}

// A null string can give two lines: one for the null, and one for the difference if the record's
// text is not empty.
std::vector<std::string> CompareAnnouncement(const Registration& record, const Announcement& a) {
  std::vector<std::string> out;
  auto text = [&](const char* item, const std::string& mine, const std::string& theirs) {
    if (mine != theirs) {
      out.push_back(std::string(item) + ": record " + Quoted(mine) + ", callback " +
                    Quoted(theirs));
    }
  };
  auto number = [&](const char* item, int64_t mine, int64_t theirs) {
    if (mine != theirs) {
      out.push_back(std::string(item) + ": record " + std::to_string(mine) + ", callback " +
                    std::to_string(theirs));
    }
  };
  if (a.calls != 1) {
    out.push_back("callback calls: expected 1, got " + std::to_string(a.calls));
    // Without a call the fields hold no answers, and comparing them would only add misleading
    // lines.
    if (a.calls == 0) return out;
  }
  for (const std::string& s : a.null_strings) out.push_back(s + ": callback passed null");
  text("name", record.name, a.name);
  text("match name", record.match_name, a.match_name);
  text("category", record.category, a.category);
  text("entry point", record.entry_point, a.entry_point);
  if (record.kind != uint32_t(a.kind)) {
    out.push_back("kind: record '" + FourCCText(record.kind) + "', callback '" +
                  FourCCText(uint32_t(a.kind)) + "'");
  }
  number("interface version major", record.built_for.major, a.interface_major);
  number("interface version minor", record.built_for.minor, a.interface_minor);
  text("support address", record.support_url.value_or(""), a.support_url);
  return out;
}

std::vector<std::string> CompareGlobalSetup(const Registration& record, A_u_long my_version,
                                            A_long out_flags, A_long out_flags2) {
  std::vector<std::string> out;
  auto word = [&](const char* item, uint32_t mine, uint32_t theirs) {
    if (mine != theirs) {
      out.push_back(std::string(item) + ": record " + Hex32(mine) + ", global setup " +
                    Hex32(theirs));
    }
  };
  word("effect version", record.effect_version, my_version);
  // Compared as unsigned words, so a flag in the top bit matches although A_long is signed:
  // -2147483648 and 0x80000000 are equal here.
  word("out_flags", record.out_flags, uint32_t(out_flags));
  word("out_flags2", record.out_flags2, uint32_t(out_flags2));
  return out;
}

}  // namespace tavro::host
