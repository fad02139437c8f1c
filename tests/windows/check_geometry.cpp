// Runs one fixed pseudo-random set of masks and parameter values through the loaded module's
// frame setup and render, both protocols, and prints what the module hands the host: the
// output extents it reports and every matrix it passes to the world transform, as the bits of
// the doubles. Built for Windows (run under wine on Tavro.aex) and natively (on Tavro.so):
// the two reports must be byte-for-byte equal, which shows the Windows module computes the
// same path geometry and placement, to the last bit, as the Linux one.
//
// The module reports no path length to a host; the lengths show in the instance positions,
// which are fractions of them.
//
// Everything that feeds the module is made the same on both systems: the case generator is
// integer arithmetic, the parameter store and mask server compute in plain IEEE double
// (built without contraction, as the module is), and the sine and cosine the module asks the
// host for are this program's own, because the two C libraries answer them differently.
//
// Usage: check_geometry MODULE [--host-libm]
//   --host-libm  answer sin and cos with the host core's callbacks (this system's libm), to
//                see how far the two systems' C libraries alone move the results.
// Exit code: 0 when every case ran and some drew, 1 when setup failed or nothing was drawn, 2
// when the module cannot be loaded.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/core/module.h"
#include "host/masks/mask_server.h"
#include "host/params/param_store.h"
#include "host/params/params_array.h"
#include "hostapi/pf_smart_render.h"
#include "hostapi/pf_suites.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace tavro::host;

constexpr int kCases = 300;
constexpr uint64_t kSeed = 0x5441565230313633ull;
constexpr int kEffectLayerWidth = 640, kEffectLayerHeight = 480;

// ---- sine and cosine, the same bits everywhere ---------------------------------------------
// The classic argument reduction by pi/2 in three parts and the minimax kernels on
// [-pi/4, pi/4], in plain double arithmetic: within an ulp or so of the true value, and,
// unlike a C library's, the same on every IEEE machine.

double KernelSin(double x, double y, bool tail) {
  constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                   S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                   S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
  const double z = x * x, w = z * z;
  const double r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
  const double v = z * x;
  if (!tail) return x + v * (S1 + z * r);
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

double KernelCos(double x, double y) {
  constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                   C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                   C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  const double z = x * x, w = z * z;
  const double r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
  const double hz = 0.5 * z;
  const double u = 1.0 - hz;
  return u + (((1.0 - u) - hz) + (z * r - x * y));
}

// x = n * pi/2 + (*hi + *lo), |*hi + *lo| <= pi/4 or so; returns n mod 4.
int ReducePiOver2(double x, double* hi, double* lo) {
  constexpr double kInvPio2 = 6.36619772367581382433e-01;
  constexpr double kPio2_1 = 1.57079632673412561417e+00, kPio2_1t = 6.07710050650619224932e-11;
  constexpr double kPio2_2 = 6.07710050630396597660e-11, kPio2_2t = 2.02226624879595063154e-21;
  constexpr double kPio2_3 = 2.02226624871116645580e-21, kPio2_3t = 8.47842766036889956997e-32;
  // Beyond this the three parts of pi/2 no longer hold n * pi/2 exactly enough; such angles
  // are folded by whole turns of a double 2 pi first (fmod is exact), which is still the same
  // on every machine.
  if (std::fabs(x) > 1e6) x = std::fmod(x, 6.28318530717958647692);
  const double fn = std::nearbyint(x * kInvPio2);
  const int n = static_cast<int>(static_cast<int64_t>(fn) & 3);
  double r = x - fn * kPio2_1;
  double w = fn * kPio2_1t;
  double t = r;
  w = fn * kPio2_2;
  r = t - w;
  w = fn * kPio2_2t - ((t - r) - w);
  t = r;
  w = fn * kPio2_3;
  r = t - w;
  w = fn * kPio2_3t - ((t - r) - w);
  *hi = r - w;
  *lo = (r - *hi) - w;
  return n;
}

double Sin(double x) {
  if (!std::isfinite(x)) return x - x;
  if (std::fabs(x) < 0x1p-26) return x;
  double hi, lo;
  switch (ReducePiOver2(x, &hi, &lo)) {
    case 0:
      return KernelSin(hi, lo, true);
    case 1:
      return KernelCos(hi, lo);
    case 2:
      return -KernelSin(hi, lo, true);
    default:
      return -KernelCos(hi, lo);
  }
}

double Cos(double x) {
  if (!std::isfinite(x)) return x - x;
  double hi, lo;
  switch (ReducePiOver2(x, &hi, &lo)) {
    case 0:
      return KernelCos(hi, lo);
    case 1:
      return -KernelSin(hi, lo, true);
    case 2:
      return -KernelCos(hi, lo);
    default:
      return KernelSin(hi, lo, true);
  }
}

// ---- the case generator: integers only, so both systems draw the same cases ------------------

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // An integer in [lo, hi].
  int Int(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool Chance(int percent) { return Int(0, 99) < percent; }
  // A value in [lo, hi] on a grid of 1/1024: exact in binary, so no rounding of the
  // generator itself can differ.
  double Value(int lo, int hi) { return Int(lo * 1024, hi * 1024) / 1024.0; }

 private:
  uint64_t state_;
};

std::string Hex64(uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

std::string Bits(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return Hex64(u);
}

std::string Rect(A_long l, A_long t, A_long r, A_long b) {
  return std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
         std::to_string(b);
}

// ---- the host's side: recording stubs -----------------------------------------------------

// What one case prints; the stubs append to it.
std::string* tOut = nullptr;
// Draw calls and matrices over all cases: a run that draws nothing compares nothing.
int64_t tDraws = 0, tMatrices = 0;

void Line(const std::string& s) { *tOut += s + "\n"; }

PF_Err TransformWorld(PF_ProgPtr, A_long quality, A_long m_flags, A_long field,
                      const PF_EffectWorld* src, const PF_CompositeMode* mode,
                      const PF_MaskWorld* mask, const PF_FloatMatrix* matrices, A_long count,
                      PF_Boolean src2dst, const PF_Rect* dest_rect, PF_EffectWorld* dst) {
  std::string head = "  draw q" + std::to_string(quality) + " f" + std::to_string(m_flags) + " fd" +
                     std::to_string(field) + " n" + std::to_string(count) + " s2d" +
                     std::to_string(src2dst) + (mask != nullptr ? " mask" : "");
  if (src != nullptr)
    head += " src" + std::to_string(src->width) + "x" + std::to_string(src->height);
  if (mode != nullptr) {
    head += " xfer" + std::to_string(mode->xfer) + " op" + std::to_string(mode->opacity) + " su" +
            std::to_string(mode->opacitySu) + " rgb" + std::to_string(mode->rgb_only);
  }
  if (dest_rect != nullptr)
    head += " rect" + Rect(dest_rect->left, dest_rect->top, dest_rect->right, dest_rect->bottom);
  if (dst != nullptr)
    head += " dst" + std::to_string(dst->width) + "x" + std::to_string(dst->height);
  Line(head);
  ++tDraws;
  for (A_long i = 0; matrices != nullptr && i < count; ++i) {
    ++tMatrices;
    std::string m = "   m";
    for (const auto& row : matrices[i].mat)
      for (double v : row) m += " " + Bits(v);
    Line(m);
  }
  return PF_Err_NONE;
}

const PF_WorldTransformSuite1 kTransformSuite{TransformWorld};

class Pixels : public PixelHandler {
 public:
  PF_Err Fill(const PF_Pixel*, const PF_Rect* r, PF_EffectWorld* w) override {
    Line("  fill" + (r != nullptr ? " " + Rect(r->left, r->top, r->right, r->bottom) : "") +
         (w != nullptr ? " dst" + std::to_string(w->width) + "x" + std::to_string(w->height) : ""));
    return PF_Err_NONE;
  }
  PF_Err TransferRect(A_long, A_long, A_long, const PF_Rect* r, const PF_EffectWorld*,
                      const PF_CompositeMode* mode, const PF_MaskWorld*, A_long x, A_long y,
                      PF_EffectWorld*) override {
    Line("  transfer" + (r != nullptr ? " " + Rect(r->left, r->top, r->right, r->bottom) : "") +
         " at " + std::to_string(x) + "," + std::to_string(y) +
         (mode != nullptr ? " xfer" + std::to_string(mode->xfer) : ""));
    return PF_Err_NONE;
  }
};

A_long Flags(int bits) {
  return bits == 16 ? PF_WorldFlag_DEEP : bits == 32 ? PF_WorldFlag_FLOAT : 0;
}

// A world with pixels that nobody reads: the stubs draw nothing.
struct World {
  World(int w, int h, int bits) : pixels(static_cast<size_t>(w) * h * (bits / 2)) {
    world.width = w;
    world.height = h;
    world.rowbytes = w * (bits / 2);
    world.data = pixels.data();
    world.world_flags = Flags(bits);
    world.extent_hint = PF_Rect{0, 0, w, h};
    world.pix_aspect_ratio = {1, 1};
  }
  std::vector<uint8_t> pixels;
  PF_EffectWorld world{};
};

// Layer 1 is the effect's own layer, layer 2 the source layer the instances show.
class Layers : public LayerSource {
 public:
  PF_Err CheckoutLayer(int layer, double, PF_LayerDef* world) override {
    const A_long dephault = world->dephault;
    *world = (layer == 1 ? input : source)->world;
    world->dephault = dephault;
    return PF_Err_NONE;
  }
  void CheckinLayer(int, PF_LayerDef* world) override {
    const A_long dephault = world->dephault;
    *world = PF_LayerDef{};
    world->dephault = dephault;
  }
  std::unique_ptr<World> input, source;
};

// The smart protocol's layer callbacks: what the pre-render asked for, served from the store.
struct SmartJob {
  ParamStore* store = nullptr;
  Layers* layers = nullptr;
  PF_EffectWorld* output = nullptr;
  struct Request {
    PF_ParamIndex index;
    A_long time, step;
    A_u_long scale;
  };
  std::vector<std::pair<A_long, Request>> requests;
  std::vector<std::pair<A_long, std::unique_ptr<PF_ParamDef>>> checkouts;
};
SmartJob* tJob = nullptr;

PF_Err CheckoutLayer(PF_ProgPtr, PF_ParamIndex index, A_long id, const PF_RenderRequest* req,
                     A_long time, A_long step, A_u_long scale, PF_CheckoutResult* result) {
  Line("  checkout_layer " + std::to_string(index) + " at " + std::to_string(time) + "+" +
       std::to_string(step) + "/" + std::to_string(scale) + " rect " +
       Rect(req->rect.left, req->rect.top, req->rect.right, req->rect.bottom));
  const World& w = index == 0 ? *tJob->layers->input : *tJob->layers->source;
  *result = PF_CheckoutResult{};
  result->max_result_rect = PF_LRect{0, 0, w.world.width, w.world.height};
  result->result_rect = result->max_result_rect;
  result->par = {1, 1};
  result->ref_width = w.world.width;
  result->ref_height = w.world.height;
  tJob->requests.emplace_back(id, SmartJob::Request{index, time, step, scale});
  return PF_Err_NONE;
}

PF_Err CheckoutLayerPixels(PF_ProgPtr, A_long id, PF_EffectWorld** pixels) {
  for (const auto& [rid, r] : tJob->requests) {
    if (rid != id) continue;
    auto def = std::make_unique<PF_ParamDef>();
    if (PF_Err err = tJob->store->CheckoutParam(r.index, r.time, r.step, r.scale, def.get()))
      return err;
    *pixels = &def->u.ld;
    tJob->checkouts.emplace_back(id, std::move(def));
    return PF_Err_NONE;
  }
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err CheckinLayerPixels(PF_ProgPtr, A_long id) {
  for (auto it = tJob->checkouts.begin(); it != tJob->checkouts.end(); ++it) {
    if (it->first != id) continue;
    const PF_Err err = tJob->store->CheckinParam(it->second.get());
    tJob->checkouts.erase(it);
    return err;
  }
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err CheckoutOutput(PF_ProgPtr, PF_EffectWorld** output) {
  *output = tJob->output;
  return PF_Err_NONE;
}

// ---- one case ----------------------------------------------------------------------------

class Check {
 public:
  Check(const Module& module, bool hostLibm) : host_(module) {
    PF_ANSICallbacks& ansi = host_.In().utils->ansi;
    if (!hostLibm) {
      ansi.sin = Sin;
      ansi.cos = Cos;
    }
    ansi_suite_ = ansi;
    host_.suites().Provide(kPFANSISuite, kPFANSISuiteVersion1, &ansi_suite_);
    host_.suites().Provide(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1,
                           &kTransformSuite);
    host_.SetPixelHandler(&pixels_);
    store_.SetLayerCount(2);
    store_.SetEffectLayer(1);
    store_.SetMaskIds({1});
    store_.SetLayerSource(&layers_);
    pre_cb_.checkout_layer = CheckoutLayer;
    render_cb_.checkout_layer_pixels = CheckoutLayerPixels;
    render_cb_.checkin_layer_pixels = CheckinLayerPixels;
    render_cb_.checkout_output = CheckoutOutput;
  }

  bool Setup(std::string* error) {
    if (host_.Call(PF_Cmd_GLOBAL_SETUP) != PF_Err_NONE) {
      *error = "global setup failed";
      return false;
    }
    return store_.Setup(error) == PF_Err_NONE;
  }

  // Draws case k from the generator and renders it; false with *error when the case could not
  // be set up (a value the store refuses).
  bool Run(int k, Random& r, std::string* out, std::string* error) {
    tOut = out;
    Line("case " + std::to_string(k));
    if (!SetMask(r) || !SetParams(r, error) || !SetCurves(r, error)) return false;
    const int bits = r.Chance(40) ? 8 : (r.Chance(50) ? 16 : 32);
    layers_.input = std::make_unique<World>(kEffectLayerWidth, kEffectLayerHeight, bits);
    layers_.source = std::make_unique<World>(r.Int(8, 160), r.Int(8, 160), bits);

    PF_InData in = host_.In();
    in.time_scale = 3000;
    in.time_step = 100;
    in.local_time_step = 100;
    in.current_time = r.Int(0, 29) * 100;
    in.quality = r.Chance(70) ? PF_Quality_HI : PF_Quality_LO;
    in.shutter_angle = 0;
    in.shutter_phase = 0;
    if (r.Chance(50)) {
      in.shutter_angle = r.Int(0x1000, 0x10000);
      in.shutter_phase = -r.Int(0, 0x8000);
    }
    const bool half = r.Chance(15);
    in.downsample_x = {1, half ? 2u : 1u};
    in.downsample_y = {1, half ? 2u : 1u};
    in.width = kEffectLayerWidth;
    in.height = kEffectLayerHeight;
    in.extent_hint = PF_Rect{0, 0, kEffectLayerWidth, kEffectLayerHeight};
    Line(" render t" + std::to_string(in.current_time) + " q" + std::to_string(in.quality) +
         " shutter " + std::to_string(in.shutter_angle) + "," + std::to_string(in.shutter_phase) +
         " bits" + std::to_string(bits) + " down" + std::to_string(half ? 2 : 1) + " source " +
         std::to_string(layers_.source->world.width) + "x" +
         std::to_string(layers_.source->world.height));
    Smart(in, bits);
    Legacy(in, bits);
    return true;
  }

 private:
  // By the name a user reads in the panel: the check knows the module only as a host does.
  Param& P(const std::string& name) {
    for (const auto& p : store_.All()) {
      if (p->UiName() == name) return *p;
    }
    std::fprintf(stderr, "the module declares no parameter \"%s\"\n", name.c_str());
    std::exit(1);
  }

  bool Set(const char* i, double v, std::string* error) {
    Param& p = P(i);
    const std::string why = store_.ProblemWith(p, v);
    if (!why.empty()) {
      *error = p.name + ": " + why;
      return false;
    }
    store_.SetStatic(p, ParamValue{v, nullptr});
    return true;
  }

  bool Keys(const char* i, double a, double b, std::string* error) {
    Param& p = P(i);
    for (double v : {a, b}) {
      const std::string why = store_.ProblemWith(p, v);
      if (!why.empty()) {
        *error = p.name + ": " + why;
        return false;
      }
    }
    store_.SetKeys(p,
                   {Keyframe{0.0, ParamValue{a, nullptr}}, Keyframe{1.0, ParamValue{b, nullptr}}});
    return true;
  }

  bool SetMask(Random& r) {
    Mask mask;
    mask.closed = r.Chance(60);
    mask.inverted = r.Chance(20);
    const bool curved = r.Chance(60);
    const int n = r.Int(2, 9);
    const int keys = r.Chance(20) ? 2 : 1;
    for (int key = 0; key < keys; ++key) {
      MaskKey mk;
      mk.seconds = key;
      for (int i = 0; i < n; ++i) {
        MaskVertex v;
        v.x = r.Value(20, 620);
        v.y = r.Value(20, 460);
        v.in_x = v.out_x = v.x;
        v.in_y = v.out_y = v.y;
        if (curved) {
          v.in_x += r.Value(-80, 80);
          v.in_y += r.Value(-80, 80);
          v.out_x += r.Value(-80, 80);
          v.out_y += r.Value(-80, 80);
        }
        mk.vertices.push_back(v);
      }
      mask.keys.push_back(mk);
    }
    Line(" mask n" + std::to_string(n) + " closed" + std::to_string(mask.closed) + " inverted" +
         std::to_string(mask.inverted) + " curved" + std::to_string(curved) + " keys" +
         std::to_string(keys));
    masks_.SetMasks({mask});
    return true;
  }

  bool SetParams(Random& r, std::string* error) {
    const auto flag = [&](const char* i, int percent) {
      return Set(i, r.Chance(percent) ? 1 : 0, error);
    };
    // Some values are zero more often than not, so the cases without variation stay common.
    const auto maybe = [&](int percent, int lo, int hi) {
      return r.Chance(percent) ? r.Value(lo, hi) : 0.0;
    };
    bool ok = Set("Mask Path", 1, error) && Set("Layer", 2, error) && flag("Cycle Path", 50) &&
              Set("Start %", r.Value(0, 50), error) && Set("End %", r.Value(50, 100), error) &&
              Set("Phase", maybe(60, -720, 720), error) && flag("Fixed Start Point", 20) &&
              Set("Overlap At %", r.Value(0, 100), error) &&
              Set("Repetitions", r.Int(0, 24), error) && flag("Auto-Orient", 60) &&
              Set("Scale", r.Value(5, 300), error) && flag("Oppose Alternate", 20) &&
              flag("X & Y Separate", 50) && Set("X Scale Random", maybe(40, -150, 150), error) &&
              Set("Y Scale Random", maybe(40, -150, 150), error) &&
              Set("Random Seed (S)", r.Int(0, 30000), error) && Set("Offset", r.Int(1, 2), error) &&
              Set("X Offset", maybe(50, -200, 200), error) &&
              Set("Y Offset", maybe(50, -200, 200), error) &&
              Set("X Offset Random", maybe(40, -100, 100), error) &&
              Set("Y Offset Random", maybe(40, -100, 100), error) &&
              Set("Random Seed (P)", r.Int(0, 30000), error) &&
              Set("Rotation", maybe(60, -720, 720), error) &&
              Set("Start Rotation", maybe(40, -360, 360), error) &&
              Set("End Rotation", maybe(40, -360, 360), error) && flag("Flip Y On Rotation", 20) &&
              Set("Rotation Random", maybe(40, -360, 360), error) &&
              Set("Random Seed (R)", r.Int(0, 30000), error) &&
              Set("Opacity", r.Chance(70) ? 100 : r.Value(0, 100), error) &&
              Set("Transfer Mode", r.Int(1, 12), error) &&
              Set("Motion Blur Limit", r.Int(1, 5), error) && flag("Composite With Original", 25);
    if (!ok) return false;
    // A few keyframed values, so that the shutter's open and close differ in more than the
    // mask.
    if (r.Chance(25)) {
      ok = Keys("X Offset", r.Value(-200, 200), r.Value(-200, 200), error) &&
           Keys("Rotation", r.Value(-360, 360), r.Value(-360, 360), error) &&
           Keys("Phase", r.Value(-360, 360), r.Value(-360, 360), error) &&
           Keys("Scale", r.Value(10, 200), r.Value(10, 200), error);
    }
    return ok;
  }

  // The four taper curves: the default, or random points through the flat form the module
  // reads back (header: magic, version, point count, 0; then 3n - 2 (x, y) float pairs).
  bool SetCurves(Random& r, std::string* error) {
    std::string shapes;
    for (const char* i : {"Opacity (TP)", "Size (TP)", "Opacity (TS)", "Size (TS)"}) {
      Param& p = P(i);
      if (!r.Chance(30)) {
        PF_Handle h = nullptr;
        if (PF_Err err = store_.arb().New(p.def.u.arb_d, &h)) {
          *error = p.name + ": NEW failed " + std::to_string(err);
          return false;
        }
        store_.SetStatic(p, ParamValue{0, h});
        shapes += " -";
        continue;
      }
      const int n = r.Int(2, 6);
      std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
      x.front() = 0;
      x.back() = 1;
      for (int k = 1; k < n - 1; ++k) x[static_cast<size_t>(k)] = k / float(n - 1);
      for (float& v : y) v = static_cast<float>(r.Int(0, 1024)) / 1024.0f;
      std::vector<uint32_t> words{0xC2386814u, 1u, static_cast<uint32_t>(n), 0u};
      const auto put = [&words](float a, float b) {
        uint32_t u;
        std::memcpy(&u, &a, 4);
        words.push_back(u);
        std::memcpy(&u, &b, 4);
        words.push_back(u);
      };
      for (int k = 0; k < n; ++k) {
        const size_t s = static_cast<size_t>(k);
        put(x[s], y[s]);
        if (k + 1 == n) break;
        // Handles a third and two thirds of the way along, at heights of their own.
        const float dx = x[s + 1] - x[s];
        put(x[s] + dx / 3, static_cast<float>(r.Int(0, 1024)) / 1024.0f);
        put(x[s] + 2 * dx / 3, static_cast<float>(r.Int(0, 1024)) / 1024.0f);
      }
      std::vector<uint8_t> bytes(words.size() * 4);
      std::memcpy(bytes.data(), words.data(), bytes.size());
      PF_Handle h = nullptr;
      if (PF_Err err = store_.arb().Unflatten(p.def.u.arb_d, bytes, &h)) {
        *error = p.name + ": UNFLATTEN failed " + std::to_string(err);
        return false;
      }
      store_.SetStatic(p, ParamValue{0, h});
      shapes += " " + std::to_string(n);
    }
    Line(" curves" + shapes);
    return true;
  }

  void Smart(PF_InData in, int bits) {
    SmartJob job;
    job.store = &store_;
    job.layers = &layers_;
    tJob = &job;
    Host::Scope scope(&host_);
    PF_PreRenderInput pre_in{};
    pre_in.output_request.rect = PF_LRect{0, 0, kEffectLayerWidth, kEffectLayerHeight};
    pre_in.output_request.field = PF_Field_FRAME;
    pre_in.bitdepth = static_cast<A_short>(bits);
    PF_PreRenderOutput pre_out{};
    PF_PreRenderExtra pre{&pre_in, &pre_out, &pre_cb_};
    PF_OutData out{};
    const PF_Err err = host_.CallRaw(PF_Cmd_SMART_PRE_RENDER, &in, &out, nullptr, nullptr, &pre);
    const PF_LRect& rr = pre_out.result_rect;
    const PF_LRect& mr = pre_out.max_result_rect;
    Line(" smart.pre " + std::to_string(err) + " result " +
         Rect(rr.left, rr.top, rr.right, rr.bottom) + " max " +
         Rect(mr.left, mr.top, mr.right, mr.bottom) + Message(out));
    if (err == PF_Err_NONE && rr.left < rr.right && rr.top < rr.bottom) {
      World output(rr.right - rr.left, rr.bottom - rr.top, bits);
      output.world.origin_x = rr.left;
      output.world.origin_y = rr.top;
      job.output = &output.world;
      PF_SmartRenderInput render_in{};
      render_in.output_request = pre_in.output_request;
      render_in.output_request.rect = rr;
      render_in.bitdepth = pre_in.bitdepth;
      render_in.pre_render_data = pre_out.pre_render_data;
      PF_SmartRenderExtra extra{&render_in, &render_cb_};
      PF_OutData render_out{};
      const PF_Err rerr =
          host_.CallRaw(PF_Cmd_SMART_RENDER, &in, &render_out, nullptr, nullptr, &extra);
      Line(" smart.render " + std::to_string(rerr) + Message(render_out));
      job.output = nullptr;
    }
    for (auto& [id, def] : job.checkouts) (void)store_.CheckinParam(def.get());
    if (pre_out.pre_render_data != nullptr && pre_out.delete_pre_render_data_func != nullptr)
      pre_out.delete_pre_render_data_func(pre_out.pre_render_data);
    tJob = nullptr;
  }

  void Legacy(PF_InData in, int bits) {
    Host::Scope scope(&host_);
    ParamsArray params(store_, static_cast<double>(in.current_time) / in.time_scale);
    if (params.status() != PF_Err_NONE) {
      Line(" legacy.params " + std::to_string(params.status()));
      return;
    }
    PF_EffectWorld wanted{};
    wanted.world_flags = Flags(bits);
    wanted.width = kEffectLayerWidth;
    wanted.height = kEffectLayerHeight;
    wanted.extent_hint = PF_Rect{0, 0, kEffectLayerWidth, kEffectLayerHeight};
    PF_OutData out{};
    in.frame_data = nullptr;
    PF_Err err = host_.CallRaw(PF_Cmd_FRAME_SETUP, &in, &out, params.data(), &wanted, nullptr);
    Line(" legacy.setup " + std::to_string(err) + " size " + std::to_string(out.width) + "x" +
         std::to_string(out.height) + " origin " + std::to_string(out.origin.h) + "," +
         std::to_string(out.origin.v) + Message(out));
    PF_Handle frame_data = out.frame_data;
    if (err == PF_Err_NONE && out.width >= 1 && out.height >= 1 && out.width <= 30001 &&
        out.height <= 30001) {
      World output(out.width, out.height, bits);
      const A_long ox = out.origin.h, oy = out.origin.v;
      output.world.extent_hint = PF_Rect{std::max<A_long>(-ox, 0), std::max<A_long>(-oy, 0),
                                         std::min<A_long>(out.width - ox, kEffectLayerWidth),
                                         std::min<A_long>(out.height - oy, kEffectLayerHeight)};
      in.output_origin_x = ox;
      in.output_origin_y = oy;
      in.frame_data = frame_data;
      PF_OutData render_out{};
      render_out.frame_data = frame_data;
      err = host_.CallRaw(PF_Cmd_RENDER, &in, &render_out, params.data(), &output.world, nullptr);
      Line(" legacy.render " + std::to_string(err) + Message(render_out));
      frame_data = in.frame_data;
    }
    if (frame_data != nullptr) {
      in.frame_data = frame_data;
      PF_OutData down_out{};
      down_out.frame_data = frame_data;
      err = host_.CallRaw(PF_Cmd_FRAME_SETDOWN, &in, &down_out, params.data(), nullptr, nullptr);
      if (err != PF_Err_NONE) Line(" legacy.setdown " + std::to_string(err));
    }
    params.GiveBack();
  }

  static std::string Message(const PF_OutData& out) {
    const size_t n = strnlen(out.return_msg, sizeof out.return_msg);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      const char c = out.return_msg[i];
      s += (c == '\r' || c == '\n') ? '|' : c;
    }
    return n == 0 ? std::string() : " \"" + s + "\"";
  }

  Host host_;
  ParamStore store_{host_};
  MaskServer masks_{host_};
  Pixels pixels_;
  Layers layers_;
  PF_ANSISuite1 ansi_suite_{};
  PF_PreRenderCallbacks pre_cb_{};
  PF_SmartRenderCallbacks render_cb_{};
};

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Text mode would turn every line end into CR LF and the reports would differ.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--host-libm") != 0)) {
    std::fprintf(stderr, "usage: %s MODULE [--host-libm]\n", argv[0]);
    return 2;
  }
  std::string error;
  std::unique_ptr<Module> module = Module::Load(argv[1], &error);
  if (!module) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Check check(*module, argc == 3);
  if (!check.Setup(&error)) {
    std::fprintf(stderr, "setup: %s\n", error.c_str());
    return 1;
  }
  Random random(kSeed);
  for (int k = 0; k < kCases; ++k) {
    std::string out;
    if (!check.Run(k, random, &out, &error)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fprintf(stderr, "case %d: %s\n", k, error.c_str());
      return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  const std::string total = "cases " + std::to_string(kCases) + " draws " + std::to_string(tDraws) +
                            " matrices " + std::to_string(tMatrices) + "\n";
  std::fwrite(total.data(), 1, total.size(), stdout);
  if (tDraws == 0) {
    std::fprintf(stderr, "no case drew anything: the host stubs are not reached\n");
    return 1;
  }
  return 0;
}
