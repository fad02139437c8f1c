// The Drawbot suites on Cairo: what a module draws during one PF_Event_DRAW lands in the
// panel's picture, and every call is recorded, counted and can be made to fail.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/pf_drawbot.h"

namespace tavro::host {

class Host;

// Fault kinds of the Drawbot suites (see Faults): one per suite function.
namespace kind {
inline constexpr const char* kDrawbotGetSupplier = "drawbot_get_supplier";
inline constexpr const char* kDrawbotGetSurface = "drawbot_get_surface";
inline constexpr const char* kDrawbotNewPen = "drawbot_new_pen";
inline constexpr const char* kDrawbotNewBrush = "drawbot_new_brush";
inline constexpr const char* kDrawbotSupportsText = "drawbot_supports_text";
inline constexpr const char* kDrawbotDefaultFontSize = "drawbot_default_font_size";
inline constexpr const char* kDrawbotNewDefaultFont = "drawbot_new_default_font";
inline constexpr const char* kDrawbotNewPath = "drawbot_new_path";
inline constexpr const char* kDrawbotReleaseObject = "drawbot_release_object";
inline constexpr const char* kDrawbotPushState = "drawbot_push_state";
inline constexpr const char* kDrawbotPopState = "drawbot_pop_state";
inline constexpr const char* kDrawbotAntiAlias = "drawbot_set_anti_alias";
inline constexpr const char* kDrawbotStrokePath = "drawbot_stroke_path";
inline constexpr const char* kDrawbotFillPath = "drawbot_fill_path";
inline constexpr const char* kDrawbotDrawString = "drawbot_draw_string";
inline constexpr const char* kDrawbotPathMoveTo = "drawbot_path_move_to";
inline constexpr const char* kDrawbotPathLineTo = "drawbot_path_line_to";
inline constexpr const char* kDrawbotPathClose = "drawbot_path_close";
}  // namespace kind

// Every Drawbot fault kind, in the order above.
const std::vector<std::string>& DrawbotKinds();

// One figure of a path: points joined by straight segments, closed or not.
struct DrawFigure {
  std::vector<DRAWBOT_PointF32> points;
  bool closed = false;
};

// One drawing call as the surface received it.
struct DrawOp {
  enum class Kind { kStroke, kFill, kText };
  Kind kind = Kind::kStroke;
  DRAWBOT_ColorRGBA color{};  // the pen's (stroke) or the brush's (fill, text)
  float width = 0;            // the pen's
  DRAWBOT_AntiAliasPolicy anti_alias = kDRAWBOT_AntiAliasPolicy_None;
  DRAWBOT_FillType fill_type = kDRAWBOT_FillType_Winding;
  std::vector<DrawFigure> figures;  // strokes and fills
  std::string text;                 // text, as UTF-8
  DRAWBOT_PointF32 origin{};
  DRAWBOT_TextAlignment alignment = kDRAWBOT_TextAlignment_Left;
  float font_size = 0;
};

// What the module did wrong with Drawbot across draws, kept by whoever owns the canvases.
struct DrawbotStats {
  int64_t misuses = 0;         // calls with a reference that names no live object of its kind
  std::string last_misuse;     // for test diagnostics
  int64_t leaked_objects = 0;  // objects still held when their draw ended
  int64_t leaked_states = 0;   // states pushed and not popped when their draw ended
};

class DrawbotCanvas;

// A pen, brush, path or font made by the supplier; its reference is its address. Released
// objects stay here until the canvas goes, so that a second release is seen as one.
class DrawbotObject {
 public:
  enum class Type { kPath, kPen, kBrush, kFont };
  DrawbotObject(DrawbotCanvas& canvas, Type type) : canvas_(canvas), type_(type) {}

  // The path suite and ReleaseObject, reached through their references.
  [[nodiscard]] PF_Err MoveTo(float x, float y);
  [[nodiscard]] PF_Err LineTo(float x, float y);
  [[nodiscard]] PF_Err Close();
  [[nodiscard]] PF_Err Release();

  Type type() const { return type_; }
  bool released() const { return released_; }

  DRAWBOT_ColorRGBA color{};  // pens and brushes
  float size = 0;             // a pen's width, a font's size
  std::vector<DrawFigure> figures;

 private:
  bool UsableAsPath(const char* call);

  DrawbotCanvas& canvas_;
  Type type_;
  bool released_ = false;
};

// The drawing reference of one DRAW event, which is also its supplier and its surface. It
// draws with Cairo into cr, clipped as the caller set it up, and appends every drawing call to
// record. Coordinates name pixel centres: a one-pixel line at y = 4 covers row 4.
class DrawbotCanvas {
 public:
  DrawbotCanvas(Host& host, cairo_t* cr, std::vector<DrawOp>* record, DrawbotStats* stats);
  // Gives back what the module left (objects, pushed states), counting them as leaks.
  ~DrawbotCanvas();
  DrawbotCanvas(const DrawbotCanvas&) = delete;
  DrawbotCanvas& operator=(const DrawbotCanvas&) = delete;

  DRAWBOT_DrawRef ref() { return reinterpret_cast<DRAWBOT_DrawRef>(this); }

  // "DRAWBOT Draw Suite".
  [[nodiscard]] PF_Err GetSupplier(DRAWBOT_SupplierRef* supplier);
  [[nodiscard]] PF_Err GetSurface(DRAWBOT_SurfaceRef* surface);
  // "DRAWBOT Supplier Suite" (ReleaseObject is the object's own).
  [[nodiscard]] PF_Err NewPen(const DRAWBOT_ColorRGBA* color, float size, DRAWBOT_PenRef* pen);
  [[nodiscard]] PF_Err NewBrush(const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* brush);
  [[nodiscard]] PF_Err SupportsText(PF_Boolean* supports);
  [[nodiscard]] PF_Err GetDefaultFontSize(float* size);
  [[nodiscard]] PF_Err NewDefaultFont(float size, DRAWBOT_FontRef* font);
  [[nodiscard]] PF_Err NewPath(DRAWBOT_PathRef* path);
  // "DRAWBOT Surface Suite".
  [[nodiscard]] PF_Err PushStateStack();
  [[nodiscard]] PF_Err PopStateStack();
  [[nodiscard]] PF_Err SetAntiAliasPolicy(DRAWBOT_AntiAliasPolicy policy);
  [[nodiscard]] PF_Err StrokePath(DRAWBOT_PenRef pen, DRAWBOT_PathRef path);
  [[nodiscard]] PF_Err FillPath(DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                                DRAWBOT_FillType fill_type);
  [[nodiscard]] PF_Err DrawString(DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                                  const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                                  DRAWBOT_TextAlignment alignment,
                                  DRAWBOT_TextTruncation truncation, float truncation_width);

  // Objects made and not released, states pushed and not popped.
  int LiveObjects() const;
  int StateDepth() const { return static_cast<int>(policies_.size()) - 1; }
  Host& host() { return host_; }
  void Misuse(std::string what);

 private:
  template <class Ref>
  Ref Make(DrawbotObject::Type type, DrawbotObject** made);
  // The live object of that type a reference names, or null (counted as a misuse).
  DrawbotObject* Find(const void* ref, DrawbotObject::Type type, const char* call);
  void ApplyPath(const DrawbotObject& path);

  Host& host_;
  cairo_t* cr_;
  std::vector<DrawOp>* record_;
  DrawbotStats* stats_;
  std::vector<std::unique_ptr<DrawbotObject>> objects_;
  // The anti-aliasing policy of each state, the current one last.
  std::vector<DRAWBOT_AntiAliasPolicy> policies_{kDRAWBOT_AntiAliasPolicy_None};
};

// The suite tables, offered by the panel.
extern const DRAWBOT_DrawbotSuite1 kDrawbotDrawSuite;
extern const DRAWBOT_SupplierSuite1 kDrawbotSupplierSuite;
extern const DRAWBOT_SurfaceSuite2 kDrawbotSurfaceSuite;
extern const DRAWBOT_PathSuite1 kDrawbotPathSuite;

// Gives back the font caches Cairo and fontconfig keep for the life of the process, so that a
// leak checker sees only real leaks at exit. Call it last, when no Cairo object is left.
void ReleaseFontCaches();

// The font Cairo draws text with: a real font face (DejaVu Sans through fontconfig), or
// Cairo's thin built-in one when none is installed. True for a real font.
bool HasRealFont();

}  // namespace tavro::host
