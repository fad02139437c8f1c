// The per-call context and suite cache, driven directly with the host core's basic suite,
// and the host core's accounting and fault injection that the other tests rely on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include "effect/shell/effect_context.h"
#include "effect/shell/host_error.h"
#include "host/host.h"
#include "host/module.h"
#include "tests/test_module.h"

namespace {

using tavro::EffectContext;
using tavro::HostError;
using tavro::SuiteHandler;
using tavro::host::Faults;
using tavro::host::Host;
using tavro::host::Module;

// Suite tables that are only looked up, never called.
const PF_ParamUtilsSuite2 kParamUtils{};
struct Dummy {
  int unused = 0;
};
const Dummy kTransformTable;

PF_Err GetFormat128(const PF_EffectWorld*, PF_PixelFormat* format) {
  *format = PF_PixelFormat_ARGB128;
  return PF_Err_NONE;
}
const PF_WorldSuite2 kWorldSuite{nullptr, nullptr, GetFormat128};

class HostCoreTest : public ::testing::Test {
 protected:
  HostCoreTest() : host_(tavro::test::BuiltModule()), scope_(&host_) {
    host_.suites().Provide(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2, &kParamUtils);
    host_.suites().Provide("PF World Transform Suite", 1, &kTransformTable);
  }

  SPBasicSuite* Basic() { return host_.In().pica_basicP; }

  Host host_;
  Host::Scope scope_;
};

TEST_F(HostCoreTest, SuiteFailingAfterTwoOthersReleasesBothOnce) {
  host_.faults().DenySuite("PF World Transform Suite");
  try {
    SuiteHandler suites(Basic());
    EXPECT_NE(suites.ANSI(), nullptr);
    EXPECT_NE(suites.ParamUtils(), nullptr);
    suites.Get<Dummy>("PF World Transform Suite", 1);
    FAIL() << "a denied suite must raise the missing-suite error";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code, PF_Err_BAD_CALLBACK_PARAM);
  }
  EXPECT_EQ(host_.suites().Released(kPFANSISuite, kPFANSISuiteVersion1), 1);
  EXPECT_EQ(host_.suites().Released(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2), 1);
  EXPECT_TRUE(host_.suites().Outstanding().empty());
  EXPECT_EQ(host_.suites().UnmatchedReleases(), 0);
}

TEST_F(HostCoreTest, SuiteIsAcquiredOncePerCallAndReleasedUnderItsOwnVersion) {
  host_.suites().Provide(kPFANSISuite, 2, &kParamUtils);
  {
    SuiteHandler suites(Basic());
    const void* first = suites.ANSI();
    EXPECT_EQ(suites.ANSI(), first);
    EXPECT_EQ(suites.Get<PF_ANSISuite1>(kPFANSISuite, 2), static_cast<const void*>(&kParamUtils));
    EXPECT_EQ(host_.suites().Acquired(kPFANSISuite, 1), 1);
    EXPECT_EQ(host_.suites().Acquired(kPFANSISuite, 2), 1);
    EXPECT_EQ(host_.suites().Outstanding().size(), 2u);
  }
  EXPECT_EQ(host_.suites().Released(kPFANSISuite, 1), 1);
  EXPECT_EQ(host_.suites().Released(kPFANSISuite, 2), 1);
  EXPECT_TRUE(host_.suites().Outstanding().empty());
}

TEST_F(HostCoreTest, MissingBasicSuiteOrSuiteRaisesTheCarried516) {
  EXPECT_THROW(SuiteHandler{nullptr}, HostError);
  SuiteHandler suites(Basic());
  // Not offered by the host at all, as opposed to denied.
  try {
    suites.Get<Dummy>("PF Path Query Suite", 1);
    FAIL();
  } catch (const HostError& e) {
    EXPECT_EQ(e.code, PF_Err_BAD_CALLBACK_PARAM);
  }
}

TEST(ExceptionMapping, EachExceptionGivesItsHostCode) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    PF_Err expected;
  };
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, PF_Err_OUT_OF_MEMORY},
      {"failed array allocation", [] { throw std::bad_array_new_length(); }, PF_Err_OUT_OF_MEMORY},
      {"missing suite", [] { tavro::ThrowMissingSuite(); }, PF_Err_BAD_CALLBACK_PARAM},
      {"carried code", [] { throw HostError{PF_Err_INVALID_INDEX}; }, PF_Err_INVALID_INDEX},
      {"thrown code", [] { throw PF_Err{PF_Err_CANNOT_PARSE_KEYFRAME_TEXT}; },
       PF_Err_CANNOT_PARSE_KEYFRAME_TEXT},
      {"other exception", [] { throw std::runtime_error("x"); }, PF_Err_BAD_CALLBACK_PARAM},
      {"not an exception class", [] { throw "text"; }, PF_Err_BAD_CALLBACK_PARAM},
  };
  for (const Case& c : cases) {
    PF_Err got = PF_Err_NONE;
    try {
      c.raise();
    } catch (...) {
      got = tavro::ErrorFromCurrentException();
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

PF_LayerDef World(A_long flags) {
  PF_LayerDef w{};
  w.world_flags = flags;
  w.width = w.height = 4;
  return w;
}

TEST_F(HostCoreTest, PixelFormatWithoutOutputIsInvalidAndAcquiresNothing) {
  EffectContext ctx(PF_Cmd_SMART_RENDER, &host_.In(), &host_.Out(), nullptr, nullptr);
  EXPECT_EQ(ctx.GetPixelFormat(), PF_PixelFormat_INVALID);
  EXPECT_EQ(host_.faults().Count(tavro::host::kind::kSuiteAcquire), 0);
}

TEST_F(HostCoreTest, PixelFormatFallsBackToWorldFlagsWithoutTheWorldSuite) {
  struct Case {
    A_long flags;
    bool denied;  // offered but refused, rather than not offered at all
    PF_PixelFormat expected;
  };
  for (const Case c :
       {Case{0, false, PF_PixelFormat_ARGB32},
        Case{PF_WorldFlag_DEEP, false, PF_PixelFormat_ARGB64},
        Case{PF_WorldFlag_DEEP | PF_WorldFlag_WRITEABLE, true, PF_PixelFormat_ARGB64},
        Case{PF_WorldFlag_WRITEABLE, true, PF_PixelFormat_ARGB32}}) {
    Host host(tavro::test::BuiltModule());
    Host::Scope scope(&host);
    if (c.denied) {
      host.suites().Provide(kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite);
      host.faults().DenySuite(kPFWorldSuite);
    }
    PF_LayerDef world = World(c.flags);
    EffectContext ctx(PF_Cmd_RENDER, &host.In(), &host.Out(), nullptr, &world);
    EXPECT_EQ(ctx.GetPixelFormat(), c.expected) << "world flags " << c.flags;
    EXPECT_TRUE(host.suites().Outstanding().empty());
    EXPECT_EQ(host.suites().UnmatchedReleases(), 0);
  }
}

TEST_F(HostCoreTest, PixelFormatAsksTheWorldSuiteOnceAndReleasesItAtOnce) {
  host_.suites().Provide(kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite);
  PF_LayerDef world = World(0);
  EffectContext ctx(PF_Cmd_RENDER, &host_.In(), &host_.Out(), nullptr, &world);
  EXPECT_EQ(ctx.GetPixelFormat(), PF_PixelFormat_ARGB128);
  // Released before the context ends: it does not go through the cache.
  EXPECT_EQ(host_.suites().Released(kPFWorldSuite, kPFWorldSuiteVersion2), 1);
  EXPECT_EQ(ctx.GetPixelFormat(), PF_PixelFormat_ARGB128);
  EXPECT_EQ(host_.suites().Acquired(kPFWorldSuite, kPFWorldSuiteVersion2), 1);
}

TEST_F(HostCoreTest, ContextTakesItsFieldsFromTheCall) {
  PF_ParamDef layer{};
  PF_ParamDef* params[] = {&layer};
  host_.In().quality = PF_Quality_LO;
  EffectContext pre(PF_Cmd_SMART_PRE_RENDER, &host_.In(), &host_.Out(), params, nullptr);
  EXPECT_EQ(pre.params, nullptr);
  EXPECT_FALSE(pre.high_quality);
  EXPECT_EQ(pre.input, nullptr);
  EXPECT_EQ(pre.smart_extra, nullptr);
  EXPECT_EQ(pre.pixel_format, PF_PixelFormat_INVALID);

  host_.In().quality = PF_Quality_HI;
  EffectContext render(PF_Cmd_SMART_RENDER, &host_.In(), &host_.Out(), params, nullptr);
  EXPECT_EQ(render.params, params);
  EXPECT_TRUE(render.high_quality);
}

// ---- the host core's own accounting ------------------------------------------------------

TEST(Faults, FailNthCountsFromNowAndFailFromKeepsFailing) {
  Faults f;
  f.Hit("k");
  f.FailNth("k", 2, 7);
  EXPECT_FALSE(f.Hit("k"));
  EXPECT_EQ(f.Hit("k"), 7);
  EXPECT_FALSE(f.Hit("k"));
  f.FailFrom("j", 2);
  EXPECT_FALSE(f.Hit("j"));
  EXPECT_EQ(f.Hit("j"), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(f.Hit("j"), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(f.Count("k"), 4);
  f.Clear();
  EXPECT_FALSE(f.Hit("j"));
}

TEST(SuiteRegistry, RefusalsLeaveNullAndStrayReleasesAreCounted) {
  Faults faults;
  tavro::host::SuiteRegistry registry(faults);
  const int table = 0;
  registry.Provide("S", 1, &table);
  const void* suite = &table;
  EXPECT_NE(registry.Acquire("S", 2, &suite), kSPNoError);
  EXPECT_EQ(suite, nullptr);
  faults.FailNth(tavro::host::kind::kSuiteAcquire, 1);
  EXPECT_NE(registry.Acquire("S", 1, &suite), kSPNoError);
  EXPECT_EQ(suite, nullptr);
  EXPECT_EQ(registry.Acquire("S", 1, &suite), kSPNoError);
  EXPECT_EQ(suite, &table);
  EXPECT_EQ(registry.Outstanding().size(), 1u);
  EXPECT_EQ(registry.Release("S", 1), kSPNoError);
  EXPECT_NE(registry.Release("S", 1), kSPNoError);
  EXPECT_EQ(registry.UnmatchedReleases(), 1);
  EXPECT_TRUE(registry.Outstanding().empty());
}

TEST(HandleTable, TracksLiveHandlesMisusesAndInjectedFailures) {
  Faults faults;
  tavro::host::HandleTable handles(faults);
  PF_Handle h = handles.New(16);
  ASSERT_NE(h, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(handles.Lock(h));
  EXPECT_EQ(std::count(bytes, bytes + 16, 0), 16);
  handles.Unlock(h);
  handles.Dispose(h);
  handles.Dispose(h);
  EXPECT_EQ(handles.Misuses(), 1);
  EXPECT_EQ(handles.Live(), 0u);
  faults.FailNth(tavro::host::kind::kHandleNew, 1);
  EXPECT_EQ(handles.New(8), nullptr);
}

TEST(HostScope, RestoresThePreviousHost) {
  Host a(tavro::test::BuiltModule());
  Host b(tavro::test::BuiltModule());
  {
    Host::Scope outer(&a);
    {
      Host::Scope inner(&b);
      EXPECT_EQ(Host::Current(), &b);
    }
    EXPECT_EQ(Host::Current(), &a);
  }
  EXPECT_EQ(Host::Current(), nullptr);
}

// A damaged module file gives an error, never a read outside the file.
TEST(ReadElfSection, DamagedFilesAreRefused) {
  std::ifstream in(TAVRO_MODULE_PATH, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(good.size(), 64u);
  auto patched = [&](size_t at, uint64_t value, size_t width) {
    std::string s = good;
    for (size_t i = 0; i < width; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not ELF", "this is text, not a module"},
      {"header only", good.substr(0, 64)},
      {"cut before the section table", good.substr(0, good.size() / 2)},
      {"section table offset past the end", patched(0x28, ~uint64_t{0} - 8, 8)},
      {"section count too large", patched(0x3C, 0xFFFF, 2)},
      {"name table index out of range", patched(0x3E, 0xFFFF, 2)},
  };
  const std::string path =
      ::testing::TempDir() + "/" + std::to_string(getpid()) + "_damaged_module.so";
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(tavro::host::ReadElfSection(path, kPiPLElfSection, &bytes, &error)) << c.what;
    EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(Module::Load(::testing::TempDir() + "/no_such_module.so", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
