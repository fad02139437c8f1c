/*
 * Turns drawing requests into Drawbot suite calls for one draw event and works out tab colours
 * from the host background. The constructor gathers suites, supplier and surface; after that ok_
 * gates the work, and the first failed call routed through Succeeded clears it for good. Pens,
 * brushes and the font are made on first use and kept, while colour setters drop the old object so
 * the next use makes a new one. Shapes are built in path_ and then filled or stroked, so a path
 * must exist before either step.
 */
#include "effect/ui/drawbot_painter.h"

#include <cstring>

#include "effect/core/curve_math.h"
#include "effect/ui/text_contrast.h"

namespace tavro {
namespace {

DRAWBOT_ColorRGBA Clamped(float r, float g, float b, float a) {
  return DRAWBOT_ColorRGBA{Clamp01(r), Clamp01(g), Clamp01(b), Clamp01(a)};
}

// A channel formed in float, kept within 16 bits and truncated.
A_u_short Channel(float v) {
  // The negated test also sends NaN to 0. Both bounds must come before the cast, because
  // converting an out-of-range float to an integer is undefined.
  if (!(v > 0.0f)) return 0;
  if (v > 65535.0f) return 65535;
  return static_cast<A_u_short>(v);
}

PF_App_Color Scaled(const PF_App_Color& c, float f) {
  return PF_App_Color{Channel(static_cast<float>(c.red) * f),
                      Channel(static_cast<float>(c.green) * f),
                      Channel(static_cast<float>(c.blue) * f)};
}

PF_App_Color Shifted(const PF_App_Color& c, float d) {
  return PF_App_Color{Channel(static_cast<float>(c.red) + d),
                      Channel(static_cast<float>(c.green) + d),
                      Channel(static_cast<float>(c.blue) + d)};
}

// Texts longer than this are cut; the editor's are far shorter.
constexpr int kMaxTextLength = 1023;

}  // namespace

PainterRect ToPainterRect(const PF_Rect& r) {
  return PainterRect{static_cast<float>(r.left), static_cast<float>(r.top),
                     static_cast<float>(r.right), static_cast<float>(r.bottom)};
}

DRAWBOT_ColorRGBA AppColorToDrawbot(const PF_App_Color& c) {
  // The divisor is 65536, so 32768 gives exactly 0.5 and a full channel of 65535 ends just below
  // 1.
  constexpr float kScale = 1.0f / 65536.0f;
  return DRAWBOT_ColorRGBA{static_cast<float>(c.red) * kScale, static_cast<float>(c.green) * kScale,
                           static_cast<float>(c.blue) * kScale, 1.0f};
}

// The label shade depends on the fill, not the background. With 50000 in each channel, a normal
// tab sums to 150000, above 98304, so its text is 50000 - 32768 = 17232. Highlighted, the fill
// drops to 30000, the sum to 90000, and the text becomes 30000 + 49152, capped at 65535.
TabColorSet TabColorsOn(const PF_App_Color& b, bool highlighted) {
  TabColorSet colors;
  colors.frame = Scaled(b, 0.39999998f);
  colors.fill = highlighted ? Scaled(b, 0.6f) : b;
  const float d = highlighted ? 49152.0f : 32768.0f;
  const float sum = static_cast<float>(colors.fill.red) + static_cast<float>(colors.fill.green) +
                    static_cast<float>(colors.fill.blue);
  // A light label on a dark tab, a dark one on a light tab.
  colors.text = Shifted(colors.fill, sum <= 98304.0f ? d : -d);
  return colors;
}

TabColorSet TabColors(EffectContext& ctx, bool highlighted) {
  const auto* app = ctx.suites.Get<PFAppSuite6>(kPFAppSuite, kPFAppSuiteVersion6);
  PF_App_Color b{0, 0, 0};
  // Reset on failure, so that nothing the failed call may have written to b is used.
  if (app->PF_AppGetBgColor(ctx.in_data->effect_ref, &b) != PF_Err_NONE) b = PF_App_Color{0, 0, 0};
  return TabColorsOn(b, highlighted);
}

// Each early return leaves ok_ false, which turns the painter into a no-op. All suites are fetched
// before the state is pushed: a Get that throws skips the destructor, and a push made earlier
// would then never be popped.
DrawbotPainter::DrawbotPainter(EffectContext& ctx, PF_EventExtra& extra)
    : ctx_(ctx), contextH_(extra.contextH) {
  if (contextH_ == nullptr) return;
  const auto* custom_ui = ctx.suites.Get<PF_EffectCustomUISuite1>(kPFEffectCustomUISuite,
                                                                  kPFEffectCustomUISuiteVersion1);
  if (custom_ui->PF_GetDrawingReference(contextH_, &drawRef_) != PF_Err_NONE ||
      drawRef_ == nullptr) {
    return;
  }
  supplierSuite_ = ctx.suites.Get<DRAWBOT_SupplierSuite1>(kDRAWBOT_SupplierSuite,
                                                          kDRAWBOT_SupplierSuiteVersion1);
  surfaceSuite_ =
      ctx.suites.Get<DRAWBOT_SurfaceSuite2>(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuiteVersion2);
  pathSuite_ = ctx.suites.Get<DRAWBOT_PathSuite1>(kDRAWBOT_PathSuite, kDRAWBOT_PathSuiteVersion1);
  themeSuite_ = ctx.suites.Get<PF_EffectCustomUIOverlayThemeSuite1>(
      kPFEffectCustomUIOverlayThemeSuite, kPFEffectCustomUIOverlayThemeSuiteVersion1);
  const auto* draw =
      ctx.suites.Get<DRAWBOT_DrawbotSuite1>(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuiteVersion1);
  if (draw->GetSupplier(drawRef_, &supplier_) != PF_Err_NONE || supplier_ == nullptr) return;
  if (draw->GetSurface(drawRef_, &surface_) != PF_Err_NONE || surface_ == nullptr) return;
  if (surfaceSuite_->PushStateStack(surface_) != PF_Err_NONE) return;
  // Set only after a successful push, so the destructor pops exactly what was pushed.
  statePushed_ = true;

  float width = 1.0f;
  // Theme queries are optional: a failure keeps the default width of 1 or the black foreground and
  // does not clear ok_.
  if (themeSuite_->PF_GetPreferredStrokeWidth(ctx.in_data->effect_ref, &width) == PF_Err_NONE) {
    penWidth_ = width;
  }
  DRAWBOT_ColorRGBA fg;
  if (themeSuite_->PF_GetPreferredForegroundColor(ctx.in_data->effect_ref, &fg) == PF_Err_NONE) {
    foreground_ = fg;
  }
  penColor_ = foreground_;
  brushColor_ = foreground_;
  ok_ = true;
}

// Runs the same way after a failure, since it tests statePushed_ and the object pointers rather
// than ok_. With no object made, supplierSuite_ may still be null and is not touched.
DrawbotPainter::~DrawbotPainter() {
  if (statePushed_) surfaceSuite_->PopStateStack(surface_);
  ReleasePen();
  ReleaseBrush();
  ReleasePath();
  if (font_ != nullptr) Release(reinterpret_cast<DRAWBOT_ObjectRef>(font_));
}

// Returns the painter's overall state, not just this call's result: once ok_ is false, a later
// success still yields false.
bool DrawbotPainter::Succeeded(PF_Err err) {
  if (err != PF_Err_NONE) ok_ = false;
  return ok_;
}

void DrawbotPainter::Release(DRAWBOT_ObjectRef object) { supplierSuite_->ReleaseObject(object); }

void DrawbotPainter::ReleasePen() {
  if (pen_ != nullptr) Release(reinterpret_cast<DRAWBOT_ObjectRef>(pen_));
  pen_ = nullptr;
}

void DrawbotPainter::ReleaseBrush() {
  if (brush_ != nullptr) Release(reinterpret_cast<DRAWBOT_ObjectRef>(brush_));
  brush_ = nullptr;
}

void DrawbotPainter::ReleasePath() {
  if (path_ != nullptr) Release(reinterpret_cast<DRAWBOT_ObjectRef>(path_));
  path_ = nullptr;
}

bool DrawbotPainter::MakePen() {
  if (pen_ != nullptr) return true;
  DRAWBOT_PenRef pen = nullptr;
  if (!Succeeded(supplierSuite_->NewPen(supplier_, &penColor_, penWidth_, &pen))) return false;
  pen_ = pen;
  // A call that reports success but hands back null counts as a failure; Succeeded clears ok_ and
  // returns false here.
  return pen_ != nullptr || Succeeded(PF_Err_BAD_CALLBACK_PARAM);
}

bool DrawbotPainter::MakeBrush() {
  if (brush_ != nullptr) return true;
  DRAWBOT_BrushRef brush = nullptr;
  if (!Succeeded(supplierSuite_->NewBrush(supplier_, &brushColor_, &brush))) return false;
  brush_ = brush;
  return brush_ != nullptr || Succeeded(PF_Err_BAD_CALLBACK_PARAM);
}

bool DrawbotPainter::MakeFont() {
  if (font_ != nullptr) return true;
  float size = 0;
  if (!Succeeded(supplierSuite_->GetDefaultFontSize(supplier_, &size))) return false;
  DRAWBOT_FontRef font = nullptr;
  if (!Succeeded(supplierSuite_->NewDefaultFont(supplier_, size, &font))) return false;
  font_ = font;
  return font_ != nullptr || Succeeded(PF_Err_BAD_CALLBACK_PARAM);
}

void DrawbotPainter::SetPenColor(float r, float g, float b, float a) {
  if (!ok_) return;
  penColor_ = Clamped(r, g, b, a);
  // The colour is given to the pen when it is made, so the old pen has to go; MakePen builds the
  // next one from penColor_.
  ReleasePen();
}

void DrawbotPainter::SetBrushColor(float r, float g, float b, float a) {
  if (!ok_) return;
  brushColor_ = Clamped(r, g, b, a);
  ReleaseBrush();
}

void DrawbotPainter::SetPenWidth(float w) {
  if (!ok_) return;
  // An unchanged width keeps the existing pen and saves making another.
  if (pen_ != nullptr && w != penWidth_) ReleasePen();
  penWidth_ = w;
}

void DrawbotPainter::SetAntiAlias(bool on) {
  if (!ok_) return;
  antiAlias_ = on;
  Succeeded(surfaceSuite_->SetAntiAliasPolicy(
      surface_, on ? kDRAWBOT_AntiAliasPolicy_High : kDRAWBOT_AntiAliasPolicy_None));
}

void DrawbotPainter::MoveTo(float x, float y) {
  if (!ok_) return;
  // Only one path is held at a time; the previous one is released before its pointer is replaced.
  ReleasePath();
  DRAWBOT_PathRef path = nullptr;
  if (!Succeeded(supplierSuite_->NewPath(supplier_, &path))) return;
  path_ = path;
  if (path_ == nullptr) {
    Succeeded(PF_Err_BAD_CALLBACK_PARAM);
    return;
  }
  if (!Succeeded(pathSuite_->MoveTo(path_, x, y))) return;
  current_ = DRAWBOT_PointF32{x, y};
}

bool DrawbotPainter::FillCurrentPath() {
  // Checking ok_ here lets callers ignore failures while building the path, as RectPath returns
  // nothing.
  if (!ok_ || !MakeBrush()) return false;
  return Succeeded(surfaceSuite_->FillPath(surface_, brush_, path_, kDRAWBOT_FillType_Winding));
}

bool DrawbotPainter::StrokeCurrentPath() {
  if (!ok_ || !MakePen()) return false;
  return Succeeded(surfaceSuite_->StrokePath(surface_, pen_, path_));
}

void DrawbotPainter::LineTo(float x, float y) {
  if (!ok_) return;
  // Without a path, the segment starts at the last position MoveTo reached, initially (0, 0).
  if (path_ == nullptr) MoveTo(current_.x, current_.y);
  if (!ok_ || !Succeeded(pathSuite_->LineTo(path_, x, y))) return;
  if (!StrokeCurrentPath()) return;
  // Starts a fresh path at the end point. Otherwise the next call would stroke this segment again,
  // possibly with a different pen.
  MoveTo(x, y);
}

void DrawbotPainter::Polyline(const DRAWBOT_PointF32* points, int count, bool stroke, bool fill) {
  if (!ok_ || count < 2 || (!stroke && !fill)) return;
  MoveTo(points[0].x, points[0].y);
  // Testing ok_ in the condition covers a failed MoveTo too, which can leave path_ null.
  for (int i = 1; i < count && ok_; ++i)
    Succeeded(pathSuite_->LineTo(path_, points[i].x, points[i].y));
  // The fill goes first so that it does not cover the inner half of the outline.
  if (fill && !FillCurrentPath()) return;
  if (stroke) StrokeCurrentPath();
}

void DrawbotPainter::RectPath(const PainterRect& r) {
  MoveTo(r.left, r.top);
  const DRAWBOT_PointF32 corners[] = {{r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  for (const DRAWBOT_PointF32& c : corners) {
    if (!ok_ || !Succeeded(pathSuite_->LineTo(path_, c.x, c.y))) return;
  }
  // Closing the path supplies the fourth edge, from bottom left back to the start.
  Succeeded(pathSuite_->Close(path_));
}

void DrawbotPainter::FillRect(const PainterRect& r) {
  if (!ok_) return;
  RectPath(r);
  FillCurrentPath();
}

void DrawbotPainter::StrokeRect(const PainterRect& r) {
  if (!ok_) return;
  RectPath(r);
  StrokeCurrentPath();
}

void DrawbotPainter::DrawText(const char* text, DRAWBOT_PointF32 origin) {
  if (!ok_) return;
  PF_Boolean supports = 0;
  // A supplier without text support just skips the text; ok_ stays true and later shapes are still
  // drawn.
  if (!Succeeded(supplierSuite_->SupportsText(supplier_, &supports)) || !supports) return;
  if (!MakeBrush() || !MakeFont()) return;
  DRAWBOT_UTF16Char units[kMaxTextLength + 1];
  int i = 0;
  for (; i < kMaxTextLength && text[i] != '\0'; ++i) {
    // Each byte becomes one UTF-16 unit, so text is read as Latin-1, not UTF-8. Going through
    // unsigned char avoids sign extension: 0xE9 becomes 0x00E9, not 0xFFE9.
    units[i] = static_cast<unsigned char>(text[i]);
  }
  units[i] = 0;
  Succeeded(surfaceSuite_->DrawString(surface_, brush_, font_, units, &origin, alignment_,
                                      kDRAWBOT_TextTruncation_None, 400.0f));
}

// Anti-aliasing and alignment are put back at the end, but the pen stays 1 wide in the frame
// colour and the brush keeps the label colour. Callers must set their own before drawing on.
void DrawbotPainter::DrawTab(const PF_Rect& rect, bool highlighted, const char* label) {
  if (!ok_) return;
  const TabColorSet colors = TabColors(ctx_, highlighted);
  const bool anti_alias = antiAlias_;
  SetAntiAlias(false);
  SetPenWidth(1.0f);
  const DRAWBOT_ColorRGBA fill = AppColorToDrawbot(colors.fill);
  const DRAWBOT_ColorRGBA frame = AppColorToDrawbot(colors.frame);
  SetBrushColor(fill.red, fill.green, fill.blue, 1.0f);
  SetPenColor(frame.red, frame.green, frame.blue, 1.0f);
  // One path for the box's fill and its frame.
  RectPath(ToPainterRect(rect));
  if (FillCurrentPath()) StrokeCurrentPath();
  SetAntiAlias(true);
  // The label's shade where it reads on the tab; a light theme's normal tab would otherwise
  // get grey on light grey.
  const DRAWBOT_ColorRGBA text = ReadableOn(AppColorToDrawbot(colors.text), fill);
  SetBrushColor(text.red, text.green, text.blue, 1.0f);
  // Centred for the label only: texts drawn after the tabs (the read-out) start at their origin.
  const DRAWBOT_TextAlignment alignment = alignment_;
  if (ok_) alignment_ = kDRAWBOT_TextAlignment_Center;
  // The origin is a baseline, so it sits 4 pixels below the middle to make the letters look
  // centred: a tab from 10 to 30 gets its baseline at 24.
  DrawText(label, DRAWBOT_PointF32{static_cast<float>(rect.left + rect.right) * 0.5f,
                                   static_cast<float>(rect.top + rect.bottom) * 0.5f + 4.0f});
  alignment_ = alignment;
  SetAntiAlias(anti_alias);
}

}  // namespace tavro
