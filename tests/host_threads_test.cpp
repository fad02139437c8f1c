// One host served to several threads at once, as frames rendered in parallel use it:
// parameter checkouts (numbers blended, curves blended by the module), path queries and
// handles from every thread, with the accounting exact afterwards. ThreadSanitizer runs
// this file (the Threads suites) in scripts/test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "effect/core/param_index.h"
#include "host/masks/mask_server.h"
#include "host/session/session.h"
#include "tests/test_session.h"

namespace tavro::host {
namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 40;

MaskVertex On(double x, double y) { return {x, y, x, y, x, y}; }

class HostThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    session_ = tavro::test::OpenSession(&error);
    ASSERT_TRUE(session_) << error;
    Mask mask;
    mask.keys = {MaskKey{0, {On(0, 0), On(100, 0), On(100, 50)}},
                 MaskKey{2, {On(0, 20), On(120, 0), On(100, 90)}}};
    session_->masks().SetMasks({mask});

    ParamStore& store = session_->params();
    store.SetKeys(*store.At(kParamScale),
                  {Keyframe{0, {100, nullptr}}, Keyframe{2, {300, nullptr}}});
    // Two keyframes of the same curve: every checkout between them asks the module to blend.
    Param& curve = *store.At(kParamOpacityTP);
    ParamValue a, b;
    ASSERT_EQ(store.arb().Copy(curve.def.u.arb_d, curve.value.arb, &a.arb), PF_Err_NONE);
    ASSERT_EQ(store.arb().Copy(curve.def.u.arb_d, curve.value.arb, &b.arb), PF_Err_NONE);
    store.SetKeys(curve, {Keyframe{0, a}, Keyframe{2, b}});
  }

  std::unique_ptr<Session> session_;
};

// What one render thread does with the host, in its own input record; returns the number
// of calls that did not answer as expected.
int OneThread(Host& host, int seed) {
  Host::Scope scope(&host);
  PF_InData in = host.In();
  int wrong = 0;
  const void* q = nullptr;
  const void* d = nullptr;
  if (in.pica_basicP->AcquireSuite(kPFPathQuerySuite, kPFPathQuerySuiteVersion1, &q) ||
      in.pica_basicP->AcquireSuite(kPFPathDataSuite, kPFPathDataSuiteVersion1, &d)) {
    return 1;
  }
  const auto* query = static_cast<const PF_PathQuerySuite1*>(q);
  const auto* data = static_cast<const PF_PathDataSuite1*>(d);
  for (int round = 0; round < kRounds; ++round) {
    const A_long frame = (seed * 7 + round) % 60;  // 0 .. 2 s at 30 fps

    PF_ParamDef scale{};
    wrong += in.inter.checkout_param(in.effect_ref, kParamScale, frame, 1, 30, &scale) != 0;
    const double expected = 100 + 200 * (frame / 60.0);
    wrong += std::abs(scale.u.fs_d.value - expected) > 1e-9;
    wrong += in.inter.checkin_param(in.effect_ref, &scale) != 0;

    PF_ParamDef curve{};
    wrong += in.inter.checkout_param(in.effect_ref, kParamOpacityTP, frame, 1, 30, &curve) != 0;
    wrong += curve.u.arb_d.value == nullptr;
    wrong += in.inter.checkin_param(in.effect_ref, &curve) != 0;

    PF_PathOutlinePtr path = nullptr;
    wrong += query->PF_CheckoutPath(in.effect_ref, 1, frame, 1, 30, &path) != 0 || !path;
    A_long segments = 0;
    wrong += data->PF_PathNumSegments(in.effect_ref, path, &segments) != 0 || segments != 3;
    for (A_long i = 0; i <= segments; ++i) {
      PF_PathVertex v{};
      wrong += data->PF_PathVertexInfo(in.effect_ref, path, i, &v) != 0;
    }
    wrong += query->PF_CheckinPath(in.effect_ref, 1, false, path) != 0;

    PF_Handle h = in.utils->host_new_handle(64);
    wrong += h == nullptr;
    auto* bytes = static_cast<uint8_t*>(in.utils->host_lock_handle(h));
    if (bytes != nullptr) bytes[round] = 1;
    in.utils->host_unlock_handle(h);
    in.utils->host_dispose_handle(h);
  }
  in.pica_basicP->ReleaseSuite(kPFPathQuerySuite, kPFPathQuerySuiteVersion1);
  in.pica_basicP->ReleaseSuite(kPFPathDataSuite, kPFPathDataSuiteVersion1);
  return wrong;
}

TEST_F(HostThreads, CheckoutsPathsAndHandlesFromManyThreadsStayExact) {
  Host& host = session_->host();
  const size_t live = host.handles().Live();
  const int64_t checkouts = host.faults().Count(kind::kParamCheckout);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { wrong += OneThread(host, t); });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(host.faults().Count(kind::kParamCheckout) - checkouts, 2 * kThreads * kRounds);
  EXPECT_EQ(session_->params().OutstandingCheckouts(), 0u);
  EXPECT_EQ(session_->masks().Checkouts(), kThreads * kRounds);
  EXPECT_EQ(session_->masks().OutstandingPaths(), 0);
  EXPECT_EQ(session_->masks().Misuses(), 0);
  EXPECT_TRUE(host.suites().Outstanding().empty());
  EXPECT_EQ(host.suites().Acquired(kPFPathQuerySuite, kPFPathQuerySuiteVersion1), kThreads);
  EXPECT_EQ(host.handles().Live(), live);
  EXPECT_EQ(host.handles().Misuses(), 0);
}

// Calls counted from many threads at once are numbered as one sequence once a fault is armed:
// exactly the calls the rule names fail, whichever thread makes them.
TEST(FaultThreads, AnArmedFaultFailsTheCallsItNamesAcrossThreads) {
  constexpr int kCalls = 300;
  struct Case {
    bool onwards;
    int64_t k;
    int64_t failures;
  } cases[] = {{false, 1, 1}, {false, 777, 1}, {true, 1000, kThreads * kCalls - 1000 + 1}};
  for (const Case& c : cases) {
    Faults faults;
    faults.Hit("threads_probe");  // counted before the rule: k counts from the rule on
    if (c.onwards)
      faults.FailFrom("threads_probe", c.k, PF_Err_INTERNAL_STRUCT_DAMAGED);
    else
      faults.FailNth("threads_probe", c.k, PF_Err_INTERNAL_STRUCT_DAMAGED);
    std::atomic<int64_t> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i)
          if (auto code = faults.Hit("threads_probe"))
            failed += *code == PF_Err_INTERNAL_STRUCT_DAMAGED;
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed, c.failures) << "k " << c.k;
    EXPECT_EQ(faults.Count("threads_probe"), 1 + kThreads * kCalls);
    EXPECT_EQ(faults.Counts().at("threads_probe"), 1 + kThreads * kCalls);
  }
}

// A panel update renames a parameter while render threads check it out: each checkout sees
// one whole name, the old or the new.
TEST_F(HostThreads, APanelUpdateDuringCheckoutsIsSeenWhole) {
  ParamStore& store = session_->params();
  PF_ParamDef renamed = store.At(kParamScale)->def;
  const std::string before = store.At(kParamScale)->panel.name;
  const std::string after = "Scale, renamed while rendering";
  std::snprintf(renamed.name, sizeof renamed.name, "%s", after.c_str());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        PF_ParamDef d{};
        if (store.CheckoutParam(kParamScale, (t + round) % 60, 1, 30, &d) != PF_Err_NONE) {
          ++wrong;
          continue;
        }
        wrong += d.name != before && d.name != after;
        wrong += store.CheckinParam(&d) != PF_Err_NONE;
      }
    });
  for (int i = 0; i < kRounds; ++i) {
    std::snprintf(renamed.name, sizeof renamed.name, "%s", (i % 2 ? before : after).c_str());
    wrong += store.UpdateParamUI(kParamScale, &renamed) != PF_Err_NONE;
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(store.OutstandingCheckouts(), 0u);
}

}  // namespace
}  // namespace tavro::host
