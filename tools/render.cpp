// `tavro render`: frames of a project to PNG files, as a host renders them (either protocol,
// several frames at once), with a contact sheet of them all.
#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "host/panel/cairo_drawbot.h"
#include "host/pixels/world_convert.h"
#include "host/render/renderer.h"
#include "host/session/session.h"
#include "tools/command.h"
#include "tools/options.h"

namespace tavro::tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Options {
  std::string project;
  std::string frames = "0";
  std::string output = "out";
  std::string prefix = "frame";
  std::string protocol = "smart";
  std::string quality = "high";
  std::string motion_blur = "continuous";
  std::string downsample = "1";
  int depth = 8;
  int threads = 0;
  std::string contact_sheet;
  std::string module = host::DefaultModulePath();
  std::string host_version = "13.28";
  bool quiet = false;
};

std::string FramePath(const Options& o, long long frame) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%05lld.png", o.prefix.c_str(), frame);
  return (fs::path(o.output) / name).string();
}

// The contact sheet: every frame scaled into one cell of a grid, its number under it.
class ContactSheet {
 public:
  ContactSheet(size_t frames, int width, int height) {
    columns_ = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(frames))));
    const int rows = static_cast<int>((frames + columns_ - 1) / columns_);
    scale_ = std::min(1.0, 240.0 / std::max(width, 1));
    cell_w_ = std::max(1, static_cast<int>(std::lround(width * scale_)));
    cell_h_ = std::max(1, static_cast<int>(std::lround(height * scale_)));
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns_ * (cell_w_ + kGap) + kGap,
                                          rows * (cell_h_ + kLabel + kGap) + kGap);
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_rgb(cr, 0.18, 0.18, 0.18);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  ~ContactSheet() { cairo_surface_destroy(surface_); }
  ContactSheet(const ContactSheet&) = delete;
  ContactSheet& operator=(const ContactSheet&) = delete;

  void Add(size_t cell, long long frame, const host::PngImage& image) {
    cairo_surface_t* src =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    cairo_surface_flush(src);
    unsigned char* data = cairo_image_surface_get_data(src);
    const int stride = cairo_image_surface_get_stride(src);
    for (int y = 0; y < image.height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(stride) * y);
      for (int x = 0; x < image.width; ++x) {
        const uint16_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
        const uint32_t a = (p[3] + 128) / 257;
        auto pre = [&](uint16_t v) { return ((v + 128) / 257 * a + 127) / 255; };
        row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
      }
    }
    cairo_surface_mark_dirty(src);
    const int col = static_cast<int>(cell % columns_), row = static_cast<int>(cell / columns_);
    const double x0 = kGap + col * (cell_w_ + kGap), y0 = kGap + row * (cell_h_ + kLabel + kGap);
    cairo_t* cr = cairo_create(surface_);
    // A checkerboard shows what is transparent.
    for (int cy = 0; cy < cell_h_; cy += 8)
      for (int cx = 0; cx < cell_w_; cx += 8) {
        const double g = ((cx / 8 + cy / 8) % 2) ? 0.45 : 0.35;
        cairo_set_source_rgb(cr, g, g, g);
        cairo_rectangle(cr, x0 + cx, y0 + cy, std::min(8, cell_w_ - cx), std::min(8, cell_h_ - cy));
        cairo_fill(cr);
      }
    cairo_save(cr);
    cairo_translate(cr, x0, y0);
    cairo_scale(cr, static_cast<double>(cell_w_) / image.width,
                static_cast<double>(cell_h_) / image.height);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    const std::string label = "frame " + std::to_string(frame);
    cairo_move_to(cr, x0, y0 + cell_h_ + 14);
    cairo_show_text(cr, label.c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(src);
  }

  bool Write(const std::string& path, std::string* error) {
    const std::string temp = path + ".part" + std::to_string(getpid());
    if (cairo_surface_write_to_png(surface_, temp.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::remove(temp.c_str());
      *error = "cannot write the contact sheet " + path;
      return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
      std::remove(temp.c_str());
      *error = "cannot write the contact sheet " + path + ": " + ec.message();
      return false;
    }
    return true;
  }

 private:
  static constexpr int kGap = 8;
  static constexpr int kLabel = 18;
  int columns_ = 1;
  double scale_ = 1;
  int cell_w_ = 1, cell_h_ = 1;
  cairo_surface_t* surface_ = nullptr;
};

// Frames done, frames per second and time left, redrawn in place on a terminal.
class Progress {
 public:
  Progress(size_t total, bool shown) : total_(total), shown_(shown), start_(Clock::now()) {}
  void Step(size_t done) {
    if (!shown_) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double fps = seconds > 0 ? done / seconds : 0;
    const double left = fps > 0 ? (total_ - done) / fps : 0;
    const int width = 30;
    const int filled = static_cast<int>(width * done / std::max<size_t>(total_, 1));
    char line[160];
    std::snprintf(line, sizeof line, "\r[%s%s] %zu/%zu frames  %.1f fps  %.0f s left ",
                  std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(), done,
                  total_, fps, left);
    std::cerr << line << std::flush;
    if (done == total_) std::cerr << "\n";
  }

 private:
  using Clock = std::chrono::steady_clock;
  size_t total_;
  bool shown_;
  Clock::time_point start_;
};

int Run(const Options& o) {
  auto fail = [](const std::string& message) {
    std::cerr << "tavro render: " << message << "\n";
    return 1;
  };
  host::SessionOptions options;
  options.module_path = o.module;
  if (!ParseHostVersion(o.host_version, &options.version))
    return fail("--host-version " + json(o.host_version).dump() + ": expected MAJOR.MINOR");
  long long first = 0, last = 0;
  if (!ParseFrameRange(o.frames, &first, &last))
    return fail("--frames " + json(o.frames).dump() +
                ": expected a whole frame N, or A-B with A <= B");
  if (last - first >= 100000) return fail("--frames " + o.frames + ": more than 100000 frames");
  host::RenderSettings s;
  if (!ParseDownsample(o.downsample, &s.downsample_x, &s.downsample_y))
    return fail("--downsample " + json(o.downsample).dump() +
                ": expected N or X,Y, whole factors from 1 to 64");
  if (o.quality != "draft" && o.quality != "high")
    return fail("--quality " + json(o.quality).dump() + ": expected draft or high");
  s.high_quality = o.quality == "high";
  if (o.motion_blur != "continuous" && o.motion_blur != "moments")
    return fail("--motion-blur " + json(o.motion_blur).dump() + ": expected continuous or moments");
  if (o.protocol != "smart" && o.protocol != "legacy")
    return fail("--protocol " + json(o.protocol).dump() + ": expected smart or legacy");
  s.protocol = o.protocol == "smart" ? host::Protocol::kSmart : host::Protocol::kLegacy;
  if (o.depth != 8 && o.depth != 16 && o.depth != 32)
    return fail("--depth " + std::to_string(o.depth) + ": expected 8, 16 or 32");
  s.depth = static_cast<host::Depth>(o.depth);
  const int threads = o.threads > 0
                          ? o.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));

  std::error_code ec;
  fs::create_directories(o.output, ec);
  if (ec || !fs::is_directory(o.output))
    return fail("cannot make the output folder " + o.output + (ec ? ": " + ec.message() : ""));
  if (access(o.output.c_str(), W_OK) != 0)
    return fail("the output folder " + o.output + " is not writable");

  std::string error;
  std::unique_ptr<host::Session> session = host::Session::OpenProject(o.project, options, &error);
  if (!session) return fail(error);
  std::unique_ptr<host::Renderer> renderer =
      host::Renderer::Create(session->host(), session->params(), session->project(), &error);
  if (!renderer) return fail(o.project + ": " + error);
  renderer->pixels().SetMotionBlur(o.motion_blur == "moments"
                                       ? host::pixels::MotionBlur::kMoments
                                       : host::pixels::MotionBlur::kContinuous);

  std::vector<double> frames;
  for (long long f = first; f <= last; ++f) {
    const std::string problem = host::FrameProblem(
        host::ModuleTimeBase(session->project().composition), static_cast<double>(f));
    if (!problem.empty()) return fail("frame " + std::to_string(f) + ": " + problem);
    frames.push_back(static_cast<double>(f));
  }
  const host::Composition& c = session->project().composition;
  // Found out before the frames are rendered, not after the first has taken minutes and
  // gigabytes: a PNG cannot hold a frame this large.
  const int out_w = host::DownsampledSide(c.width, s.downsample_x);
  const int out_h = host::DownsampledSide(c.height, s.downsample_y);
  if (out_w > host::kMaxPngSide || out_h > host::kMaxPngSide)
    return fail("the frames would be " + std::to_string(out_w) + " x " + std::to_string(out_h) +
                " pixels, and a PNG is written at most " + std::to_string(host::kMaxPngSide) +
                " pixels a side; render with --downsample");
  std::unique_ptr<ContactSheet> sheet;
  if (!o.contact_sheet.empty()) sheet = std::make_unique<ContactSheet>(frames.size(), out_w, out_h);
  Progress progress(frames.size(), !o.quiet && frames.size() > 1 && isatty(STDERR_FILENO));
  size_t done = 0;
  const int bits = o.depth == 8 ? 8 : 16;
  const bool ok = renderer->RenderFrames(
      frames, s, threads,
      [&](size_t i, host::OwnedWorld& world, std::string* why) {
        const long long frame = first + static_cast<long long>(i);
        host::PngImage image;
        if (host::ImageFromWorld(world.world(), bits, &image) != PF_Err_NONE) {
          *why = "frame " + std::to_string(frame) + ": the rendered world cannot be read";
          return false;
        }
        if (!host::WritePng(FramePath(o, frame), image, bits, why)) {
          *why = "frame " + std::to_string(frame) + ": " + *why;
          return false;
        }
        if (sheet) sheet->Add(i, frame, image);
        progress.Step(++done);
        return true;
      },
      &error);
  if (!ok) return fail(error);
  if (sheet) {
    const bool written = sheet->Write(o.contact_sheet, &error);
    // The labels' fonts stay in Cairo's and fontconfig's caches until given back.
    sheet.reset();
    host::ReleaseFontCaches();
    if (!written) return fail(error);
  }
  if (renderer->Leaks() != 0)
    return fail("the module left " + std::to_string(renderer->Leaks()) +
                " checkout(s) or frame data behind, which the host took back");
  if (!o.quiet) {
    std::cout << "Rendered " << frames.size() << " frame" << (frames.size() == 1 ? "" : "s")
              << " to " << FramePath(o, first)
              << (frames.size() > 1 ? " .. " + FramePath(o, last) : "") << "\n";
    if (sheet) std::cout << "Contact sheet: " << o.contact_sheet << "\n";
  }
  return 0;
}

}  // namespace

void AddRenderCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("render", "Render frames of a project to PNG files");
  cmd->add_option("project", o->project, "project file (JSON)")->required()->type_name("PROJECT");
  cmd->add_option("--frames", o->frames, "a frame N, or a range A-B, both ends included")
      ->type_name("A-B")
      ->capture_default_str();
  cmd->add_option("-o,--output", o->output, "folder for the frames (made if need be)")
      ->type_name("DIR")
      ->capture_default_str();
  cmd->add_option("--prefix", o->prefix, "file names: PREFIX_NNNNN.png, numbered by frame")
      ->capture_default_str();
  cmd->add_option("--depth", o->depth, "bits per channel of the render (PNG files: 8 or 16)")
      ->type_name("8|16|32")
      ->capture_default_str();
  cmd->add_option("--protocol", o->protocol, "render protocol the host drives")
      ->type_name("smart|legacy")
      ->capture_default_str();
  cmd->add_option("--downsample", o->downsample,
                  "render at 1/X of the width and 1/Y of the height (one number for both)")
      ->type_name("X[,Y]")
      ->capture_default_str();
  cmd->add_option("--quality", o->quality, "render quality the host asks for")
      ->type_name("draft|high")
      ->capture_default_str();
  cmd->add_option("--motion-blur", o->motion_blur,
                  "how the host blurs an instance over its time samples: continuous (the motion "
                  "through them, sampled every half pixel) or moments (their average alone)")
      ->type_name("continuous|moments")
      ->capture_default_str();
  cmd->add_option("--threads", o->threads, "frames rendered at once (default: all cores)")
      ->type_name("N");
  cmd->add_option("--contact-sheet", o->contact_sheet,
                  "also write every frame into one PNG grid, labelled with its frame number")
      ->type_name("FILE");
  cmd->add_flag("-q,--quiet", o->quiet, "print nothing but errors");
  AddModuleOptions(cmd, &o->module, &o->host_version);
  cmd->footer(
      "Each frame is drawn by the module through the host's pixel services and placed into the "
      "composition over a transparent background. Files are numbered by frame, so a range can "
      "be split across machines and the results put together. Every file is written under "
      "another name and renamed, so none is ever half written. Exit code 1 for a project that "
      "cannot be read, a missing image, an output folder that cannot be written or a frame the "
      "module fails (the message names the frame).");
  cmd->callback([o, &exit_code] { exit_code = Run(*o); });
}

}  // namespace tavro::tool
