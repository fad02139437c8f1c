/*
 * Drives the module through one frame in either protocol and places its output over the
 * composition's background. Render and RenderFrames hand frames to RunFrameBatch with RenderFrame
 * as the work; that calls RenderEffect, which sets up the input record and the thread's scopes and
 * then runs Smart or Legacy. Those two take the wanted region from the output's extent_hint,
 * replace the output with a buffer for the module to fill, and report where its pixel (0, 0) lies
 * in the layer. The input record, frame job and last error belong to one call or thread, so frames
 * can run side by side.
 */
#include "host/render/renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "host/core/suite_entry.h"
#include "host/core/text.h"
#include "host/params/params_array.h"
#include "host/pixels/pixel_ops.h"
#include "host/project/time_base.h"
#include "host/render/render_rect.h"

namespace tavro::host {

namespace {

std::string CommandName(PF_Cmd cmd) {
  switch (cmd) {
    case PF_Cmd_FRAME_SETUP:
      return "PF_Cmd_FRAME_SETUP";
    case PF_Cmd_RENDER:
      return "PF_Cmd_RENDER";
    case PF_Cmd_FRAME_SETDOWN:
      return "PF_Cmd_FRAME_SETDOWN";
    case PF_Cmd_SMART_PRE_RENDER:
      return "PF_Cmd_SMART_PRE_RENDER";
    default:
      return "PF_Cmd_SMART_RENDER";
  }
}

// The module's return message, when it wrote one.
std::string Message(const PF_OutData& out) {
  // The text may fill the buffer without a terminator, so the read is bounded by its size.
  const size_t n = strnlen(out.return_msg, sizeof out.return_msg);
  return n == 0 ? std::string() : " (" + std::string(out.return_msg, n) + ")";
}

struct CommandError {
  PF_Cmd cmd = 0;
  PF_Err err = PF_Err_NONE;
  std::string message;
};
// Per thread, as frames render side by side; RenderEffect clears it before the commands and reads
// it after a failure.
thread_local CommandError tLastError;

PF_Err Note(PF_Cmd cmd, PF_Err err, const PF_OutData& out) {
  if (err != PF_Err_NONE) tLastError = CommandError{cmd, err, Message(out)};
  return err;
}

}  // namespace

Renderer::Renderer(Host& host, ParamStore& store, const Project& project)
    : host_(host), store_(store), composition_(project.composition) {}

std::unique_ptr<Renderer> Renderer::Create(Host& host, ParamStore& store, const Project& project,
                                           std::string* error) {
  std::unique_ptr<Renderer> r(new Renderer(host, store, project));
  r->layers_ = ProjectLayerSource::Create(host, project, error);
  if (r->layers_ == nullptr) return nullptr;
  r->pixels_ = std::make_unique<PixelServer>(host);
  // The smart server is given the layer source, so that has to exist first.
  r->smart_ = std::make_unique<SmartServer>(host, store, *r->layers_);
  host.Attach(r->smart_.get());
  store.SetLayerSource(r->layers_.get());
  return r;
}

Renderer::~Renderer() {
  // A renderer created later may have put its own source in the store, and that one must stay.
  // Both calls run while the members still exist.
  if (store_.layer_source() == layers_.get()) store_.SetLayerSource(nullptr);
  host_.Detach(smart_.get());
}

namespace {

// The region of the layer the composition shows, in the layer's pixels at the downsampling:
// the layer sits at the composition's origin.
PF_LRect Wanted(const Composition& c, const RenderSettings& s) {
  return PF_LRect{0, 0, DownsampledSide(c.width, s.downsample_x),
                  DownsampledSide(c.height, s.downsample_y)};
}

// Squares of two greys, 16 pixels a side: what a viewer shows under transparency.
PF_Err FillChecker(PF_EffectWorld* world) {
  const PF_Pixel light{255, 153, 153, 153}, dark{255, 102, 102, 102};
  if (PF_Err err = pixels::Fill(&dark, nullptr, world)) return err;
  constexpr int kSquare = 16;
  // The dark fill is already down, so only light squares are drawn. Even rows start at x 0 and odd
  // ones at 16, in steps of 32; squares are cut off at the right and bottom edges.
  for (int y = 0; y < world->height; y += kSquare)
    for (int x = (y / kSquare) % 2 * kSquare; x < world->width; x += 2 * kSquare) {
      const PF_Rect r{x, y, std::min(x + kSquare, static_cast<int>(world->width)),
                      std::min(y + kSquare, static_cast<int>(world->height))};
      if (PF_Err err = pixels::Fill(&light, &r, world)) return err;
    }
  return PF_Err_NONE;
}

}  // namespace

// Runs setup, render and setdown with the same parameter array, passing the module's frame data
// from one to the next through in, which is the caller's own copy.
PF_Err Renderer::Legacy(PF_InData& in, OwnedWorld* output, PF_Point* origin) {
  const double seconds =
      in.time_scale == 0 ? 0 : static_cast<double>(in.current_time) / in.time_scale;
  ParamsArray params(store_, seconds);
  if (params.status() != PF_Err_NONE) return params.status();
  PF_ParamDef& input = params[0];

  // The frame setup sees an output of the input's size whose extent_hint is the region wanted.
  PF_EffectWorld wanted{};
  wanted.world_flags = output->world().world_flags;
  wanted.width = input.u.ld.width;
  wanted.height = input.u.ld.height;
  wanted.extent_hint = output->world().extent_hint;
  PF_OutData out{};
  in.frame_data = nullptr;
  PF_Err err =
      Note(PF_Cmd_FRAME_SETUP,
           host_.CallRaw(PF_Cmd_FRAME_SETUP, &in, &out, params.data(), &wanted, nullptr), out);
  // Taken even when the setup failed, so that data it left behind still reaches the setdown.
  PF_Handle frame_data = out.frame_data;
  if (err == PF_Err_NONE) {
    if (out.width < 1 || out.height < 1 || out.width > OwnedWorld::kMaxSide ||
        out.height > OwnedWorld::kMaxSide) {
      err = Note(PF_Cmd_FRAME_SETUP, PF_Err_BAD_CALLBACK_PARAM, out);
    } else {
      // The expanded buffer: layer pixel (0, 0) lies at origin; it shows what of the region
      // wanted falls inside it.
      const PF_LRect region = wanted.extent_hint;
      *output = OwnedWorld(out.width, out.height, output->depth());
      // out.origin is where layer pixel (0, 0) lies in the buffer. A 100 by 80 layer grown by 10
      // on every side gives 120 by 100 with origin (10, 10): the buffer covers -10 to 110 by -10
      // to 90 in layer pixels, a wanted {0, 0, 100, 80} stays whole as extent_hint, and *origin
      // becomes (-10, -10).
      const A_long ox = out.origin.h, oy = out.origin.v;
      output->world().extent_hint =
          Intersect(PF_LRect{-ox, -oy, out.width - ox, out.height - oy}, region);
      *origin = PF_Point{-ox, -oy};
      in.output_origin_x = ox;
      in.output_origin_y = oy;
      in.frame_data = frame_data;
      PF_OutData render_out{};
      render_out.frame_data = frame_data;
      err = Note(
          PF_Cmd_RENDER,
          host_.CallRaw(PF_Cmd_RENDER, &in, &render_out, params.data(), output->get(), nullptr),
          render_out);
      // Read back because the module may have changed the record's frame data during the render.
      frame_data = in.frame_data;
    }
  }
  if (frame_data != nullptr) {
    in.frame_data = frame_data;
    PF_OutData setdown_out{};
    setdown_out.frame_data = frame_data;
    const PF_Err down = Note(
        PF_Cmd_FRAME_SETDOWN,
        host_.CallRaw(PF_Cmd_FRAME_SETDOWN, &in, &setdown_out, params.data(), nullptr, nullptr),
        setdown_out);
    // An earlier failure is the one returned; the setdown's own counts only when all went well
    // before it.
    if (err == PF_Err_NONE) err = down;
    // Owns is asked because a module may have disposed of the handle and left the pointer in the
    // record.
    if (in.frame_data != nullptr && host_.handles().Owns(in.frame_data)) {
      // A module that keeps its frame data past the setdown leaks it; the host frees it.
      host_.handles().Dispose(in.frame_data);
      ++leaks_;
    }
  }
  // The array has to last until here, as the setdown is passed it too.
  params.GiveBack();
  return err;
}

PF_Err Renderer::Smart(FrameJob& job, PF_InData& in, OwnedWorld* output, PF_Point* origin) {
  const Depth depth = output->depth();
  PF_PreRenderInput pre_in{};
  pre_in.output_request.rect = output->world().extent_hint;
  pre_in.output_request.field = PF_Field_FRAME;
  pre_in.bitdepth = static_cast<A_short>(depth);
  PF_PreRenderOutput pre_out{};
  PF_PreRenderExtra pre{&pre_in, &pre_out, smart_->PreRender()};
  PF_OutData out{};
  PF_Err err = Note(PF_Cmd_SMART_PRE_RENDER,
                    host_.CallRaw(PF_Cmd_SMART_PRE_RENDER, &in, &out, nullptr, nullptr, &pre), out);
  // Clips the module's result to the request: {-20, 0, 100, 50} against {0, 0, 80, 60} gives {0,
  // 0, 80, 50}.
  const PF_LRect rect = Intersect(pre_out.result_rect, pre_in.output_request.rect);
  // An empty result is a success: the render command is skipped and RenderFrame shows the
  // background alone.
  if (err == PF_Err_NONE && Empty(rect)) {
    *output = OwnedWorld(0, 0, depth);
    *origin = PF_Point{0, 0};
  } else if (err == PF_Err_NONE) {
    *output = OwnedWorld(rect.right - rect.left, rect.bottom - rect.top, depth);
    output->world().origin_x = rect.left;
    output->world().origin_y = rect.top;
    *origin = PF_Point{rect.left, rect.top};
    job.output = output->get();
    PF_SmartRenderInput render_in{};
    render_in.output_request = pre_in.output_request;
    render_in.output_request.rect = rect;
    render_in.bitdepth = pre_in.bitdepth;
    render_in.pre_render_data = pre_out.pre_render_data;
    PF_SmartRenderExtra extra{&render_in, smart_->Render()};
    PF_OutData render_out{};
    err = Note(PF_Cmd_SMART_RENDER,
               host_.CallRaw(PF_Cmd_SMART_RENDER, &in, &render_out, nullptr, nullptr, &extra),
               render_out);
    job.output = nullptr;
  }
  // What the module left checked out, the host takes back at the end of the command.
  for (auto& [id, c] : job.checkouts) {
    (void)id;
    (void)store_.CheckinParam(&c->def);
    ++leaks_;
  }
  job.checkouts.clear();
  // Freed after a failed command as well. Without a delete function the host cannot know how the
  // data was allocated, so it is only counted as a leak.
  if (pre_out.pre_render_data != nullptr) {
    if (pre_out.delete_pre_render_data_func != nullptr) {
      pre_out.delete_pre_render_data_func(pre_out.pre_render_data);
    } else {
      ++leaks_;
    }
  }
  return err;
}

bool Renderer::RenderEffect(double frame, const RenderSettings& s, OwnedWorld* output,
                            PF_Point* origin, std::string* error) {
  // A copy, so that frames on other threads do not share the time, downsampling or frame data
  // written to it.
  PF_InData in = host_.In();
  const std::optional<A_long> units = TimeBase{in.time_scale, in.time_step}.Units(frame);
  if (!units) {
    *error = "frame " + std::to_string(frame) + " lies outside the module's time range";
    return false;
  }
  in.current_time = *units;
  in.quality = s.high_quality ? PF_Quality_HI : PF_Quality_LO;
  in.downsample_x = {1, static_cast<A_u_long>(s.downsample_x)};
  in.downsample_y = {1, static_cast<A_u_long>(s.downsample_y)};
  in.field = PF_Field_FRAME;
  in.output_origin_x = in.output_origin_y = 0;
  in.extent_hint = Wanted(composition_, s);

  // Must outlive the commands: layer checkouts made during them read the thread's target for depth
  // and size.
  RenderTargetScope target(RenderTarget{s.depth, s.downsample_x, s.downsample_y});
  FrameJob job;
  FrameJobScope scope(&job);
  Host::Scope host_scope(&host_);
  *output = OwnedWorld(0, 0, s.depth);
  // The output starts without pixels and serves to carry the request; Smart and Legacy read
  // extent_hint before they replace the world.
  output->world().extent_hint = Wanted(composition_, s);
  tLastError = CommandError{};
  const PF_Err err =
      s.protocol == Protocol::kSmart ? Smart(job, in, output, origin) : Legacy(in, output, origin);
  if (err != PF_Err_NONE) {
    const CommandError& e = tLastError;
    char number[32];
    std::snprintf(number, sizeof number, "%g", frame);
    *error = std::string("frame ") + number + ": the module failed " +
             CommandName(e.err != PF_Err_NONE ? e.cmd : PF_Cmd_SMART_RENDER) + " with " +
             DescribeError(err) + e.message;
    return false;
  }
  return true;
}

bool Renderer::RenderFrame(double frame, const RenderSettings& s, OwnedWorld* result,
                           std::string* error) {
  OwnedWorld effect;
  PF_Point origin{0, 0};
  if (!RenderEffect(frame, s, &effect, &origin, error)) return false;
  const PF_LRect wanted = Wanted(composition_, s);
  *result = OwnedWorld(wanted.right, wanted.bottom, s.depth);
  // The checker wins over the background colour, and a fully transparent background needs no fill.
  const PF_Err filled = s.checker ? FillChecker(result->get())
                        : s.background.alpha != 0
                            ? pixels::Fill(&s.background, nullptr, result->get())
                            : PF_Err_NONE;
  if (filled != PF_Err_NONE) {
    *error = "cannot fill the composition's background: " + DescribeError(filled);
    return false;
  }
  if (effect.width() == 0 || effect.height() == 0) return true;
  const PF_CompositeMode over{PF_Xfer_IN_FRONT, 0, 255, false, 32768};
  // origin is the destination offset: with (-10, -10), buffer pixel (10, 10) lands on composition
  // pixel (0, 0).
  const PF_Err err =
      pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                           effect.get(), &over, nullptr, origin.h, origin.v, result->get());
  if (err != PF_Err_NONE) {
    *error = "cannot place the effect's output into the composition: " + DescribeError(err);
    return false;
  }
  return true;
}

RenderOutcome Renderer::Render(const std::vector<double>& frames, const RenderSettings& s,
                               int threads, const FrameWork& work, std::string* error,
                               size_t* frame_at) {
  // Holds frames and s by reference, so both must stay unchanged until RunFrameBatch returns.
  const FrameRender render = [&](size_t i, OwnedWorld* world, std::string* why) {
    return RenderFrame(frames[i], s, world, why);
  };
  return RunFrameBatch(frames.size(), threads, render, work, error, frame_at);
}

bool Renderer::RenderFrames(const std::vector<double>& frames, const RenderSettings& s, int threads,
                            const FrameDone& done, std::string* error) {
  // finish runs on the rendering threads, so the lock gives done one call at a time; the indices
  // may come out of order.
  std::mutex mutex;
  FrameWork work;
  work.finish = [&](size_t i, OwnedWorld& world, std::string* why) {
    std::lock_guard<std::mutex> lock(mutex);
    return done(i, world, why);
  };
  size_t at = 0;
  // A stop and a failure both come back as false, and the index is dropped.
  return Render(frames, s, threads, work, error, &at) == RenderOutcome::kDone;
}

}  // namespace tavro::host
