// effect/ui: the taper curve editors that the custom UI draws in the Effect Controls panel.
// PF_Cmd_EVENT reaches HandleEvent, which rebuilds a CurveUI for the event's editor from the
// per-panel state the module keeps in the panel context's plugin_state[0], lets it draw
// (curve_draw.cpp, through the DrawbotPainter) or handle the mouse (curve_edit.cpp), and
// writes its state back. Curves are read from and written to the curve parameters' values.
// This folder may include effect/core, curve, path, layout, render and itself, and hostapi/;
// never effect/shell or host/.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effect/core/effect_context.h"
#include "effect/curve/taper_curve.h"
#include "effect/ui/ui_handlers.h"
#include "hostapi/pf_custom_ui.h"

namespace tavro {

class DrawbotPainter;

inline constexpr uint32_t CURVE_UI_STATE_MAGIC = 0x03DB1623;
inline constexpr int32_t kMaxEditorCurves = 4;
inline constexpr int32_t kCurveLabelSize = 16;  // at most 15 characters and a NUL
inline constexpr int32_t kCurveEditorCount = 6;
// The editor shows and edits every curve a project or the arbitrary data may hold (2 to 100
// control points); its own Alt-clicks insert points only below kEditorMaxInsertPoints.
inline constexpr int32_t kEditorMaxPoints = kTaperMaxPoints;
inline constexpr int32_t kEditorMaxInsertPoints = 15;

// The state of one editor that survives from one event to the next.
struct CurveUIState {
  int32_t editorParam;                    // the parameter that owns the editor
  int32_t activeCurve;                    // 1-based; 0 = none
  int32_t curveCount;                     // 1 .. 4
  int32_t curveParams[kMaxEditorCurves];  // slots beyond the count hold 0
  char curveLabels[kMaxEditorCurves][kCurveLabelSize];
  int32_t dragItem;  // entry grabbed by the last click; -1 = none
  bool dragging;
  int32_t pressedTab;  // tab pressed by the last click; 0 = none
  bool pressedInside;  // the mouse is still over the pressed tab
};

// The state of all six editors of one panel, in a host handle that plugin_state[0] holds. It
// never leaves the module and the running host, so its layout is this struct's.
struct CurveUIStateBlock {
  uint32_t magic;  // CURVE_UI_STATE_MAGIC
  CurveUIState editors[kCurveEditorCount];
};

// A new handle holding the default block, or null when the host refuses the memory.
PF_Handle NewCurveUIStateBlock(EffectContext& ctx);

// Editor geometry, in the panel's pixels. frame is the event's effect_win.current_frame.
// The plot: 4 pixels inside the frame, and right of the tabs when there are two or more
// curves. It never reaches outside the frame, whatever width and height the host gives: a
// frame too small for the insets gets a plot of no width (or height) at its edge.
PF_Rect PlotRect(const PF_Rect& frame, int32_t curveCount);
// Tab n (1 .. 4) of an editor with two or more curves.
PF_Rect TabRect(const PF_Rect& frame, int32_t n);
bool TabHit(const PF_Rect& frame, int32_t n, PF_Point point);
// The mouse position of a click, drag or cursor event; (-1, -1) for any other event.
PF_Point EventPoint(const PF_EventExtra& extra);

// A custom control handling one event. The base versions of the handlers do nothing.
class CustomUI {
 public:
  explicit CustomUI(PF_ParamIndex editorParam) : editorParam_(editorParam) {}
  virtual ~CustomUI() = default;
  CustomUI(const CustomUI&) = delete;
  CustomUI& operator=(const CustomUI&) = delete;

  virtual bool Accepts(EffectContext& ctx, const PF_EventExtra& extra) const = 0;
  virtual PF_Err AdjustCursor(EffectContext&, PF_EventExtra&) { return PF_Err_NONE; }
  virtual PF_Err Click(EffectContext&, PF_EventExtra&) { return PF_Err_NONE; }
  virtual PF_Err Drag(EffectContext&, PF_EventExtra&) { return PF_Err_NONE; }
  virtual PF_Err Draw(EffectContext&, PF_EventExtra&) { return PF_Err_NONE; }
  virtual PF_Err Idle(EffectContext&, PF_EventExtra&) { return PF_Err_NONE; }
  virtual PF_Err Key(EffectContext&, PF_EventExtra&) { return PF_Err_NONE; }

  // Calls the handler of the event's type; other events return 0.
  PF_Err Handle(EffectContext& ctx, PF_EventExtra& extra);

  PF_ParamIndex editorParam() const { return editorParam_; }

 protected:
  // The test every handler starts with: the Effect Controls panel, the control area, this
  // editor's parameter.
  bool IsOwnEvent(const PF_EventExtra& extra) const;

  PF_ParamIndex editorParam_;
};

// The curve editor: one to four curves, one of them edited at a time.
class CurveUI : public CustomUI {
 public:
  explicit CurveUI(PF_ParamIndex editorParam) : CustomUI(editorParam) {}

  // PF_Err_INVALID_INDEX, and nothing changed, when the editor already has four curves. The
  // label is cut to 15 characters.
  PF_Err AddCurve(EffectContext& ctx, PF_ParamIndex param, const char* label);
  void SaveState(EffectContext& ctx, CurveUIState* record) const;
  // Takes the gesture fields over from a stored record. Values no editor of this shape can
  // hold (a curve number beyond the count, an entry below -1) are taken as none.
  void RestoreState(const CurveUIState& record);
  // Whether the editor draws its state as it draws record's (the selected curve, the pressed
  // tab, the grabbed entry).
  bool ShowsAs(const CurveUIState& record) const;

  bool Accepts(EffectContext& ctx, const PF_EventExtra& extra) const override;
  PF_Err AdjustCursor(EffectContext& ctx, PF_EventExtra& extra) override;
  PF_Err Click(EffectContext& ctx, PF_EventExtra& extra) override;
  PF_Err Drag(EffectContext& ctx, PF_EventExtra& extra) override;
  PF_Err Draw(EffectContext& ctx, PF_EventExtra& extra) override;

  // The parameter of curve k: the only curve's whatever k is, else curve k's; 0 for none.
  PF_ParamIndex CurveParamFor(int32_t k) const;
  // Loads curve k into the caller's empty curve with its entries moved to plot positions.
  // 0 with the curve left empty when there is no such curve; 514 for a curve of fewer than
  // 2 or more than 100 control points; or the error of Load.
  PF_Err MapCurveToPlot(EffectContext& ctx, const PF_Rect& plot, int32_t k,
                        TaperCurve& curve) const;

  int32_t curveCount() const { return curveCount_; }
  int32_t activeCurve() const { return activeCurve_; }
  int32_t dragItem() const { return dragItem_; }
  bool dragging() const { return dragging_; }
  int32_t pressedTab() const { return pressedTab_; }
  bool pressedInside() const { return pressedInside_; }

 private:
  // The value slot of curve k's parameter in the command's array, or null when there is no
  // such curve or the array holds no taper curve at that index.
  PF_ParamDef* CurveDef(EffectContext& ctx, int32_t k) const;
  PF_Err DrawCurve(EffectContext& ctx, DrawbotPainter& painter, const PF_Rect& plot, int32_t k,
                   int32_t selected) const;

  int32_t curveCount_ = 0;
  PF_ParamIndex curveParams_[kMaxEditorCurves] = {};
  char curveLabels_[kMaxEditorCurves][kCurveLabelSize] = {};
  int32_t activeCurve_ = 1;
  int32_t dragItem_ = -1;
  bool dragging_ = false;
  int32_t pressedTab_ = 0;
  bool pressedInside_ = false;
};

// The polyline drawn for a curve whose entries are in plot positions: one sample per pixel
// column of the plot (at least 100), each on the curve, the last the curve's last point.
std::vector<DRAWBOT_PointF32> SampleCurve(const TaperCurve& mapped, const PF_Rect& plot);

}  // namespace tavro
