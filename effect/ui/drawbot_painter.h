// The drawing object of one PF_Event_DRAW: keeps the current pen, brush, path and font and
// turns each drawing request into calls of the host's Drawbot suites.
#pragma once

#include "effect/core/effect_context.h"
#include "hostapi/pf_custom_ui.h"
#include "hostapi/pf_drawbot.h"

namespace tavro {

struct PainterRect {
  float left, top, right, bottom;
};

PainterRect ToPainterRect(const PF_Rect& r);

// The three colours of a tab drawn on background b.
struct TabColorSet {
  PF_App_Color frame, fill, text;
};
TabColorSet TabColorsOn(const PF_App_Color& background, bool highlighted);
// The same on the host's background colour (black when the host cannot say).
TabColorSet TabColors(EffectContext& ctx, bool highlighted);

// An application colour as Drawbot components: channel / 65536, alpha 1.
DRAWBOT_ColorRGBA AppColorToDrawbot(const PF_App_Color& c);

// Made from the event's drawing reference; not ok when the host gives none, or from the first
// Drawbot call that fails on, and then every operation does nothing. Destroying it pops the
// state it pushed and releases every object it made, on every way out. Colour setters clamp
// each component to [0, 1]. Suites come from the context's cache; one that cannot be acquired
// raises the missing-suite error.
class DrawbotPainter {
 public:
  DrawbotPainter(EffectContext& ctx, PF_EventExtra& extra);
  ~DrawbotPainter();
  DrawbotPainter(const DrawbotPainter&) = delete;
  DrawbotPainter& operator=(const DrawbotPainter&) = delete;

  bool ok() const { return ok_; }
  // The theme's foreground colour, which pen and brush start with.
  const DRAWBOT_ColorRGBA& foreground() const { return foreground_; }

  void SetPenColor(float r, float g, float b, float a);
  void SetBrushColor(float r, float g, float b, float a);
  void SetPenWidth(float w);
  void SetAntiAlias(bool on);
  // Starts a new path at (x, y).
  void MoveTo(float x, float y);
  // Strokes one segment from the current point with the pen of this moment; consecutive
  // calls draw a connected line.
  void LineTo(float x, float y);
  // One open path through the points, filled with the brush and/or stroked with the pen.
  void Polyline(const DRAWBOT_PointF32* points, int count, bool stroke, bool fill);
  void FillRect(const PainterRect& r);
  void StrokeRect(const PainterRect& r);
  // On the baseline at origin, aligned as the painter's alignment says, with the brush.
  void DrawText(const char* text, DRAWBOT_PointF32 origin);
  // A tab box without anti-aliasing and its label centred in it; the alignment stays
  // centred afterwards.
  void DrawTab(const PF_Rect& rect, bool highlighted, const char* label);

 private:
  // Records a failed Drawbot call; true when err is 0.
  bool Succeeded(PF_Err err);
  bool MakePen();
  bool MakeBrush();
  bool MakeFont();
  void Release(DRAWBOT_ObjectRef object);
  void ReleasePen();
  void ReleaseBrush();
  void ReleasePath();
  // A new closed rectangle path.
  void RectPath(const PainterRect& r);
  bool FillCurrentPath();
  bool StrokeCurrentPath();

  bool ok_ = false;
  EffectContext& ctx_;
  PF_ContextH contextH_ = nullptr;
  const DRAWBOT_SupplierSuite1* supplierSuite_ = nullptr;
  const DRAWBOT_SurfaceSuite2* surfaceSuite_ = nullptr;
  const DRAWBOT_PathSuite1* pathSuite_ = nullptr;
  const PF_EffectCustomUIOverlayThemeSuite1* themeSuite_ = nullptr;
  DRAWBOT_DrawRef drawRef_ = nullptr;
  DRAWBOT_SurfaceRef surface_ = nullptr;
  DRAWBOT_SupplierRef supplier_ = nullptr;
  bool statePushed_ = false;
  DRAWBOT_ColorRGBA foreground_{0, 0, 0, 1};
  DRAWBOT_ColorRGBA penColor_{0, 0, 0, 1};
  DRAWBOT_ColorRGBA brushColor_{0, 0, 0, 1};
  DRAWBOT_FontRef font_ = nullptr;
  DRAWBOT_PathRef path_ = nullptr;
  DRAWBOT_PenRef pen_ = nullptr;
  DRAWBOT_BrushRef brush_ = nullptr;
  DRAWBOT_TextAlignment alignment_ = kDRAWBOT_TextAlignment_Left;
  DRAWBOT_PointF32 current_{0, 0};
  bool antiAlias_ = false;
  float penWidth_ = 1.0f;
};

}  // namespace tavro
