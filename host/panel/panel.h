// host/panel: the Effect Controls panel (this file), Drawbot on Cairo (cairo_drawbot.h) and
// gesture scripts played on the panel (gestures.h). The folder includes host/core,
// host/params, host/pixels and itself.
//
// The panel of the effect instance, as far as the module's own controls see it: one panel context,
// the rows whose custom UI the module draws (PF_PUI_CONTROL) laid out as a twirled-down panel shows
// them, the event sequence a real panel sends, and the suites a module draws with (the custom UI
// suite, the overlay theme, the application's colours and Drawbot, on Cairo), so that what the
// module draws is a picture.
//
// Events go out one at a time as PF_Cmd_EVENT with the parameter array at the host's current
// time. When the module marks a value PF_ChangeFlag_CHANGED_VALUE, the value is taken over as
// a user's edit (a keyframe at that time if the parameter has keyframes); when it asks for
// PF_OutFlag_REFRESH_UI, or a value changed, every control is drawn again.
//
// One object, in files by job: panel.cpp (the suites it offers), panel_theme.cpp (themes and
// colours), panel_layout.cpp (rows, chrome, points and the picture), panel_events.cpp (events).
#pragma once

#include <cairo.h>

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/panel/cairo_drawbot.h"
#include "host/params/param_store.h"
#include "hostapi/pf_custom_ui.h"

namespace tavro::host {

// Fault kinds of the panel's suites and callbacks (see Faults).
namespace kind {
inline constexpr const char* kCustomUIDrawingReference = "custom_ui_drawing_reference";
inline constexpr const char* kThemeForegroundColor = "theme_foreground_color";
inline constexpr const char* kThemeStrokeWidth = "theme_stroke_width";
inline constexpr const char* kAppBgColor = "app_bg_color";
inline constexpr const char* kAppColor = "app_color";
inline constexpr const char* kInfoDrawText = "info_draw_text";
}  // namespace kind

// The colours the application answers with, and the overlay theme.
struct PanelTheme {
  std::string name;
  PF_App_Color background{};
  PF_App_Color text{};
  DRAWBOT_ColorRGBA foreground{1, 1, 1, 1};
  float stroke_width = 1.0f;
};

// "dark" (the default), "grey" (background exactly half grey) or "light"; false for another
// name.
bool ThemeNamed(const std::string& name, PanelTheme* theme);
// "#rrggbb" as an application colour (each channel times 257); false when it is not one.
bool AppColorFromText(const std::string& text, PF_App_Color* color);
// The colour as Cairo's source, each channel / 65535.
void SetCairoSource(cairo_t* cr, const PF_App_Color& color);

struct PanelOptions {
  PanelTheme theme;  // "dark" when its name is empty
  // Width of every control in pixels; 0 keeps each control's declared ui_width.
  int width = 0;
  // The controls shown, in panel order whatever the order here; empty shows them all.
  std::vector<PF_ParamIndex> controls;
};

// A row whose control the module draws.
struct PanelControl {
  PF_ParamIndex index = 0;
  std::string name;     // as the panel shows it
  PF_Rect frame{};      // the control, in the panel's pixels
  PF_Rect title{};      // the row with its name above it
  bool editor = false;  // a no-data row: one of the editors with a column of tabs
};

struct InfoText {
  std::string first, second;
};

// What one event did.
struct PanelEvent {
  bool sent = false;  // false: the mouse was over no control, or no drag was asked for
  PF_EventType type = PF_Event_NEW_CONTEXT;
  PF_ParamIndex control = 0;
  PF_EffectArea area = PF_EA_NONE;
  PF_Point point{};  // the panel's pixels
  PF_Modifiers modifiers = PF_Mod_NONE;
  bool last_time = false;
  PF_Err result = PF_Err_NONE;
  std::string error;  // why the event could not be sent or what the module answered
  PF_EventOutFlags evt_out_flags = PF_EO_NONE;
  A_long out_flags = 0;
  bool send_drag = false;                 // DO_CLICK and DRAG: the module's answer
  PF_CursorType cursor = PF_Cursor_NONE;  // ADJUST_CURSOR: the module's answer
  std::vector<InfoText> info;             // what the module showed in the Info panel
  bool refresh = false;                   // PF_OutFlag_REFRESH_UI
  std::vector<PF_ParamIndex> changed;     // values the host took over
  bool redrawn = false;                   // the controls were drawn again after it
};

// "PF_Event_DO_CLICK" and the like.
std::string EventName(PF_EventType type);
// "PF_Cursor_PEN_DRAG" and the like; "cursor N" for others.
std::string CursorName(PF_CursorType cursor);

class Panel;

// The context record handed to the module, with what the host keeps beside it. contextH is
// the address of record_ptr, the first member, so that the custom UI suite reaches this
// object from the handle; the Info panel callback reaches it through its refcon.
struct PanelContext {
  PF_Context* record_ptr;
  PF_Context record;
  Panel* panel;
  DrawbotCanvas* canvas;  // during a DRAW event only

  [[nodiscard]] PF_Err GetDrawingReference(DRAWBOT_DrawRef* ref);
  [[nodiscard]] PF_Err InfoDrawText(const char* text1, const char* text2);
};

class Panel {
 public:
  // Lays the panel out from the store's declarations and offers the suites in host's
  // registry; the destructor closes the context if it is open and takes the suites back.
  Panel(Host& host, ParamStore& store, PanelOptions options = {});
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // The panel opens: PF_Event_NEW_CONTEXT, then every control is drawn. Its result is the
  // module's answer to the first event that failed.
  [[nodiscard]] PF_Err Open();
  // PF_Event_CLOSE_CONTEXT.
  [[nodiscard]] PF_Err Close();
  bool IsOpen() const { return open_; }

  const std::vector<PanelControl>& controls() const { return controls_; }
  const PanelControl* Control(PF_ParamIndex index) const;
  // By index ("49") or by the name the panel shows; null when none matches.
  const PanelControl* FindControl(const std::string& name) const;
  // A point of a control given in its own pixels, or as a position of its curve plot (x from
  // 0 at the plot's left edge to 1 at its right, y from 0 at the bottom to 1 at the top), in
  // the panel's pixels.
  PF_Point ControlPoint(const PanelControl& control, int x, int y) const;
  PF_Point CurvePoint(const PanelControl& control, double x, double y) const;

  // PF_Event_DRAW for every control, in panel order; the first failure's code.
  [[nodiscard]] PF_Err DrawAll();
  PanelEvent Draw(PF_ParamIndex control, PF_EventInFlags in_flags = PF_EI_NONE);

  // The mouse over control. Move (button up) sends ADJUST_CURSOR and Press sends DO_CLICK
  // when the point lies in the control's frame (a press on its title row reaches the module
  // as a PF_EA_PARAM_TITLE click); Drag and Release go to the control that took the press, as
  // DRAG events, while the module asked for them with send_drag.
  PanelEvent Move(PF_ParamIndex control, PF_Point point, PF_Modifiers modifiers);
  PanelEvent Press(PF_ParamIndex control, PF_Point point, PF_Modifiers modifiers);
  PanelEvent Drag(PF_Point point, PF_Modifiers modifiers);
  PanelEvent Release(PF_Point point, PF_Modifiers modifiers);
  bool ButtonDown() const { return button_down_; }

  // Any event exactly as given, for events a panel sends rarely (keys, idle, mouse exits).
  PanelEvent Send(PF_EventType type, PF_ParamIndex control, PF_EffectArea area, PF_Point point,
                  PF_Modifiers modifiers = PF_Mod_NONE, bool last_time = false,
                  PF_EventInFlags in_flags = PF_EI_NONE);

  // The picture: the panel's rows with every control as the module last drew it.
  int width() const { return width_; }
  int height() const { return height_; }
  bool WritePng(const std::string& path, std::string* error) const;
  // A pixel of the picture as straight 8-bit RGBA.
  std::array<uint8_t, 4> Pixel(int x, int y) const;
  // The whole picture as straight 8-bit RGBA, rows top to bottom without padding.
  std::vector<uint8_t> Rgba() const;
  // The drawing calls of a control's last DRAW event.
  const std::vector<DrawOp>& Drawing(PF_ParamIndex control) const;
  const DrawbotStats& drawbot_stats() const { return stats_; }

  PF_Context& context() { return context_.record; }
  PF_ContextH contextH() { return &context_.record_ptr; }
  const PanelTheme& theme() const { return theme_; }
  // Called right before and right after the module sees each event (after the parameter
  // array is built and before the host takes anything over): tests arm faults here.
  void SetCallHooks(std::function<void()> before, std::function<void()> after);

  // The suites' functions, reached through their tables with the effect_ref's host.
  [[nodiscard]] PF_Err GetPreferredForegroundColor(DRAWBOT_ColorRGBA* color);
  [[nodiscard]] PF_Err GetPreferredStrokeWidth(float* width);
  [[nodiscard]] PF_Err AppGetBgColor(PF_App_Color* color);
  [[nodiscard]] PF_Err AppGetColor(PF_App_ColorType type, PF_App_Color* color);

 private:
  friend struct PanelContext;
  void ShowInfo(InfoText text) { info_.push_back(std::move(text)); }
  void Layout(const PanelOptions& options);
  void DrawChrome();
  PanelEvent Mouse(PF_EventType type, PF_ParamIndex control, PF_Point point, PF_Modifiers modifiers,
                   bool last_time);

  Host& host_;
  ParamStore& store_;
  PanelTheme theme_;
  std::vector<PanelControl> controls_;
  // Group rows shown above the controls: the group's name and its title row.
  std::vector<std::pair<std::string, PF_Rect>> groups_;
  int width_ = 0;
  int height_ = 0;
  cairo_surface_t* surface_ = nullptr;
  PanelContext context_{};
  bool open_ = false;
  bool button_down_ = false;
  bool drags_wanted_ = false;
  PF_ParamIndex drag_control_ = 0;
  std::vector<InfoText> info_;
  std::map<PF_ParamIndex, std::vector<DrawOp>> drawings_;
  DrawbotStats stats_;
  std::function<void()> before_call_, after_call_;
  PFAppSuite6 app_suite_{};
  PF_EffectCustomUISuite1 custom_ui_suite_{};
  PF_EffectCustomUIOverlayThemeSuite1 theme_suite_{};
};

}  // namespace tavro::host
