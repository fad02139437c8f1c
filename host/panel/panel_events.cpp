// The panel's events: each one sent as PF_Cmd_EVENT with the parameters at the current time,
// what the module answered, the values taken over, and the mouse as a panel tracks it.
#include <optional>

#include "host/core/suite_entry.h"
#include "host/core/text.h"
#include "host/panel/panel.h"
#include "host/params/params_array.h"

namespace tavro::host {
namespace {

// The right and bottom edges are outside: a frame from left 16 to right 116 holds h from 16 to
// 115. A title row ending at the v where its frame begins therefore never shares a point with it.
bool Inside(const PF_Rect& r, PF_Point p) {
  return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom;
}

}  // namespace

// A type without a case comes out as its number, so 99 gives "event 99" and an error message can
// still tell which event it was.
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

// An injected fault answers before the argument checks. The canvas pointer is set only while Send
// has a drawing event in progress, so asking for the reference during any other event gives
// PF_Err_BAD_CALLBACK_PARAM.
PF_Err PanelContext::GetDrawingReference(DRAWBOT_DrawRef* ref) {
  if (auto code = panel->host_.faults().Hit(kind::kCustomUIDrawingReference)) return *code;
  if (ref == nullptr || canvas == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *ref = canvas->ref();
  return PF_Err_NONE;
}

// Both strings are required; a null one is refused and nothing is shown.
PF_Err PanelContext::InfoDrawText(const char* text1, const char* text2) {
  if (auto code = panel->host_.faults().Hit(kind::kInfoDrawText)) return *code;
  if (text1 == nullptr || text2 == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  panel->ShowInfo(InfoText{text1, text2});
  return PF_Err_NONE;
}

// Builds the event record, calls the module and gathers its answer into a PanelEvent. The order
// matters: the parameters come first, then the canvas, the call, the parameter changes, the canvas
// teardown, and last a possible redraw, which comes back into this method through DrawAll.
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
  // Context events pass index 0 and may match no control; both frames are then all zeros and the
  // event is still sent.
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
      // A module that leaves the cursor alone is reported as PF_Cursor_NONE.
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
  // The cast comes before the division so that fractions survive: time 10 at scale 25 is 0.4
  // seconds, not 0. A zero scale counts as time 0.
  const double seconds = in.time_scale == 0 ? 0.0 : double(in.current_time) / in.time_scale;
  ParamsArray array(store_, seconds);
  // Without parameters the module is not called at all. This return comes before the cairo context
  // exists, so there is nothing to tear down.
  if (array.status() != PF_Err_NONE) {
    ev.sent = false;
    ev.result = array.status();
    ev.error = array.error();
    return ev;
  }

  // A draw repaints the control's row, over the whole width the editor may reach.
  cairo_t* cr = nullptr;
  std::optional<DrawbotCanvas> canvas;
  // With PF_EI_DONT_DRAW or an unknown control the event still goes out, but without a canvas: the
  // picture and the last record stay as they were, and the module gets no drawing reference.
  if (type == PF_Event_DRAW && c != nullptr && (in_flags & PF_EI_DONT_DRAW) == 0) {
    cr = cairo_create(surface_);
    // The clip keeps the module's drawing off the title rows and neighbouring controls. Painting
    // the background inside it wipes what the previous draw left there.
    cairo_rectangle(cr, 0, frame.top, width_, frame.bottom - frame.top);
    cairo_clip(cr);
    SetCairoSource(cr, theme_.background);
    cairo_paint(cr);
    std::vector<DrawOp>& record = drawings_[control];
    // The record holds one draw only; without this, operations would pile up from one repaint to
    // the next.
    record.clear();
    canvas.emplace(host_, cr, &record, &stats_);
    context_.canvas = &*canvas;
  }
  // Cleared so that ev.info holds only what the module shows during this call.
  info_.clear();
  if (before_call_) before_call_();
  ev.result = host_.Call(PF_Cmd_EVENT, array.data(), nullptr, &extra);
  if (after_call_) after_call_();
  ev.out_flags = host_.Out().out_flags;
  // Changes are taken over only from a call that succeeded; after an error ev.changed stays empty
  // and so cannot cause a redraw.
  if (ev.result == PF_Err_NONE)
    ev.changed = array.TakeChanges();
  else
    array.GiveBack();
  context_.canvas = nullptr;
  // The canvas was built on cr, so it has to go before cr is destroyed. The context's pointer to
  // it was cleared just before, so no later event can reach it.
  canvas.reset();
  if (cr != nullptr) cairo_destroy(cr);

  ev.evt_out_flags = extra.evt_out_flags;
  // The flag went in as 0 for a click and 1 for a drag, so a module that does not touch it gets no
  // drags after a click, but keeps getting them once they have begun.
  if (type == PF_Event_DO_CLICK || type == PF_Event_DRAG) {
    ev.send_drag = extra.u.do_click.send_drag != 0;
  }
  if (type == PF_Event_ADJUST_CURSOR) ev.cursor = extra.u.adjust_cursor.set_cursor;
  // Copied before the redraw below, whose own calls to Send clear info_ again.
  ev.info = info_;
  ev.refresh = (ev.out_flags & PF_OutFlag_REFRESH_UI) != 0;
  if (ev.result != PF_Err_NONE) {
    ev.error = "the module answered " + EventName(type) + " with " + DescribeError(ev.result);
    return ev;
  }
  // Draw events are left out, or a module that asks for a refresh while drawing would recurse
  // without end. During Open open_ is still false, so NEW_CONTEXT causes no redraw here. A failed
  // redraw shows in ev.error, while ev.result keeps the answer to the event itself.
  if (type != PF_Event_DRAW && open_ && (ev.refresh || !ev.changed.empty())) {
    if (PF_Err err = DrawAll())
      ev.error = "the module answered drawing the controls again after " + EventName(type) +
                 " with " + DescribeError(err);
    ev.redrawn = true;
  }
  return ev;
}

// The panel counts as open even when the module fails NEW_CONTEXT, so Close will still send
// CLOSE_CONTEXT; only the first drawing is skipped. Opening an open panel does nothing.
PF_Err Panel::Open() {
  if (open_) return PF_Err_NONE;
  // A context opened again must not start with the state pointer of the one before.
  context_.record.plugin_state[0] = nullptr;
  const PanelEvent ev = Send(PF_Event_NEW_CONTEXT, 0, PF_EA_NONE, PF_Point{});
  open_ = true;
  if (ev.result != PF_Err_NONE) return ev.result;
  return DrawAll();
}

// The panel ends up closed and any drag forgotten, whatever the module answers. Closing a closed
// panel sends nothing.
PF_Err Panel::Close() {
  if (!open_) return PF_Err_NONE;
  const PanelEvent ev = Send(PF_Event_CLOSE_CONTEXT, 0, PF_EA_NONE, PF_Point{});
  open_ = false;
  button_down_ = false;
  drags_wanted_ = false;
  return ev.result;
}

// One failing control does not stop the rest: each is sent its draw, and the first error is
// returned. The point (-1, -1) lies outside the frames, as a draw has no mouse position.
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

// Decides whether a gesture reaches the module and for which area. The frame is tested first; the
// title row takes clicks only, so moving the mouse over it sends nothing. A point in neither, or
// an unknown control, returns an event that never went through Send.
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
  // No hit test here: a drag stays with the control it began on, even when the mouse leaves its
  // frame.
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

// Remembers the control for Drag and Release, which take only a point. The button counts as down
// even if the click missed, but drags follow only a click that was sent, succeeded and came back
// with send_drag set.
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
  // Once the module clears send_drag or fails, further drags are held back until another Press
  // asks for them.
  drags_wanted_ = ev.result == PF_Err_NONE && ev.send_drag;
  return ev;
}

// Sends one last drag with last_time set, but only if the module still wants drags; otherwise the
// event is just filled in and returned. Either way the gesture is over.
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

}  // namespace tavro::host
