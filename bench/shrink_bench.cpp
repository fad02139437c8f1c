// The shrink filter against Cairo's CAIRO_FILTER_GOOD (pixman's separable convolution) on the
// same draws, in one process, at 8 bits:
//   (a) speed: at each scale from 0.99 to 1/64, instances of a 256 x 256 source at random
//       positions onto 1920 x 1080, "Over", one matrix each, unturned and at random turns; the
//       host on one thread (Cairo has no threads of its own). The host's and Cairo's rounds
//       alternate, so a busy neighbour slows both alike; each round's ratio host / Cairo is
//       kept, and the minimum and median of the rounds are printed per scale;
//   (b) picture: one instance per scale drawn by the filter, by bilinear sampling (evaluated
//       here in double, as the engine defines it) and by Cairo, each compared with the exact
//       area average of the source (16 x 16 points a pixel): the RMS, in 8-bit levels of the
//       premultiplied channels, over the pixels any of them touches;
//   (c) one frame of 200 shrinking instances (scales 0.3 .. 0.9, random turns) on 1, 8 and 15
//       threads, and the speed-up of each over one.
// Arguments: [rounds] (default 5), then "speed" for (a) alone, "frame" for (c) alone or "rms"
// for (b) at the scales about the filter's handover to bilinear sampling.
#include <cairo.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/placement.h"
#include "host/pixels/pixel_ops.h"
#include "host/pixels/world.h"

namespace tavro::host {
namespace {

constexpr int kSide = 256;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A soft-edged disc with a colour ramp and some noise: every alpha from 0 to 255 occurs.
void FillSource(OwnedWorld& w) {
  std::mt19937 rng(11);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double r = std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0) / (kSide / 2.0);
      const double a = std::clamp((1.0 - r) * 4.0, 0.0, 1.0);
      w.At<PF_Pixel8>(x, y) = {static_cast<A_u_char>(std::lround(a * 255)),
                               static_cast<A_u_char>(x), static_cast<A_u_char>(y),
                               static_cast<A_u_char>(rng() % 256)};
    }
  }
  WorldWritten(w.world().data);
}

cairo_matrix_t CairoMatrix(const PF_FloatMatrix& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m.mat[0][0], m.mat[0][1], m.mat[1][0], m.mat[1][1], m.mat[2][0],
                    m.mat[2][1]);
  return c;
}

// The source premultiplied in Cairo's native-endian ARGB32.
cairo_surface_t* CairoSource(const OwnedWorld& src) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < kSide; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < kSide; ++x) {
      const PF_Pixel8 p = src.At<PF_Pixel8>(x, y);
      const auto pre = [&](int c) { return static_cast<uint32_t>((c * p.alpha + 127) / 255); };
      row[x] = uint32_t{p.alpha} << 24 | pre(p.red) << 16 | pre(p.green) << 8 | pre(p.blue);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

void CairoDraw(cairo_t* cr, cairo_surface_t* src, const PF_FloatMatrix& m) {
  cairo_save(cr);
  const cairo_matrix_t c = CairoMatrix(m);
  cairo_transform(cr, &c);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
  cairo_paint(cr);
  cairo_restore(cr);
}

PF_Err HostDraw(const OwnedWorld& src, OwnedWorld& dst, const PF_FloatMatrix& m) {
  const PF_CompositeMode over{PF_Xfer_IN_FRONT, 0, 255, false, PF_MAX_CHAN16};
  return pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, src.get(),
                                &over, nullptr, &m, 1, true, nullptr, dst.get());
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// (a) One scale, turned or not: rounds alternating host and Cairo on the same placements.
void Speed(const OwnedWorld& src, cairo_surface_t* csrc, double scale, bool turned, int rounds) {
  // About the same number of destination pixels at every scale, within 20 .. 2000 instances.
  const int count = std::clamp(static_cast<int>(40 / (scale * scale)), 20, 2000);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight), turn(0, 2 * M_PI);
  std::vector<PF_FloatMatrix> placements;
  for (int i = 0; i < count; ++i) {
    const double a = turned ? turn(rng) : 0;
    placements.push_back(Placement(a, scale, x(rng), y(rng), kSide));
  }
  OwnedWorld dst(kWidth, kHeight, Depth::k8);
  cairo_surface_t* cdst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(cdst);
  std::vector<double> ratios;
  double host_best = 1e30, cairo_best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (const PF_FloatMatrix& m : placements) {
      if (HostDraw(src, dst, m) != PF_Err_NONE) std::abort();
    }
    const double host = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    for (const PF_FloatMatrix& m : placements) CairoDraw(cr, csrc, m);
    cairo_surface_flush(cdst);
    const double cairo = Seconds(t0);
    ratios.push_back(host / cairo);
    host_best = std::min(host_best, host), cairo_best = std::min(cairo_best, cairo);
  }
  std::printf("%-8.4f %-7s %5d  host %8.1f us  cairo %8.1f us   ratio min %5.2f  median %5.2f\n",
              scale, turned ? "turned" : "upright", count, host_best / count * 1e6,
              cairo_best / count * 1e6, *std::min_element(ratios.begin(), ratios.end()),
              Median(ratios));
  cairo_destroy(cr);
  cairo_surface_destroy(cdst);
}

struct Pre {
  double a, r, g, b;
};

Pre PremultipliedAt(const OwnedWorld& src, int x, int y) {
  if (x < 0 || y < 0 || x >= kSide || y >= kSide) return {0, 0, 0, 0};
  const PF_Pixel8 p = src.At<PF_Pixel8>(x, y);
  const double a = p.alpha / 255.0;
  return {a, p.red / 255.0 * a, p.green / 255.0 * a, p.blue / 255.0 * a};
}

// (b) RMS from the exact area average, in 8-bit levels of the premultiplied channels.
void Picture(const OwnedWorld& src, cairo_surface_t* csrc, double scale, double angle) {
  const int n = 160 + 8;  // the instance at 0.99 turned fits
  const PF_FloatMatrix m = Placement(angle, scale, n / 2.0 + 0.37, n / 2.0 + 0.21, kSide);
  const double a = m.mat[0][0], b = m.mat[0][1], c = m.mat[1][0], d = m.mat[1][1];
  const double det = a * d - b * c, e = m.mat[2][0], f = m.mat[2][1];
  const auto back = [&](double px, double py, double* u, double* v) {
    px -= e, py -= f;
    *u = (px * d - py * c) / det, *v = (py * a - px * b) / det;
  };
  const int side = static_cast<int>(std::ceil(kSide * scale * 1.5)) + 8;
  OwnedWorld dst(side, side, Depth::k8);
  PF_FloatMatrix shifted = m;
  shifted.mat[2][0] += (side - n) / 2.0, shifted.mat[2][1] += (side - n) / 2.0;
  if (HostDraw(src, dst, shifted) != PF_Err_NONE) std::abort();
  cairo_surface_t* cdst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(cdst);
  CairoDraw(cr, csrc, shifted);
  cairo_surface_flush(cdst);
  const uint8_t* cdata = cairo_image_surface_get_data(cdst);
  const int cstride = cairo_image_surface_get_stride(cdst);
  double sum[3] = {0, 0, 0};
  long pixels = 0;
  constexpr int kPoints = 16;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double ox = (side - n) / 2.0, oy = ox;
      Pre exact{0, 0, 0, 0};
      for (int j = 0; j < kPoints; ++j) {
        for (int i = 0; i < kPoints; ++i) {
          double u, v;
          back(x - ox + (i + 0.5) / kPoints, y - oy + (j + 0.5) / kPoints, &u, &v);
          const Pre p = PremultipliedAt(src, static_cast<int>(std::floor(u)),
                                        static_cast<int>(std::floor(v)));
          exact.a += p.a, exact.r += p.r, exact.g += p.g, exact.b += p.b;
        }
      }
      const double k = 1.0 / (kPoints * kPoints);
      exact = {exact.a * k, exact.r * k, exact.g * k, exact.b * k};
      double u, v;
      back(x - ox + 0.5, y - oy + 0.5, &u, &v);
      const double tx = u - 0.5, ty = v - 0.5, x0 = std::floor(tx), y0 = std::floor(ty);
      Pre bil{0, 0, 0, 0};
      for (int jj = 0; jj < 2; ++jj) {
        for (int ii = 0; ii < 2; ++ii) {
          const double w = (ii ? tx - x0 : 1 - (tx - x0)) * (jj ? ty - y0 : 1 - (ty - y0));
          const Pre p = PremultipliedAt(src, static_cast<int>(x0) + ii, static_cast<int>(y0) + jj);
          bil.a += w * p.a, bil.r += w * p.r, bil.g += w * p.g, bil.b += w * p.b;
        }
      }
      const PF_Pixel8 h = dst.At<PF_Pixel8>(x, y);
      const double ha = h.alpha / 255.0;
      const Pre host{ha, h.red / 255.0 * ha, h.green / 255.0 * ha, h.blue / 255.0 * ha};
      const uint32_t cw = reinterpret_cast<const uint32_t*>(cdata + y * cstride)[x];
      const Pre cairo{(cw >> 24) / 255.0, (cw >> 16 & 255) / 255.0, (cw >> 8 & 255) / 255.0,
                      (cw & 255) / 255.0};
      if (exact.a == 0 && host.a == 0 && bil.a == 0 && cairo.a == 0) continue;
      ++pixels;
      const Pre* got[3] = {&host, &bil, &cairo};
      for (int g = 0; g < 3; ++g) {
        const Pre& p = *got[g];
        const double da = p.a - exact.a, dr = p.r - exact.r, dg = p.g - exact.g, db = p.b - exact.b;
        sum[g] += (da * da + dr * dr + dg * dg + db * db) / 4;
      }
    }
  }
  const auto rms = [&](int g) { return std::sqrt(sum[g] / std::max(1L, pixels)) * 255; };
  std::printf("%-8.4f turned %4.1f deg   RMS filter %5.2f  bilinear %5.2f  cairo good %5.2f\n",
              scale, angle * 180 / M_PI, rms(0), rms(1), rms(2));
  cairo_destroy(cr);
  cairo_surface_destroy(cdst);
}

// (c) One frame of 200 shrinking instances on a number of threads: the fastest of rounds.
double Frame(const OwnedWorld& src, int threads, int rounds) {
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight), turn(0, 2 * M_PI),
      scale(0.3, 0.9);
  std::vector<PF_FloatMatrix> placements;
  for (int i = 0; i < 200; ++i)
    placements.push_back(Placement(turn(rng), scale(rng), x(rng), y(rng), kSide));
  OwnedWorld dst(kWidth, kHeight, Depth::k8);
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const PF_FloatMatrix& m : placements) {
      if (HostDraw(src, dst, m) != PF_Err_NONE) std::abort();
    }
    best = std::min(best, Seconds(t0));
  }
  return best;
}

}  // namespace
}  // namespace tavro::host

int main(int argc, char** argv) {
  using namespace tavro::host;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  OwnedWorld src(kSide, kSide, Depth::k8);
  FillSource(src);
  cairo_surface_t* csrc = CairoSource(src);
  const double scales[] = {0.99, 0.9, 0.75, 0.6,      0.5,      0.4,
                           0.3,  0.2, 0.1,  1 / 16.0, 1 / 32.0, 1 / 64.0};
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "rms") {
    // The scales about the filter's handover to bilinear sampling.
    for (double s : {0.88, 0.9, 0.92, 0.93, 0.94, 0.95, 0.96, 0.97, 0.98, 0.99}) {
      for (double angle : {0.0, 0.5, 1.1}) Picture(src, csrc, s, angle);
    }
    return 0;
  }
  if (only == "speed" || only.empty()) {
    std::printf("(a) host / Cairo GOOD, one thread, %d alternating rounds\n", rounds);
    {
      const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      for (double s : scales) {
        for (bool turned : {false, true}) Speed(src, csrc, s, turned, rounds);
      }
    }
  }
  if (only == "speed") return 0;
  if (only.empty()) {
    std::printf("\n(b) RMS from the exact area average, 8-bit levels, premultiplied\n");
    for (double s : scales) {
      for (double angle : {0.0, 0.5}) Picture(src, csrc, s, angle);
    }
  }
  std::printf("\n(c) one frame of 200 shrinking instances (0.3 .. 0.9, turned)\n");
  const double one = Frame(src, 1, rounds);
  for (int threads : {1, 8, 15}) {
    const double t = threads == 1 ? one : Frame(src, threads, rounds);
    std::printf("%2d threads  %7.2f ms   speed-up %5.2f\n", threads, t * 1e3, one / t);
  }
  cairo_surface_destroy(csrc);
  return 0;
}
