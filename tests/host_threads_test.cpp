// One host served to several threads at once, as frames rendered in parallel use it:
// parameter checkouts (numbers blended, curves blended by the module), path queries and
// handles from every thread, with the accounting exact afterwards. ThreadSanitizer runs
// this file (the Threads suites) in scripts/test.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace tavro::host
