// PF_Event_DRAW: the control's background, the tabs, a sunken plot panel with its grid, the
// curves with the active one filled, on top and marked, and the position read-out of a drag.
#include <cstdio>

#include "effect/core/curve_math.h"
#include "effect/ui/curve_ui.h"
#include "effect/ui/drawbot_painter.h"
#include "effect/ui/text_contrast.h"

namespace tavro {
namespace {

// The area under the active curve: this grey at this opacity over the plot.
constexpr float kAreaShade = 0.45f;
constexpr float kAreaAlpha = 0.5f;

// The pen of curve k (1 .. 4) in shade h: h is dark for the active curve.
DRAWBOT_ColorRGBA CurveColor(int32_t k, float h) {
  switch (k) {
    case 1:
      return {0.45f, h, h, 1.0f};
    case 2:
      return {h, 0.4f, h, 1.0f};
    case 3:
      return {h, h, 0.55f, 1.0f};
    default:
      return {0.45f, h, 0.55f, 1.0f};
  }
}

PainterRect Square(const TaperEntry& centre, float half) {
  return PainterRect{centre.x - half, centre.y - half, centre.x + half, centre.y + half};
}

// The host's text colour, or the theme's foreground when the host cannot say.
DRAWBOT_ColorRGBA TextColor(EffectContext& ctx, const DrawbotPainter& painter) {
  const auto* app = ctx.suites.Get<PFAppSuite6>(kPFAppSuite, kPFAppSuiteVersion6);
  PF_App_Color t;
  if (app->PF_AppGetColor(ctx.in_data->effect_ref, PF_App_Color_TEXT, &t) != PF_Err_NONE) {
    return painter.foreground();
  }
  return AppColorToDrawbot(t);
}

}  // namespace

PF_Err CurveUI::DrawCurve(EffectContext& ctx, DrawbotPainter& painter, const PF_Rect& plot,
                          int32_t k, int32_t selected) const {
  TaperCurve curve(ctx);
  if (const PF_Err err = MapCurveToPlot(ctx, plot, k, curve)) return err;
  if (curve.entries() == nullptr) return PF_Err_NONE;
  const std::vector<DRAWBOT_PointF32> samples = SampleCurve(curve, plot);

  painter.SetPenWidth(2.0f);
  const bool active = k == activeCurve_;
  const DRAWBOT_ColorRGBA pen = CurveColor(k, active ? 0.1f : 0.35f);
  painter.SetPenColor(pen.red, pen.green, pen.blue, pen.alpha);
  painter.Polyline(samples.data(), static_cast<int>(samples.size()), true, false);
  if (!active) return PF_Err_NONE;

  painter.SetPenWidth(1.0f);
  // The control point that owns the grabbed entry: itself, or the point whose handle it is.
  const int32_t group = selected >= 0 ? 3 * ((selected + 1) / 3) : -1;
  const DRAWBOT_ColorRGBA t = TextColor(ctx, painter);
  const DRAWBOT_ColorRGBA highlight{(t.red - 0.5f) * 0.5f + t.red,
                                    (t.green - 0.5f) * 0.5f + t.green,
                                    (t.blue - 0.5f) * 0.5f + t.blue, 1.0f};
  const TaperEntry* e = curve.entries();
  const int32_t n = curve.n();
  for (int32_t i = 0; i < n; ++i) {
    const DRAWBOT_ColorRGBA& c = 3 * i == group ? highlight : t;
    painter.SetPenColor(c.red, c.green, c.blue, 1.0f);
    const TaperEntry& point = e[3 * i];
    painter.StrokeRect(Square(point, 2.5f));
    if (i > 0) {
      const TaperEntry& in = e[3 * i - 1];
      const DRAWBOT_PointF32 line[] = {{in.x, in.y}, {point.x, point.y}};
      painter.Polyline(line, 2, true, false);
      painter.StrokeRect(Square(in, 1.5f));
    }
    if (i < n - 1) {
      const TaperEntry& out = e[3 * i + 1];
      const DRAWBOT_PointF32 line[] = {{point.x, point.y}, {out.x, out.y}};
      painter.Polyline(line, 2, true, false);
      painter.StrokeRect(Square(out, 1.5f));
    }
  }
  return PF_Err_NONE;
}

PF_Err CurveUI::Draw(EffectContext& ctx, PF_EventExtra& extra) {
  if (!IsOwnEvent(extra)) return PF_Err_NONE;
  DrawbotPainter painter(ctx, extra);
  if (!painter.ok()) return PF_Err_NONE;
  const auto* app = ctx.suites.Get<PFAppSuite6>(kPFAppSuite, kPFAppSuiteVersion6);
  PF_App_Color bg;
  if (const PF_Err err = app->PF_AppGetBgColor(ctx.in_data->effect_ref, &bg)) return err;
  const DRAWBOT_ColorRGBA b = AppColorToDrawbot(bg);
  const PF_Rect& frame = extra.effect_win.current_frame;
  const PF_Rect plot = PlotRect(frame, curveCount_);

  painter.SetBrushColor(b.red, b.green, b.blue, 1.0f);
  painter.FillRect(ToPainterRect(frame));
  if (curveCount_ >= 2) {
    for (int32_t n = 1; n <= curveCount_; ++n) {
      const bool pressed = pressedTab_ == n && pressedInside_;
      painter.DrawTab(TabRect(frame, n), pressed != (activeCurve_ == n), curveLabels_[n - 1]);
    }
  }
  painter.SetAntiAlias(true);

  float c = (b.red + b.green + b.blue) / 3.0f;
  if (dragging_) c = 0.8f * c;
  const PainterRect B{static_cast<float>(plot.left - 1), static_cast<float>(plot.top - 1),
                      static_cast<float>(plot.right + 1), static_cast<float>(plot.bottom + 1)};
  painter.SetBrushColor(c, c, c, 1.0f);
  painter.FillRect(B);
  // Dark top and left, light right and bottom: a sunken panel.
  painter.SetPenColor(0.5f * c, 0.5f * c, 0.5f * c, 1.0f);
  painter.MoveTo(B.left, B.top);
  painter.LineTo(B.right, B.top);
  painter.SetPenColor(1.1f * c, 1.1f * c, 1.1f * c, 1.0f);
  painter.LineTo(B.right, B.bottom);
  painter.SetPenColor(1.2f * c, 1.2f * c, 1.2f * c, 1.0f);
  painter.LineTo(B.left, B.bottom);
  painter.SetPenColor(0.7f * c, 0.7f * c, 0.7f * c, 1.0f);
  painter.LineTo(B.left, B.top);

  const float grid = c - 0.05f;
  painter.SetPenColor(grid, grid, grid, 1.0f);
  const float left = static_cast<float>(plot.left), right = static_cast<float>(plot.right);
  const float top = static_cast<float>(plot.top), bottom = static_cast<float>(plot.bottom);
  for (int i = 1; i <= 3; ++i) {
    const float y =
        top + static_cast<float>(i) * 0.25f * static_cast<float>(plot.bottom - plot.top);
    painter.MoveTo(left, y);
    painter.LineTo(right, y);
  }
  for (int j = 1; j <= 7; ++j) {
    const float x =
        left + static_cast<float>(j) * 0.125f * static_cast<float>(plot.right - plot.left);
    painter.MoveTo(x, top);
    painter.LineTo(x, bottom);
  }

  if (activeCurve_ != 0) {
    TaperCurve active(ctx);
    // A curve the editor cannot show is left unfilled; its own drawing skips it too.
    if (MapCurveToPlot(ctx, plot, activeCurve_, active) == PF_Err_NONE &&
        active.entries() != nullptr) {
      const std::vector<DRAWBOT_PointF32> samples = SampleCurve(active, plot);
      std::vector<DRAWBOT_PointF32> area;
      area.reserve(samples.size() + 2);
      area.push_back({left, bottom});
      area.insert(area.end(), samples.begin(), samples.end());
      area.push_back({right, bottom});
      painter.SetBrushColor(kAreaShade, kAreaShade, kAreaShade, kAreaAlpha);
      painter.Polyline(area.data(), static_cast<int>(area.size()), false, true);
    }
    for (int32_t k = 1; k <= curveCount_; ++k) {
      if (k != activeCurve_) DrawCurve(ctx, painter, plot, k, -1);
    }
    DrawCurve(ctx, painter, plot, activeCurve_, dragItem_);
  } else {
    for (int32_t k = 1; k <= curveCount_; ++k) DrawCurve(ctx, painter, plot, k, dragItem_);
  }

  if (!dragging_) return PF_Err_NONE;
  const PF_ParamDef* def = CurveDef(ctx, activeCurve_);
  if (def == nullptr) return PF_Err_NONE;
  TaperCurve curve(ctx);
  if (const PF_Err err = curve.Load(def->u.arb_d.value)) return err;
  // The grabbed entry's index was kept since the click; the curve may have lost points since
  // (an undo), and then there is nothing to read out.
  if (curve.entries() == nullptr || curve.n() < kTaperMinPoints || curve.n() > kEditorMaxPoints ||
      dragItem_ < 0 || dragItem_ >= curve.EntryCount()) {
    return PF_Err_NONE;
  }
  const TaperEntry e = curve.entries()[dragItem_];
  // A shade darker than the plot where that reads (on a dark plot it would clamp to black),
  // over the plot or the area filled under the curve.
  const float shade = Clamp01(c - 0.4f);
  const float filled = Lerp(c, kAreaShade, kAreaAlpha);
  const DRAWBOT_ColorRGBA readout =
      ReadableOn({shade, shade, shade, 1.0f}, {c, c, c, 1.0f}, {filled, filled, filled, 1.0f});
  painter.SetBrushColor(readout.red, readout.green, readout.blue, 1.0f);
  DRAWBOT_PointF32 origin{static_cast<float>(plot.right + plot.left) * 0.5f - 30.0f,
                          static_cast<float>(plot.bottom + plot.top) * 0.5f};
  char text[64];
  std::snprintf(text, sizeof text, "At: %.1f%%", static_cast<double>(e.x * 100.0f));
  painter.DrawText(text, origin);
  origin.y += 16.0f;
  std::snprintf(text, sizeof text, "Value: %.1f%%", static_cast<double>(e.y * 100.0f));
  painter.DrawText(text, origin);
  return PF_Err_NONE;
}

}  // namespace tavro
