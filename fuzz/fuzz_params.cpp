// Parameter values through planning and a small render. The bytes choose a value for each of
// the effect's parameters (static or keyframed, in range or anything the host's store can
// carry: out-of-range choices and counts, NaN and infinite float sliders, taper curves of any
// record the module will read), a mask or two on the effect's layer, a small composition with
// or without a shutter, and the frame. The frame is then planned as `tavro plan` plans it and
// rendered through the loaded module at 8, 16 and 32 bits by either protocol. The module must
// never crash, leave a checkout, handle, path or suite behind, or answer success with an
// output of the wrong size or, at 32 bits, a pixel that is not a finite number; and where both
// protocols render a frame they draw the same pixels. Frames near both ends of the module's
// 32-bit times are among those planned and rendered.
//
// The values are decoded from the bytes field by field (FuzzedDataProvider), not parsed from
// project text: fuzz_project fuzzes the parser.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effect/core/param_index.h"
#include "fuzz/fuzz_module.h"
#include "host/params/param_store.h"
#include "host/project/project.h"
#include "host/project/project_curves.h"
#include "host/render/renderer.h"
#include "host/session/session.h"
#include "probe/plan_probe.h"

namespace {

using tavro::host::Depth;
using tavro::host::Keyframe;
using tavro::host::Mask;
using tavro::host::MaskKey;
using tavro::host::MaskVertex;
using tavro::host::Param;
using tavro::host::ParamStore;
using tavro::host::ParamValue;
using tavro::host::Project;
using tavro::host::ProjectLayer;

// Work the fuzzer may ask for, kept small so that an execution stays cheap: the module's own
// limits allow 10000 instances of a layer with 256 samples each.
constexpr int kMaxSide = 40;        // the composition and its layers
constexpr int kMaxSourceSide = 12;  // the source layer the instances copy
constexpr double kCheapRepetitions = 48;
constexpr size_t kMaxMaskVertices = 8;
constexpr int kMaxKeys = 4;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// A finite coordinate near the layer or, for a wild mask, sometimes of any magnitude a
// project can hold.
double Coordinate(FuzzedDataProvider& in, double side, bool wild) {
  switch (wild ? in.ConsumeIntegralInRange<int>(0, 3) : 3) {
    case 0: {
      const double d = in.ConsumeFloatingPoint<double>();
      return std::isfinite(d) ? d : 0;
    }
    case 1:
      return in.ConsumeBool() ? 1e7 : -1e7;
    default:
      return in.ConsumeFloatingPointInRange<double>(-side, 2 * side);
  }
}

// A number where the store keeps it as a double: any value at all, NaN and infinities too.
double AnyDouble(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return std::numeric_limits<double>::infinity();
    case 2:
      return -std::numeric_limits<double>::infinity();
    case 3:
      return in.ConsumeBool() ? std::numeric_limits<double>::max()
                              : std::numeric_limits<double>::lowest();
    case 4:
      return std::numeric_limits<double>::denorm_min();
    default:
      return in.ConsumeFloatingPoint<double>();
  }
}

// A whole number the definition's 32-bit field can hold.
double AnyWhole(FuzzedDataProvider& in) {
  return static_cast<double>(in.ConsumeIntegral<int32_t>());
}

// A number for p. Mostly one a project may hold (the store's checks accept it), else anything
// the store carries into the definition the module reads.
double Number(FuzzedDataProvider& in, const Param& p, ParamStore& store, int layers) {
  const PF_ParamDef& d = p.def;
  const bool anything = in.ConsumeIntegralInRange<int>(0, 3) == 0;
  double n = 0;
  switch (d.param_type) {
    case PF_Param_SLIDER:
      n = anything ? AnyWhole(in)
                   : std::round(in.ConsumeFloatingPointInRange<double>(d.u.sd.valid_min,
                                                                       d.u.sd.valid_max));
      // Up to 10000 instances are the module's to allow, and at a second or more a frame
      // too slow for a fuzzer: larger counts come down to a few dozen (negative ones reach
      // the module as they are).
      if (p.index == tavro::kParamRepetitions && n > kCheapRepetitions)
        n = std::fmod(n, kCheapRepetitions + 1);
      break;
    case PF_Param_FLOAT_SLIDER:
      n = anything ? AnyDouble(in)
                   : in.ConsumeFloatingPointInRange<double>(d.u.fs_d.valid_min, d.u.fs_d.valid_max);
      break;
    case PF_Param_ANGLE:
      n = anything ? in.ConsumeIntegral<int32_t>() / 65536.0
                   : in.ConsumeFloatingPointInRange<double>(-tavro::host::kMaxAngleDegrees,
                                                            tavro::host::kMaxAngleDegrees);
      break;
    case PF_Param_CHECKBOX:
      n = in.ConsumeBool() ? 1 : 0;
      break;
    case PF_Param_POPUP:
      n = anything ? AnyWhole(in) : in.ConsumeIntegralInRange<int>(1, d.u.pd.num_choices);
      break;
    case PF_Param_LAYER:
    case PF_Param_PATH: {
      const int count = d.param_type == PF_Param_LAYER ? layers : store.MaskCount();
      n = anything ? AnyWhole(in) : in.ConsumeIntegralInRange<int>(0, count);
      break;
    }
    default:
      break;
  }
  return n;
}

// A taper curve's flat record: the header, then 3n - 2 points (x, y). Often shaped like a
// curve (x rising from 0 to 1, y in 0 .. 1), else any floats, any count, either byte order,
// a header the module should refuse, or data cut short.
std::vector<uint8_t> CurveRecord(FuzzedDataProvider& in) {
  const bool shaped = in.ConsumeBool();
  uint32_t header[4] = {0xC2386814u, 1, 0, 0};
  const int kind = in.ConsumeIntegralInRange<int>(0, 15);
  uint32_t points = shaped ? in.ConsumeIntegralInRange<uint32_t>(2, 8)
                           : in.ConsumeIntegralInRange<uint32_t>(0, 101);
  if (kind == 0) points = in.ConsumeIntegral<uint32_t>();
  if (kind == 1) header[1] = in.ConsumeIntegral<uint32_t>();
  if (kind == 2) header[0] = in.ConsumeIntegral<uint32_t>();
  if (kind == 3) header[3] = in.ConsumeIntegral<uint32_t>();
  header[2] = points;
  const size_t entries = points >= 1 && points <= 200 ? 3 * points - 2 : 0;
  std::vector<float> xy;
  xy.reserve(entries * 2);
  float x = 0;
  for (size_t i = 0; i < entries; ++i) {
    if (shaped) {
      const bool last = i + 1 == entries;
      x = i == 0 ? 0 : last ? 1 : std::max(x, in.ConsumeFloatingPointInRange<float>(x, 1));
      xy.push_back(x);
      xy.push_back(in.ConsumeProbability<float>());
    } else {
      xy.push_back(in.ConsumeFloatingPoint<float>());
      xy.push_back(in.ConsumeBool() ? std::numeric_limits<float>::quiet_NaN()
                                    : in.ConsumeFloatingPoint<float>());
    }
  }
  std::vector<uint8_t> bytes(sizeof header + xy.size() * sizeof(float));
  std::memcpy(bytes.data(), header, sizeof header);
  if (!xy.empty()) std::memcpy(bytes.data() + sizeof header, xy.data(), xy.size() * sizeof(float));
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {  // written on a machine of the other order
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) std::reverse(&bytes[at], &bytes[at + 4]);
  }
  if (kind == 4) bytes.resize(in.ConsumeIntegralInRange<size_t>(0, bytes.size()));
  return bytes;
}

// A curve the module read from a record, or null when it refused the record.
PF_Handle Curve(FuzzedDataProvider& in, const Param& p, ParamStore& store) {
  tavro::host::Host::Scope scope(&store.host());
  PF_Handle h = nullptr;
  if (store.arb().Unflatten(p.def.u.arb_d, CurveRecord(in), &h) != PF_Err_NONE) return nullptr;
  return h;
}

// Keyframe times the store keeps apart: mostly on or near the composition's frames, some
// anywhere the module can be asked for.
double KeyTime(FuzzedDataProvider& in, const tavro::host::TimeBase& time, int64_t duration) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return in.ConsumeFloatingPointInRange<double>(-1000, 1000);
    case 1:
      return time.Seconds(
          in.ConsumeFloatingPointInRange<double>(-2, static_cast<double>(duration)));
    default:
      return time.Seconds(in.ConsumeIntegralInRange<int64_t>(-1, duration));
  }
}

std::vector<double> KeyTimes(FuzzedDataProvider& in, const tavro::host::TimeBase& time,
                             int64_t duration, int count) {
  std::vector<double> times;
  for (int k = 0; k < count; ++k) {
    const double t = KeyTime(in, time, duration);
    const bool apart = std::none_of(times.begin(), times.end(), [&](double u) {
      return std::fabs(u - t) <= 4 * tavro::host::kKeyframeTimeTolerance;
    });
    if (apart) times.push_back(t);
  }
  return times;
}

std::vector<MaskVertex> Vertices(FuzzedDataProvider& in, size_t count, double side, bool wild) {
  std::vector<MaskVertex> v(count);
  for (MaskVertex& m : v) {
    m.x = Coordinate(in, side, wild);
    m.y = Coordinate(in, side, wild);
    const bool corner = in.ConsumeBool();
    m.in_x = corner ? m.x : Coordinate(in, side, wild);
    m.in_y = corner ? m.y : Coordinate(in, side, wild);
    m.out_x = corner ? m.x : Coordinate(in, side, wild);
    m.out_y = corner ? m.y : Coordinate(in, side, wild);
  }
  return v;
}

Project MakeProject(FuzzedDataProvider& in) {
  Project project;
  project.path = "/tmp/fuzz_params.json";
  tavro::host::Composition& c = project.composition;
  c.width = in.ConsumeIntegralInRange<int>(1, kMaxSide);
  c.height = in.ConsumeIntegralInRange<int>(1, kMaxSide);
  const tavro::host::TimeBase rates[] = {{30, 1}, {24, 1}, {30000, 1001}, {60, 1}, {1, 1}, {5, 2}};
  c.time = rates[in.ConsumeIntegralInRange<size_t>(0, std::size(rates) - 1)];
  c.duration = in.ConsumeIntegralInRange<int64_t>(1, 30);
  const double aspects[] = {1, 0.9, 2, 0.01, 100};
  c.pixel_aspect = in.ConsumeBool() ? 1 : aspects[in.ConsumeIntegralInRange<size_t>(0, 4)];
  if (in.ConsumeBool()) {
    c.shutter_angle = in.ConsumeFloatingPointInRange<double>(0, 720);
    c.shutter_phase = in.ConsumeFloatingPointInRange<double>(-360, 360);
  }

  ProjectLayer path;
  path.name = "Path";
  path.solid = true;
  path.width = c.width;
  path.height = c.height;
  path.color = {0.1, 0.2, 0.3, in.ConsumeBool() ? 1.0 : in.ConsumeProbability<double>()};
  const int masks = in.ConsumeIntegralInRange<int>(0, 7) == 7 ? 0 : 1 + in.ConsumeBool();
  for (int m = 0; m < masks; ++m) {
    Mask mask;
    mask.name = "Mask " + std::to_string(m + 1);
    mask.closed = in.ConsumeBool();
    mask.inverted = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const bool wild = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    // Two vertices or more draw a path; one now and then (a project holds no mask without).
    const size_t n = in.ConsumeIntegralInRange<int>(0, 7) == 0
                         ? 1
                         : in.ConsumeIntegralInRange<size_t>(2, kMaxMaskVertices);
    const std::vector<double> times =
        KeyTimes(in, c.time, c.duration, in.ConsumeIntegralInRange<int>(1, 3));
    for (double t : times) {
      // A key of another vertex count now and then: the earlier key holds until it.
      const size_t count = in.ConsumeIntegralInRange<int>(0, 7) == 0
                               ? in.ConsumeIntegralInRange<size_t>(1, kMaxMaskVertices)
                               : n;
      mask.keys.push_back(MaskKey{t, Vertices(in, count, std::max(c.width, c.height), wild)});
    }
    std::sort(mask.keys.begin(), mask.keys.end(),
              [](const MaskKey& a, const MaskKey& b) { return a.seconds < b.seconds; });
    path.masks.push_back(std::move(mask));
  }
  project.layers.push_back(std::move(path));

  ProjectLayer source;
  source.name = "Source";
  source.solid = true;
  source.width = in.ConsumeIntegralInRange<int>(1, kMaxSourceSide);
  source.height = in.ConsumeIntegralInRange<int>(1, kMaxSourceSide);
  source.color = {1, 0.8, 0.2, in.ConsumeProbability<double>()};
  project.layers.push_back(source);
  if (in.ConsumeBool()) {
    ProjectLayer other = source;
    other.name = "Other";
    other.width = c.width;
    other.height = c.height;
    project.layers.push_back(other);
  }
  project.effect_layer = 1;
  return project;
}

// One value for p: a number, or a curve the module read (null when it refused the record:
// the parameter keeps its value).
bool Value(FuzzedDataProvider& in, Param& p, ParamStore& store, int layers, ParamValue* v) {
  if (p.IsArbitrary()) {
    v->arb = Curve(in, p, store);
    return v->arb != nullptr;
  }
  v->number = Number(in, p, store, layers);
  return true;
}

void SetValues(FuzzedDataProvider& in, tavro::host::Session& session) {
  ParamStore& store = session.params();
  const tavro::host::Composition& c = session.project().composition;
  const int layers = static_cast<int>(session.project().layers.size());
  // What the values start from: the effect's defaults, but with the source layer and the
  // first mask chosen, so that a frame draws something also when the bytes run out early.
  store.SetStatic(*store.At(tavro::kParamLayer), ParamValue{2});
  store.SetStatic(*store.At(tavro::kParamMaskPath), ParamValue{1});
  for (const auto& owned : store.All()) {
    Param& p = *owned;
    if (!p.HasValue() || in.remaining_bytes() == 0) continue;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:  // as it was
        break;
      case 1:
      case 2: {
        ParamValue v;
        if (Value(in, p, store, layers, &v)) store.SetStatic(p, v);
        break;
      }
      default: {
        if (!p.CanTimeVary()) break;
        std::vector<Keyframe> keys;
        for (double t :
             KeyTimes(in, c.time, c.duration, in.ConsumeIntegralInRange<int>(1, kMaxKeys))) {
          ParamValue v;
          if (Value(in, p, store, layers, &v)) keys.push_back(Keyframe{t, v});
        }
        if (!keys.empty()) store.SetKeys(p, std::move(keys));
        break;
      }
    }
  }
}

// Everything the host handed out is back: no parameter or layer checkout open, every live
// handle one the store owns, no pre-render data or layer left behind, every world given back,
// every suite released, and no call that misused the host.
void ExpectBalanced(tavro::host::Session& session, tavro::host::Renderer* renderer,
                    const std::string& what) {
  ParamStore& store = session.params();
  tavro::host::Host& h = session.host();
  auto check = [&](bool ok, const char* rule) {
    if (!ok) Fail(rule, what);
  };
  check(store.OutstandingCheckouts() == 0, "a parameter is still checked out");
  check(h.handles().Live() == store.OwnedHandles(), "a handle is left behind");
  check(h.handles().Misuses() == 0, "a handle was misused");
  check(store.Misuses() == 0, "a parameter checkin was misused");
  check(session.masks().OutstandingPaths() == 0, "a path is still checked out");
  int suites = 0;
  for (const auto& [suite, n] : h.suites().Outstanding()) suites += n;
  check(suites == 0, "a suite is still acquired");
  check(h.suites().UnmatchedReleases() == 0, "a suite was released twice");
  if (renderer != nullptr) {
    check(renderer->Leaks() == 0, "the host took back what the module left");
    check(renderer->layers().Outstanding() == 0, "a layer is still checked out");
    check(renderer->pixels().OutstandingWorlds() == 0, "a world is still out");
  }
}

void ExpectUsableOutput(const tavro::host::OwnedWorld& world, const Project& project,
                        const tavro::host::RenderSettings& s, const std::string& what) {
  const int width = tavro::host::DownsampledSide(project.composition.width, s.downsample_x);
  const int height = tavro::host::DownsampledSide(project.composition.height, s.downsample_y);
  if (world.width() != width || world.height() != height || world.depth() != s.depth)
    Fail("a frame rendered at the wrong size", what);
  if (!world.PaddingIntact()) Fail("a frame's rows were written past their end", what);
  if (s.depth != Depth::k32) return;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const PF_PixelFloat& p = world.At<PF_PixelFloat>(x, y);
      if (!std::isfinite(p.alpha) || !std::isfinite(p.red) || !std::isfinite(p.green) ||
          !std::isfinite(p.blue))
        Fail("a 32-bit frame has a pixel that is not a finite number", what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Held loaded for the whole run: each session's load then only counts up, and its unload
  // never unmaps the module's coverage counters while libFuzzer reads them.
  static const tavro::host::Module& keep_loaded = tavro::fuzz::Module();
  (void)keep_loaded;
  FuzzedDataProvider in(data, size);
  Project project = MakeProject(in);
  // Out of bytes, frame 0. Some frames lie at the first and last times the module can be
  // asked for, where the shutter interval reaches past the host's 32-bit times.
  double frame = !in.ConsumeBool() ? static_cast<double>(in.ConsumeIntegralInRange<int64_t>(
                                         0, project.composition.duration - 1))
                                   : in.ConsumeFloatingPointInRange<double>(
                                         -3, static_cast<double>(project.composition.duration + 2));
  if (in.ConsumeIntegralInRange<int>(0, 7) == 7) {
    const int64_t step = tavro::host::ModuleTimeBase(project.composition).time_step;
    const int64_t last = INT32_MAX / step - in.ConsumeIntegralInRange<int64_t>(0, 2);
    frame = static_cast<double>(in.ConsumeBool() ? last : -last);
  }

  tavro::host::SessionOptions options;
  options.module_path = tavro::fuzz::ModulePath();
  // Hosts of an interface before 12.13 get two motion blur samples whatever the limit says.
  const PF_SpecVersion versions[] = {{13, 28}, {12, 13}, {12, 12}};
  options.version = versions[in.ConsumeIntegralInRange<size_t>(0, 2)];
  std::string error;
  const std::unique_ptr<tavro::host::Session> session = tavro::host::Session::Open(options, &error);
  if (!session) Fail("cannot open a session", error);
  if (!session->ApplyProject(std::move(project), &error)) Fail("the project does not apply", error);
  SetValues(in, *session);
  session->SetFrame(frame);
  const Project& applied = session->project();

  tavro::probe::PlannedFrame plan;
  tavro::probe::PlanFrame(*session, &plan, &error);
  ExpectBalanced(*session, nullptr, "after planning");

  const std::unique_ptr<tavro::host::Renderer> renderer =
      tavro::host::Renderer::Create(session->host(), session->params(), applied, &error);
  if (!renderer) Fail("cannot make a renderer", error);
  const int downsample = in.ConsumeIntegralInRange<int>(1, 3);
  const bool both = in.ConsumeBool();
  for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
    tavro::host::RenderSettings s;
    s.depth = depth;
    s.downsample_x = s.downsample_y = downsample;
    s.high_quality = in.ConsumeIntegralInRange<int>(0, 3) != 3;
    std::vector<uint8_t> first;  // the pixels of the first protocol that rendered the frame
    for (tavro::host::Protocol protocol :
         {tavro::host::Protocol::kSmart, tavro::host::Protocol::kLegacy}) {
      if (!both && in.ConsumeBool()) continue;
      s.protocol = protocol;
      const std::string what =
          std::string(protocol == tavro::host::Protocol::kSmart ? "smart" : "older") +
          " render at " + std::to_string(static_cast<int>(depth)) + " bits";
      tavro::host::OwnedWorld world;
      const bool ok = renderer->RenderFrame(frame, s, &world, &error);
      ExpectBalanced(*session, renderer.get(), what);
      if (!ok) continue;
      ExpectUsableOutput(world, applied, s, what);
      if (first.empty()) {
        first = world.Pixels();
      } else if (world.Pixels() != first) {
        Fail("the two protocols draw the frame differently", what);
      }
    }
  }
  return 0;
}
