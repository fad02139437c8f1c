// The mouse: the cursor and Info texts over the editor, clicks on tabs and entries, Alt-clicks
// that insert and delete control points, and the drags that move an entry.
#include "effect/ui/curve_edit.h"

#include <algorithm>
#include <cstdio>

#include "effect/core/curve_math.h"
#include "effect/core/param_index.h"
#include "effect/ui/curve_ui.h"

namespace tavro {
namespace {

// Squared distances in pixels within which the mouse finds an entry.
constexpr float kHoverRadius2 = 25.0f;
constexpr float kGrabRadius2 = 64.0f;
// How far outside the plot a click still counts as one in the editor.
constexpr A_long kClickMargin = 5;
// An Alt-click inserts only this far (a fraction of the plot's width) inside a segment.
constexpr float kInsertionMargin = 0.03f;

float Distance2(const TaperEntry& e, PF_Point p) {
  const float dx = e.x - static_cast<float>(p.h);
  const float dy = e.y - static_cast<float>(p.v);
  return dx * dx + dy * dy;
}

// The handle's y within [0, 1], then its x within [lo, hi], the lower bound tested first. A
// segment too narrow for the spacing on both sides (a foreign record, or a point inserted
// close to another) has its handles at its middle, so that they still lie in order inside it.
void KeepHandle(TaperEntry& h, float lo, float hi) {
  h.y = Clamp01(h.y);
  if (lo > hi) {
    h.x = 0.5f * (lo + hi);
  } else if (h.x < lo) {
    h.x = lo;
  } else if (h.x > hi) {
    h.x = hi;
  }
}

// The two handles of one segment are scaled from different ends (one with the moved point, one
// about the fixed point), so rounding can leave the later one a float step before the earlier
// where they meet; the project loader rightly refuses x decreasing, so the later one is
// moved up to the earlier. Both lie within the same bounds, so the result does too.
void KeepInOrder(const TaperEntry& earlier, TaperEntry& later) {
  if (later.x < earlier.x) later.x = earlier.x;
}

// The segment's x at parameter s.
float SegmentX(const TaperEntry* e, float s) {
  return CubicBlend(CubicWeightsAt(s), e[0].x, e[1].x, e[2].x, e[3].x);
}

// Where the segment passes the click's column: the sample of s = 0.03, 0.04, ... (below 0.97)
// nearest to it in x, the later one on a tie; 0.5 when none comes within 10 pixels.
float InsertionParameter(const TaperEntry* segment, float click_x) {
  float best = 100.0f;
  float t = 0.5f;
  for (float s = 0.03f; s < 0.97f; s += 0.01f) {
    const float d = SegmentX(segment, s) - click_x;
    if (d * d <= best) {
      best = d * d;
      t = s;
    }
  }
  return t;
}

}  // namespace

void MoveControlPoint(TaperEntry* e, int32_t n, int32_t u, float x, float y, bool level) {
  const int32_t last = 3 * n - 3;
  const float w = e[u].x;
  const float v = e[u].y;
  // The end points keep the x they are given (0 and 1). An inner point whose neighbours
  // leave no room for the spacing on both sides goes midway between them, so that the points
  // stay in order.
  if (u > 0 && u < last && e[u - 3].x + kPointSpacing > e[u + 3].x - kPointSpacing) {
    x = 0.5f * (e[u - 3].x + e[u + 3].x);
  } else if (u > 0 && u < last) {
    x = std::max(x, e[u - 3].x + kPointSpacing);
    x = std::min(x, e[u + 3].x - kPointSpacing);
  }
  const float dx = x - w;

  if (u > 0) {
    const TaperEntry q = e[u - 3];
    // Both handles of the segment are scaled about Q by the segment's stretch; a segment
    // that had no width (a foreign record) is carried along instead.
    const float span = w - q.x;
    const float E = span != 0.0f ? (span + dx) / span : 1.0f;
    TaperEntry in{x + (e[u - 1].x - w) * E, y + (e[u - 1].y - v) * E};
    TaperEntry out{q.x + (e[u - 2].x - q.x) * E, q.y + (e[u - 2].y - q.y) * E};
    KeepHandle(in, q.x + kHandleSpacing, x - kHandleSpacing);
    KeepHandle(out, q.x + kHandleSpacing, x - kHandleSpacing);
    KeepInOrder(out, in);
    e[u - 1] = in;
    e[u - 2] = out;
  }
  if (u < last) {
    const TaperEntry next = e[u + 3];
    const float span = w - next.x;
    const float G = span != 0.0f ? (span + dx) / span : 1.0f;
    TaperEntry out{x + (e[u + 1].x - w) * G, y + (e[u + 1].y - v) * G};
    TaperEntry in{next.x + (e[u + 2].x - next.x) * G, next.y + (e[u + 2].y - next.y) * G};
    KeepHandle(out, x + kHandleSpacing, next.x - kHandleSpacing);
    KeepHandle(in, x + kHandleSpacing, next.x - kHandleSpacing);
    KeepInOrder(out, in);
    e[u + 1] = out;
    e[u + 2] = in;
  }
  e[u] = TaperEntry{x, y};

  if (level && u == last) {
    e[0].y = y;
    e[1].y = y;
  } else if (level && u == 0) {
    e[last].y = y;
    e[last - 1].y = y;
  }
}

void MoveHandle(TaperEntry* e, int32_t n, int32_t u, float x, float y, bool level, bool corner) {
  const int32_t last = 3 * n - 3;
  // Between neighbours closer than the spacing allows, the handle goes midway between them.
  if (e[u - 1].x + kHandleSpacing > e[u + 1].x - kHandleSpacing) {
    x = 0.5f * (e[u - 1].x + e[u + 1].x);
  } else {
    x = std::min(e[u + 1].x - kHandleSpacing, std::max(e[u - 1].x + kHandleSpacing, x));
  }
  const int32_t c = 3 * ((u + 1) / 3);
  const TaperEntry owner = e[c];
  if (level) y = owner.y;
  // A smooth point: the opposite handle turns to stay on the line through the point. A
  // handle held straight above its point has no such line and leaves it alone.
  if (!corner && c != 0 && c != last && x != owner.x) {
    const int32_t o = 2 * c - u;
    e[o].y = Clamp01(owner.y + (y - owner.y) / (x - owner.x) * (e[o].x - owner.x));
  }
  e[u] = TaperEntry{x, y};
}

PF_Err CurveUI::AdjustCursor(EffectContext& ctx, PF_EventExtra& extra) {
  if (!IsOwnEvent(extra)) return PF_Err_NONE;
  const PF_Rect& frame = extra.effect_win.current_frame;
  const PF_Point point = extra.u.adjust_cursor.screen_point;
  extra.u.adjust_cursor.set_cursor = PF_Cursor_NONE;
  extra.evt_out_flags |= PF_EO_HANDLED_EVENT;
  if (curveCount_ >= 2) {
    for (int32_t n = 1; n <= curveCount_; ++n) {
      if (TabHit(frame, n, point)) extra.u.adjust_cursor.set_cursor = PF_Cursor_FINGER_POINTER;
    }
  }
  if (activeCurve_ == 0) return PF_Err_NONE;

  TaperCurve mapped(ctx);
  if (const PF_Err err = MapCurveToPlot(ctx, PlotRect(frame, curveCount_), activeCurve_, mapped)) {
    return err;
  }
  if (mapped.entries() == nullptr) return PF_Err_NONE;
  int32_t found = -1;
  for (int32_t j = 0; j < mapped.EntryCount(); ++j) {
    if (Distance2(mapped.entries()[j], point) < kHoverRadius2) {
      found = j;
      break;
    }
  }
  if (found < 0) return PF_Err_NONE;
  extra.u.adjust_cursor.set_cursor = PF_Cursor_PEN_DRAG;

  TaperCurve curve(ctx);
  const PF_ParamDef* def = CurveDef(ctx, activeCurve_);
  if (const PF_Err err = curve.Load(def != nullptr ? def->u.arb_d.value : nullptr)) return err;
  if (curve.entries() == nullptr || found >= curve.EntryCount()) {
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  const TaperEntry& e = curve.entries()[found];
  char text[96];
  std::snprintf(text, sizeof text, "At : %.1f %%  |  Value : %.1f %%",
                static_cast<double>(e.x * 100.0f), static_cast<double>(e.y * 100.0f));
  // The Info panel only informs: the hover has been handled whether or not it shows the text.
  if (extra.cbs.info_draw_text != nullptr) {
    extra.cbs.info_draw_text(extra.cbs.refcon,
                             found % 3 == 0 ? "Curve Control Point" : "Curve Handle", text);
  }
  return PF_Err_NONE;
}

PF_Err CurveUI::Click(EffectContext& ctx, PF_EventExtra& extra) {
  if (!IsOwnEvent(extra)) return PF_Err_NONE;
  PF_DoClickEventInfo& click = extra.u.do_click;
  const PF_Rect& frame = extra.effect_win.current_frame;
  const PF_Rect plot = PlotRect(frame, curveCount_);
  const PF_Point point = click.screen_point;
  click.send_drag = false;
  dragItem_ = -1;
  dragging_ = false;
  pressedTab_ = 0;
  pressedInside_ = false;
  extra.evt_out_flags |= PF_EO_HANDLED_EVENT;

  if (curveCount_ >= 2) {
    for (int32_t n = 1; n <= curveCount_; ++n) {
      if (!TabHit(frame, n, point)) continue;
      // The active curve changes only on release, over the same tab.
      click.send_drag = true;
      pressedTab_ = n;
      pressedInside_ = true;
      return PF_Err_NONE;
    }
  }
  if (activeCurve_ == 0) return PF_Err_NONE;
  if (point.h < plot.left - kClickMargin || point.h > plot.right + kClickMargin ||
      point.v < frame.top - 1 || point.v > frame.bottom + 1) {
    activeCurve_ = 0;
    return PF_Err_NONE;
  }

  TaperCurve mapped(ctx);
  if (const PF_Err err = MapCurveToPlot(ctx, plot, activeCurve_, mapped)) return err;
  if (mapped.entries() == nullptr) return PF_Err_NONE;
  const TaperEntry* m = mapped.entries();
  const int32_t n = mapped.n();
  int32_t found = -1;
  float nearest = kGrabRadius2;
  for (int32_t j = 0; j < mapped.EntryCount(); ++j) {
    const float d = Distance2(m[j], point);
    if (d < nearest) {
      nearest = d;
      found = j;
    }
  }
  const bool alt = (click.modifiers & PF_Mod_OPT_ALT_KEY) != 0;
  PF_ParamDef* def = CurveDef(ctx, activeCurve_);

  if (found < 0) {
    if (!alt || n >= kEditorMaxInsertPoints) return PF_Err_NONE;
    const float margin = static_cast<float>(plot.right - plot.left) * kInsertionMargin;
    const float cx = static_cast<float>(point.h);
    int32_t segment = -1;
    for (int32_t j = 0; j <= n - 2; ++j) {
      if (cx - m[3 * j].x > margin && m[3 * j + 3].x - cx > margin) {
        segment = j;
        break;
      }
    }
    if (segment < 0) return PF_Err_NONE;
    const float t = InsertionParameter(m + 3 * segment, cx);
    TaperCurve curve(ctx);
    if (const PF_Err err = curve.Load(def->u.arb_d.value)) return err;
    if (const PF_Err err = curve.SplitSegment(segment, t)) return err;
    if (const PF_Err err = curve.Store(def->u.arb_d.value)) return err;
    def->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    return PF_Err_NONE;
  }

  if (alt) {
    const int32_t k = found / 3;
    if (found % 3 != 0 || k <= 0 || k >= n - 1) return PF_Err_NONE;
    TaperCurve curve(ctx);
    if (const PF_Err err = curve.Load(def->u.arb_d.value)) return err;
    if (const PF_Err err = curve.DeletePoint(k)) return err;
    if (const PF_Err err = curve.Store(def->u.arb_d.value)) return err;
    def->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    return PF_Err_NONE;
  }

  click.send_drag = true;
  dragItem_ = found;
  dragging_ = true;
  // Redrawn at once, with the grabbed entry's group highlighted.
  ctx.out_data->out_flags |= PF_OutFlag_REFRESH_UI;
  return PF_Err_NONE;
}

PF_Err CurveUI::Drag(EffectContext& ctx, PF_EventExtra& extra) {
  if (!IsOwnEvent(extra)) return PF_Err_NONE;
  PF_DoClickEventInfo& click = extra.u.do_click;
  const PF_Rect& frame = extra.effect_win.current_frame;
  const PF_Point point = click.screen_point;

  if (pressedTab_ > 0) {
    pressedInside_ = TabHit(frame, pressedTab_, point);
  } else if (dragging_) {
    PF_ParamDef* def = CurveDef(ctx, activeCurve_);
    if (def == nullptr) return PF_Err_NONE;
    TaperCurve curve(ctx);
    if (const PF_Err err = curve.Load(def->u.arb_d.value)) return err;
    const int32_t n = curve.n();
    if (curve.entries() == nullptr || n < kTaperMinPoints || n > kEditorMaxPoints) {
      return PF_Err_NONE;
    }
    const PF_Rect plot = PlotRect(frame, curveCount_);
    const int32_t u = dragItem_;
    // The grabbed entry was found on the curve of the click; the value may have changed
    // since (an undo, a keyframe reached), and an entry it no longer has is not moved. A plot
    // of no width or height maps no mouse position to a value.
    if (u >= 0 && u < curve.EntryCount() && plot.bottom > plot.top && plot.right > plot.left) {
      // The mouse may be anywhere the coordinates reach, so its distance from the plot is
      // taken in 64 bits.
      const int64_t dx = int64_t{point.h} - plot.left;
      const int64_t dy = int64_t{point.v} - plot.top;
      float x = static_cast<float>(dx) / static_cast<float>(plot.right - plot.left);
      float y = 1.0f - static_cast<float>(dy) / static_cast<float>(plot.bottom - plot.top);
      x = Clamp01(x);
      y = Clamp01(y);
      if (u == 0) {
        x = 0.0f;
      } else if (u == 3 * n - 3) {
        x = 1.0f;
      }
      const bool level = (click.modifiers & PF_Mod_SHIFT_KEY) != 0;
      if (u % 3 == 0) {
        MoveControlPoint(curve.entries(), n, u, x, y, level);
      } else {
        MoveHandle(curve.entries(), n, u, x, y, level,
                   (click.modifiers & PF_Mod_CMD_CTRL_KEY) != 0);
      }
      curve.SetModified(true);
      if (const PF_Err err = curve.Store(def->u.arb_d.value)) return err;
      def->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
      if (editorParam_ > 0 && editorParam_ < kParamCount && ctx.params[editorParam_] != nullptr) {
        ctx.params[editorParam_]->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
      }
      ctx.out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    }
  }

  extra.evt_out_flags |= PF_EO_HANDLED_EVENT;
  if (click.last_time) {
    // Released over the tab it went down on: that tab's curve is toggled.
    if (pressedTab_ > 0 && pressedInside_) {
      activeCurve_ = activeCurve_ == pressedTab_ ? 0 : pressedTab_;
    }
    dragItem_ = -1;
    dragging_ = false;
    pressedTab_ = 0;
    pressedInside_ = false;
  }
  return PF_Err_NONE;
}

}  // namespace tavro
