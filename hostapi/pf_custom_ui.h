// Custom UI: the events a panel sends to a module that draws its own controls
// (PF_Cmd_EVENT with a PF_EventExtra), the panel context a module may keep state in, and the
// suites it draws with besides Drawbot (pf_drawbot.h): the drawing reference of a context, the
// panel's theme and the application's colours.
#pragma once

#include "pf_drawbot.h"
#include "pf_types.h"

using PF_EventType = A_long;
enum : PF_EventType {
  PF_Event_NEW_CONTEXT = 0,  // a panel opened a context; the module may set plugin_state
  PF_Event_ACTIVATE = 1,
  PF_Event_DO_CLICK = 2,  // the mouse button went down
  PF_Event_DRAG = 3,      // the mouse moved with the button down, or (last_time) it went up
  PF_Event_DRAW = 4,
  PF_Event_DEACTIVATE = 5,
  PF_Event_CLOSE_CONTEXT = 6,  // the context goes; the module gives plugin_state back
  PF_Event_IDLE = 7,
  PF_Event_KEYDOWN = 8,
  PF_Event_ADJUST_CURSOR = 9,  // the mouse moved over a control, button up
  PF_Event_KEYUP = 10,
  PF_Event_MOUSE_EXITED = 11,
};

using PF_WindowType = A_long;
enum : PF_WindowType {
  PF_Window_NONE = -1,
  PF_Window_COMP = 0,
  PF_Window_LAYER = 1,
  PF_Window_EFFECT = 2,  // the Effect Controls panel
  PF_Window_PREVIEW = 3,
};

// Which part of a parameter's row in the Effect Controls panel an event is about.
using PF_EffectArea = A_long;
enum : PF_EffectArea {
  PF_EA_NONE = 0,
  PF_EA_PARAM_TITLE = 1,  // the row with the parameter's name
  PF_EA_CONTROL = 2,      // the control drawn by the module (PF_PUI_CONTROL)
};

using PF_EventInFlags = A_long;
enum : PF_EventInFlags {
  PF_EI_NONE = 0,
  PF_EI_DONT_DRAW = 1 << 0,  // a DRAW the module must not draw for
};

using PF_EventOutFlags = A_long;
enum : PF_EventOutFlags {
  PF_EO_NONE = 0,
  PF_EO_HANDLED_EVENT = 1 << 0,  // the module took the event; the panel does nothing else
};

// Keys held during a mouse event (modifiers of do_click and adjust_cursor).
using PF_Modifiers = A_long;
enum : PF_Modifiers {
  PF_Mod_NONE = 0,
  PF_Mod_CMD_CTRL_KEY = 0x100,  // Ctrl on Windows
  PF_Mod_SHIFT_KEY = 0x200,
  PF_Mod_CAPS_LOCK_KEY = 0x400,
  PF_Mod_OPT_ALT_KEY = 0x800,  // Alt on Windows
};

// The mouse cursor a module asks for in adjust_cursor.set_cursor.
using PF_CursorType = A_long;
enum : PF_CursorType {
  PF_Cursor_NONE = 0,  // the panel's own cursor
  PF_Cursor_PEN_DRAG = 19,
  PF_Cursor_FINGER_POINTER = 23,
};

// One context per open panel. The module owns whatever it puts into plugin_state from
// NEW_CONTEXT until CLOSE_CONTEXT; the host never reads or frees it.
struct PF_Context {
  A_u_long magic;
  PF_WindowType w_type;
  A_long reserved[2];
  PF_Handle plugin_state[4];
};
// A handle to the context record: *contextH is the record.
using PF_ContextH = PF_Context**;

struct PF_DoClickEventInfo {
  A_u_long when;
  PF_Point screen_point;  // the panel's pixels
  A_long num_clicks;
  PF_Modifiers modifiers;
  A_long continue_refcon[4];
  PF_Boolean send_drag;  // out: the module wants DRAG events until the button is released
  PF_Boolean last_time;  // in DRAG: this is the release
  A_short reserved;
};

struct PF_AdjustCursorEventInfo {
  PF_Point screen_point;
  PF_Modifiers modifiers;
  PF_CursorType set_cursor;  // out
};

struct PF_DrawEventInfo {
  PF_Rect update_rect;  // the part of the panel being redrawn
  A_long depth;
};

struct PF_KeyDownEventInfo {
  A_u_long when;
  PF_Point screen_point;
  A_long char_code;
  PF_Modifiers modifiers;
};

union PF_EventUnion {
  PF_DoClickEventInfo do_click;  // DO_CLICK and DRAG
  PF_DrawEventInfo draw;
  PF_AdjustCursorEventInfo adjust_cursor;
  PF_KeyDownEventInfo key_down;  // KEYDOWN and KEYUP
};

// Where in the Effect Controls panel the event happened.
struct PF_EffectWindowInfo {
  PF_ParamIndex index;  // the parameter whose row it is
  PF_EffectArea area;
  PF_Rect current_frame;  // the row's control (or title) in the panel's pixels
  PF_Rect param_title_frame;
  A_long horiz_offset;
};

struct PF_EventCallbacks {
  void* refcon;  // passed back as the first argument of every callback below
  // Shows two lines of text in the host's Info panel until the mouse moves on.
  PF_Err (*info_draw_text)(void* refcon, const char* text1, const char* text2);
};

struct PF_EventExtra {
  PF_ContextH contextH;
  PF_EventType e_type;
  PF_EventUnion u;
  PF_EffectWindowInfo effect_win;
  PF_EventCallbacks cbs;
  PF_EventInFlags evt_in_flags;
  PF_EventOutFlags evt_out_flags;  // out
};

// "PF Effect Custom UI Suite" version 1.
constexpr const char* kPFEffectCustomUISuite = "PF Effect Custom UI Suite";
constexpr int32_t kPFEffectCustomUISuiteVersion1 = 1;

struct PF_EffectCustomUISuite1 {
  // The drawing reference of the DRAW event in progress on context; an error, and *ref left
  // alone, outside a DRAW event.
  PF_Err (*PF_GetDrawingReference)(PF_ContextH context, DRAWBOT_DrawRef* ref);
};

// "PF Effect Custom UI Overlay Theme Suite" version 1: how the panel wants overlays drawn.
constexpr const char* kPFEffectCustomUIOverlayThemeSuite =
    "PF Effect Custom UI Overlay Theme Suite";
constexpr int32_t kPFEffectCustomUIOverlayThemeSuiteVersion1 = 1;

struct PF_EffectCustomUIOverlayThemeSuite1 {
  PF_Err (*PF_GetPreferredForegroundColor)(PF_ProgPtr effect_ref, DRAWBOT_ColorRGBA* color);
  PF_Err (*PF_GetPreferredStrokeWidth)(PF_ProgPtr effect_ref, float* width);
};

// An application colour: 16 bits per channel, 0 .. 65535.
struct PF_App_Color {
  A_u_short red, green, blue;
};

using PF_App_ColorType = A_long;
enum : PF_App_ColorType {
  PF_App_Color_TEXT = 2,  // the panel's text
};

// "PF AE App Suite" version 6: the application's user interface colours.
constexpr const char* kPFAppSuite = "PF AE App Suite";
constexpr int32_t kPFAppSuiteVersion6 = 6;

struct PFAppSuite6 {
  // The panels' background colour.
  PF_Err (*PF_AppGetBgColor)(PF_ProgPtr effect_ref, PF_App_Color* color);
  // The colour of one part of the interface; an error for a type the host does not know.
  PF_Err (*PF_AppGetColor)(PF_ProgPtr effect_ref, PF_App_ColorType type, PF_App_Color* color);
};
