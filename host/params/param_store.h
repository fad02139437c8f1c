// host/params: the effect's parameters as a host keeps them. This file is the store: the
// declarations collected at PF_Cmd_PARAMS_SETUP, the values with their keyframes, and the
// checkouts the module holds. Beside it: the parameter array a command receives
// (params_array.h), the numbers a definition holds (param_codec.h), arbitrary data through
// the module (arbitrary.h), the panel's view of each parameter with its suite
// (param_ui.h), and what each parameter type is (param_types.h). Declarations are checked in
// param_declare.cpp, keyframes and values over time live in param_keys.cpp. The folder
// includes only host/core and itself.
//
// Time convention. The composition's frame rate gives the time base the module sees in
// PF_InData: time_scale units per second and time_step units per frame (30 fps: 30 and 1;
// 29.97 fps: 30000 and 1001). Keyframes are held here in seconds, so they do not depend on
// the time base of any one call; project files write them as frame numbers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/params/arbitrary.h"
#include "host/params/param_codec.h"
#include "host/params/param_types.h"
#include "host/params/param_ui.h"

namespace tavro::host {

namespace kind {
inline constexpr const char* kAddParam = "add_param";
inline constexpr const char* kParamCheckout = "param_checkout";
inline constexpr const char* kParamCheckin = "param_checkin";
inline constexpr const char* kRegisterUI = "register_ui";
}  // namespace kind

// A parameter's value at one time. number carries every scalar type: slider and popup
// values, float slider values, angles in degrees, check boxes (0 or 1), the layer number
// of a layer parameter (1-based in the composition, 0 for none) and the mask number of a
// path parameter (1-based on the effect's layer, 0 for none). arb is an arbitrary-data
// handle; whoever holds a ParamValue with a handle owns that handle.
struct ParamValue {
  double number = 0;
  PF_Handle arb = nullptr;
};

// Keyframe times come from frame numbers divided by a frame rate; a checkout at the same
// frame arrives as time units divided by the time scale. They agree to far better than
// this, so times closer than this are one time to the store, and two keyframes of one
// parameter are kept further apart (project files refuse closer ones).
inline constexpr double kKeyframeTimeTolerance = 1e-9;

struct Keyframe {
  double seconds = 0;
  ParamValue value;
};

// One declared parameter.
struct Param {
  PF_ParamIndex index = 0;
  PF_ParamDef def{};  // as declared; its text pointers point at label and choices_text
  std::string name;   // the declared name
  std::string label;  // a check box's label
  std::string choices_text;
  std::vector<std::string> choices;  // a popup's choices, in order
  ParamValue value;                  // the value while there are no keyframes
  std::vector<Keyframe> keys;        // sorted by time, no two at the same time
  PanelState panel;

  bool HasValue() const;      // every type but groups and no-data rows
  bool CanTimeVary() const;   // has a value and is not PF_ParamFlag_CANNOT_TIME_VARY
  bool Interpolates() const;  // numbers blend linearly, arbitrary data through the module
  bool IsArbitrary() const { return def.param_type == PF_Param_ARBITRARY_DATA; }
  bool Supervised() const { return (def.flags & PF_ParamFlag_SUPERVISE) != 0; }
  // What a user reads in the panel: the label for a check box, else the declared name.
  const std::string& UiName() const { return def.param_type == PF_Param_CHECKBOX ? label : name; }
};

// Whether a definition's name ends within its array: names come from the module's memory.
bool NameTerminated(const char* name);

// Supplies the images of the composition's layers to layer parameters (and to parameter 0,
// the effect's own layer). Without one, layer parameters check out as empty worlds.
class LayerSource {
 public:
  virtual ~LayerSource() = default;
  // layer is 1-based; fills *world with the layer's image at that time.
  [[nodiscard]] virtual PF_Err CheckoutLayer(int layer, double seconds, PF_LayerDef* world) = 0;
  virtual void CheckinLayer(int layer, PF_LayerDef* world) = 0;
};

class ParamStore : public InteractHandler {
 public:
  // Attaches itself to the host as its interact handler and provides the panel's suite.
  explicit ParamStore(Host& host);
  // Gives every arbitrary-data handle back through the module (DISPOSE).
  ~ParamStore() override;
  ParamStore(const ParamStore&) = delete;
  ParamStore& operator=(const ParamStore&) = delete;

  // Runs PF_Cmd_PARAMS_SETUP on the host and checks what the module declared: balanced
  // groups, num_params equal to the declarations plus the input layer. Then gives every
  // parameter its fresh value (arbitrary data through NEW). On failure returns the
  // module's or the check's code with a message in *error; the declarations made so far
  // stay for inspection, without values.
  [[nodiscard]] PF_Err Setup(std::string* error);
  // Setup in its two halves, for a host that sends PF_Cmd_PARAMS_SETUP itself: Begin
  // forgets every declaration and accepts add_param until Finish, which checks the module's
  // result and num_params as Setup does.
  void BeginSetup();
  [[nodiscard]] PF_Err FinishSetup(PF_Err module_result, A_long num_params, std::string* error);

  // InteractHandler: what the module calls through in_data->inter.
  [[nodiscard]] PF_Err CheckoutParam(PF_ParamIndex index, A_long what_time, A_long time_step,
                                     A_u_long time_scale, PF_ParamDef* param) override;
  [[nodiscard]] PF_Err CheckinParam(PF_ParamDef* param) override;
  [[nodiscard]] PF_Err AddParam(PF_ParamIndex index, const PF_ParamDef* def) override;
  [[nodiscard]] PF_Err RegisterUI(const PF_CustomUIInfo* info) override;

  // What the host refused last at add_param, and why.
  const std::string& LastRefusal() const { return last_refusal_; }
  bool UIRegistered() const { return ui_registered_; }
  const PF_CustomUIInfo& UIInfo() const { return ui_info_; }

  // num_params: the declarations plus parameter 0.
  PF_ParamIndex Count() const { return static_cast<PF_ParamIndex>(params_.size()) + 1; }
  // The declared parameter at index 1 .. Count() - 1, or null.
  Param* At(PF_ParamIndex index);
  const Param* At(PF_ParamIndex index) const;
  // Parameters in index order (index 1 first).
  const std::vector<std::unique_ptr<Param>>& All() const { return params_; }
  // By the name a user reads in the panel as declared (UiName); null when none has it.
  Param* Find(const std::string& ui_name);

  // The value at a time: numbers blended or held between keyframes. For arbitrary data
  // *owned receives a blended handle that the caller must Dispose, or null when the value
  // handed back is one the store keeps (at a keyframe or without keyframes).
  [[nodiscard]] PF_Err ValueAt(const Param& p, double seconds, ParamValue* value, PF_Handle* owned);
  // The number at a time of a parameter that does not hold arbitrary data; no module call
  // is made, so nothing can fail.
  double NumberAt(const Param& p, double seconds) const;
  // Fills def as the module sees the parameter at that time: the declaration, the panel's
  // flags and name, and the value. Layer worlds are not filled (see ParamsArray).
  [[nodiscard]] PF_Err DefAt(const Param& p, double seconds, PF_ParamDef* def, PF_Handle* owned);

  // Replacing values. Each takes over the handles it is given, also on failure, and gives
  // the handles it replaces back to the module. Values are checked with ProblemWith first.
  void SetStatic(Param& p, ParamValue v);
  void SetKeys(Param& p, std::vector<Keyframe> keys);
  // What a user's edit does: a keyframe at that time when the parameter has keyframes
  // (replacing one there), else the static value.
  void SetAt(Param& p, double seconds, ParamValue v);
  // Why number cannot be a value of p (empty when it can): out of the valid range, not an
  // integer where one is needed, no such choice, layer or mask.
  std::string ProblemWith(const Param& p, double number) const;

  // Composition facts the values refer to.
  void SetLayerCount(int layers) { layer_count_ = layers; }
  void SetEffectLayer(int layer) { effect_layer_ = layer; }
  int EffectLayer() const { return effect_layer_; }
  // The path IDs of the masks on the effect's layer, in mask order: mask number k gives
  // path_id mask_ids[k - 1] in the module's view.
  void SetMaskIds(std::vector<PF_PathID> ids) { mask_ids_ = std::move(ids); }
  PF_PathID PathIdFor(double mask_number) const;
  int MaskCount() const { return static_cast<int>(mask_ids_.size()); }
  void SetLayerSource(LayerSource* source) { layer_source_ = source; }
  LayerSource* layer_source() const { return layer_source_; }

  // Changes the panel shows (PF_UpdateParamUI); validated, counted and failable.
  [[nodiscard]] PF_Err UpdateParamUI(PF_ParamIndex index, const PF_ParamDef* def);

  Host& host() { return host_; }
  ArbitraryCalls& arb() { return arb_; }
  // Gives h back through the module. The handle is gone either way; a failure the module
  // reports is counted (DisposeFailures), as there is no one else to tell.
  void Dispose(const Param& p, PF_Handle h);
  int64_t DisposeFailures() const { return dispose_failures_.load(std::memory_order_relaxed); }
  // Arbitrary-data handles the store owns: values, keyframes, defaults and blends that are
  // checked out. After a session, the host's live handles should be exactly these.
  size_t OwnedHandles() const;
  size_t OutstandingCheckouts() const;
  // Checkins of a definition that was not checked out.
  int64_t Misuses() const { return misuses_.load(std::memory_order_relaxed); }

 private:
  struct Checkout {
    PF_ParamDef* param;
    const Param* source;
    PF_Handle owned;  // a blend the store made for this checkout
    int layer;        // a layer world checked out from the layer source, or 0
  };
  // Checkouts are listed per thread, each list with its own lock, so that render threads
  // checking parameters out at the same time do not wait for each other. A panel update,
  // which changes what checkouts read, takes every shard's lock in order.
  struct alignas(64) CheckoutShard {
    mutable std::mutex mutex;
    std::vector<Checkout> list;
  };
  static constexpr size_t kShards = 16;
  CheckoutShard& ShardOfThisThread();
  // Finds the newest checkout of param, removes it and gives it in *found.
  bool TakeCheckout(const PF_ParamDef* param, Checkout* found);
  void Clear();
  void DisposeValue(const Param& p, ParamValue& v);

  Host& host_;
  ArbitraryCalls arb_;
  ParamUtilsSuite ui_suite_;
  std::vector<std::unique_ptr<Param>> params_;
  bool setup_open_ = false;
  int open_groups_ = 0;
  std::string last_refusal_;
  bool ui_registered_ = false;
  PF_CustomUIInfo ui_info_{};
  int layer_count_ = 0;
  int effect_layer_ = 0;
  std::vector<PF_PathID> mask_ids_;
  LayerSource* layer_source_ = nullptr;
  std::array<CheckoutShard, kShards> shards_;
  std::atomic<int64_t> misuses_{0};
  std::atomic<int64_t> dispose_failures_{0};
};

}  // namespace tavro::host
