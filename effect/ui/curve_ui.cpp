// PF_Cmd_EVENT: the per-panel state block, the dispatch to a CurveUI, and the editor's
// geometry and curve mapping shared by drawing and interaction.
#include "effect/ui/curve_ui.h"

#include <algorithm>
#include <cstring>

#include "effect/core/curve_math.h"
#include "effect/core/param_index.h"

namespace tavro {
namespace {

struct EditorCurve {
  PF_ParamIndex param;
  const char* label;
};

struct EditorDefaults {
  PF_ParamIndex editor;
  int32_t count;
  EditorCurve curves[2];
};

// The six editors in block order, with the curves each shows.
constexpr EditorDefaults kEditors[kCurveEditorCount] = {
    {kParamEditorTP, 2, {{kParamOpacityTP, "Opacity"}, {kParamSizeTP, "Size"}}},
    {kParamOpacityTP, 1, {{kParamOpacityTP, "Opacity"}}},
    {kParamSizeTP, 1, {{kParamSizeTP, "Size"}}},
    {kParamEditorTS, 2, {{kParamOpacityTS, "Opacity"}, {kParamSizeTS, "Size"}}},
    {kParamOpacityTS, 1, {{kParamOpacityTS, "Opacity"}}},
    {kParamSizeTS, 1, {{kParamSizeTS, "Size"}}},
};

PF_Context* ContextOf(const PF_EventExtra& extra) {
  return extra.contextH != nullptr ? *extra.contextH : nullptr;
}

// Copies the block out of its handle; false for a handle that does not hold one, and also
// when the host refuses to lock it, with *refused set.
bool ReadBlock(const PF_UtilCallbacks* utils, PF_Handle h, CurveUIStateBlock* block,
               bool* refused = nullptr) {
  if (utils->host_get_handle_size(h) < sizeof *block) return false;
  void* p = utils->host_lock_handle(h);
  if (p == nullptr) {
    if (refused != nullptr) *refused = true;
    return false;
  }
  std::memcpy(block, p, sizeof *block);
  utils->host_unlock_handle(h);
  return block->magic == CURVE_UI_STATE_MAGIC;
}

bool WriteBlock(const PF_UtilCallbacks* utils, PF_Handle h, const CurveUIStateBlock& block) {
  void* p = utils->host_lock_handle(h);
  if (p == nullptr) return false;
  std::memcpy(p, &block, sizeof block);
  utils->host_unlock_handle(h);
  return true;
}

PF_Err Dispatch(EffectContext& ctx, PF_EventExtra& extra) {
  PF_Context* context = ContextOf(extra);
  if (context == nullptr) return PF_Err_NONE;
  const PF_UtilCallbacks* utils = ctx.in_data->utils;
  PF_Handle& slot = context->plugin_state[0];
  if (slot == nullptr) {
    slot = NewCurveUIStateBlock(ctx);
    if (slot == nullptr) return PF_Err_NONE;
  }
  CurveUIStateBlock block;
  // A block that is not one is ignored; one the host will not lock is its failure, and an
  // event answered as handled would be a click that silently did nothing.
  bool refused = false;
  if (!ReadBlock(utils, slot, &block, &refused))
    return refused ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
  if (context->w_type != PF_Window_EFFECT || extra.effect_win.area != PF_EA_CONTROL) {
    return PF_Err_NONE;
  }
  CurveUIState* record = nullptr;
  for (CurveUIState& r : block.editors) {
    if (r.editorParam == extra.effect_win.index) {
      record = &r;
      break;
    }
  }
  if (record == nullptr || record->curveCount < 1 || record->curveCount > kMaxEditorCurves) {
    return PF_Err_NONE;
  }

  auto ui = std::make_unique<CurveUI>(record->editorParam);
  for (int32_t i = 0; i < record->curveCount; ++i) {
    if (ui->AddCurve(ctx, record->curveParams[i], record->curveLabels[i]) != PF_Err_NONE) {
      return PF_Err_NONE;
    }
  }
  ui->RestoreState(*record);
  if (!ui->Accepts(ctx, extra)) return PF_Err_NONE;
  CurveUIState before;
  ui->SaveState(ctx, &before);
  // A failed handler leaves the block as it was, so its changes to the state are dropped.
  if (const PF_Err err = ui->Handle(ctx, extra)) return err;
  // A click or drag that changes what the editor shows (the selected curve, a pressed tab, a
  // grab) has it drawn again; the panel does not redraw a custom control by itself.
  if ((extra.e_type == PF_Event_DO_CLICK || extra.e_type == PF_Event_DRAG) &&
      !ui->ShowsAs(before)) {
    ctx.out_data->out_flags |= PF_OutFlag_REFRESH_UI;
  }
  ui->SaveState(ctx, record);
  // The handler succeeded but its state cannot be kept: report the host's refusal, so that
  // the host drops the event's changes to the parameters as well and the two stay in step.
  if (!WriteBlock(utils, slot, block)) return PF_Err_OUT_OF_MEMORY;
  return PF_Err_NONE;
}

}  // namespace

PF_Err HandleEvent(EffectContext& ctx, PF_EventExtra* extra) {
  if (extra == nullptr) return PF_Err_NONE;
  switch (extra->e_type) {
    case PF_Event_NEW_CONTEXT:
      if (PF_Context* context = ContextOf(*extra)) {
        context->plugin_state[0] = NewCurveUIStateBlock(ctx);
      }
      return PF_Err_NONE;
    case PF_Event_DRAW:
      if ((extra->evt_in_flags & PF_EI_DONT_DRAW) != 0) return PF_Err_NONE;
      return Dispatch(ctx, *extra);
    case PF_Event_DO_CLICK:
    case PF_Event_DRAG:
    case PF_Event_ADJUST_CURSOR:
      return Dispatch(ctx, *extra);
    case PF_Event_CLOSE_CONTEXT:
      if (PF_Context* context = ContextOf(*extra)) {
        if (context->plugin_state[0] != nullptr) {
          ctx.in_data->utils->host_dispose_handle(context->plugin_state[0]);
        }
        context->plugin_state[0] = nullptr;
      }
      return PF_Err_NONE;
    default:
      return PF_Err_NONE;
  }
}

PF_Handle NewCurveUIStateBlock(EffectContext& ctx) {
  CurveUIStateBlock block{};
  block.magic = CURVE_UI_STATE_MAGIC;
  for (int32_t i = 0; i < kCurveEditorCount; ++i) {
    const EditorDefaults& defaults = kEditors[i];
    CurveUI ui(defaults.editor);
    for (int32_t c = 0; c < defaults.count; ++c) {
      if (ui.AddCurve(ctx, defaults.curves[c].param, defaults.curves[c].label) != PF_Err_NONE) {
        return nullptr;
      }
    }
    ui.SaveState(ctx, &block.editors[i]);
  }
  const PF_UtilCallbacks* utils = ctx.in_data->utils;
  PF_Handle h = utils->host_new_handle(sizeof block);
  if (h == nullptr) return nullptr;
  if (!WriteBlock(utils, h, block)) {
    utils->host_dispose_handle(h);
    return nullptr;
  }
  return h;
}

PF_Rect PlotRect(const PF_Rect& frame, int32_t curveCount) {
  // The far edges first, kept from crossing the frame's near ones; then the near edges, kept
  // from crossing them. A host may give any width, and a plot drawn past the control's right
  // edge would put its last point where no click in the control reaches.
  const A_long right = std::max(frame.right - 4, frame.left);
  const A_long bottom = std::max(frame.bottom - 4, frame.top);
  return PF_Rect{std::min(frame.left + (curveCount >= 2 ? 58 : 4), right),
                 std::min(frame.top + 4, bottom), right, bottom};
}

PF_Rect TabRect(const PF_Rect& frame, int32_t n) {
  const A_long step = 19 * (n - 1);
  return PF_Rect{frame.left + 1, frame.top + 4 + step, frame.left + 51, frame.top + 20 + step};
}

bool TabHit(const PF_Rect& frame, int32_t n, PF_Point point) {
  const PF_Rect r = TabRect(frame, n);
  return r.left <= point.h && point.h <= r.right && r.top <= point.v && point.v <= r.bottom;
}

PF_Point EventPoint(const PF_EventExtra& extra) {
  switch (extra.e_type) {
    case PF_Event_DO_CLICK:
    case PF_Event_DRAG:
      return extra.u.do_click.screen_point;
    case PF_Event_ADJUST_CURSOR:
      return extra.u.adjust_cursor.screen_point;
    default:
      return PF_Point{-1, -1};
  }
}

PF_Err CustomUI::Handle(EffectContext& ctx, PF_EventExtra& extra) {
  switch (extra.e_type) {
    case PF_Event_ADJUST_CURSOR:
      return AdjustCursor(ctx, extra);
    case PF_Event_DO_CLICK:
      return Click(ctx, extra);
    case PF_Event_DRAG:
      return Drag(ctx, extra);
    case PF_Event_DRAW:
      return Draw(ctx, extra);
    case PF_Event_IDLE:
      return Idle(ctx, extra);
    case PF_Event_KEYDOWN:
    case PF_Event_KEYUP:
      return Key(ctx, extra);
    default:
      return PF_Err_NONE;
  }
}

bool CustomUI::IsOwnEvent(const PF_EventExtra& extra) const {
  const PF_Context* context = ContextOf(extra);
  return context != nullptr && context->w_type == PF_Window_EFFECT &&
         extra.effect_win.area == PF_EA_CONTROL && extra.effect_win.index == editorParam_;
}

PF_Err CurveUI::AddCurve(EffectContext&, PF_ParamIndex param, const char* label) {
  if (curveCount_ >= kMaxEditorCurves) return PF_Err_INVALID_INDEX;
  char* slot = curveLabels_[curveCount_];
  std::memset(slot, 0, kCurveLabelSize);
  // Bounded by the slot, so that a label read from a stored record needs no terminator.
  for (int32_t i = 0; label != nullptr && i < kCurveLabelSize - 1 && label[i] != '\0'; ++i) {
    slot[i] = label[i];
  }
  curveParams_[curveCount_] = param;
  ++curveCount_;
  return PF_Err_NONE;
}

void CurveUI::SaveState(EffectContext&, CurveUIState* record) const {
  *record = CurveUIState{};
  record->editorParam = editorParam_;
  record->activeCurve = activeCurve_;
  record->curveCount = curveCount_;
  for (int32_t i = 0; i < curveCount_ && i < kMaxEditorCurves; ++i) {
    record->curveParams[i] = curveParams_[i];
    std::memcpy(record->curveLabels[i], curveLabels_[i], kCurveLabelSize);
  }
  record->dragItem = dragItem_;
  record->dragging = dragging_;
  record->pressedTab = pressedTab_;
  record->pressedInside = pressedInside_;
}

void CurveUI::RestoreState(const CurveUIState& record) {
  const auto curve_or_none = [this](int32_t k) { return k >= 0 && k <= curveCount_ ? k : 0; };
  activeCurve_ = curve_or_none(record.activeCurve);
  pressedTab_ = curve_or_none(record.pressedTab);
  // No curve has more entries than a record of the most points holds; anything beyond is
  // nothing grabbed (and keeps the arithmetic on the index within range).
  const int32_t entries = TaperEntryCount(kTaperMaxWorkingPoints);
  dragItem_ = record.dragItem >= 0 && record.dragItem < entries ? record.dragItem : -1;
  // A bool read from stored bytes is compared, not trusted to hold 0 or 1.
  unsigned char flag;
  std::memcpy(&flag, &record.dragging, 1);
  dragging_ = flag != 0;
  std::memcpy(&flag, &record.pressedInside, 1);
  pressedInside_ = flag != 0;
}

bool CurveUI::ShowsAs(const CurveUIState& record) const {
  const auto tab_down = [](int32_t pressed, bool inside, int32_t n) {
    return pressed == n && inside;
  };
  for (int32_t n = 1; n <= kMaxEditorCurves; ++n) {
    if (tab_down(pressedTab_, pressedInside_, n) !=
        tab_down(record.pressedTab, record.pressedInside, n)) {
      return false;
    }
  }
  return activeCurve_ == record.activeCurve && dragging_ == record.dragging &&
         dragItem_ == record.dragItem;
}

bool CurveUI::Accepts(EffectContext&, const PF_EventExtra& extra) const {
  if (curveCount_ < 1 || !IsOwnEvent(extra)) return false;
  switch (extra.e_type) {
    case PF_Event_DO_CLICK:
    case PF_Event_DRAG:
    case PF_Event_DRAW:
    case PF_Event_ADJUST_CURSOR:
      return true;
    default:
      return false;
  }
}

PF_ParamIndex CurveUI::CurveParamFor(int32_t k) const {
  if (curveCount_ == 1) return curveParams_[0];
  if (k >= 1 && k <= curveCount_) return curveParams_[k - 1];
  return 0;
}

PF_ParamDef* CurveUI::CurveDef(EffectContext& ctx, int32_t k) const {
  const PF_ParamIndex param = CurveParamFor(k);
  // The index comes from state kept between events: it names a value slot only if the
  // command's array has a taper curve there.
  if (param <= 0 || param >= kParamCount || ctx.params == nullptr) return nullptr;
  PF_ParamDef* def = ctx.params[param];
  if (def == nullptr || def->param_type != PF_Param_ARBITRARY_DATA) return nullptr;
  return def;
}

PF_Err CurveUI::MapCurveToPlot(EffectContext& ctx, const PF_Rect& plot, int32_t k,
                               TaperCurve& curve) const {
  const PF_ParamDef* def = CurveDef(ctx, k);
  if (def == nullptr) return PF_Err_NONE;
  if (const PF_Err err = curve.Load(def->u.arb_d.value)) return err;
  if (curve.entries() == nullptr || curve.n() < kTaperMinPoints || curve.n() > kEditorMaxPoints) {
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  const float left = static_cast<float>(plot.left);
  const float bottom = static_cast<float>(plot.bottom);
  const float width = static_cast<float>(plot.right - plot.left);
  const float height = static_cast<float>(plot.bottom - plot.top);
  TaperEntry* e = curve.entries();
  for (int32_t j = 0; j < curve.EntryCount(); ++j) {
    e[j] = TaperEntry{left + width * e[j].x, bottom - height * e[j].y};
  }
  return PF_Err_NONE;
}

std::vector<DRAWBOT_PointF32> SampleCurve(const TaperCurve& mapped, const PF_Rect& plot) {
  const TaperEntry* e = mapped.entries();
  const int32_t n = mapped.n();
  if (e == nullptr || n < kTaperMinPoints) return {};
  const int32_t width = plot.right - plot.left;
  const int32_t L = width > 100 ? width : 100;
  std::vector<DRAWBOT_PointF32> S(static_cast<std::size_t>(L));
  S[0] = DRAWBOT_PointF32{e[0].x, e[0].y};
  int32_t seg = 0;
  const int32_t last_segment = n - 2;
  for (int32_t k = 1; k < L - 1; ++k) {
    float X = static_cast<float>(k) * static_cast<float>(width) / static_cast<float>(L - 1) +
              static_cast<float>(plot.left);
    while (X > e[3 * seg + 3].x) {
      if (seg < last_segment) {
        ++seg;
      } else {
        X = e[3 * seg + 3].x;
        break;
      }
    }
    const TaperEntry* p = e + 3 * seg;
    const float span = p[3].x - p[0].x;
    // A segment of no width (only a foreign record has one) is drawn as its start point.
    const float t = span != 0.0f ? (X - p[0].x) / span : 0.0f;
    const CubicWeights w = CubicWeightsAt(t);
    S[static_cast<std::size_t>(k)] =
        DRAWBOT_PointF32{CubicBlend(w, p[0].x, p[1].x, p[2].x, p[3].x),
                         CubicBlend(w, p[0].y, p[1].y, p[2].y, p[3].y)};
  }
  const TaperEntry& end = e[3 * n - 3];
  S[static_cast<std::size_t>(L - 1)] = DRAWBOT_PointF32{end.x, end.y};
  return S;
}

}  // namespace tavro
