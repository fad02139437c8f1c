/*
 * Lets a module draw a panel through Drawbot function tables, with cairo painting the picture. The
 * module asks the canvas for a supplier and a surface, makes pens, brushes, fonts and paths with
 * the first, and passes them to the second. Each successful stroke, fill or text call paints at
 * once and also adds a DrawOp to the record, so the drawing can be examined without its pixels.
 * Calls first ask the host's faults whether to fail on purpose, and wrong use of references or of
 * the state stack is counted in the stats.
 */
#include "host/panel/cairo_drawbot.h"

#include <fontconfig/fontconfig.h>

#include <cmath>

#include "host/core/host.h"
#include "host/core/suite_entry.h"

namespace tavro::host {
namespace {

// The size of the default font, in pixels: the panel's text size.
constexpr float kDefaultFontSize = 11.0f;
constexpr const char* kFontFamily = "DejaVu Sans";
// Strings longer than this (in UTF-16 units) are cut; a missing terminator stops here too.
constexpr size_t kMaxStringUnits = 4096;

cairo_antialias_t CairoAntiAlias(DRAWBOT_AntiAliasPolicy policy) {
  switch (policy) {
    case kDRAWBOT_AntiAliasPolicy_None:
      return CAIRO_ANTIALIAS_NONE;
    case kDRAWBOT_AntiAliasPolicy_Medium:
      return CAIRO_ANTIALIAS_GRAY;
    default:
      return CAIRO_ANTIALIAS_BEST;
  }
}

// Writes one to four bytes by the size of c: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// NUL-terminated UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(const DRAWBOT_UTF16Char* text) {
  std::string out;
  for (size_t i = 0; i < kMaxStringUnits && text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < kMaxStringUnits && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The low
      // half is then skipped. A pair split by the length limit counts as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(c, &out);
  }
  return out;
}

// The text cut (at a character boundary) until it fits width, with "..." when asked.
std::string Truncated(cairo_t* cr, const std::string& text, float width, bool ellipsis) {
  const auto advance = [cr](const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
  };
  if (advance(text) <= width) return text;
  std::string cut = text;
  const std::string tail = ellipsis ? "..." : "";
  while (!cut.empty()) {
    // Drops the last character: its continuation bytes, then its first byte.
    size_t end = cut.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.erase(end);
    if (advance(cut + tail) <= width) break;
  }
  return cut + tail;
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

// The names under which faults can be injected here, one for each function in the four suites
// below.
const std::vector<std::string>& DrawbotKinds() {
  static const std::vector<std::string> kinds = {
      kind::kDrawbotGetSupplier,    kind::kDrawbotGetSurface,   kind::kDrawbotNewPen,
      kind::kDrawbotNewBrush,       kind::kDrawbotSupportsText, kind::kDrawbotDefaultFontSize,
      kind::kDrawbotNewDefaultFont, kind::kDrawbotNewPath,      kind::kDrawbotReleaseObject,
      kind::kDrawbotPushState,      kind::kDrawbotPopState,     kind::kDrawbotAntiAlias,
      kind::kDrawbotStrokePath,     kind::kDrawbotFillPath,     kind::kDrawbotDrawString,
      kind::kDrawbotPathMoveTo,     kind::kDrawbotPathLineTo,   kind::kDrawbotPathClose,
  };
  return kinds;
}

// The entries of this and the next three tables are matched to the suite's fields by position, so
// their order must follow the struct. ObjectEntry is given the method to call and the type of
// reference the call comes in with.
const DRAWBOT_DrawbotSuite1 kDrawbotDrawSuite{
    ObjectEntry<&DrawbotCanvas::GetSupplier, DRAWBOT_DrawRef>,
    ObjectEntry<&DrawbotCanvas::GetSurface, DRAWBOT_DrawRef>,
};
const DRAWBOT_SupplierSuite1 kDrawbotSupplierSuite{
    ObjectEntry<&DrawbotCanvas::NewPen, DRAWBOT_SupplierRef>,
    ObjectEntry<&DrawbotCanvas::NewBrush, DRAWBOT_SupplierRef>,
    ObjectEntry<&DrawbotCanvas::SupportsText, DRAWBOT_SupplierRef>,
    ObjectEntry<&DrawbotCanvas::GetDefaultFontSize, DRAWBOT_SupplierRef>,
    ObjectEntry<&DrawbotCanvas::NewDefaultFont, DRAWBOT_SupplierRef>,
    ObjectEntry<&DrawbotCanvas::NewPath, DRAWBOT_SupplierRef>,
    ObjectEntry<&DrawbotObject::Release, DRAWBOT_ObjectRef>,
};
const DRAWBOT_SurfaceSuite2 kDrawbotSurfaceSuite{
    ObjectEntry<&DrawbotCanvas::PushStateStack, DRAWBOT_SurfaceRef>,
    ObjectEntry<&DrawbotCanvas::PopStateStack, DRAWBOT_SurfaceRef>,
    ObjectEntry<&DrawbotCanvas::SetAntiAliasPolicy, DRAWBOT_SurfaceRef>,
    ObjectEntry<&DrawbotCanvas::StrokePath, DRAWBOT_SurfaceRef>,
    ObjectEntry<&DrawbotCanvas::FillPath, DRAWBOT_SurfaceRef>,
    ObjectEntry<&DrawbotCanvas::DrawString, DRAWBOT_SurfaceRef>,
};
const DRAWBOT_PathSuite1 kDrawbotPathSuite{
    ObjectEntry<&DrawbotObject::MoveTo, DRAWBOT_PathRef>,
    ObjectEntry<&DrawbotObject::LineTo, DRAWBOT_PathRef>,
    ObjectEntry<&DrawbotObject::Close, DRAWBOT_PathRef>,
};

bool DrawbotObject::UsableAsPath(const char* call) {
  if (type_ == Type::kPath && !released_) return true;
  canvas_.Misuse(std::string(call) + (released_ ? " of a released object" : " of a non-path"));
  return false;
}

// Starts a new figure and leaves earlier ones in place, so one path can hold several. The injected
// fault comes before the checks of object and arguments, an order most calls here share.
PF_Err DrawbotObject::MoveTo(float x, float y) {
  if (auto code = canvas_.host().faults().Hit(kind::kDrawbotPathMoveTo)) return *code;
  if (!UsableAsPath("MoveTo")) return PF_Err_BAD_CALLBACK_PARAM;
  if (!Finite(x) || !Finite(y)) return PF_Err_BAD_CALLBACK_PARAM;
  figures.push_back(DrawFigure{{{x, y}}, false});
  return PF_Err_NONE;
}

PF_Err DrawbotObject::LineTo(float x, float y) {
  if (auto code = canvas_.host().faults().Hit(kind::kDrawbotPathLineTo)) return *code;
  if (!UsableAsPath("LineTo")) return PF_Err_BAD_CALLBACK_PARAM;
  if (!Finite(x) || !Finite(y)) return PF_Err_BAD_CALLBACK_PARAM;
  // A line with no figure yet only sets the starting point, as cairo_line_to does without a
  // current point.
  if (figures.empty()) {
    figures.push_back(DrawFigure{{{x, y}}, false});
  } else if (figures.back().closed) {
    // After a close the current point is the figure's start again.
    figures.push_back(DrawFigure{{figures.back().points.front(), {x, y}}, false});
  } else {
    figures.back().points.push_back({x, y});
  }
  return PF_Err_NONE;
}

PF_Err DrawbotObject::Close() {
  if (auto code = canvas_.host().faults().Hit(kind::kDrawbotPathClose)) return *code;
  if (!UsableAsPath("Close")) return PF_Err_BAD_CALLBACK_PARAM;
  if (!figures.empty()) figures.back().closed = true;
  return PF_Err_NONE;
}

PF_Err DrawbotObject::Release() {
  // The fault is asked for first but answered last, and a second release reports misuse whatever
  // the fault says.
  const auto fault = canvas_.host().faults().Hit(kind::kDrawbotReleaseObject);
  if (released_) {
    canvas_.Misuse("ReleaseObject of an object released before");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // An injected failure is answered after the object is given back: the module cannot retry
  // a release, and a test of its error path should not leave the object alive.
  released_ = true;
  return fault ? *fault : PF_Err_NONE;
}

DrawbotCanvas::DrawbotCanvas(Host& host, cairo_t* cr, std::vector<DrawOp>* record,
                             DrawbotStats* stats)
    : host_(host), cr_(cr), record_(record), stats_(stats) {
  // This save is undone by the last restore in the destructor, so the caller gets cr back without
  // the shift and the font. With the half-pixel shift, a line of width 1 at x = 3 covers 3.0 to
  // 4.0, one whole pixel column, instead of half of two.
  cairo_save(cr_);
  cairo_translate(cr_, 0.5, 0.5);
  cairo_select_font_face(cr_, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

// Undoes the pushes the module left open before the constructor's own save, since cairo restores
// in reverse order. What was left open or unreleased is added to the stats, not overwritten, so
// one DrawbotStats can serve several canvases.
DrawbotCanvas::~DrawbotCanvas() {
  for (int depth = StateDepth(); depth > 0; --depth) cairo_restore(cr_);
  if (stats_ != nullptr) {
    stats_->leaked_states += StateDepth();
    stats_->leaked_objects += LiveObjects();
  }
  cairo_restore(cr_);
}

int DrawbotCanvas::LiveObjects() const {
  int live = 0;
  for (const auto& o : objects_) live += o->released() ? 0 : 1;
  return live;
}

// Without stats misuse goes uncounted; the failing call still returns its error. Only the latest
// text is kept.
void DrawbotCanvas::Misuse(std::string what) {
  if (stats_ == nullptr) return;
  ++stats_->misuses;
  stats_->last_misuse = std::move(what);
}

// The reference given to the module is the object's own address. objects_ holds pointers, so
// growing it does not move an object. Released objects stay in it, so their addresses are not used
// again while the canvas lives and a late use can still be recognised.
template <class Ref>
Ref DrawbotCanvas::Make(DrawbotObject::Type type, DrawbotObject** made) {
  objects_.push_back(std::make_unique<DrawbotObject>(*this, type));
  *made = objects_.back().get();
  return reinterpret_cast<Ref>(*made);
}

// Compares addresses without looking through ref, so a null or foreign reference ends as misuse
// with a null result. A match of the wrong type or already released ends the same way, as no other
// object can have that address.
DrawbotObject* DrawbotCanvas::Find(const void* ref, DrawbotObject::Type type, const char* call) {
  for (const auto& o : objects_) {
    if (o.get() != ref) continue;
    if (o->type() == type && !o->released()) return o.get();
    break;
  }
  Misuse(std::string(call) + " with a reference that names no live object of its kind");
  return nullptr;
}

// The supplier is the canvas itself, as is the surface below. Neither is in objects_, so neither
// is counted as leaked or needs a release.
PF_Err DrawbotCanvas::GetSupplier(DRAWBOT_SupplierRef* supplier) {
  if (auto code = host_.faults().Hit(kind::kDrawbotGetSupplier)) return *code;
  if (supplier == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *supplier = reinterpret_cast<DRAWBOT_SupplierRef>(this);
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::GetSurface(DRAWBOT_SurfaceRef* surface) {
  if (auto code = host_.faults().Hit(kind::kDrawbotGetSurface)) return *code;
  if (surface == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *surface = reinterpret_cast<DRAWBOT_SurfaceRef>(this);
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::NewPen(const DRAWBOT_ColorRGBA* color, float size, DRAWBOT_PenRef* pen) {
  if (auto code = host_.faults().Hit(kind::kDrawbotNewPen)) return *code;
  // A pen may have size 0, while a font in NewDefaultFont must be larger than 0.
  if (color == nullptr || pen == nullptr || !Finite(size) || size < 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  DrawbotObject* o;
  *pen = Make<DRAWBOT_PenRef>(DrawbotObject::Type::kPen, &o);
  o->color = *color;
  o->size = size;
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::NewBrush(const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* brush) {
  if (auto code = host_.faults().Hit(kind::kDrawbotNewBrush)) return *code;
  if (color == nullptr || brush == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  DrawbotObject* o;
  *brush = Make<DRAWBOT_BrushRef>(DrawbotObject::Type::kBrush, &o);
  o->color = *color;
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::SupportsText(PF_Boolean* supports) {
  if (auto code = host_.faults().Hit(kind::kDrawbotSupportsText)) return *code;
  if (supports == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *supports = 1;
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::GetDefaultFontSize(float* size) {
  if (auto code = host_.faults().Hit(kind::kDrawbotDefaultFontSize)) return *code;
  if (size == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *size = kDefaultFontSize;
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::NewDefaultFont(float size, DRAWBOT_FontRef* font) {
  if (auto code = host_.faults().Hit(kind::kDrawbotNewDefaultFont)) return *code;
  if (font == nullptr || !Finite(size) || size <= 0) return PF_Err_BAD_CALLBACK_PARAM;
  DrawbotObject* o;
  *font = Make<DRAWBOT_FontRef>(DrawbotObject::Type::kFont, &o);
  o->size = size;
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::NewPath(DRAWBOT_PathRef* path) {
  if (auto code = host_.faults().Hit(kind::kDrawbotNewPath)) return *code;
  if (path == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  DrawbotObject* o;
  *path = Make<DRAWBOT_PathRef>(DrawbotObject::Type::kPath, &o);
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::PushStateStack() {
  if (auto code = host_.faults().Hit(kind::kDrawbotPushState)) return *code;
  cairo_save(cr_);
  // The policy is kept beside cairo's own state, so both stacks must grow and shrink together. The
  // copy lets the new level start with the policy in force.
  policies_.push_back(policies_.back());
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::PopStateStack() {
  const auto fault = host_.faults().Hit(kind::kDrawbotPopState);
  if (StateDepth() == 0) {
    Misuse("PopStateStack without a push");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Popped before an injected failure is answered, as a release is.
  cairo_restore(cr_);
  policies_.pop_back();
  return fault ? *fault : PF_Err_NONE;
}

PF_Err DrawbotCanvas::SetAntiAliasPolicy(DRAWBOT_AntiAliasPolicy policy) {
  if (auto code = host_.faults().Hit(kind::kDrawbotAntiAlias)) return *code;
  if (policy < kDRAWBOT_AntiAliasPolicy_None || policy > kDRAWBOT_AntiAliasPolicy_High) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Only remembered here; the draw calls hand it to cairo, so it affects later drawing and not
  // earlier.
  policies_.back() = policy;
  return PF_Err_NONE;
}

void DrawbotCanvas::ApplyPath(const DrawbotObject& path) {
  // Text drawing leaves a current point behind, and cairo's path is not part of its saved state,
  // so whatever is there is dropped first. The object keeps its figures and can be drawn again.
  cairo_new_path(cr_);
  for (const DrawFigure& f : path.figures) {
    if (f.points.empty()) continue;
    cairo_move_to(cr_, f.points[0].x, f.points[0].y);
    for (size_t i = 1; i < f.points.size(); ++i) cairo_line_to(cr_, f.points[i].x, f.points[i].y);
    if (f.closed) cairo_close_path(cr_);
  }
}

PF_Err DrawbotCanvas::StrokePath(DRAWBOT_PenRef pen_ref, DRAWBOT_PathRef path_ref) {
  if (auto code = host_.faults().Hit(kind::kDrawbotStrokePath)) return *code;
  // Both references are looked up before either is judged, so two bad ones count as two misuses.
  const DrawbotObject* pen = Find(pen_ref, DrawbotObject::Type::kPen, "StrokePath");
  const DrawbotObject* path = Find(path_ref, DrawbotObject::Type::kPath, "StrokePath");
  if (pen == nullptr || path == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const DRAWBOT_ColorRGBA& c = pen->color;
  cairo_set_antialias(cr_, CairoAntiAlias(policies_.back()));
  cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha);
  cairo_set_line_width(cr_, pen->size);
  ApplyPath(*path);
  cairo_stroke(cr_);
  DrawOp op;
  op.kind = DrawOp::Kind::kStroke;
  op.color = c;
  op.width = pen->size;
  op.anti_alias = policies_.back();
  // A copy in the module's own coordinates, without the half-pixel shift. Later changes to the
  // path do not reach the record.
  op.figures = path->figures;
  record_->push_back(std::move(op));
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::FillPath(DRAWBOT_BrushRef brush_ref, DRAWBOT_PathRef path_ref,
                               DRAWBOT_FillType fill_type) {
  if (auto code = host_.faults().Hit(kind::kDrawbotFillPath)) return *code;
  const DrawbotObject* brush = Find(brush_ref, DrawbotObject::Type::kBrush, "FillPath");
  const DrawbotObject* path = Find(path_ref, DrawbotObject::Type::kPath, "FillPath");
  if (brush == nullptr || path == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (fill_type != kDRAWBOT_FillType_EvenOdd && fill_type != kDRAWBOT_FillType_Winding) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const DRAWBOT_ColorRGBA& c = brush->color;
  cairo_set_antialias(cr_, CairoAntiAlias(policies_.back()));
  cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha);
  // The rule decides overlaps: a square inside another, drawn in the same direction, is a hole
  // under even-odd and filled under winding.
  cairo_set_fill_rule(cr_, fill_type == kDRAWBOT_FillType_Winding ? CAIRO_FILL_RULE_WINDING
                                                                  : CAIRO_FILL_RULE_EVEN_ODD);
  ApplyPath(*path);
  cairo_fill(cr_);
  DrawOp op;
  op.kind = DrawOp::Kind::kFill;
  op.color = c;
  op.anti_alias = policies_.back();
  op.fill_type = fill_type;
  op.figures = path->figures;
  record_->push_back(std::move(op));
  return PF_Err_NONE;
}

PF_Err DrawbotCanvas::DrawString(DRAWBOT_BrushRef brush_ref, DRAWBOT_FontRef font_ref,
                                 const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                                 DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation,
                                 float truncation_width) {
  if (auto code = host_.faults().Hit(kind::kDrawbotDrawString)) return *code;
  const DrawbotObject* brush = Find(brush_ref, DrawbotObject::Type::kBrush, "DrawString");
  const DrawbotObject* font = Find(font_ref, DrawbotObject::Type::kFont, "DrawString");
  if (brush == nullptr || font == nullptr || text == nullptr || origin == nullptr ||
      alignment < kDRAWBOT_TextAlignment_Left || alignment > kDRAWBOT_TextAlignment_Right) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::string utf8 = Utf8(text);
  // Size and options come before any measuring, because both Truncated and the extents below
  // depend on them.
  cairo_set_font_size(cr_, font->size);
  cairo_font_options_t* options = cairo_font_options_create();
  // Grey, not sub-pixel, text: the picture is looked at on any screen, and zoomed.
  cairo_font_options_set_antialias(options, policies_.back() == kDRAWBOT_AntiAliasPolicy_None
                                                ? CAIRO_ANTIALIAS_NONE
                                                : CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr_, options);
  cairo_font_options_destroy(options);
  if (truncation != kDRAWBOT_TextTruncation_None) {
    utf8 =
        Truncated(cr_, utf8, truncation_width, truncation == kDRAWBOT_TextTruncation_EndEllipsis);
  }
  cairo_text_extents_t extents;
  // Measured after truncation, so the cut text is what gets aligned. With an advance of 40 and an
  // origin at 100, centred text starts at 80 and right-aligned text at 60.
  cairo_text_extents(cr_, utf8.c_str(), &extents);
  double x = origin->x;
  if (alignment == kDRAWBOT_TextAlignment_Center) x -= extents.x_advance / 2;
  if (alignment == kDRAWBOT_TextAlignment_Right) x -= extents.x_advance;
  // Text is placed on whole pixels, as a panel's text is; the half-pixel shift that puts
  // lines on pixel centres does not apply to it.
  cairo_save(cr_);
  cairo_translate(cr_, -0.5, -0.5);
  const DRAWBOT_ColorRGBA& c = brush->color;
  cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha);
  cairo_move_to(cr_, x, origin->y);
  cairo_show_text(cr_, utf8.c_str());
  cairo_restore(cr_);
  DrawOp op;
  op.kind = DrawOp::Kind::kText;
  op.color = c;
  op.anti_alias = policies_.back();
  // The record holds the text as drawn, after any cut, but the origin as asked for, before
  // alignment.
  op.text = utf8;
  op.origin = *origin;
  op.alignment = alignment;
  op.font_size = font->size;
  record_->push_back(std::move(op));
  return PF_Err_NONE;
}

// Meant for the end of the program: cairo requires that none of its objects is alive at this call.
// Cairo goes first because its font caches hold fontconfig data, which FcFini then frees.
void ReleaseFontCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

// Asks cairo which kind of font it resolves the family to; FreeType means a font file was found,
// not cairo's built-in fallback. Fontconfig may substitute another family, which also counts. The
// scaled font is borrowed from cr and not destroyed here.
bool HasRealFont() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  const bool real = cairo_scaled_font_get_type(cairo_get_scaled_font(cr)) == CAIRO_FONT_TYPE_FT;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return real;
}

}  // namespace tavro::host
