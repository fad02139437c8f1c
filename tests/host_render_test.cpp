// The host's renders on several threads at once: byte for byte what a serial render gives,
// with every checkout back. Its suite name ends in "Threads", so the ThreadSanitizer build of
// scripts/test runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/render/renderer.h"
#include "host/session/session.h"
#include "tests/pixel_compare.h"
#include "tests/test_session.h"

namespace tavro {
namespace {

// The motion-blurred ring example, ready to render.
class RenderThreads : public ::testing::Test, public test::RenderRig {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        test::OpenRenderRig(std::string(TAVRO_SOURCE_DIR) + "/examples/ring.json", this, &error))
        << error;
  }

  std::string error;
};

TEST_F(RenderThreads, EightThreadsGiveTheSerialRenderByteForByte) {
  // A quarter of the size keeps the sanitizer build quick; motion blur stays.
  std::vector<double> frames;
  for (int f = 0; f < 16; ++f) frames.push_back(f * 3);
  for (host::Protocol protocol : {host::Protocol::kSmart, host::Protocol::kLegacy}) {
    host::RenderSettings s;
    s.protocol = protocol;
    s.downsample_x = s.downsample_y = 4;
    std::vector<host::OwnedWorld> serial(frames.size()), parallel(frames.size());
    auto keep = [](std::vector<host::OwnedWorld>& into) {
      return [&into](size_t i, host::OwnedWorld& w, std::string*) {
        into[i] = w;
        return true;
      };
    };
    ASSERT_TRUE(renderer->RenderFrames(frames, s, 1, keep(serial), &error)) << error;
    ASSERT_TRUE(renderer->RenderFrames(frames, s, 8, keep(parallel), &error)) << error;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(test::SamePixels(parallel[i], serial[i], "frame " + std::to_string(i * 3)));
    }
    EXPECT_NE(serial[0].Pixels(), serial[1].Pixels());  // the ring turns
  }
  EXPECT_EQ(renderer->Leaks(), 0);
  EXPECT_EQ(renderer->layers().Outstanding(), 0);
  EXPECT_EQ(session->params().OutstandingCheckouts(), 0u);
}

TEST_F(RenderThreads, AFailingFrameIsNamedAndStopsTheRender) {
  session->host().faults().FailFrom(host::kind::kTransformWorld, 1);
  host::RenderSettings s;
  s.downsample_x = s.downsample_y = 4;
  EXPECT_FALSE(renderer->RenderFrames(
      {7}, s, 4, [](size_t, host::OwnedWorld&, std::string*) { return true; }, &error));
  EXPECT_NE(error.find("frame 7"), std::string::npos) << error;
  EXPECT_NE(error.find("PF_Cmd_SMART_RENDER"), std::string::npos) << error;
}

// Frames finished out of order (every even one slowed down) are committed in frame order,
// with the serial render's bytes at every depth; a stop commits nothing from the stopped
// frame on, and names it.
TEST_F(RenderThreads, FramesCommitInFrameOrderAndAStopCommitsNothingAfterIt) {
  std::vector<double> frames;
  for (int f = 0; f < 12; ++f) frames.push_back(f * 5);
  struct Case {
    host::Depth depth;
    size_t stop_at;  // frames.size(): no stop
  };
  const Case cases[] = {{host::Depth::k8, frames.size()},
                        {host::Depth::k16, frames.size()},
                        {host::Depth::k32, frames.size()},
                        {host::Depth::k8, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.depth));
    SCOPED_TRACE(c.stop_at);
    host::RenderSettings s;
    s.depth = c.depth;
    s.downsample_x = s.downsample_y = 4;
    std::vector<std::vector<uint8_t>> serial(frames.size());
    ASSERT_TRUE(renderer->RenderFrames(
        frames, s, 1,
        [&](size_t i, host::OwnedWorld& w, std::string*) {
          serial[i] = w.Pixels();
          return true;
        },
        &error))
        << error;
    std::vector<size_t> order;
    std::vector<std::vector<uint8_t>> committed;
    host::FrameWork work;
    work.finish = [](size_t i, host::OwnedWorld&, std::string*) {
      if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return true;
    };
    work.commit = [&](size_t i, host::OwnedWorld& w, std::string*) {
      order.push_back(i);
      committed.push_back(w.Pixels());
      return true;
    };
    work.should_stop = [&](size_t i, double) { return i >= c.stop_at; };
    size_t at = 0;
    const host::RenderOutcome outcome = renderer->Render(frames, s, 6, work, &error, &at);
    std::vector<size_t> expected;
    for (size_t i = 0; i < std::min(c.stop_at, frames.size()); ++i) expected.push_back(i);
    if (c.stop_at < frames.size()) {
      EXPECT_EQ(outcome, host::RenderOutcome::kStopped);
      EXPECT_EQ(at, c.stop_at);
    } else {
      EXPECT_EQ(outcome, host::RenderOutcome::kDone) << error;
    }
    EXPECT_EQ(order, expected);
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(committed[k], serial[order[k]]) << k;
  }
  EXPECT_EQ(renderer->Leaks(), 0);
  EXPECT_EQ(session->params().OutstandingCheckouts(), 0u);
}

}  // namespace
}  // namespace tavro
