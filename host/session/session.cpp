/*
 * Builds one ready effect instance and keeps the loaded module, host, parameter store, mask server
 * and project in step with each other. Opening runs global setup and then parameter setup, and
 * applying a project fills the store, the mask server and in_data. Time lives in in_data alone:
 * SetFrame writes it, and Frame and Seconds derive their answers from it. Commands that need
 * parameters go through CallWithParams, which builds the array from the store at the current time.
 * Saving reads values and masks back from those live objects, not from the project as loaded.
 */
#include "host/session/session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "host/core/files.h"
#include "host/core/text.h"
#include "host/params/params_array.h"
#include "host/project/json_read.h"
#include "host/project/project_params.h"

namespace tavro::host {
namespace {

// A pixel aspect as the rational in_data carries, to a thousandth.
PF_RationalScale Rational(double aspect) {
  // An aspect of 1.5 gives 1500 over 1000, the common divisor is 500, and the result is 3/2. An
  // aspect of 0 gives 0/1, since gcd(0, 1000) is 1000.
  const long long num = std::llround(aspect * 1000);
  const long long g = std::gcd(num, 1000LL);
  return PF_RationalScale{static_cast<A_long>(num / g), static_cast<A_u_long>(1000 / g)};
}

}  // namespace

Session::~Session() = default;

std::unique_ptr<Session> Session::Open(const SessionOptions& options, std::string* error) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Session> s(new Session);
  const std::string path = options.module_path.empty() ? DefaultModulePath() : options.module_path;
  s->module_ = Module::Load(path, error);
  if (!s->module_) return nullptr;
  s->host_ = std::make_unique<Host>(*s->module_);
  Host& host = *s->host_;
  // Must be set before global setup, the first command the module gets here.
  host.In().version = options.version;

  if (PF_Err err = host.Call(PF_Cmd_GLOBAL_SETUP)) {
    const std::string message = host.Out().return_msg;
    *error = path + ": global setup failed with " + DescribeError(err) +
             (message.empty() ? std::string() : ": " + message);
    return nullptr;
  }
  // Copied now so that OpenPanel can test what global setup declared, whatever later commands
  // leave in the out data.
  s->out_flags_ = host.Out().out_flags;
  s->out_flags2_ = host.Out().out_flags2;

  // The masks of the effect's layer are served from here; ApplyProject fills them in.
  s->masks_ = std::make_unique<MaskServer>(host);
  s->params_ = std::make_unique<ParamStore>(host);
  std::string why;
  if (s->params_->Setup(&why) != PF_Err_NONE) {
    *error = path + ": " + why;
    return nullptr;
  }
  return s;
}

std::unique_ptr<Session> Session::OpenProject(const std::string& project_path,
                                              const SessionOptions& options, std::string* error) {
  Project project;
  if (!LoadProject(project_path, &project, error)) return nullptr;
  auto s = Open(options, error);
  if (!s) return nullptr;
  if (!s->ApplyProject(std::move(project), error)) return nullptr;
  return s;
}

bool Session::ApplyProject(Project project, std::string* error) {
  // Layers count from 1. Checking before anything is changed leaves the session untouched on
  // refusal and keeps the at() below in range.
  if (project.effect_layer < 1 || project.effect_layer > static_cast<int>(project.layers.size())) {
    *error = project.path + ": the effect's layer " + std::to_string(project.effect_layer) +
             " does not exist";
    return false;
  }
  ParamStore& store = *params_;
  // Read while in_data still has the old time base; afterwards the same current_time would mean
  // another frame.
  const double frame = Frame();
  const int old_layers = static_cast<int>(project_.layers.size());
  const int old_effect_layer = store.EffectLayer();
  const std::vector<Mask> old_masks = masks_->Masks();

  const ProjectLayer& layer = project.layers.at(static_cast<size_t>(project.effect_layer - 1));
  std::vector<PF_PathID> ids(layer.masks.size());
  std::iota(ids.begin(), ids.end(), 1);  // the mask server names mask k by path ID k
  // The store and the mask server describe the new project before its values are applied, so a
  // failure has to undo all four calls. in_data and project_ are not touched until the values are
  // in, and need no undoing.
  store.SetLayerCount(static_cast<int>(project.layers.size()));
  store.SetEffectLayer(project.effect_layer);
  store.SetMaskIds(ids);
  masks_->SetMasks(layer.masks);
  if (!ApplyParams(project, store, error)) {
    std::vector<PF_PathID> old_ids(old_masks.size());
    std::iota(old_ids.begin(), old_ids.end(), 1);
    store.SetLayerCount(old_layers);
    store.SetEffectLayer(old_effect_layer);
    store.SetMaskIds(old_ids);
    masks_->SetMasks(old_masks);
    return false;
  }

  PF_InData& in = host_->In();
  const Composition& c = project.composition;
  const TimeBase time = ModuleTimeBase(c);
  in.time_scale = time.time_scale;
  in.time_step = time.time_step;
  in.local_time_step = time.time_step;
  // Capped at the largest 32-bit value so that a long composition does not wrap in the cast.
  in.total_time = static_cast<A_long>(std::min<int64_t>(c.duration * time.time_step, 0x7FFFFFFF));
  in.width = layer.width;
  in.height = layer.height;
  in.extent_hint = PF_Rect{0, 0, layer.width, layer.height};
  in.pixel_aspect_ratio = Rational(c.pixel_aspect);
  in.shutter_angle = ShutterFraction(c.shutter_angle);
  in.shutter_phase = ShutterFraction(c.shutter_phase);
  // layer and c refer into project, so neither may be read after this move.
  project_ = std::move(project);
  // The same frame in the new time base, or the nearest one the module can be asked for.
  if (!SetFrame(frame))
    in.current_time =
        frame < 0 ? std::numeric_limits<A_long>::min() : std::numeric_limits<A_long>::max();
  return true;
}

bool Session::SetFrame(double frame) {
  PF_InData& in = host_->In();
  const std::optional<A_long> units = TimeBase{in.time_scale, in.time_step}.Units(frame);
  if (!units) return false;
  in.current_time = *units;
  return true;
}

double Session::Frame() const {
  const PF_InData& in = host_->In();
  // May be fractional: current_time 1500 at step 1000 is frame 1.5. A zero step answers 0 instead
  // of dividing.
  return in.time_step == 0 ? 0 : static_cast<double>(in.current_time) / in.time_step;
}

double Session::Seconds() const {
  const PF_InData& in = host_->In();
  return in.time_scale == 0 ? 0 : static_cast<double>(in.current_time) / in.time_scale;
}

PF_Err Session::CallWithParams(PF_Cmd cmd, void* extra, std::vector<PF_ParamIndex>* changed,
                               std::string* error) {
  // If the array cannot be built, the module is not called and changed is left as it was.
  ParamsArray array(*params_, Seconds());
  if (array.status() != PF_Err_NONE) {
    if (error != nullptr) *error = array.error();
    return array.status();
  }
  const PF_Err err = host_->Call(cmd, array.data(), nullptr, extra);
  std::vector<PF_ParamIndex> taken;
  // Changes are taken over only when the command succeeds; after an error, changed receives an
  // empty list.
  if (err == PF_Err_NONE)
    taken = array.TakeChanges();
  else
    array.GiveBack();
  if (changed != nullptr) *changed = std::move(taken);
  if (err != PF_Err_NONE && error != nullptr) {
    const std::string message = host_->Out().return_msg;
    *error = "the module answered with " + DescribeError(err) +
             (message.empty() ? std::string() : ": " + message);
  }
  return err;
}

PF_Err Session::OpenPanel(std::string* error) {
  // A module that did not ask for the command counts as success, without a call.
  if ((out_flags_ & PF_OutFlag_SEND_UPDATE_PARAMS_UI) == 0) return PF_Err_NONE;
  std::string why;
  const PF_Err err = CallWithParams(PF_Cmd_UPDATE_PARAMS_UI, nullptr, nullptr, &why);
  if (err != PF_Err_NONE) *error = "updating the panel: " + why;
  return err;
}

PF_Err Session::UserChange(Param& p, ParamValue value, std::string* error) {
  // Stored before the command goes out, because CallWithParams fills its array from the store. The
  // value stays set even when the module then answers with an error.
  params_->SetAt(p, Seconds(), value);
  if (!p.Supervised()) return PF_Err_NONE;
  PF_UserChangedParamExtra extra{p.index};
  std::string why;
  const PF_Err err = CallWithParams(PF_Cmd_USER_CHANGED_PARAM, &extra, nullptr, &why);
  if (err != PF_Err_NONE) *error = "after the change of " + p.UiName() + ": " + why;
  return err;
}

bool Session::Save(const std::string& path, CurveForm form, std::string* error) {
  std::string text;
  // The whole text is made first, so a failure here never touches the file at path.
  if (!SaveText(path, form, &text, error)) return false;
  if (!WriteFileAtomically(path, text, error)) return false;
  return true;
}

bool Session::SaveText(const std::string& path, CurveForm form, std::string* text,
                       std::string* error) {
  if (project_.effect_layer < 1 ||
      project_.effect_layer > static_cast<int>(project_.layers.size())) {
    *error = path + ": nothing to save: the session has no project";
    return false;
  }
  // Work on a copy, so that a refused save leaves project_ unchanged.
  Project saved = project_;
  if (!ParamsToJson(*params_, project_, form, &saved.params, error)) {
    *error = path + ": " + *error;
    return false;
  }
  // Masks come from the server, which holds the current ones; the range check above keeps this
  // at() valid.
  saved.layers.at(static_cast<size_t>(saved.effect_layer - 1)).masks = masks_->Masks();
  const ProjectJson json = ProjectToJson(saved, path);
  if (const std::string place = NonUtf8Place(json, ""); !place.empty()) {
    *error = path + ": cannot save: the text at " + place + " is not UTF-8";
    return false;
  }
  *text = DumpProjectJson(json);
  // Reached only after every check has passed. Just the parameters go back into project_, where
  // the next save hands them to ParamsToJson; the masks stay with the server.
  project_.params = saved.params;
  return true;
}

}  // namespace tavro::host
