#include "host/render/renderer.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "host/core/suite_entry.h"
#include "host/core/text.h"
#include "host/params/arbitrary.h"
#include "host/params/params_array.h"
#include "host/pixels/pixel_ops.h"
#include "host/render/ordered_pipeline.h"

namespace tavro::host {

// One frame being rendered on one thread: what the pre-render requested, what the render
// checked out, and the output world the smart render writes.
struct FrameJob {
  struct Request {
    PF_ParamIndex index = 0;
    A_long time = 0, time_step = 0;
    A_u_long time_scale = 1;
  };
  struct Checkout {
    PF_ParamDef def{};
  };
  std::map<A_long, Request> requests;
  std::map<A_long, std::unique_ptr<Checkout>> checkouts;
  PF_EffectWorld* output = nullptr;
};

namespace {

thread_local FrameJob* tJob = nullptr;

class JobScope {
 public:
  explicit JobScope(FrameJob* job) : previous_(tJob) { tJob = job; }
  ~JobScope() { tJob = previous_; }
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  FrameJob* previous_;
};

PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) r = PF_LRect{0, 0, 0, 0};
  return r;
}

bool Empty(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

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
  const size_t n = strnlen(out.return_msg, sizeof out.return_msg);
  return n == 0 ? std::string() : " (" + std::string(out.return_msg, n) + ")";
}

struct CommandError {
  PF_Cmd cmd = 0;
  PF_Err err = PF_Err_NONE;
  std::string message;
};
thread_local CommandError tLastError;

PF_Err Note(PF_Cmd cmd, PF_Err err, const PF_OutData& out) {
  if (err != PF_Err_NONE) tLastError = CommandError{cmd, err, Message(out)};
  return err;
}

}  // namespace

SmartServer::SmartServer(Host& host, ParamStore& store, ProjectLayerSource& layers)
    : host_(host), store_(store), layers_(layers) {
  pre_render_.checkout_layer = SuiteEntry<&SmartServer::CheckoutLayer>;
  render_.checkout_layer_pixels = SuiteEntry<&SmartServer::CheckoutLayerPixels>;
  render_.checkin_layer_pixels = SuiteEntry<&SmartServer::CheckinLayerPixels>;
  render_.checkout_output = SuiteEntry<&SmartServer::CheckoutOutput>;
}

int SmartServer::LayerAt(PF_ParamIndex index, A_long time, A_u_long scale) {
  if (index == 0) return store_.EffectLayer();
  const Param* p = store_.At(index);
  if (p == nullptr || p->def.param_type != PF_Param_LAYER || scale == 0) return -1;
  ParamValue v;
  PF_Handle none = nullptr;
  if (store_.ValueAt(*p, static_cast<double>(time) / scale, &v, &none) != PF_Err_NONE) return -1;
  return static_cast<int>(std::lround(v.number));
}

PF_Err SmartServer::CheckoutLayer(PF_ParamIndex index, A_long checkout_id,
                                  const PF_RenderRequest* req, A_long what_time, A_long time_step,
                                  A_u_long time_scale, PF_CheckoutResult* result) {
  if (auto fault = host_.faults().Hit(kind::kCheckoutLayer)) return *fault;
  if (tJob == nullptr || req == nullptr || result == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const int layer = LayerAt(index, what_time, time_scale);
  if (layer < 0) return PF_Err_INVALID_INDEX;
  int w = 0, h = 0;
  if (layer > 0 && !layers_.SizeAt(layer, &w, &h)) return PF_Err_INVALID_INDEX;
  *result = PF_CheckoutResult{};
  result->max_result_rect = PF_LRect{0, 0, w, h};
  result->result_rect = Intersect(result->max_result_rect, req->rect);
  result->par = layers_.PixelAspect();
  result->ref_width = w;
  result->ref_height = h;
  tJob->requests[checkout_id] = FrameJob::Request{index, what_time, time_step, time_scale};
  return PF_Err_NONE;
}

PF_Err SmartServer::CheckoutLayerPixels(A_long checkout_id, PF_EffectWorld** pixels) {
  if (auto fault = host_.faults().Hit(kind::kCheckoutLayerPixels)) return *fault;
  if (tJob == nullptr || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  auto request = tJob->requests.find(checkout_id);
  if (request == tJob->requests.end()) return PF_Err_BAD_CALLBACK_PARAM;
  auto& slot = tJob->checkouts[checkout_id];
  if (slot == nullptr) {
    auto c = std::make_unique<FrameJob::Checkout>();
    const FrameJob::Request& r = request->second;
    if (PF_Err err = store_.CheckoutParam(r.index, r.time, r.time_step, r.time_scale, &c->def)) {
      tJob->checkouts.erase(checkout_id);
      return err;
    }
    slot = std::move(c);
  }
  *pixels = &slot->def.u.ld;
  return PF_Err_NONE;
}

PF_Err SmartServer::CheckinLayerPixels(A_long checkout_id) {
  const auto fault = host_.faults().Hit(kind::kCheckinLayerPixels);
  if (tJob == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  auto it = tJob->checkouts.find(checkout_id);
  if (it == tJob->checkouts.end()) return fault ? *fault : PF_Err_BAD_CALLBACK_PARAM;
  // Taken back even when the checkin is made to fail: the module cannot hold on to it.
  const PF_Err err = store_.CheckinParam(&it->second->def);
  tJob->checkouts.erase(it);
  return fault ? *fault : err;
}

PF_Err SmartServer::CheckoutOutput(PF_EffectWorld** output) {
  if (auto fault = host_.faults().Hit(kind::kCheckoutOutput)) return *fault;
  if (tJob == nullptr || tJob->output == nullptr || output == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  *output = tJob->output;
  return PF_Err_NONE;
}

Renderer::Renderer(Host& host, ParamStore& store, const Project& project)
    : host_(host), store_(store), composition_(project.composition) {}

std::unique_ptr<Renderer> Renderer::Create(Host& host, ParamStore& store, const Project& project,
                                           std::string* error) {
  std::unique_ptr<Renderer> r(new Renderer(host, store, project));
  r->layers_ = ProjectLayerSource::Create(host, project, error);
  if (r->layers_ == nullptr) return nullptr;
  r->pixels_ = std::make_unique<PixelServer>(host);
  r->smart_ = std::make_unique<SmartServer>(host, store, *r->layers_);
  host.Attach(r->smart_.get());
  store.SetLayerSource(r->layers_.get());
  return r;
}

Renderer::~Renderer() {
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
  for (int y = 0; y < world->height; y += kSquare)
    for (int x = (y / kSquare) % 2 * kSquare; x < world->width; x += 2 * kSquare) {
      const PF_Rect r{x, y, std::min(x + kSquare, static_cast<int>(world->width)),
                      std::min(y + kSquare, static_cast<int>(world->height))};
      if (PF_Err err = pixels::Fill(&light, &r, world)) return err;
    }
  return PF_Err_NONE;
}

}  // namespace

PF_Err Renderer::Legacy(FrameJob& job, PF_InData& in, OwnedWorld* output, PF_Point* origin) {
  (void)job;
  const double seconds =
      in.time_scale == 0 ? 0 : static_cast<double>(in.current_time) / in.time_scale;
  ParamsArray params(store_, seconds);
  if (params.status() != PF_Err_NONE) return params.status();
  PF_ParamDef& input = params[0];
  const RenderSettings* settings = nullptr;
  (void)settings;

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
    if (err == PF_Err_NONE) err = down;
    if (in.frame_data != nullptr && host_.handles().Owns(in.frame_data)) {
      // A module that keeps its frame data past the setdown leaks it; the host frees it.
      host_.handles().Dispose(in.frame_data);
      ++leaks_;
    }
  }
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
  const PF_LRect rect = Intersect(pre_out.result_rect, pre_in.output_request.rect);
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
  PF_InData in = host_.In();
  const double units = std::round(frame * in.time_step);
  if (!(units >= -2147483648.0 && units <= 2147483647.0)) {
    *error = "frame " + std::to_string(frame) + " lies outside the module's time range";
    return false;
  }
  in.current_time = static_cast<A_long>(units);
  in.quality = s.high_quality ? PF_Quality_HI : PF_Quality_LO;
  in.downsample_x = {1, static_cast<A_u_long>(s.downsample_x)};
  in.downsample_y = {1, static_cast<A_u_long>(s.downsample_y)};
  in.field = PF_Field_FRAME;
  in.output_origin_x = in.output_origin_y = 0;
  in.extent_hint = Wanted(composition_, s);

  RenderTargetScope target(RenderTarget{s.depth, s.downsample_x, s.downsample_y});
  FrameJob job;
  JobScope scope(&job);
  Host::Scope host_scope(&host_);
  *output = OwnedWorld(0, 0, s.depth);
  output->world().extent_hint = Wanted(composition_, s);
  tLastError = CommandError{};
  const PF_Err err = s.protocol == Protocol::kSmart ? Smart(job, in, output, origin)
                                                    : Legacy(job, in, output, origin);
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
  const PF_Err err =
      pixels::TransferRect(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                           effect.get(), &over, nullptr, origin.h, origin.v, result->get());
  if (err != PF_Err_NONE) {
    *error = "cannot place the effect's output into the composition: " + DescribeError(err);
    return false;
  }
  return true;
}

namespace {

// The module's interaction callbacks for one frame: they ask the render's should_stop with
// the time the frame has taken, and pass its progress on.
class FrameInterruption : public Interruption {
 public:
  FrameInterruption(const FrameWork& work, size_t index)
      : work_(work), index_(index), start_(std::chrono::steady_clock::now()) {}
  bool ShouldStop() override { return work_.should_stop && work_.should_stop(index_, Seconds()); }
  void Progress(A_long done, A_long total) override {
    if (work_.progress) work_.progress(index_, done, total);
  }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  const FrameWork& work_;
  size_t index_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

RenderOutcome Renderer::Render(const std::vector<double>& frames, const RenderSettings& s,
                               int threads, const FrameWork& work, std::string* error,
                               size_t* frame_at) {
  // The first frame, in frame order, that failed or was stopped, and what happened to it.
  // Frames before it still render and are committed, so that what is committed is always
  // every frame up to one; frames after it are dropped.
  std::mutex mutex;
  size_t first_bad = frames.size();
  RenderOutcome outcome = RenderOutcome::kDone;
  std::string first_error;
  std::atomic<bool> over{false};
  auto end = [&](size_t i, RenderOutcome why, std::string message) {
    std::lock_guard<std::mutex> lock(mutex);
    over = true;
    if (i < first_bad) {
      first_bad = i;
      outcome = why;
      first_error = std::move(message);
    }
  };
  auto dropped = [&](size_t i) {
    if (!over) return false;
    std::lock_guard<std::mutex> lock(mutex);
    return i >= first_bad;
  };
  std::vector<OwnedWorld> worlds(frames.size());
  OrderedWork ordered;
  ordered.go_on = [&] { return !over; };
  ordered.work = [&](size_t i) {
    if (dropped(i)) return false;
    FrameInterruption interruption(work, i);
    if (interruption.ShouldStop()) {
      end(i, RenderOutcome::kStopped, "");
      return false;
    }
    std::string why;
    bool ok = false;
    // Isolated: while this frame's rows wait for each other, its thread takes no other
    // frame, whose thread-local state would then sit under this one's.
    tbb::this_task_arena::isolate([&] {
      ScopedInterruption scope(&interruption);
      ok = RenderFrame(frames[i], s, &worlds[i], &why);
    });
    // A frame the module was told to stop fails; one that ran on past a stop (the module
    // asks between instances) is not kept either.
    if (interruption.ShouldStop()) {
      worlds[i] = OwnedWorld();
      end(i, RenderOutcome::kStopped, "");
      return false;
    }
    if (ok && work.finish) ok = work.finish(i, worlds[i], &why);
    if (!ok) {
      worlds[i] = OwnedWorld();
      end(i, RenderOutcome::kFailed, why);
    }
    return ok;
  };
  ordered.commit = [&](size_t i) {
    std::string why;
    if (!dropped(i) && work.commit && !work.commit(i, worlds[i], &why))
      end(i, RenderOutcome::kFailed, why);
    worlds[i] = OwnedWorld();
  };
  // Every thread asked for, even for fewer frames: the rows of one frame use the rest.
  RunOrdered(frames.size(), threads, std::min<size_t>(std::max(threads, 1), frames.size()),
             ordered);
  if (outcome != RenderOutcome::kDone) {
    *error = first_error;
    *frame_at = first_bad;
  }
  return outcome;
}

bool Renderer::RenderFrames(const std::vector<double>& frames, const RenderSettings& s, int threads,
                            const FrameDone& done, std::string* error) {
  std::mutex mutex;
  FrameWork work;
  work.finish = [&](size_t i, OwnedWorld& world, std::string* why) {
    std::lock_guard<std::mutex> lock(mutex);
    return done(i, world, why);
  };
  size_t at = 0;
  return Render(frames, s, threads, work, error, &at) == RenderOutcome::kDone;
}

}  // namespace tavro::host
