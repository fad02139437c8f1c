// The registration record as the module file carries it, the registration callback, their
// agreement with global setup.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "effect/shell/registration.h"
#include "host/core/host.h"
#include "host/core/module.h"
#include "host/core/registration.h"
#include "tests/test_module.h"

namespace {

using tavro::host::Announcement;
using tavro::host::DecodeRegistration;
using tavro::host::Host;
using tavro::host::Registration;

// Reads four bytes as a little-endian number whatever the byte order of the machine, so 40 82 08
// 06 gives 0x06088240. The index is not checked: at + 3 must lie inside the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
         (uint32_t(b[at + 3]) << 24);
}

// Hands the tests the bytes read from the module file. The array linked into the test program is a
// separate source, and just one test compares the two.
class RegistrationTest : public ::testing::Test {
 protected:
  const std::vector<uint8_t>& Bytes() const {
    return tavro::test::BuiltModule().RegistrationBytes();
  }
};

TEST_F(RegistrationTest, FileCarriesTheCompiledRecord) {
  const auto& compiled = tavro::kRegistrationRecord;
  EXPECT_EQ(Bytes(), std::vector<uint8_t>(compiled.begin(), compiled.end()));
}

TEST_F(RegistrationTest, LayoutHasTheOffsetsAndLengthsAHostExpects) {
  const std::vector<uint8_t>& b = Bytes();
  // The size is 10 bytes of header, 13 property headers of 16 bytes (208) and 120 bytes of values.
  // This is an ASSERT because the reads below index up to that size without a check.
  ASSERT_EQ(b.size(), 338u);
  EXPECT_EQ(b[0] | (b[1] << 8), 1);  // version
  EXPECT_EQ(U32(b, 2), 0u);          // reserved
  EXPECT_EQ(U32(b, 6), 13u);         // property count
  struct Expected {
    const char* key;  // as written; the file holds it reversed
    size_t offset;
    uint32_t length;  // the length field
    // Bytes the value takes up, fill included. It differs from the length field for eINF alone,
    // where a 2-byte value is followed by 2 bytes of fill. The Pascal strings already count their
    // fill in the length field.
    size_t occupies;
  };
  // Offsets worked out by hand from the sizes of the values.
  const Expected props[] = {
      {"kind", 10, 4, 4},    {"name", 30, 12, 12}, {"catg", 58, 20, 20}, {"8664", 94, 12, 12},
      {"ePVR", 122, 4, 4},   {"eSVR", 142, 4, 4},  {"eVER", 162, 4, 4},  {"eINF", 182, 2, 4},
      {"eGLO", 202, 4, 4},   {"eGL2", 222, 4, 4},  {"eMNA", 242, 8, 8},  {"aeFL", 266, 4, 4},
      {"eURL", 286, 36, 36},
  };
  // A property is the signature MIB8, the reversed key, a 4-byte id, the length field and then the
  // value, which therefore starts at offset + 16.
  for (const Expected& p : props) {
    const std::string reversed(p.key, p.key + 4);
    const std::string in_file(b.begin() + long(p.offset) + 4, b.begin() + long(p.offset) + 8);
    EXPECT_EQ(std::string(b.begin() + long(p.offset), b.begin() + long(p.offset) + 4), "MIB8")
        << p.key;
    EXPECT_EQ(in_file, std::string(reversed.rbegin(), reversed.rend())) << p.key;
    EXPECT_EQ(U32(b, p.offset + 8), 0u) << p.key << " id";
    EXPECT_EQ(U32(b, p.offset + 12), p.length) << p.key;
    // For name this is 30 + 16 + 12 = 58, where catg starts. Alignment to 4 bytes counts from the
    // end of the 10-byte header, not from the start of the record. The last property ends at 286 +
    // 16 + 36 = 338, the full size.
    const size_t next = p.offset + 16 + p.occupies;
    EXPECT_TRUE(next == b.size() || (next - 10) % 4 == 0) << p.key;
  }
  // Pascal strings: a length byte, no terminator, zero fill.
  EXPECT_EQ(b[30 + 16], 9);
  // The value of name starts at 30 + 16 = 46 with its length byte. The nine characters take bytes
  // 47 to 55, and bytes 56 and 57 are the fill that brings 10 bytes up to 12.
  EXPECT_EQ(std::string(b.begin() + 47, b.begin() + 56), "VRD Tavro");
  EXPECT_EQ(b[56], 0);
  // Seven characters and the length byte make exactly 8, so the match name needs no fill.
  EXPECT_EQ(b[242 + 16], 7);
  // 'eFKT' is stored like every other code: reversed.
  EXPECT_EQ(std::string(b.begin() + 26, b.begin() + 30), "TKFe");
}

TEST_F(RegistrationTest, DecodesToTheEffectIdentity) {
  Registration r;
  std::string error;
  ASSERT_TRUE(DecodeRegistration(Bytes(), &r, &error)) << error;
  EXPECT_EQ(r.record_version, 1);
  // The characters eFKT as a number with e in the top byte; stored low byte first, it is the TKFe
  // of the layout test.
  EXPECT_EQ(r.kind, 0x65464B54u);
  EXPECT_EQ(r.name, "VRD Tavro");
  EXPECT_EQ(r.category, "Tessaly Systems FX");
  EXPECT_EQ(r.entry_point, "MainEntry");
  EXPECT_EQ(r.match_name, "QSTavro");
  EXPECT_EQ(r.record_format.major, 2);
  EXPECT_EQ(r.record_format.minor, 0);
  EXPECT_EQ(r.built_for.major, 13);
  EXPECT_EQ(r.built_for.minor, 28);
  EXPECT_EQ(r.effect_version, 0x000B0600u);
  // The version packs as 1 << 19, 6 << 15 and 3 << 9 (release): 0x80000 + 0x30000 + 0x600 =
  // 0xB0600.
  EXPECT_EQ(tavro::host::VersionText(r.effect_version), "1.6.0 release build 0");
  EXPECT_EQ(r.info_flags, 0);
  EXPECT_EQ(r.reserved_info, 0);
  EXPECT_EQ(r.support_url, "https://tavro.example.org/support");
  EXPECT_EQ(r.out_flags, 0x06088240u);
  // 0x06088240 has six bits set, and each must come back as one name, in order from the lowest
  // bit.
  EXPECT_EQ(r.out_flag_names,
            (std::vector<std::string>{"PF_OutFlag_USE_OUTPUT_EXTENT", "PF_OutFlag_I_EXPAND_BUFFER",
                                      "PF_OutFlag_CUSTOM_UI", "PF_OutFlag_I_USE_SHUTTER_ANGLE",
                                      "PF_OutFlag_DEEP_COLOR_AWARE",
                                      "PF_OutFlag_SEND_UPDATE_PARAMS_UI"}));
  EXPECT_EQ(r.out_flag2_names,
            (std::vector<std::string>{"PF_OutFlag2_SUPPORTS_SMART_RENDER",
                                      "PF_OutFlag2_FLOAT_COLOR_AWARE",
                                      "PF_OutFlag2_SUPPORTS_THREADED_RENDERING"}));
}

TEST_F(RegistrationTest, RecordAgreesWithGlobalSetup) {
  Registration r;
  std::string error;
  ASSERT_TRUE(DecodeRegistration(Bytes(), &r, &error)) << error;
  Host host(tavro::test::BuiltModule());
  // The call must succeed first, because the comparisons below read the version and flags it left
  // in Out().
  ASSERT_EQ(host.Call(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  EXPECT_EQ(r.effect_version, host.Out().my_version);
  EXPECT_EQ(r.out_flags, uint32_t(host.Out().out_flags));
  EXPECT_EQ(r.out_flags2, uint32_t(host.Out().out_flags2));
}

TEST_F(RegistrationTest, CallbackReceivesTheTenArgumentsOnce) {
  const Announcement a = tavro::host::Announce(tavro::test::BuiltModule());
  EXPECT_EQ(a.result, PF_Err_NONE);
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(a.host_data_passed_through);
  EXPECT_EQ(a.name, "VRD Tavro");
  EXPECT_EQ(a.match_name, "QSTavro");
  EXPECT_EQ(a.category, "Tessaly Systems FX");
  EXPECT_EQ(a.entry_point, "MainEntry");
  EXPECT_EQ(a.kind, 0x65464B54);
  EXPECT_EQ(a.interface_major, 13);
  EXPECT_EQ(a.interface_minor, 28);
  // The callback passes 8 here while the decoded record holds 0, yet the comparison at the end
  // must come back empty. This field may differ without being reported.
  EXPECT_EQ(a.reserved_info, 8);
  EXPECT_EQ(a.support_url, "https://tavro.example.org/support");
  EXPECT_TRUE(a.null_strings.empty());

  Registration r;
  std::string error;
  ASSERT_TRUE(DecodeRegistration(Bytes(), &r, &error)) << error;
  EXPECT_TRUE(tavro::host::CompareAnnouncement(r, a).empty());
}

// A callback that fails with a code other than the one expected for a null callback, so the test
// can tell a passed-on result from the entry point's own refusal.
PF_Err Refuse(void*, const char*, const char*, const char*, const char*, A_long, A_long, A_long,
              A_long, const char*) {
  return PF_Err_OUT_OF_MEMORY;
}

TEST_F(RegistrationTest, CallbackResultIsReturnedAndANullCallbackIsRefused) {
  EXPECT_EQ(tavro::test::BuiltModule().PluginDataEntry()(nullptr, Refuse, nullptr, "h", "1"),
            PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(tavro::test::BuiltModule().PluginDataEntry()(nullptr, nullptr, nullptr, "h", "1"),
            PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(RegistrationTest, ComparisonsNameWhatDisagrees) {
  Registration r;
  std::string error;
  ASSERT_TRUE(DecodeRegistration(Bytes(), &r, &error)) << error;
  const Announcement good = tavro::host::Announce(tavro::test::BuiltModule());
  // One altered field, and the words its report must begin with.
  struct Case {
    const char* item;
    std::function<void(Announcement&)> change;
  };
  const Case cases[] = {
      {"match name", [](Announcement& a) { a.match_name = "QSTavro2"; }},
      {"kind", [](Announcement& a) { a.kind = 0x65464B55; }},
      {"interface version minor", [](Announcement& a) { a.interface_minor = 27; }},
      {"support address", [](Announcement& a) { a.support_url.clear(); }},
      {"callback calls", [](Announcement& a) { a.calls = 2; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the changes from adding up, so exactly one report is
    // expected each time.
    Announcement a = good;
    c.change(a);
    const auto found = tavro::host::CompareAnnouncement(r, a);
    ASSERT_EQ(found.size(), 1u) << c.item;
    // rfind with position 0 can match at the start only, which makes this a prefix test.
    EXPECT_EQ(found[0].rfind(c.item, 0), 0u) << found[0];
  }
  // The version is one build higher, out_flags matches and out_flags2 is 0 although the record
  // names three such flags. That gives two reports, version first.
  const auto setup = tavro::host::CompareGlobalSetup(r, 0x000B0601, 0x06088240, 0);
  ASSERT_EQ(setup.size(), 2u);
  EXPECT_EQ(setup[0], "effect version: record 0x000B0600, global setup 0x000B0601");
  EXPECT_EQ(setup[1].rfind("out_flags2", 0), 0u);
}

}  // namespace
