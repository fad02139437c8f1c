// MainEntry as a host sees it: the built module loaded from its file and driven through
// the headless host.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "host/core/host.h"
#include "host/core/module.h"
#include "tests/test_module.h"

namespace {

using tavro::host::Host;

constexpr A_u_long kEffectVersion = 0x000B0600;
constexpr A_long kOutFlags = 0x06088240;
constexpr A_long kOutFlags2 = (1 << 10) | (1 << 12) | (1 << 27);

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() : host_(tavro::test::BuiltModule()) {}

  // An output record every byte of which is 0xA5, to see exactly what a call writes.
  static PF_OutData Sentinel() {
    PF_OutData out;
    std::memset(&out, 0xA5, sizeof out);
    return out;
  }

  Host host_;
};

TEST_F(EntryTest, UnknownCommandsReturnNoneAndWriteNothing) {
  for (PF_Cmd cmd : {2, 3, 5, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21, 25, 1000, -1}) {
    PF_OutData out = Sentinel();
    const PF_OutData before = out;
    EXPECT_EQ(host_.CallRaw(cmd, &host_.In(), &out, nullptr, nullptr, nullptr), PF_Err_NONE)
        << "command " << cmd;
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "command " << cmd << " wrote";
  }
  EXPECT_EQ(host_.faults().Count(tavro::host::kind::kSuiteAcquire), 0);
}

TEST_F(EntryTest, GlobalSetupRefusesHostsOlderThan12_12) {
  for (PF_SpecVersion v : {PF_SpecVersion{12, 11}, PF_SpecVersion{12, 0}, PF_SpecVersion{11, 40},
                           PF_SpecVersion{-1, 12}}) {
    host_.SetVersion(v.major, v.minor);
    PF_OutData out = Sentinel();
    const PF_OutData before = out;
    EXPECT_EQ(host_.CallRaw(PF_Cmd_GLOBAL_SETUP, &host_.In(), &out, nullptr, nullptr, nullptr),
              PF_Interrupt_CANCEL)
        << v.major << "." << v.minor;
    EXPECT_STREQ(out.return_msg, "VRD Tavro require Adobe After Effects 7.0 or later");
    EXPECT_EQ(out.my_version, before.my_version);
    EXPECT_EQ(out.out_flags, before.out_flags);
    EXPECT_EQ(out.out_flags2, before.out_flags2);
  }
}

TEST_F(EntryTest, GlobalSetupDeclaresVersionAndAddsItsFlagsToThePresetOnes) {
  // Bits the module does not set itself, to show they are kept.
  const A_long preset = PF_OutFlag_KEEP_RESOURCE_OPEN | PF_OutFlag_I_DO_DIALOG;
  const A_long preset2 = 1 << 3;
  for (PF_SpecVersion v : {PF_SpecVersion{12, 12}, PF_SpecVersion{13, 0}, PF_SpecVersion{13, 28}}) {
    host_.SetVersion(v.major, v.minor);
    host_.PresetOutFlags(preset, preset2);
    EXPECT_EQ(host_.Call(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE) << v.major << "." << v.minor;
    EXPECT_EQ(host_.Out().my_version, kEffectVersion);
    EXPECT_EQ(host_.Out().out_flags, preset | kOutFlags);
    EXPECT_EQ(host_.Out().out_flags2, preset2 | kOutFlags2);
    EXPECT_STREQ(host_.Out().return_msg, "");
  }
}

TEST_F(EntryTest, AboutTextIsExactAndAcquiresNoSuite) {
  EXPECT_EQ(host_.Call(PF_Cmd_ABOUT), PF_Err_NONE);
  EXPECT_STREQ(host_.Out().return_msg,
               "Linevo 1.3.3\r"
               "VRD Tavro, v1.6  (Win x64)\r"
               "\r"
               "Distribute multiple instances of a layer along a path.");
  EXPECT_EQ(host_.faults().Count(tavro::host::kind::kSuiteAcquire), 0);
}

// Every command with a context builds its suite cache first, so a host without a basic suite
// gets the missing-suite error (516) back from each of them, and nothing escapes the entry.
TEST_F(EntryTest, CommandsWithAContextReportAMissingBasicSuite) {
  host_.In().pica_basicP = nullptr;
  for (PF_Cmd cmd : {PF_Cmd_PARAMS_SETUP, PF_Cmd_FRAME_SETUP, PF_Cmd_RENDER, PF_Cmd_FRAME_SETDOWN,
                     PF_Cmd_USER_CHANGED_PARAM, PF_Cmd_UPDATE_PARAMS_UI, PF_Cmd_EVENT,
                     PF_Cmd_ARBITRARY_CALLBACK, PF_Cmd_SMART_PRE_RENDER, PF_Cmd_SMART_RENDER}) {
    EXPECT_EQ(host_.Call(cmd), PF_Err_BAD_CALLBACK_PARAM) << "command " << cmd;
  }
  // About and global setup need no suite.
  EXPECT_EQ(host_.Call(PF_Cmd_ABOUT), PF_Err_NONE);
  EXPECT_EQ(host_.Call(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
}

}  // namespace
