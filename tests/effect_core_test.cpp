// The module's per-call context, suite cache and exception mapping, driven directly with the
// host core's basic suite.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include "effect/core/effect_context.h"
#include "effect/core/host_error.h"
#include "host/core/host.h"
#include "host/core/module.h"
#include "tests/test_module.h"

namespace {

using tavro::EffectContext;
using tavro::HostError;
using tavro::SuiteHandler;
using tavro::host::Faults;
using tavro::host::Host;

// Suite tables that are only looked up, never called.
const PF_ParamUtilsSuite2 kParamUtils{};
// A suite type for lookups where just the table's address matters, so Get can be tried under any
// name and version.
struct Dummy {
  // The initialiser is what lets a const Dummy be defined without one of its own, as
  // kTransformTable is below.
  int unused = 0;
};
const Dummy kTransformTable;

// Answers ARGB128 whatever the world's flags say, so a test can tell the suite's answer from one
// worked out from the flags.
PF_Err GetFormat128(const PF_EffectWorld*, PF_PixelFormat* format) {
  *format = PF_PixelFormat_ARGB128;
  return PF_Err_NONE;
}
const PF_WorldSuite2 kWorldSuite{nullptr, nullptr, GetFormat128};

// A fresh host per test, so the acquire and release counts start anew. host_ must stay declared
// before scope_, which takes its address and has to end first.
class EffectCoreTest : public ::testing::Test {
 protected:
  EffectCoreTest() : host_(tavro::test::BuiltModule()), scope_(&host_) {
    host_.suites().Provide(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2, &kParamUtils);
    host_.suites().Provide("PF World Transform Suite", 1, &kTransformTable);
  }

  SPBasicSuite* Basic() { return host_.In().pica_basicP; }

  Host host_;
  Host::Scope scope_;
};

TEST_F(EffectCoreTest, SuiteFailingAfterTwoOthersReleasesBothOnce) {
  host_.faults().DenySuite("PF World Transform Suite");
  try {
    // The handler lives inside the try block, so unwinding has already destroyed it, and made its
    // releases, when the counts are checked below.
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
  // Releasing the denied suite as well would show up here, as it was never acquired.
  EXPECT_EQ(host_.suites().UnmatchedReleases(), 0);
}

TEST_F(EffectCoreTest, SuiteIsAcquiredOncePerCallAndReleasedUnderItsOwnVersion) {
  // A second version under the same name with another table; the two must not share a cache entry.
  // kParamUtils serves just as a distinct address.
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

TEST_F(EffectCoreTest, MissingBasicSuiteOrSuiteRaisesTheCarried516) {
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
  // The carried and thrown codes, 513 and 518, differ from the fallback 516, so passing them
  // through cannot be mistaken for the fallback. std::bad_array_new_length derives from
  // std::bad_alloc and shares its code.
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
      // Called inside the handler, since there is a current exception only while one is being
      // handled.
      got = tavro::ErrorFromCurrentException();
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// No pixels are attached: data stays null, so such a world serves for questions about its flags.
PF_LayerDef World(A_long flags) {
  PF_LayerDef w{};
  w.world_flags = flags;
  w.width = w.height = 4;
  return w;
}

TEST_F(EffectCoreTest, PixelFormatWithoutOutputIsInvalidAndAcquiresNothing) {
  EffectContext ctx(PF_Cmd_SMART_RENDER, &host_.In(), &host_.Out(), nullptr, nullptr);
  EXPECT_EQ(ctx.GetPixelFormat(), PF_PixelFormat_INVALID);
  // With no output world there is nothing to ask about, so not even a suite lookup may happen.
  EXPECT_EQ(host_.faults().Count(tavro::host::kind::kSuiteAcquire), 0);
}

TEST_F(EffectCoreTest, PixelFormatFallsBackToWorldFlagsWithoutTheWorldSuite) {
  struct Case {
    A_long flags;
    bool denied;  // offered but refused, rather than not offered at all
    PF_PixelFormat expected;
  };
  // The writeable bit must not disturb the depth: flags 3 (deep and writeable) give ARGB64, flags
  // 2 give ARGB32.
  for (const Case c :
       {Case{0, false, PF_PixelFormat_ARGB32},
        Case{PF_WorldFlag_DEEP, false, PF_PixelFormat_ARGB64},
        Case{PF_WorldFlag_DEEP | PF_WorldFlag_WRITEABLE, true, PF_PixelFormat_ARGB64},
        Case{PF_WorldFlag_WRITEABLE, true, PF_PixelFormat_ARGB32}}) {
    // A host of its own for each case, since a suite provided or denied in one case would carry
    // over to the next.
    Host host(tavro::test::BuiltModule());
    Host::Scope scope(&host);
    if (c.denied) {
      // This table would answer ARGB128, which no case expects, so a denial that was ignored would
      // fail the check.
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

TEST_F(EffectCoreTest, PixelFormatAsksTheWorldSuiteOnceAndReleasesItAtOnce) {
  host_.suites().Provide(kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite);
  // Flags 0 mean 8 bits per channel, so ARGB128 below can only have come from the suite.
  PF_LayerDef world = World(0);
  EffectContext ctx(PF_Cmd_RENDER, &host_.In(), &host_.Out(), nullptr, &world);
  EXPECT_EQ(ctx.GetPixelFormat(), PF_PixelFormat_ARGB128);
  // Released before the context ends: it does not go through the cache.
  EXPECT_EQ(host_.suites().Released(kPFWorldSuite, kPFWorldSuiteVersion2), 1);
  // The second query is answered from the context: the acquire count stays at 1.
  EXPECT_EQ(ctx.GetPixelFormat(), PF_PixelFormat_ARGB128);
  EXPECT_EQ(host_.suites().Acquired(kPFWorldSuite, kPFWorldSuiteVersion2), 1);
}

// A host that reports success but hands back no suite has counted the acquisition: the cache
// gives it back and raises the missing-suite error, the pixel format gives it back and falls
// back to the world's flags.
TEST_F(EffectCoreTest, SuiteServedWithoutATableIsReleasedAgain) {
  const char* const kTransform = "PF World Transform Suite";
  host_.suites().Provide(kTransform, 1, nullptr);
  host_.suites().Provide(kPFWorldSuite, kPFWorldSuiteVersion2, nullptr);
  try {
    SuiteHandler suites(Basic());
    suites.Get<Dummy>(kTransform, 1);
    FAIL() << "a suite served without a table must raise the missing-suite error";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code, PF_Err_BAD_CALLBACK_PARAM);
  }
  // Deep rather than 8 bits, so the result shows that the flags were read and is no mere default.
  PF_LayerDef world = World(PF_WorldFlag_DEEP);
  EffectContext ctx(PF_Cmd_RENDER, &host_.In(), &host_.Out(), nullptr, &world);
  EXPECT_EQ(ctx.GetPixelFormat(), PF_PixelFormat_ARGB64);

  EXPECT_EQ(host_.suites().Acquired(kTransform, 1), 1);
  EXPECT_EQ(host_.suites().Released(kTransform, 1), 1);
  EXPECT_EQ(host_.suites().Acquired(kPFWorldSuite, kPFWorldSuiteVersion2), 1);
  EXPECT_EQ(host_.suites().Released(kPFWorldSuite, kPFWorldSuiteVersion2), 1);
  EXPECT_TRUE(host_.suites().Outstanding().empty());
  EXPECT_EQ(host_.suites().UnmatchedReleases(), 0);
}

TEST_F(EffectCoreTest, ContextTakesItsFieldsFromTheCall) {
  PF_ParamDef layer{};
  PF_ParamDef* params[] = {&layer};
  host_.In().quality = PF_Quality_LO;
  // params is passed in but must be dropped for the pre-render command; the smart render further
  // down gets the same array and keeps it.
  EffectContext pre(PF_Cmd_SMART_PRE_RENDER, &host_.In(), &host_.Out(), params, nullptr);
  EXPECT_EQ(pre.params, nullptr);
  EXPECT_FALSE(pre.high_quality);
  EXPECT_EQ(pre.input, nullptr);
  EXPECT_EQ(pre.smart_extra, nullptr);
  EXPECT_EQ(pre.pixel_format, PF_PixelFormat_INVALID);

  // Set before the context is built, which takes high_quality from the record: LO gave false
  // above, HI must give true.
  host_.In().quality = PF_Quality_HI;
  EffectContext render(PF_Cmd_SMART_RENDER, &host_.In(), &host_.Out(), params, nullptr);
  EXPECT_EQ(render.params, params);
  EXPECT_TRUE(render.high_quality);
}

}  // namespace
