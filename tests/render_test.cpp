// The module's render through the host, judged by the pixels: instances land where the plan
// says at every depth, resolution and pixel aspect; both protocols agree; transfer order,
// "Composite With Original", one host call per instance, and everything checked back in.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effect/core/param_index.h"
#include "effect/render/frame_record.h"
#include "host/core/text.h"
#include "host/media/image_write.h"
#include "host/params/arbitrary.h"
#include "host/params/params_array.h"
#include "host/render/renderer.h"
#include "host/session/session.h"
#include "probe/plan_probe.h"
#include "tests/pixel_compare.h"
#include "tests/test_session.h"
#include "tests/tool_run.h"

namespace tavro {
namespace {

using host::Depth;
using host::OwnedWorld;
using host::Protocol;

// A w x h opaque white square placed `reps` times along a straight mask from (x0, 50) to
// (x1, 50) on a 600 x 100 black layer.
std::string LineProject(const std::string& params, const std::string& composition = "",
                        double x0 = 100, double x1 = 500, int side = 10) {
  return R"({"format": "tavro-project", "version": 1,
    "composition": {"width": 600, "height": 100, "frame_rate": 30, "duration": 10)" +
         composition + R"(},
    "layers": [{"name": "Path", "solid": {"color": "#000000", "width": 600, "height": 100},
                "masks": [{"name": "Line", "closed": false, "vertices": [[)" +
         std::to_string(x0) + ", 50], [" + std::to_string(x1) + R"(, 50]]}]},
               {"name": "Square", "solid": {"color": "#ffffff", "width": )" +
         std::to_string(side) + R"(, "height": )" + std::to_string(side) + R"(}}],
    "effect": {"layer": "Path", "params": {"Mask Path": "Line", "Layer": "Square")" +
         params + "}}}";
}

using Rig = test::RenderRig;

Rig Open(const std::string& project_text) {
  const std::string path = test::Scratch("render_project.json");
  std::ofstream(path, std::ios::trunc) << project_text;
  Rig rig;
  std::string error;
  EXPECT_TRUE(test::OpenRenderRig(path, &rig, &error)) << error;
  return rig;
}

OwnedWorld Render(Rig& rig, host::RenderSettings s, double frame = 0) {
  OwnedWorld world;
  std::string error;
  EXPECT_TRUE(rig.renderer->RenderFrame(frame, s, &world, &error)) << error;
  return world;
}

// Alpha and red of a pixel as 0 .. 1 at any depth.
double Channel(const OwnedWorld& w, int x, int y, int c) {
  switch (w.depth()) {
    case Depth::k8: {
      const PF_Pixel8& p = w.At<PF_Pixel8>(x, y);
      return (c == 0 ? p.alpha : c == 1 ? p.red : c == 2 ? p.green : p.blue) / 255.0;
    }
    case Depth::k16: {
      const PF_Pixel16& p = w.At<PF_Pixel16>(x, y);
      return (c == 0 ? p.alpha : c == 1 ? p.red : c == 2 ? p.green : p.blue) / 32768.0;
    }
    default: {
      const PF_PixelFloat& p = w.At<PF_PixelFloat>(x, y);
      return c == 0 ? p.alpha : c == 1 ? p.red : c == 2 ? p.green : p.blue;
    }
  }
}
double Alpha(const OwnedWorld& w, int x, int y) { return Channel(w, x, y, 0); }

void ExpectLeftNothingBehind(Rig& rig) {
  EXPECT_EQ(rig.renderer->Leaks(), 0);
  EXPECT_EQ(rig.renderer->layers().Outstanding(), 0);
  EXPECT_EQ(rig.session->params().OutstandingCheckouts(), 0u);
}

// The module's commands sent one at a time, with records the test reads back. The older
// protocol's frame setup sees an output world whose extent_hint the test chooses; the smart
// protocol gets callbacks of the test's own that report the input layer as 600 x 100 and the
// source as side x side, and hand out an output world the test owns.
PF_InData CommandIn(Rig& rig) {
  PF_InData in = rig.session->host().In();
  in.output_origin_x = in.output_origin_y = 0;
  in.extent_hint = PF_LRect{0, 0, 600, 100};
  in.frame_data = nullptr;
  return in;
}

struct SetupResult {
  PF_Err err = PF_Err_NONE;
  bool frameData = false;
  A_long width = 0, height = 0;
  PF_Point origin{0, 0};
};

// PF_Cmd_FRAME_SETUP with the region wanted as extent_hint, then PF_Cmd_FRAME_SETDOWN.
SetupResult FrameSetupFor(Rig& rig, const PF_LRect& hint) {
  host::Host& h = rig.session->host();
  host::Host::Scope scope(&h);
  PF_InData in = CommandIn(rig);
  host::ParamsArray params(rig.session->params(), 0);
  EXPECT_EQ(params.status(), PF_Err_NONE) << params.error();
  PF_EffectWorld wanted{};
  wanted.width = params[0].u.ld.width;
  wanted.height = params[0].u.ld.height;
  wanted.extent_hint = hint;
  PF_OutData out{};
  SetupResult r;
  r.err = h.CallRaw(PF_Cmd_FRAME_SETUP, &in, &out, params.data(), &wanted, nullptr);
  r.frameData = out.frame_data != nullptr;
  r.width = out.width;
  r.height = out.height;
  r.origin = out.origin;
  if (out.frame_data != nullptr) {
    in.frame_data = out.frame_data;
    PF_OutData down{};
    down.frame_data = out.frame_data;
    EXPECT_EQ(h.CallRaw(PF_Cmd_FRAME_SETDOWN, &in, &down, params.data(), nullptr, nullptr),
              PF_Err_NONE);
  }
  params.GiveBack();
  return r;
}

class SmartHost {
 public:
  SmartHost(Rig& rig, int side) : rig_(rig), side_(side) {
    pre_cb_.checkout_layer = &SmartHost::CheckoutLayer;
    render_cb_.checkout_layer_pixels = &SmartHost::CheckoutLayerPixels;
    render_cb_.checkin_layer_pixels = &SmartHost::CheckinLayerPixels;
    render_cb_.checkout_output = &SmartHost::CheckoutOutput;
  }
  ~SmartHost() {
    EXPECT_TRUE(checkouts_.empty());
    Forget();
  }
  SmartHost(const SmartHost&) = delete;
  SmartHost& operator=(const SmartHost&) = delete;

  PF_Err PreRender(const PF_LRect& request, A_short bitdepth = 8, PF_OutData* out = nullptr) {
    Forget();
    Current current(this, rig_);
    pre_in_ = PF_PreRenderInput{};
    pre_in_.output_request.rect = request;
    pre_in_.bitdepth = bitdepth;
    pre_out_ = PF_PreRenderOutput{};
    PF_PreRenderExtra extra{&pre_in_, &pre_out_, &pre_cb_};
    PF_OutData own{};
    return rig_.session->host().CallRaw(PF_Cmd_SMART_PRE_RENDER, &current.in,
                                        out != nullptr ? out : &own, nullptr, nullptr, &extra);
  }
  const PF_PreRenderOutput& pre() const { return pre_out_; }

  // PF_Cmd_SMART_RENDER of the pre-render's data (or of record, when given) into an output of
  // the request's rectangle (one pixel when it is empty), every pixel of which starts as
  // kUntouched.
  PF_Err Render(const PF_LRect& request, A_short bitdepth, PF_OutData* out,
                void* record = nullptr) {
    Current current(this, rig_);
    output = OwnedWorld(std::max(request.right - request.left, 1),
                        std::max(request.bottom - request.top, 1), Depth::k8);
    output.world().origin_x = request.left;
    output.world().origin_y = request.top;
    for (int y = 0; y < output.height(); ++y)
      for (int x = 0; x < output.width(); ++x) output.At<PF_Pixel8>(x, y) = kUntouched;
    PF_SmartRenderInput in{};
    in.output_request = pre_in_.output_request;
    in.output_request.rect = request;
    in.bitdepth = bitdepth;
    in.pre_render_data = record != nullptr ? record : pre_out_.pre_render_data;
    PF_SmartRenderExtra extra{&in, &render_cb_};
    *out = PF_OutData{};
    return rig_.session->host().CallRaw(PF_Cmd_SMART_RENDER, &current.in, out, nullptr, nullptr,
                                        &extra);
  }

  static constexpr PF_Pixel8 kUntouched{77, 1, 2, 3};
  OwnedWorld output;
  int outputCheckouts = 0;
  bool giveNoOutput = false;  // checkout_output succeeds with no world

 private:
  struct Request {
    PF_ParamIndex index;
    A_long time, step;
    A_u_long scale;
  };
  // Makes this host the one the callbacks find, for one command.
  struct Current {
    Current(SmartHost* s, Rig& rig) : scope(&rig.session->host()), in(CommandIn(rig)) {
      tCurrent = s;
    }
    ~Current() { tCurrent = nullptr; }
    host::Host::Scope scope;
    PF_InData in;
  };

  void Forget() {
    if (pre_out_.pre_render_data != nullptr && pre_out_.delete_pre_render_data_func != nullptr)
      pre_out_.delete_pre_render_data_func(pre_out_.pre_render_data);
    pre_out_ = PF_PreRenderOutput{};
  }

  static PF_Err CheckoutLayer(PF_ProgPtr, PF_ParamIndex index, A_long id,
                              const PF_RenderRequest* req, A_long time, A_long step, A_u_long scale,
                              PF_CheckoutResult* result) {
    SmartHost& s = *tCurrent;
    const A_long w = index == 0 ? 600 : s.side_, h = index == 0 ? 100 : s.side_;
    *result = PF_CheckoutResult{};
    result->max_result_rect = PF_LRect{0, 0, w, h};
    result->result_rect =
        PF_LRect{std::max<A_long>(0, req->rect.left), std::max<A_long>(0, req->rect.top),
                 std::min(w, req->rect.right), std::min(h, req->rect.bottom)};
    result->par = PF_RationalScale{1, 1};
    result->ref_width = w;
    result->ref_height = h;
    s.requests_[id] = Request{index, time, step, scale};
    return PF_Err_NONE;
  }
  static PF_Err CheckoutLayerPixels(PF_ProgPtr, A_long id, PF_EffectWorld** pixels) {
    SmartHost& s = *tCurrent;
    const Request& r = s.requests_.at(id);
    PF_ParamDef& def = s.checkouts_[id];
    if (PF_Err err =
            s.rig_.session->params().CheckoutParam(r.index, r.time, r.step, r.scale, &def)) {
      s.checkouts_.erase(id);
      return err;
    }
    *pixels = &def.u.ld;
    return PF_Err_NONE;
  }
  static PF_Err CheckinLayerPixels(PF_ProgPtr, A_long id) {
    SmartHost& s = *tCurrent;
    auto it = s.checkouts_.find(id);
    if (it == s.checkouts_.end()) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Err err = s.rig_.session->params().CheckinParam(&it->second);
    s.checkouts_.erase(it);
    return err;
  }
  static PF_Err CheckoutOutput(PF_ProgPtr, PF_EffectWorld** world) {
    ++tCurrent->outputCheckouts;
    *world = tCurrent->giveNoOutput ? nullptr : tCurrent->output.get();
    return PF_Err_NONE;
  }

  static thread_local SmartHost* tCurrent;
  Rig& rig_;
  int side_;
  PF_PreRenderCallbacks pre_cb_{};
  PF_SmartRenderCallbacks render_cb_{};
  PF_PreRenderInput pre_in_{};
  PF_PreRenderOutput pre_out_{};
  std::map<A_long, Request> requests_;
  std::map<A_long, PF_ParamDef> checkouts_;
};
thread_local SmartHost* SmartHost::tCurrent = nullptr;

std::string WithoutMask(std::string project) {
  const std::string mask = R"("Mask Path": "Line")";
  return project.replace(project.find(mask), mask.size(), R"("Mask Path": null)");
}

std::string WithoutLayer(std::string project) {
  const std::string layer = R"("Layer": "Square")";
  return project.replace(project.find(layer), layer.size(), R"("Layer": null)");
}

TEST(RenderPixels, InstancesLandWhereThePlanSaysAtEveryDepthResolutionAndProtocol) {
  struct Case {
    const char* what;
    const char* composition;
    int downsample;
  };
  const Case cases[] = {{"full resolution", "", 1},
                        {"half resolution", "", 2},
                        {"pixel aspect 2", R"(, "pixel_aspect": 2)", 1}};
  for (const Case& c : cases) {
    Rig rig = Open(LineProject(R"(, "Repetitions": 4)", c.composition, 100, 500, 20));
    ASSERT_TRUE(rig.renderer);
    PF_InData& in = rig.session->host().In();
    in.downsample_x = in.downsample_y = {1, static_cast<A_u_long>(c.downsample)};
    probe::PlannedFrame plan;
    std::string error;
    ASSERT_TRUE(probe::PlanFrame(*rig.session, &plan, &error)) << error;
    in.downsample_x = in.downsample_y = {1, 1};
    ASSERT_EQ(plan.instances.size(), 4u);
    for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
      for (Protocol protocol : {Protocol::kSmart, Protocol::kLegacy}) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(static_cast<int>(depth)) +
                     " bits, " + (protocol == Protocol::kSmart ? "smart" : "legacy"));
        host::RenderSettings s;
        s.depth = depth;
        s.protocol = protocol;
        s.downsample_x = s.downsample_y = c.downsample;
        const OwnedWorld w = Render(rig, s);
        const int half = 10 / c.downsample;
        for (size_t k = 0; k < 4; ++k) {
          // The plan's centre of the square, and the mask vertex it sits on: instance k at
          // layer pixel 100 + 100 k, 50, in the rendered layer's pixels.
          const auto& m = plan.instances[k].matrices.front();
          const double cx = plan.layerWidth / 2 * m[0] + plan.layerHeight / 2 * m[3] + m[6];
          const double cy = plan.layerWidth / 2 * m[1] + plan.layerHeight / 2 * m[4] + m[7];
          const int x = (100 + 100 * static_cast<int>(k)) / c.downsample, y = 50 / c.downsample;
          EXPECT_NEAR(cx, x, 1e-3);
          EXPECT_NEAR(cy, y, 1e-3);
          EXPECT_EQ(Alpha(w, x, y), 1.0);
          EXPECT_EQ(Alpha(w, x - half, y), 1.0);
          EXPECT_EQ(Alpha(w, x + half - 1, y), 1.0);
          EXPECT_EQ(Alpha(w, x - half - 1, y), 0.0);
          EXPECT_EQ(Alpha(w, x + half, y), 0.0);
          EXPECT_EQ(Alpha(w, x, y - half - 1), 0.0);
        }
      }
    }
    ExpectLeftNothingBehind(rig);
  }
}

TEST(RenderPixels, BothProtocolsGiveTheSamePixelsWithMotionBlurAndFractionalEdges) {
  // A ring-like path with motion blur, and squares at half-pixel positions left and right of
  // the layer's edges: pixels only partly covered must survive in both protocols.
  for (const char* params : {R"(, "Repetitions": 7, "Phase": {"keyframes": [{"frame": 0,
           "value": 0}, {"frame": 9, "value": 90}]}, "Cycle Path": "on", "Rotation": 33,
           "Motion Blur Limit": "High")",
                             R"(, "Repetitions": 2, "Cycle Path": "off")",
                             // The older protocol's buffer moves its origin left: the input
                             // layer must still land under the instances.
                             R"(, "Repetitions": 2, "Cycle Path": "off",
                                "Composite With Original": "on")"}) {
    Rig rig = Open(LineProject(params, R"(, "shutter_angle": 180)", -3.5, 603.5, 10));
    ASSERT_TRUE(rig.renderer);
    for (Depth depth : {Depth::k8, Depth::k32}) {
      host::RenderSettings smart, legacy;
      smart.depth = legacy.depth = depth;
      legacy.protocol = Protocol::kLegacy;
      const OwnedWorld a = Render(rig, smart, 3), b = Render(rig, legacy, 3);
      EXPECT_TRUE(test::SamePixels(b, a, "legacy against smart"));
    }
    ExpectLeftNothingBehind(rig);
  }
}

// Instances smaller than a pixel, centred on pixel corners where bilinear sampling finds
// nothing to read, still show with their coverage in high quality, in both protocols.
TEST(RenderPixels, InstancesSmallerThanAPixelKeepTheirCoverage) {
  Rig rig = Open(LineProject(R"(, "Repetitions": 5, "Scale": 4)", "", 100, 500, 20));
  ASSERT_TRUE(rig.renderer);
  for (Protocol protocol : {Protocol::kSmart, Protocol::kLegacy}) {
    host::RenderSettings s;
    s.protocol = protocol;
    const OwnedWorld w = Render(rig, s);
    double alpha = 0;
    for (int y = 0; y < w.height(); ++y) {
      for (int x = 0; x < w.width(); ++x) alpha += w.At<PF_Pixel8>(x, y).alpha / 255.0;
    }
    // Five squares of 20 pixels at 4 %: 0.8 x 0.8 pixels of coverage each.
    EXPECT_NEAR(alpha, 5 * 0.64, 0.05 * 5 * 0.64);
  }
  ExpectLeftNothingBehind(rig);
}

TEST(RenderPixels, HalfResolutionAgreesWithFullResolutionScaled) {
  Rig rig = Open(LineProject(R"(, "Repetitions": 5, "Rotation": 30, "Scale": 250)"));
  ASSERT_TRUE(rig.renderer);
  host::RenderSettings full, half;
  half.downsample_x = half.downsample_y = 2;
  const OwnedWorld a = Render(rig, full), b = Render(rig, half);
  double worst = 0;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      double sum = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) sum += Alpha(a, 2 * x + i, 2 * y + j);
      worst = std::max(worst, std::fabs(sum / 4 - Alpha(b, x, y)));
    }
  }
  // Edges land within one full-resolution pixel: at most half a pixel's coverage differs.
  EXPECT_LE(worst, 0.51);
}

TEST(RenderPixels, UnderKeepsTheFirstInstanceOnTopAndOverTheLast) {
  // Squares 60 wide, 40 apart, overlapping by 20: a source whose left half is red and right
  // half blue shows, in an overlap, the right half of the earlier instance (blue) when it is
  // on top, the left half of the later one (red) otherwise.
  const std::string image = test::Scratch("halves.png");
  host::Rgba16Image png;
  png.width = png.height = 60;
  png.rgba.resize(60 * 60 * 4);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      uint16_t* p = &png.rgba[(y * 60 + x) * 4];
      p[0] = x < 30 ? 65535 : 0;
      p[2] = x < 30 ? 0 : 65535;
      p[3] = 65535;
    }
  std::string error;
  ASSERT_TRUE(host::WritePng(image, png, 8, &error)) << error;
  for (const auto& [mode, red_on_top] : {std::pair{"Over", true}, std::pair{"Under", false}}) {
    SCOPED_TRACE(mode);
    std::string project = LineProject(
        std::string(R"(, "Repetitions": 3, "Transfer Mode": ")") + mode + "\"", "", 100, 220);
    const std::string solid = R"("solid": {"color": "#ffffff", "width": 10, "height": 10})";
    project.replace(project.find(solid), solid.size(), "\"image\": \"" + image + "\"");
    Rig rig = Open(project);
    ASSERT_TRUE(rig.renderer);
    const OwnedWorld w = Render(rig, host::RenderSettings{});
    // Instances at 100, 140, 180; the first overlap is 110 .. 130.
    EXPECT_EQ(Channel(w, 120, 50, 1), red_on_top ? 1.0 : 0.0);
    EXPECT_EQ(Channel(w, 120, 50, 3), red_on_top ? 0.0 : 1.0);
  }
}

// An image sequence as "Layer" is in step with the composition at every shutter angle and
// phase: frame N shows file N + offset, in both protocols. The instance does not move, so
// its centre shows the file's grey whatever the blur does.
TEST(RenderPixels, AnImageSequenceShowsTheFileOfTheFrameAtEveryShutter) {
  constexpr int kFiles = 8, kOffset = 2;
  const auto grey = [](int file) { return file * 25; };
  std::string error;
  for (int n = 1; n <= kFiles; ++n) {
    host::Rgba16Image png;
    png.width = png.height = 10;
    png.rgba.assign(10 * 10 * 4, 65535);
    for (size_t i = 0; i < png.rgba.size(); i += 4)
      png.rgba[i] = png.rgba[i + 1] = png.rgba[i + 2] = static_cast<uint16_t>(grey(n) * 257);
    char name[32];
    std::snprintf(name, sizeof name, "seq.%04d.png", n);
    ASSERT_TRUE(host::WritePng(test::Scratch(name), png, 8, &error)) << error;
  }
  const std::string solid = R"("solid": {"color": "#ffffff", "width": 10, "height": 10})";
  const std::string sequence = "\"image\": \"" + test::Scratch("seq.####.png") +
                               "\", \"sequence\": {\"offset\": " + std::to_string(kOffset) + "}";
  for (int angle : {0, 180, 360}) {
    for (int phase : {-180, -90, 0}) {
      const std::string shutter = ", \"shutter_angle\": " + std::to_string(angle) +
                                  ", \"shutter_phase\": " + std::to_string(phase);
      SCOPED_TRACE(shutter);
      std::string project = LineProject(R"(, "Repetitions": 1, "Cycle Path": "off")", shutter);
      project.replace(project.find(solid), solid.size(), sequence);
      Rig rig = Open(project);
      ASSERT_TRUE(rig.renderer);
      for (Protocol protocol : {Protocol::kSmart, Protocol::kLegacy}) {
        host::RenderSettings s;
        s.protocol = protocol;
        for (int frame = 0; frame < 5; ++frame) {
          const OwnedWorld w = Render(rig, s, frame);
          EXPECT_EQ(std::lround(Channel(w, 100, 50, 1) * 255), grey(frame + kOffset))
              << "frame " << frame << (protocol == Protocol::kSmart ? " smart" : " legacy");
        }
      }
      ExpectLeftNothingBehind(rig);
    }
  }
}

TEST(RenderPixels, CompositeWithOriginalPutsHalfOpaqueInstancesOverTheOpaqueLayer) {
  Rig rig = Open(LineProject(R"(, "Repetitions": 4, "Opacity": 50,
                                 "Composite With Original": "on")"));
  ASSERT_TRUE(rig.renderer);
  for (Protocol protocol : {Protocol::kSmart, Protocol::kLegacy}) {
    host::RenderSettings s;
    s.protocol = protocol;
    const OwnedWorld w = Render(rig, s);
    EXPECT_EQ(Alpha(w, 100, 50), 1.0);
    EXPECT_NEAR(Channel(w, 100, 50, 1), 0.5, 0.01);  // white at half over black
    EXPECT_EQ(Alpha(w, 10, 10), 1.0);                // the layer itself, untouched
    EXPECT_EQ(Channel(w, 10, 10, 1), 0.0);
  }
  ExpectLeftNothingBehind(rig);
}

TEST(RenderPixels, OneTransformCallPerDrawnInstanceWithAllItsSamples) {
  // "Cycle Path" off and "Phase" past 90 degrees: the last of 4 instances runs off the path's end
  // and must cost no host call; the others move during the shutter.
  Rig rig = Open(
      LineProject(R"(, "Repetitions": 4, "Cycle Path": "off", "Phase": {"keyframes": [{"frame": 0,
      "value": 95}, {"frame": 9, "value": 185}]}, "Motion Blur Limit": "High")",
                  R"(, "shutter_angle": 360)"));
  ASSERT_TRUE(rig.renderer);
  probe::PlannedFrame plan;
  std::string error;
  ASSERT_TRUE(probe::PlanFrame(*rig.session, &plan, &error)) << error;
  int drawn = 0, last_samples = 0;
  for (const auto& i : plan.instances) {
    if (i.placedSamples < 1) continue;
    ++drawn;
    last_samples = i.placedSamples;
  }
  ASSERT_EQ(drawn, 3);
  ASSERT_GT(last_samples, 1);
  host::Faults& faults = rig.session->host().faults();
  const int64_t before = faults.Count(host::kind::kTransformWorld);
  Render(rig, host::RenderSettings{}, 0);
  EXPECT_EQ(faults.Count(host::kind::kTransformWorld) - before, drawn);
  EXPECT_EQ(rig.renderer->pixels().LastTransform().num_matrices, last_samples);
}

TEST(RenderPixels, NothingDrawnGivesATransparentFrame) {
  // Every instance off the path ("Cycle Path" off, "Phase" 360), "Repetitions" 0, no mask;
  // and squares enlarged ten times whose edge, filtered in high quality, stops short of the
  // layer: their corners stop 7 pixels above it, and half a source pixel is 5.
  for (const char* params :
       {R"(, "Repetitions": 4, "Phase": 360, "Cycle Path": "off")", R"(, "Repetitions": 0)",
        R"(, "Opacity": 0)",
        R"(, "Repetitions": 2, "Scale": 1000, "Offset": "Position", "Y Offset": -107)"}) {
    SCOPED_TRACE(params);
    Rig rig = Open(LineProject(params));
    ASSERT_TRUE(rig.renderer);
    for (Protocol protocol : {Protocol::kSmart, Protocol::kLegacy}) {
      host::RenderSettings s;
      s.protocol = protocol;
      const OwnedWorld w = Render(rig, s);
      EXPECT_EQ(w.width(), 600);
      EXPECT_TRUE(test::SamePixels(w, OwnedWorld(600, 100, Depth::k8), "transparent frame"));
    }
    ExpectLeftNothingBehind(rig);
  }
}

// Both protocols give the same pixels, at 8 and 32 bits, where they used to part: edges that
// bilinear sampling draws past the layer's enlarged corners (the bounds of both must hold
// them), bounds on whole pixels (where the older protocol kept one column and row more), and
// frames where nothing is placed while "Composite With Original" shows the input.
TEST(RenderPixels, BothProtocolsGiveTheSamePixelsInEveryCaseOfTheTable) {
  struct Pixel {
    int x, y;
    double minAlpha, maxAlpha;
  };
  struct Case {
    const char* what;
    std::string params;
    bool highQuality;
    std::vector<Pixel> pixels;                   // alpha within [min, max] in both protocols
    bool inputOnly;                              // every pixel is the opaque input layer
    std::string (*edit)(std::string) = nullptr;  // of the project, when it takes a part out
  };
  const std::string composite = R"(, "Composite With Original": "on")";
  const Case cases[] = {
      // Corners 85 .. 115: pixel 84 reads a third of the layer's first column, 83 nothing.
      {"300 %",
       R"(, "Repetitions": 2, "Scale": 300)",
       true,
       {{84, 50, 0.3, 0.37}, {83, 50, 0, 0}, {115, 50, 0.3, 0.37}, {116, 50, 0, 0}},
       false},
      {"150 %, turned", R"(, "Repetitions": 3, "Scale": 150, "Rotation": 30)", true, {}, false},
      // Corners 90 .. 110, widened by a whole pixel to 89 .. 111.
      {"200 %, bounds on whole pixels",
       R"(, "Repetitions": 2, "Scale": 200)",
       true,
       {{89, 50, 0.2, 0.3}, {110, 50, 0.2, 0.3}},
       false},
      {"300 % in draft quality",
       R"(, "Repetitions": 2, "Scale": 300)",
       false,
       {{84, 50, 0, 0}, {85, 50, 1, 1}, {114, 50, 1, 1}, {115, 50, 0, 0}},
       false},
      // Corners stop 2 pixels above the layer; the filtered edge reaches 3 pixels into it.
      {"enlarged ten times above the layer",
       R"(, "Repetitions": 2, "Scale": 1000, "Offset": "Position", "Y Offset": -102)",
       true,
       {{100, 0, 0.2, 0.3}, {100, 2, 0.01, 0.1}, {100, 3, 0, 0}},
       false},
      {"no repetitions, with the original", R"(, "Repetitions": 0)" + composite, true, {}, true},
      {"no layer, with the original",
       R"(, "Repetitions": 4)" + composite,
       true,
       {},
       true,
       WithoutLayer},
      {"no mask, with the original",
       R"(, "Repetitions": 4)" + composite,
       true,
       {},
       true,
       WithoutMask},
      {"off the path, with the original",
       R"(, "Repetitions": 4, "Phase": 360, "Cycle Path": "off")" + composite,
       true,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto project = [&c](const std::string& params) {
      return c.edit != nullptr ? c.edit(LineProject(params)) : LineProject(params);
    };
    Rig rig = Open(project(c.params));
    ASSERT_TRUE(rig.renderer);
    for (Depth depth : {Depth::k8, Depth::k32}) {
      host::RenderSettings smart, legacy;
      smart.depth = legacy.depth = depth;
      smart.high_quality = legacy.high_quality = c.highQuality;
      legacy.protocol = Protocol::kLegacy;
      const OwnedWorld a = Render(rig, smart), b = Render(rig, legacy);
      EXPECT_EQ(a.Pixels(), b.Pixels());
      for (const OwnedWorld* w : {&a, &b}) {
        for (const Pixel& p : c.pixels) {
          EXPECT_GE(Alpha(*w, p.x, p.y), p.minAlpha) << p.x << ", " << p.y;
          EXPECT_LE(Alpha(*w, p.x, p.y), p.maxAlpha) << p.x << ", " << p.y;
        }
        if (!c.inputOnly) continue;
        int clear = 0;
        for (int y = 0; y < w->height(); ++y)
          for (int x = 0; x < w->width(); ++x) clear += Alpha(*w, x, y) != 1.0;
        EXPECT_EQ(clear, 0);
      }
    }
    // Without the original, the same frame has nothing in it.
    if (c.inputOnly) {
      Rig bare = Open(project(c.params.substr(0, c.params.size() - composite.size())));
      ASSERT_TRUE(bare.renderer);
      host::RenderSettings legacy;
      legacy.protocol = Protocol::kLegacy;
      EXPECT_EQ(Render(bare, legacy).Pixels(), OwnedWorld(600, 100, Depth::k8).Pixels());
    }
    ExpectLeftNothingBehind(rig);
  }
}

// A source wider than any fixed request lands where the plan puts it in both protocols: one
// instance at 10 % centred on x = 1200, from 1200 - w / 20 to 1200 + w / 20.
TEST(RenderPixels, LargeSourcesArePlacedAlikeInBothProtocols) {
  for (int side : {9000, 20000}) {
    SCOPED_TRACE(side);
    const std::string w = std::to_string(side);
    Rig rig = Open(R"({"format": "tavro-project", "version": 1,
      "composition": {"width": 2400, "height": 100, "frame_rate": 30, "duration": 10},
      "layers": [{"name": "Path", "solid": {"color": "#000000", "width": 2400, "height": 100},
                  "masks": [{"name": "Line", "closed": false,
                             "vertices": [[1200, 50], [2000, 50]]}]},
                 {"name": "Wide", "solid": {"color": "#ffffff", "width": )" +
                   w + R"(, "height": 20}}],
      "effect": {"layer": "Path", "params": {"Mask Path": "Line", "Layer": "Wide",
                 "Repetitions": 1, "Scale": 10}}})");
    ASSERT_TRUE(rig.renderer);
    probe::PlannedFrame plan;
    std::string error;
    ASSERT_TRUE(probe::PlanFrame(*rig.session, &plan, &error)) << error;
    ASSERT_TRUE(plan.bounds);
    const int left = 1200 - side / 20, right = 1200 + side / 20;
    EXPECT_NEAR(plan.bounds->minX, left, 1e-3);
    EXPECT_NEAR(plan.bounds->maxX, right, 1e-3);
    // The shrink filter softens the ends by a pixel either way, so each end is where the
    // coverage crosses one half.
    std::vector<OwnedWorld> frames;
    for (Protocol protocol : {Protocol::kSmart, Protocol::kLegacy}) {
      SCOPED_TRACE(protocol == Protocol::kSmart ? "smart" : "legacy");
      host::RenderSettings s;
      s.protocol = protocol;
      const OwnedWorld& frame = frames.emplace_back(Render(rig, s));
      EXPECT_GT(Alpha(frame, left, 50), 0.5);
      EXPECT_GT(Alpha(frame, right - 1, 50), 0.5);
      EXPECT_LT(Alpha(frame, left - 1, 50), 0.5);
      EXPECT_LT(Alpha(frame, right, 50), 0.5);
    }
    EXPECT_TRUE(frames[0].Pixels() == frames[1].Pixels());
    ExpectLeftNothingBehind(rig);
  }
}

// Every frame of every example, in both protocols: the same pixels (at 8 bits every frame, at
// 32 bits every tenth).
TEST(RenderPixels, BothProtocolsGiveTheSamePixelsInEveryFrameOfEveryExample) {
  for (const char* name : {"basic.json", "ring.json", "wave.json"}) {
    SCOPED_TRACE(name);
    Rig rig = Open(test::ReadFile(std::string(TAVRO_SOURCE_DIR) + "/examples/" + name));
    ASSERT_TRUE(rig.renderer);
    const int64_t frames = rig.session->project().composition.duration;
    ASSERT_GT(frames, 1);
    for (int64_t f = 0; f < frames; ++f) {
      for (Depth depth : {Depth::k8, Depth::k32}) {
        if (depth == Depth::k32 && f % 10 != 0) continue;
        SCOPED_TRACE("frame " + std::to_string(f) + " at " +
                     std::to_string(static_cast<int>(depth)) + " bits");
        host::RenderSettings smart, legacy;
        smart.depth = legacy.depth = depth;
        legacy.protocol = Protocol::kLegacy;
        const OwnedWorld a = Render(rig, smart, static_cast<double>(f));
        const OwnedWorld b = Render(rig, legacy, static_cast<double>(f));
        ASSERT_EQ(a.Pixels(), b.Pixels());
      }
    }
    ExpectLeftNothingBehind(rig);
  }
}

TEST(RenderPixels, EveryCheckoutIsCheckedInWhateverHostCallFails) {
  Rig rig = Open(LineProject(R"(, "Repetitions": 3, "Composite With Original": "on",
      "Phase": {"keyframes": [{"frame": 0, "value": 0}, {"frame": 9, "value": 90}]})",
                             R"(, "shutter_angle": 180)"));
  ASSERT_TRUE(rig.renderer);
  host::Faults& faults = rig.session->host().faults();
  host::HandleTable& handles = rig.session->host().handles();
  const size_t live = handles.Live();
  for (Protocol protocol : {Protocol::kSmart, Protocol::kLegacy}) {
    host::RenderSettings s;
    s.protocol = protocol;
    const auto before = faults.Counts();
    Render(rig, s, 2);
    const auto after = faults.Counts();
    int injected = 0;
    for (const auto& [kind, count] : after) {
      const int64_t calls = count - (before.count(kind) ? before.at(kind) : 0);
      for (int64_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE(kind + " call " + std::to_string(k));
        faults.FailNth(kind, k);
        OwnedWorld w;
        std::string error;
        // Whether the frame fails depends on the call; what it leaves behind must not.
        (void)rig.renderer->RenderFrame(2, s, &w, &error);
        faults.Clear();
        ExpectLeftNothingBehind(rig);
        EXPECT_EQ(handles.Live(), live);
        ++injected;
      }
    }
    EXPECT_GT(injected, 20);
  }
}

TEST(RenderExtent, BothProtocolsReportTheRectangleTheInstancesCover) {
  struct Legacy {
    bool frameData;
    A_long width, height, originH;
  };
  struct Smart {
    bool data;
    PF_LRect result;
  };
  struct Case {
    const char* what;
    std::string params;
    double x0, x1;  // the mask's ends
    int side;       // of the square source
    bool mask;
    PF_LRect region;  // the frame setup's extent_hint, the smart pre-render's request
    std::optional<std::pair<float, float>> bounds;  // the instances' horizontal bounds
    std::optional<Legacy> legacy;
    std::optional<Smart> smart;
    // Draft quality takes the corners as they are; high quality widens each by half a
    // source pixel, where bilinear sampling still reaches.
    bool highQuality = false;
  };
  const PF_LRect layer{0, 0, 600, 100}, wide{-100, -100, 700, 200};
  const std::string four = R"(, "Repetitions": 4)",
                    composite = R"(, "Composite With Original": "on")";
  const Case cases[] = {
      {"no repetitions",
       R"(, "Repetitions": 0)",
       100,
       500,
       10,
       true,
       layer,
       {},
       Legacy{false, 600, 100, 0},
       Smart{false, {}}},
      {"no mask",
       four,
       100,
       500,
       10,
       false,
       layer,
       {},
       Legacy{false, 600, 100, 0},
       Smart{false, {}}},
      // The layer alone spans the 600 columns from 0 to 600 (a whole-number bound adds no
      // column in either protocol); instances reaching to -20 add 20.
      {"layer alone",
       four + composite,
       100,
       500,
       10,
       true,
       wide,
       {},
       Legacy{true, 600, 100, 0},
       Smart{true, {0, 0, 600, 100}}},
      {"20 left of the layer", four + composite, -15, 385, 10, true, wide, std::pair{-20.f, 290.f},
       Legacy{true, 620, 100, 20}, Smart{true, {-20, 0, 600, 100}}},
      {"50000 wide", R"(, "Repetitions": 3)", 0, 75000, 10, true,
       PF_LRect{-100000, -100000, 100000, 100000}, std::pair{-5.f, 50005.f},
       Legacy{true, 30000, 10, 5}, Smart{true, {-5, 45, 50005, 55}}},
      // Both protocols floor the minimum and ceil the maximum, so that columns an instance
      // covers only in part are in its result.
      {"10.2 .. 30.7", R"(, "Repetitions": 1, "Scale": 102.5)", 20.45, 420.45, 20, true, layer,
       std::pair{10.2f, 30.7f}, Legacy{true, 21, 22, -10}, Smart{true, {10, 39, 31, 61}}},
      {"-3.5 .. 4.5", R"(, "Repetitions": 1)", 0.5, 400.5, 8, true, wide, std::pair{-3.5f, 4.5f},
       Legacy{true, 9, 8, 4}, Smart{true, {-4, 46, 5, 54}}},
      // Half a source pixel is 0.5125 output pixels here: 9.6875 .. 31.2125.
      {"10.2 .. 30.7 in high quality", R"(, "Repetitions": 1, "Scale": 102.5)", 20.45, 420.45, 20,
       true, layer, std::pair{10.2f, 30.7f}, Legacy{true, 23, 22, -9}, Smart{true, {9, 39, 32, 61}},
       true},
      // Widened to the whole numbers -4 .. 5 and 45.5 .. 54.5.
      {"-3.5 .. 4.5 in high quality", R"(, "Repetitions": 1)", 0.5, 400.5, 8, true, wide,
       std::pair{-3.5f, 4.5f}, Legacy{true, 9, 10, 4}, Smart{true, {-4, 45, 5, 55}}, true},
      {"empty request",
       four,
       100,
       500,
       10,
       true,
       PF_LRect{7, 7, 7, 20},
       {},
       {},
       Smart{true, {7, 7, 7, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string project = LineProject(c.params, "", c.x0, c.x1, c.side);
    Rig rig = Open(c.mask ? project : WithoutMask(project));
    ASSERT_TRUE(rig.renderer);
    rig.session->host().In().quality = c.highQuality ? PF_Quality_HI : PF_Quality_LO;
    if (c.bounds) {
      probe::PlannedFrame plan;
      std::string error;
      ASSERT_TRUE(probe::PlanFrame(*rig.session, &plan, &error)) << error;
      ASSERT_TRUE(plan.bounds);
      EXPECT_NEAR(plan.bounds->minX, c.bounds->first, 1e-3);
      EXPECT_NEAR(plan.bounds->maxX, c.bounds->second, 1e-3);
    }
    if (c.legacy) {
      const SetupResult r = FrameSetupFor(rig, c.region);
      EXPECT_EQ(r.err, PF_Err_NONE);
      EXPECT_EQ(r.frameData, c.legacy->frameData);
      EXPECT_EQ(r.width, c.legacy->width);
      EXPECT_EQ(r.height, c.legacy->height);
      EXPECT_EQ(r.origin.h, c.legacy->originH);
      if (!c.legacy->frameData) {
        EXPECT_EQ(r.origin.v, 0);
      }
    }
    if (c.smart) {
      SmartHost smart(rig, c.side);
      EXPECT_EQ(smart.PreRender(c.region), PF_Err_NONE);
      EXPECT_EQ(smart.pre().pre_render_data != nullptr, c.smart->data);
      if (c.smart->data) {
        const PF_LRect& r = smart.pre().result_rect;
        EXPECT_EQ(r.left, c.smart->result.left);
        EXPECT_EQ(r.top, c.smart->result.top);
        EXPECT_EQ(r.right, c.smart->result.right);
        EXPECT_EQ(r.bottom, c.smart->result.bottom);
      }
    }
    ExpectLeftNothingBehind(rig);
  }
}

// A host's answer to the module's interaction callbacks during a frame: stop once it has
// been told of `after` steps, and keep every report.
struct StopAfter : host::Interruption {
  explicit StopAfter(size_t n) : after(n) {}
  bool ShouldStop() override { return reports.size() >= after; }
  void Progress(A_long done, A_long total) override { reports.emplace_back(done, total); }
  size_t after;
  std::vector<std::pair<A_long, A_long>> reports;
};

// However heavy, a frame renders; between instances the module tells the host how far it is
// and asks whether to go on, and a frame the host stops ends at once with PF_Interrupt_CANCEL
// and no output, with every checkout given back. The heavy frame (10,000 instances of a
// 2000-pixel square filling the frame, 256 samples each) would take days: stopped after two
// steps it costs two draws.
TEST(RenderCommands, TheHostCanFollowAndStopAFrameBetweenInstances) {
  struct Case {
    const char* what;
    std::string params;
    int side;
    A_long total;  // steps of the instance sequence
    size_t stopAfter;
    int64_t drawn;
  };
  const std::string six = R"(, "Repetitions": 6)";
  const Case cases[] = {
      {"never stopped", six, 10, 6, 100, 6},
      {"stopped at once", six, 10, 6, 0, 0},
      {"stopped after two steps", six, 10, 6, 2, 2},
      {"a heavy frame stopped after two steps",
       R"(, "Repetitions": 10000, "Motion Blur Limit": "Ridiculous", "Phase": {"keyframes":
          [{"frame": 0, "value": 0}, {"frame": 1, "value": 3600}]})",
       2000, 10000, 2, 2},
  };
  for (const Case& c : cases) {
    for (Protocol protocol : {Protocol::kSmart, Protocol::kLegacy}) {
      SCOPED_TRACE(std::string(c.what) + (protocol == Protocol::kSmart ? ", smart" : ", legacy"));
      Rig rig = Open(LineProject(c.params, R"(, "shutter_angle": 180)", 100, 500, c.side));
      ASSERT_TRUE(rig.renderer);
      host::Faults& faults = rig.session->host().faults();
      const int64_t before = faults.Count(host::kind::kTransformWorld);
      StopAfter host(c.stopAfter);
      host::RenderSettings s;
      s.protocol = protocol;
      OwnedWorld world;
      std::string error;
      bool rendered;
      {
        const host::ScopedInterruption scope(&host);
        rendered = rig.renderer->RenderFrame(0, s, &world, &error);
      }
      const bool stopped = c.stopAfter < static_cast<size_t>(c.total);
      EXPECT_EQ(rendered, !stopped) << error;
      EXPECT_EQ(faults.Count(host::kind::kTransformWorld) - before, c.drawn);
      if (stopped) {
        EXPECT_NE(error.find(host::DescribeError(PF_Interrupt_CANCEL)), std::string::npos) << error;
        EXPECT_EQ(world.width(), 0);
      }
      // Steps 1, 2, .. of all, the last once the walk is done.
      const size_t reports = stopped ? c.stopAfter : static_cast<size_t>(c.total);
      ASSERT_EQ(host.reports.size(), reports);
      for (size_t k = 0; k < reports; ++k) {
        EXPECT_EQ(host.reports[k], std::make_pair(static_cast<A_long>(k + 1), c.total));
      }
      ExpectLeftNothingBehind(rig);
    }
  }
}

// The plan that the frame data or the pre-render data keeps after a render.
const FramePlan& PlanIn(void* record) { return *static_cast<FramePlanRecord*>(record)->plan; }

// A render without the worlds or records it works on is refused, with nothing left checked
// out; a render that draws leaves its plan without the layer world it borrowed, which goes
// back to the host as the command ends.
TEST(RenderCommands, MissingWorldsAndRecordsAreRefusedAndThePlanForgetsTheLayer) {
  Rig rig = Open(LineProject(R"(, "Repetitions": 4)"));
  ASSERT_TRUE(rig.renderer);
  host::Host& h = rig.session->host();
  {
    SmartHost smart(rig, 10);
    const PF_LRect all{0, 0, 600, 100};
    ASSERT_EQ(smart.PreRender(all), PF_Err_NONE);
    PF_OutData out{};
    ASSERT_EQ(smart.Render(all, 8, &out), PF_Err_NONE);
    EXPECT_EQ(smart.output.At<PF_Pixel8>(100, 50).alpha, 255);
    EXPECT_EQ(PlanIn(smart.pre().pre_render_data).sourceWorld, nullptr);
    smart.giveNoOutput = true;
    EXPECT_EQ(smart.Render(all, 8, &out), PF_Err_BAD_CALLBACK_PARAM);
  }
  {
    host::Host::Scope scope(&h);
    PF_InData in = CommandIn(rig);
    host::ParamsArray params(rig.session->params(), 0);
    ASSERT_EQ(params.status(), PF_Err_NONE) << params.error();
    for (PF_Cmd cmd : {PF_Cmd_SMART_PRE_RENDER, PF_Cmd_SMART_RENDER}) {
      PF_OutData out{};
      EXPECT_EQ(h.CallRaw(cmd, &in, &out, nullptr, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM)
          << cmd;
    }
    OwnedWorld world(600, 100, Depth::k8);
    world.world().extent_hint = PF_LRect{0, 0, 600, 100};
    PF_OutData out{};
    ASSERT_EQ(h.CallRaw(PF_Cmd_FRAME_SETUP, &in, &out, params.data(), world.get(), nullptr),
              PF_Err_NONE);
    ASSERT_NE(out.frame_data, nullptr);
    in.frame_data = out.frame_data;
    EXPECT_EQ(h.CallRaw(PF_Cmd_RENDER, &in, &out, params.data(), nullptr, nullptr),
              PF_Err_BAD_CALLBACK_PARAM);
    ASSERT_EQ(in.frame_data, out.frame_data);  // the plan stays for a render that can draw
    EXPECT_EQ(h.CallRaw(PF_Cmd_RENDER, &in, &out, params.data(), world.get(), nullptr),
              PF_Err_NONE);
    EXPECT_EQ(world.At<PF_Pixel8>(100, 50).alpha, 255);
    EXPECT_EQ(PlanIn(*in.frame_data).sourceWorld, nullptr);
    EXPECT_EQ(h.CallRaw(PF_Cmd_FRAME_SETDOWN, &in, &out, params.data(), nullptr, nullptr),
              PF_Err_NONE);
    params.GiveBack();
  }
  ExpectLeftNothingBehind(rig);
}

// The older protocol's extent_hint and output origin may lie anywhere in 32 bits: shifting
// one by the other stays within them (the sanitizers watch for an overflow), and the
// instances the hint holds are still drawn.
TEST(RenderCommands, ExtentHintsAtThe32BitEndsAreShiftedWithoutOverflow) {
  Rig rig = Open(LineProject(R"(, "Repetitions": 4, "Composite With Original": "on")"));
  ASSERT_TRUE(rig.renderer);
  host::Host& h = rig.session->host();
  host::Host::Scope scope(&h);
  const PF_LRect hint{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  for (A_long origin : {0, 7, -7}) {
    SCOPED_TRACE(origin);
    PF_InData in = CommandIn(rig);
    host::ParamsArray params(rig.session->params(), 0);
    ASSERT_EQ(params.status(), PF_Err_NONE) << params.error();
    OwnedWorld wanted(600, 100, Depth::k8);
    wanted.world().extent_hint = hint;
    PF_OutData out{};
    ASSERT_EQ(h.CallRaw(PF_Cmd_FRAME_SETUP, &in, &out, params.data(), wanted.get(), nullptr),
              PF_Err_NONE);
    // The instances and the input, wherever the hint's ends are.
    EXPECT_EQ(out.width, 600);
    EXPECT_EQ(out.height, 100);
    EXPECT_EQ(out.origin.h, 0);
    EXPECT_EQ(out.origin.v, 0);
    OwnedWorld world(std::max<A_long>(out.width, 1) + 14, std::max<A_long>(out.height, 1) + 14,
                     Depth::k8);
    world.world().extent_hint = hint;
    in.frame_data = out.frame_data;
    in.output_origin_x = in.output_origin_y = origin + 7;
    EXPECT_EQ(h.CallRaw(PF_Cmd_RENDER, &in, &out, params.data(), world.get(), nullptr),
              PF_Err_NONE);
    const PF_LRect& shifted = world.world().extent_hint;
    EXPECT_EQ(shifted.left, INT32_MIN + origin + 7);
    EXPECT_EQ(shifted.right, INT32_MAX);
    EXPECT_EQ(world.At<PF_Pixel8>(100 + origin + 7, 50 + origin + 7).red, 255);
    EXPECT_EQ(world.At<PF_Pixel8>(150 + origin + 7, 50 + origin + 7).alpha, 255);  // the input
    EXPECT_EQ(h.CallRaw(PF_Cmd_FRAME_SETDOWN, &in, &out, params.data(), nullptr, nullptr),
              PF_Err_NONE);
    params.GiveBack();
  }
  ExpectLeftNothingBehind(rig);
}

TEST(RenderCommands, RenderAndSetdownHandleMissingAndForeignPlansAndPathErrors) {
  enum class Command { kSmartRender, kRender, kSetdown };
  enum class Record { kOwn, kWrongTag, kShort, kNone };
  enum class Output { kUntouched, kClear, kInput, kFirstInstance, kNone };
  struct Case {
    const char* what;
    const char* params;
    Command command;
    Record record;
    bool emptyRequest;
    A_short bitdepth;
    int64_t failingDraw;  // the transform_world call that fails with a path error, or 0
    PF_Err expected;
    Output output;
  };
  const Case cases[] = {
      {"empty request", "", Command::kSmartRender, Record::kOwn, true, 8, 0, PF_Err_NONE,
       Output::kUntouched},
      {"no pre-render data", R"(, "Opacity": 0)", Command::kSmartRender, Record::kOwn, false, 8, 0,
       PF_Err_NONE, Output::kClear},
      {"no pre-render data, composite", R"(, "Opacity": 0, "Composite With Original": "on")",
       Command::kSmartRender, Record::kOwn, false, 8, 0, PF_Err_NONE, Output::kInput},
      {"12 bits", "", Command::kSmartRender, Record::kOwn, false, 12, 0, PF_Err_BAD_CALLBACK_PARAM,
       Output::kUntouched},
      {"foreign pre-render data", "", Command::kSmartRender, Record::kWrongTag, false, 8, 0,
       PF_Err_OUT_OF_MEMORY, Output::kUntouched},
      {"path error while drawing", "", Command::kSmartRender, Record::kOwn, false, 8, 2,
       PF_Err_NONE, Output::kFirstInstance},
      {"foreign frame data", "", Command::kRender, Record::kWrongTag, false, 8, 0,
       PF_Err_OUT_OF_MEMORY, Output::kNone},
      {"setdown without frame data", "", Command::kSetdown, Record::kNone, false, 8, 0, PF_Err_NONE,
       Output::kNone},
      {"setdown of foreign frame data", "", Command::kSetdown, Record::kWrongTag, false, 8, 0,
       PF_Err_OUT_OF_MEMORY, Output::kNone},
      // A handle too small for a record is not read past its end (the sanitizers watch).
      {"frame data too small for a record", "", Command::kRender, Record::kShort, false, 8, 0,
       PF_Err_OUT_OF_MEMORY, Output::kNone},
      {"setdown of frame data too small", "", Command::kSetdown, Record::kShort, false, 8, 0,
       PF_Err_OUT_OF_MEMORY, Output::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig = Open(LineProject(std::string(R"(, "Repetitions": 4)") + c.params));
    ASSERT_TRUE(rig.renderer);
    host::Host& h = rig.session->host();
    host::Faults& faults = h.faults();
    FramePlanRecord foreign{FRAME_PLAN_TAG + 1, nullptr};
    PF_OutData out{};
    PF_Err err = PF_Err_NONE;
    if (c.command == Command::kSmartRender) {
      SmartHost smart(rig, 10);
      ASSERT_EQ(smart.PreRender(PF_LRect{0, 0, 600, 100}), PF_Err_NONE);
      const auto before = faults.Counts();
      if (c.failingDraw > 0) faults.FailNth(host::kind::kTransformWorld, c.failingDraw, 1028);
      const PF_LRect request = c.emptyRequest ? PF_LRect{0, 0, 0, 100} : PF_LRect{0, 0, 600, 100};
      err = smart.Render(request, c.bitdepth, &out,
                         c.record == Record::kWrongTag ? &foreign : nullptr);
      faults.Clear();
      const auto after = faults.Counts();
      auto calls = [&](const char* kind) {
        return (after.count(kind) ? after.at(kind) : 0) -
               (before.count(kind) ? before.at(kind) : 0);
      };
      const OwnedWorld& w = smart.output;
      auto at = [&](int x, int y) {
        return w.At<PF_Pixel8>(x - w.world().origin_x, y - w.world().origin_y);
      };
      bool all = true;
      for (int y = 0; y < w.height(); ++y) {
        for (int x = 0; x < w.width(); ++x) {
          const PF_Pixel8 p = w.At<PF_Pixel8>(x, y);
          const PF_Pixel8 want = c.output == Output::kUntouched ? SmartHost::kUntouched
                                 : c.output == Output::kInput   ? PF_Pixel8{255, 0, 0, 0}
                                                                : PF_Pixel8{0, 0, 0, 0};
          all = all && std::memcmp(&p, &want, sizeof p) == 0;
        }
      }
      if (c.output == Output::kFirstInstance) {
        // The second instance's draw failed: the first is there, the walk stopped at once.
        EXPECT_EQ(at(100, 50).alpha, 255);
        EXPECT_EQ(at(200, 50).alpha, 0);
        EXPECT_EQ(at(300, 50).alpha, 0);
        EXPECT_EQ(calls(host::kind::kTransformWorld), 2);
        EXPECT_GT(strnlen(out.return_msg, sizeof out.return_msg), 0u);
        EXPECT_NE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
      } else {
        EXPECT_TRUE(all);
        EXPECT_EQ(out.return_msg[0], '\0');
        EXPECT_EQ(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
      }
      EXPECT_EQ(smart.outputCheckouts, c.output == Output::kUntouched ? 0 : 1);
      if (c.output == Output::kUntouched) {
        EXPECT_EQ(calls(host::kind::kFill), 0);
      }
    } else {
      host::Host::Scope scope(&h);
      PF_InData in = CommandIn(rig);
      host::ParamsArray params(rig.session->params(), 0);
      ASSERT_EQ(params.status(), PF_Err_NONE) << params.error();
      PF_Handle record = nullptr;
      if (c.record == Record::kWrongTag) {
        record = h.handles().New(sizeof foreign);
        std::memcpy(h.handles().Lock(record), &foreign, sizeof foreign);
      } else if (c.record == Record::kShort) {
        record = h.handles().New(2);
      }
      in.frame_data = out.frame_data = record;
      out.width = 123;  // a record the command must leave as it is, when it has nothing to do
      const PF_OutData given = out;
      const auto before = faults.Counts();
      const size_t live = h.handles().Live();
      OwnedWorld world(600, 100, Depth::k8);
      world.world().extent_hint = PF_LRect{0, 0, 600, 100};
      err =
          h.CallRaw(c.command == Command::kRender ? PF_Cmd_RENDER : PF_Cmd_FRAME_SETDOWN, &in, &out,
                    params.data(), c.command == Command::kRender ? world.get() : nullptr, nullptr);
      if (record != nullptr) {
        // A record that is not ours is disposed of and forgotten.
        EXPECT_FALSE(h.handles().Owns(record));
        EXPECT_EQ(in.frame_data, nullptr);
        EXPECT_EQ(out.frame_data, nullptr);
      } else {
        EXPECT_EQ(std::memcmp(&out, &given, sizeof out), 0);
        EXPECT_EQ(faults.Counts(), before);
        EXPECT_EQ(h.handles().Live(), live);
      }
      params.GiveBack();
    }
    EXPECT_EQ(err, c.expected);
    ExpectLeftNothingBehind(rig);
  }
}

}  // namespace
}  // namespace tavro
