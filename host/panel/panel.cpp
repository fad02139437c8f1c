#include "host/panel/panel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "host/core/suite_entry.h"
#include "host/params/params_array.h"

namespace tavro::host {
namespace {

// The panel's rows: a name row above each control, group rows above their members.
constexpr int kTopMargin = 4;
constexpr int kRowHeight = 20;
constexpr int kControlGap = 6;
constexpr int kGroupIndent = 6;
constexpr int kNameIndent = 20;
constexpr int kFrameLeft = 16;
constexpr int kRightMargin = 8;
constexpr double kTitleFontSize = 11.0;
// The editors lay themselves out for at least this width, and may draw that far.
constexpr int kMinEditorWidth = 180;

double Unit(A_u_short channel) { return channel / 65535.0; }

void SetSource(cairo_t* cr, const PF_App_Color& c) {
  cairo_set_source_rgb(cr, Unit(c.red), Unit(c.green), Unit(c.blue));
}

// A twirly turned down, its top left corner at (x, y).
void Twirly(cairo_t* cr, double x, double y) {
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + 8, y);
  cairo_line_to(cr, x + 4, y + 5);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void TitleRow(cairo_t* cr, const PF_Rect& row, int indent, const std::string& name) {
  Twirly(cr, indent, row.top + 7);
  cairo_move_to(cr, indent + 12, row.top + 14);
  cairo_show_text(cr, name.c_str());
}

bool Inside(const PF_Rect& r, PF_Point p) {
  return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom;
}

uint8_t Unpremultiplied(uint32_t channel, uint32_t alpha) {
  return alpha == 0 ? 0 : static_cast<uint8_t>((channel * 255 + alpha / 2) / alpha);
}

// contextH is the address of the context's first member; the custom UI suite turns it back
// into the context.
static_assert(std::is_standard_layout_v<PanelContext>);
static_assert(offsetof(PanelContext, record_ptr) == 0);

}  // namespace

bool ThemeNamed(const std::string& name, PanelTheme* theme) {
  PanelTheme t;
  t.name = name;
  if (name == "dark") {
    t.background = {0x2828, 0x2828, 0x2828};
    t.text = {0xC8C8, 0xC8C8, 0xC8C8};
    t.foreground = {0.9f, 0.9f, 0.9f, 1.0f};
  } else if (name == "grey") {
    t.background = {32768, 32768, 32768};
    t.text = {0xF0F0, 0xF0F0, 0xF0F0};
    t.foreground = {1.0f, 1.0f, 1.0f, 1.0f};
  } else if (name == "light") {
    t.background = {0xE6E6, 0xE6E6, 0xE6E6};
    t.text = {0x2020, 0x2020, 0x2020};
    t.foreground = {0.1f, 0.1f, 0.1f, 1.0f};
  } else {
    return false;
  }
  *theme = t;
  return true;
}

bool AppColorFromText(const std::string& text, PF_App_Color* color) {
  unsigned r = 0, g = 0, b = 0;
  char rest = 0;
  if (text.size() != 7 || std::sscanf(text.c_str(), "#%2x%2x%2x%c", &r, &g, &b, &rest) != 3) {
    return false;
  }
  for (char c : text.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  *color = PF_App_Color{static_cast<A_u_short>(r * 257), static_cast<A_u_short>(g * 257),
                        static_cast<A_u_short>(b * 257)};
  return true;
}

std::string EventName(PF_EventType type) {
  switch (type) {
    case PF_Event_NEW_CONTEXT:
      return "PF_Event_NEW_CONTEXT";
    case PF_Event_ACTIVATE:
      return "PF_Event_ACTIVATE";
    case PF_Event_DO_CLICK:
      return "PF_Event_DO_CLICK";
    case PF_Event_DRAG:
      return "PF_Event_DRAG";
    case PF_Event_DRAW:
      return "PF_Event_DRAW";
    case PF_Event_DEACTIVATE:
      return "PF_Event_DEACTIVATE";
    case PF_Event_CLOSE_CONTEXT:
      return "PF_Event_CLOSE_CONTEXT";
    case PF_Event_IDLE:
      return "PF_Event_IDLE";
    case PF_Event_KEYDOWN:
      return "PF_Event_KEYDOWN";
    case PF_Event_ADJUST_CURSOR:
      return "PF_Event_ADJUST_CURSOR";
    case PF_Event_KEYUP:
      return "PF_Event_KEYUP";
    case PF_Event_MOUSE_EXITED:
      return "PF_Event_MOUSE_EXITED";
    default:
      return "event " + std::to_string(type);
  }
}

std::string CursorName(PF_CursorType cursor) {
  switch (cursor) {
    case PF_Cursor_NONE:
      return "PF_Cursor_NONE";
    case PF_Cursor_PEN_DRAG:
      return "PF_Cursor_PEN_DRAG";
    case PF_Cursor_FINGER_POINTER:
      return "PF_Cursor_FINGER_POINTER";
    default:
      return "cursor " + std::to_string(cursor);
  }
}

PF_Err PanelContext::GetDrawingReference(DRAWBOT_DrawRef* ref) {
  if (auto code = panel->host_.faults().Hit(kind::kCustomUIDrawingReference)) return *code;
  if (ref == nullptr || canvas == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *ref = canvas->ref();
  return PF_Err_NONE;
}

PF_Err PanelContext::InfoDrawText(const char* text1, const char* text2) {
  if (auto code = panel->host_.faults().Hit(kind::kInfoDrawText)) return *code;
  if (text1 == nullptr || text2 == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  panel->ShowInfo(InfoText{text1, text2});
  return PF_Err_NONE;
}

Panel::Panel(Host& host, ParamStore& store, PanelOptions options) : host_(host), store_(store) {
  theme_ = options.theme;
  if (theme_.name.empty()) ThemeNamed("dark", &theme_);
  Layout(options);
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  DrawChrome();

  context_.record_ptr = &context_.record;
  context_.record.w_type = PF_Window_EFFECT;
  context_.panel = this;

  app_suite_.PF_AppGetBgColor = SuiteEntry<&Panel::AppGetBgColor>;
  app_suite_.PF_AppGetColor = SuiteEntry<&Panel::AppGetColor>;
  theme_suite_.PF_GetPreferredForegroundColor = SuiteEntry<&Panel::GetPreferredForegroundColor>;
  theme_suite_.PF_GetPreferredStrokeWidth = SuiteEntry<&Panel::GetPreferredStrokeWidth>;
  custom_ui_suite_.PF_GetDrawingReference =
      ObjectEntry<&PanelContext::GetDrawingReference, PF_ContextH>;

  host_.Attach(this);
  SuiteRegistry& suites = host_.suites();
  suites.Provide(kPFAppSuite, kPFAppSuiteVersion6, &app_suite_);
  suites.Provide(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1, &custom_ui_suite_);
  suites.Provide(kPFEffectCustomUIOverlayThemeSuite, kPFEffectCustomUIOverlayThemeSuiteVersion1,
                 &theme_suite_);
  suites.Provide(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuiteVersion1, &kDrawbotDrawSuite);
  suites.Provide(kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuiteVersion1, &kDrawbotSupplierSuite);
  suites.Provide(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuiteVersion2, &kDrawbotSurfaceSuite);
  suites.Provide(kDRAWBOT_PathSuite, kDRAWBOT_PathSuiteVersion1, &kDrawbotPathSuite);
}

Panel::~Panel() {
  // A destructor has no one to report a failed close to; the context goes either way.
  if (open_) static_cast<void>(Close());
  if (host_.Service<Panel>() == this) {
    SuiteRegistry& suites = host_.suites();
    suites.Withdraw(kPFAppSuite, kPFAppSuiteVersion6);
    suites.Withdraw(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1);
    suites.Withdraw(kPFEffectCustomUIOverlayThemeSuite, kPFEffectCustomUIOverlayThemeSuiteVersion1);
    suites.Withdraw(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuiteVersion1);
    suites.Withdraw(kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuiteVersion1);
    suites.Withdraw(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuiteVersion2);
    suites.Withdraw(kDRAWBOT_PathSuite, kDRAWBOT_PathSuiteVersion1);
    host_.Detach(this);
  }
  cairo_surface_destroy(surface_);
}

void Panel::Layout(const PanelOptions& options) {
  struct OpenGroup {
    std::string name;
    bool shown = false;
  };
  std::vector<OpenGroup> open;
  int y = kTopMargin;
  int widest = kMinEditorWidth;
  for (const auto& p : store_.All()) {
    const PF_ParamType type = p->def.param_type;
    if (type == PF_Param_GROUP_START) {
      open.push_back({p->panel.name});
      continue;
    }
    if (type == PF_Param_GROUP_END) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if ((p->def.ui_flags & PF_PUI_CONTROL) == 0) continue;
    if (!options.controls.empty() && std::find(options.controls.begin(), options.controls.end(),
                                               p->index) == options.controls.end()) {
      continue;
    }
    for (OpenGroup& g : open) {
      if (g.shown) continue;
      groups_.push_back({g.name, PF_Rect{0, y, 0, y + kRowHeight}});
      g.shown = true;
      y += kRowHeight;
    }
    PanelControl c;
    c.index = p->index;
    c.name = p->panel.name;
    c.editor = type == PF_Param_NO_DATA;
    c.title = PF_Rect{0, y, 0, y + kRowHeight};
    y += kRowHeight;
    const int w = options.width > 0 ? options.width : p->def.ui_width;
    const int h = std::max<int>(p->def.ui_height, 1);
    c.frame = PF_Rect{kFrameLeft, y, kFrameLeft + w, y + h};
    y += h + kControlGap;
    widest = std::max(widest, w);
    controls_.push_back(c);
  }
  width_ = kFrameLeft + widest + kRightMargin;
  height_ = std::max(y - kControlGap + kTopMargin, 1);
  for (auto& g : groups_) g.second.right = width_;
  for (PanelControl& c : controls_) c.title.right = width_;
}

void Panel::DrawChrome() {
  cairo_t* cr = cairo_create(surface_);
  SetSource(cr, theme_.background);
  cairo_paint(cr);
  SetSource(cr, theme_.text);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kTitleFontSize);
  for (const auto& [name, row] : groups_) TitleRow(cr, row, kGroupIndent, name);
  for (const PanelControl& c : controls_) TitleRow(cr, c.title, kNameIndent, c.name);
  cairo_destroy(cr);
}

const PanelControl* Panel::Control(PF_ParamIndex index) const {
  for (const PanelControl& c : controls_) {
    if (c.index == index) return &c;
  }
  return nullptr;
}

const PanelControl* Panel::FindControl(const std::string& name) const {
  for (const PanelControl& c : controls_) {
    if (c.name == name || std::to_string(c.index) == name) return &c;
  }
  return nullptr;
}

PF_Point Panel::ControlPoint(const PanelControl& c, int x, int y) const {
  return PF_Point{c.frame.left + x, c.frame.top + y};
}

PF_Point Panel::CurvePoint(const PanelControl& c, double x, double y) const {
  // The editor's own layout: the plot 4 pixels inside the control, right of the column of
  // tabs in the two editors, at least 180 pixels wide.
  const PF_Rect& f = c.frame;
  const int right = f.right - f.left >= kMinEditorWidth ? f.right : f.left + kMinEditorWidth;
  const double left = f.left + (c.editor ? 58 : 4);
  const double top = f.top + 4, bottom = f.bottom - 4;
  // A position far beyond the plot stays on its side, at the end of the coordinates' range:
  // rounded as it is, it would wrap or come out as no number at all.
  const auto pixel = [](double v) {
    return static_cast<A_long>(std::lround(std::clamp(v, double{std::numeric_limits<A_long>::min()},
                                                      double{std::numeric_limits<A_long>::max()})));
  };
  return PF_Point{pixel(left + (right - 4 - left) * x), pixel(bottom - (bottom - top) * y)};
}

void Panel::SetCallHooks(std::function<void()> before, std::function<void()> after) {
  before_call_ = std::move(before);
  after_call_ = std::move(after);
}

PanelEvent Panel::Send(PF_EventType type, PF_ParamIndex control, PF_EffectArea area, PF_Point point,
                       PF_Modifiers modifiers, bool last_time, PF_EventInFlags in_flags) {
  PanelEvent ev;
  ev.sent = true;
  ev.type = type;
  ev.control = control;
  ev.area = area;
  ev.point = point;
  ev.modifiers = modifiers;
  ev.last_time = last_time;
  const PanelControl* c = Control(control);
  const PF_Rect frame = c != nullptr ? c->frame : PF_Rect{};
  const PF_Rect title = c != nullptr ? c->title : PF_Rect{};

  PF_EventExtra extra{};
  extra.contextH = &context_.record_ptr;
  extra.e_type = type;
  extra.effect_win.index = control;
  extra.effect_win.area = area;
  extra.effect_win.current_frame = area == PF_EA_PARAM_TITLE ? title : frame;
  extra.effect_win.param_title_frame = title;
  extra.cbs.refcon = &context_;
  extra.cbs.info_draw_text = ObjectEntry<&PanelContext::InfoDrawText, void*>;
  extra.evt_in_flags = in_flags;
  switch (type) {
    case PF_Event_DO_CLICK:
    case PF_Event_DRAG:
      extra.u.do_click.screen_point = point;
      extra.u.do_click.modifiers = modifiers;
      extra.u.do_click.num_clicks = 1;
      extra.u.do_click.last_time = last_time;
      // Drags go on until the module says otherwise.
      extra.u.do_click.send_drag = type == PF_Event_DRAG;
      break;
    case PF_Event_ADJUST_CURSOR:
      extra.u.adjust_cursor.screen_point = point;
      extra.u.adjust_cursor.modifiers = modifiers;
      extra.u.adjust_cursor.set_cursor = PF_Cursor_NONE;
      break;
    case PF_Event_DRAW:
      extra.u.draw.update_rect = frame;
      break;
    case PF_Event_KEYDOWN:
    case PF_Event_KEYUP:
      extra.u.key_down.screen_point = point;
      extra.u.key_down.modifiers = modifiers;
      break;
    default:
      break;
  }

  const PF_InData& in = host_.In();
  const double seconds = in.time_scale == 0 ? 0.0 : double(in.current_time) / in.time_scale;
  ParamsArray array(store_, seconds);
  if (array.status() != PF_Err_NONE) {
    ev.sent = false;
    ev.result = array.status();
    ev.error = array.error();
    return ev;
  }

  // A draw repaints the control's row, over the whole width the editor may reach.
  cairo_t* cr = nullptr;
  std::optional<DrawbotCanvas> canvas;
  if (type == PF_Event_DRAW && c != nullptr && (in_flags & PF_EI_DONT_DRAW) == 0) {
    cr = cairo_create(surface_);
    cairo_rectangle(cr, 0, frame.top, width_, frame.bottom - frame.top);
    cairo_clip(cr);
    SetSource(cr, theme_.background);
    cairo_paint(cr);
    std::vector<DrawOp>& record = drawings_[control];
    record.clear();
    canvas.emplace(host_, cr, &record, &stats_);
    context_.canvas = &*canvas;
  }
  info_.clear();
  if (before_call_) before_call_();
  ev.result = host_.Call(PF_Cmd_EVENT, array.data(), nullptr, &extra);
  if (after_call_) after_call_();
  ev.out_flags = host_.Out().out_flags;
  if (ev.result == PF_Err_NONE)
    ev.changed = array.TakeChanges();
  else
    array.GiveBack();
  context_.canvas = nullptr;
  canvas.reset();
  if (cr != nullptr) cairo_destroy(cr);

  ev.evt_out_flags = extra.evt_out_flags;
  if (type == PF_Event_DO_CLICK || type == PF_Event_DRAG) {
    ev.send_drag = extra.u.do_click.send_drag != 0;
  }
  if (type == PF_Event_ADJUST_CURSOR) ev.cursor = extra.u.adjust_cursor.set_cursor;
  ev.info = info_;
  ev.refresh = (ev.out_flags & PF_OutFlag_REFRESH_UI) != 0;
  if (ev.result != PF_Err_NONE) {
    ev.error = "the module answered " + EventName(type) + " with " + DescribeError(ev.result);
    return ev;
  }
  if (type != PF_Event_DRAW && open_ && (ev.refresh || !ev.changed.empty())) {
    if (PF_Err err = DrawAll())
      ev.error = "the module answered drawing the controls again after " + EventName(type) +
                 " with " + DescribeError(err);
    ev.redrawn = true;
  }
  return ev;
}

PF_Err Panel::Open() {
  if (open_) return PF_Err_NONE;
  context_.record.plugin_state[0] = nullptr;
  const PanelEvent ev = Send(PF_Event_NEW_CONTEXT, 0, PF_EA_NONE, PF_Point{});
  open_ = true;
  if (ev.result != PF_Err_NONE) return ev.result;
  return DrawAll();
}

PF_Err Panel::Close() {
  if (!open_) return PF_Err_NONE;
  const PanelEvent ev = Send(PF_Event_CLOSE_CONTEXT, 0, PF_EA_NONE, PF_Point{});
  open_ = false;
  button_down_ = false;
  drags_wanted_ = false;
  return ev.result;
}

PF_Err Panel::DrawAll() {
  PF_Err first = PF_Err_NONE;
  for (const PanelControl& c : controls_) {
    const PanelEvent ev = Send(PF_Event_DRAW, c.index, PF_EA_CONTROL, PF_Point{-1, -1});
    if (first == PF_Err_NONE) first = ev.result;
  }
  return first;
}

PanelEvent Panel::Draw(PF_ParamIndex control, PF_EventInFlags in_flags) {
  return Send(PF_Event_DRAW, control, PF_EA_CONTROL, PF_Point{-1, -1}, PF_Mod_NONE, false,
              in_flags);
}

PanelEvent Panel::Mouse(PF_EventType type, PF_ParamIndex control, PF_Point point,
                        PF_Modifiers modifiers, bool last_time) {
  PanelEvent none;
  none.type = type;
  none.control = control;
  none.point = point;
  none.modifiers = modifiers;
  none.last_time = last_time;
  const PanelControl* c = Control(control);
  if (c == nullptr) return none;
  if (type == PF_Event_DRAG) {
    return Send(type, control, PF_EA_CONTROL, point, modifiers, last_time);
  }
  if (Inside(c->frame, point)) return Send(type, control, PF_EA_CONTROL, point, modifiers);
  if (type == PF_Event_DO_CLICK && Inside(c->title, point)) {
    return Send(type, control, PF_EA_PARAM_TITLE, point, modifiers);
  }
  return none;
}

PanelEvent Panel::Move(PF_ParamIndex control, PF_Point point, PF_Modifiers modifiers) {
  return Mouse(PF_Event_ADJUST_CURSOR, control, point, modifiers, false);
}

PanelEvent Panel::Press(PF_ParamIndex control, PF_Point point, PF_Modifiers modifiers) {
  PanelEvent ev = Mouse(PF_Event_DO_CLICK, control, point, modifiers, false);
  button_down_ = true;
  drag_control_ = control;
  drags_wanted_ = ev.sent && ev.result == PF_Err_NONE && ev.send_drag;
  return ev;
}

PanelEvent Panel::Drag(PF_Point point, PF_Modifiers modifiers) {
  if (!button_down_ || !drags_wanted_) {
    PanelEvent none;
    none.type = PF_Event_DRAG;
    none.control = drag_control_;
    none.point = point;
    none.modifiers = modifiers;
    return none;
  }
  PanelEvent ev = Mouse(PF_Event_DRAG, drag_control_, point, modifiers, false);
  drags_wanted_ = ev.result == PF_Err_NONE && ev.send_drag;
  return ev;
}

PanelEvent Panel::Release(PF_Point point, PF_Modifiers modifiers) {
  PanelEvent ev;
  ev.type = PF_Event_DRAG;
  ev.control = drag_control_;
  ev.point = point;
  ev.modifiers = modifiers;
  ev.last_time = true;
  if (button_down_ && drags_wanted_)
    ev = Mouse(PF_Event_DRAG, drag_control_, point, modifiers, true);
  button_down_ = false;
  drags_wanted_ = false;
  return ev;
}

bool Panel::WritePng(const std::string& path, std::string* error) const {
  cairo_surface_flush(surface_);
  // Written beside the target and renamed over it, so that no half-written file is left.
  const std::string partial = path + ".partial";
  const cairo_status_t status = cairo_surface_write_to_png(surface_, partial.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    std::remove(partial.c_str());
    *error = path + ": cannot write the picture: " + cairo_status_to_string(status);
    return false;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    *error = path + ": cannot write the picture";
    return false;
  }
  return true;
}

std::array<uint8_t, 4> Panel::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  // Cairo's ARGB32: premultiplied, one native-endian 32-bit word per pixel.
  uint32_t word;
  std::memcpy(&word, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
  const uint32_t a = word >> 24;
  return {Unpremultiplied((word >> 16) & 0xFF, a), Unpremultiplied((word >> 8) & 0xFF, a),
          Unpremultiplied(word & 0xFF, a), static_cast<uint8_t>(a)};
}

const std::vector<DrawOp>& Panel::Drawing(PF_ParamIndex control) const {
  static const std::vector<DrawOp> kNone;
  auto it = drawings_.find(control);
  return it == drawings_.end() ? kNone : it->second;
}

PF_Err Panel::GetPreferredForegroundColor(DRAWBOT_ColorRGBA* color) {
  if (auto code = host_.faults().Hit(kind::kThemeForegroundColor)) return *code;
  if (color == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *color = theme_.foreground;
  return PF_Err_NONE;
}

PF_Err Panel::GetPreferredStrokeWidth(float* width) {
  if (auto code = host_.faults().Hit(kind::kThemeStrokeWidth)) return *code;
  if (width == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *width = theme_.stroke_width;
  return PF_Err_NONE;
}

PF_Err Panel::AppGetBgColor(PF_App_Color* color) {
  if (auto code = host_.faults().Hit(kind::kAppBgColor)) return *code;
  if (color == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *color = theme_.background;
  return PF_Err_NONE;
}

PF_Err Panel::AppGetColor(PF_App_ColorType type, PF_App_Color* color) {
  if (auto code = host_.faults().Hit(kind::kAppColor)) return *code;
  if (color == nullptr || type != PF_App_Color_TEXT) return PF_Err_BAD_CALLBACK_PARAM;
  *color = theme_.text;
  return PF_Err_NONE;
}

}  // namespace tavro::host
