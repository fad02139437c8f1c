// The curve editor (effect/ui), driven through the host's Effect Controls panel: the state
// kept per panel, what it draws (checked on the recorded Drawbot calls and on the picture) and
// how the mouse edits the curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effect/core/param_index.h"
#include "effect/ui/curve_edit.h"
#include "effect/ui/curve_ui.h"
#include "effect/ui/text_contrast.h"
#include "host/core/faults.h"
#include "host/params/params_array.h"
#include "host/project/project_curves.h"
#include "tests/panel_fixture.h"

namespace tavro {
namespace {

using host::DrawOp;
using host::PanelEvent;

// Three points with distinct heights; the middle one smooth (its handles on one line).
const std::vector<float> kShape = {0,    0.25f,  0.125f, 0.25f,  0.375f, 0.625f, 0.5f,
                                   0.5f, 0.625f, 0.375f, 0.875f, 0.75f,  1,      0.75f};

// A plot of the 400 x 120 curve controls is 392 x 112 pixels, 4 inside the control.
constexpr int kPlotInset = 4;
constexpr int kPlotWidth = 392;
constexpr int kPlotHeight = 112;

class EditorTest : public test::PanelFixture {
 protected:
  // The plot's edges of control index, in panel pixels.
  PF_Rect Plot(PF_ParamIndex index) {
    const PF_Rect f = Control(index).frame;
    return PlotRect(f, Control(index).editor ? 2 : 1);
  }
  std::vector<DrawOp> Ops(PF_ParamIndex index, DrawOp::Kind kind) {
    std::vector<DrawOp> out;
    for (const DrawOp& op : panel().Drawing(index)) {
      if (op.kind == kind) out.push_back(op);
    }
    return out;
  }
  // The strokes of width 2: one per curve drawn, the active one last.
  std::vector<DrawOp> CurveStrokes(PF_ParamIndex index) {
    std::vector<DrawOp> out;
    for (const DrawOp& op : Ops(index, DrawOp::Kind::kStroke)) {
      if (op.width == 2.0f) out.push_back(op);
    }
    return out;
  }
};

void ExpectColor(const DRAWBOT_ColorRGBA& c, float r, float g, float b, const std::string& what) {
  EXPECT_FLOAT_EQ(c.red, r) << what;
  EXPECT_FLOAT_EQ(c.green, g) << what;
  EXPECT_FLOAT_EQ(c.blue, b) << what;
}

bool IsRect(const host::DrawFigure& f, float l, float t, float r, float b) {
  return f.closed && f.points.size() == 4 && f.points[0].x == l && f.points[0].y == t &&
         f.points[2].x == r && f.points[2].y == b;
}

// ---- the state kept per panel, and which events reach it ---------------------------------

TEST_F(EditorTest, NewContextMakesTheDefaultBlockAndCloseDisposesIt) {
  const size_t live = host().handles().Live();
  OpenPanel();
  ASSERT_NE(StateHandle(), nullptr);
  const CurveUIStateBlock block = Block();
  EXPECT_EQ(block.magic, 0x03DB1623u);
  struct Expected {
    PF_ParamIndex editor;
    std::vector<std::pair<PF_ParamIndex, std::string>> curves;
  };
  const Expected expected[] = {
      {48, {{49, "Opacity"}, {50, "Size"}}}, {49, {{49, "Opacity"}}}, {50, {{50, "Size"}}},
      {53, {{54, "Opacity"}, {55, "Size"}}}, {54, {{54, "Opacity"}}}, {55, {{55, "Size"}}},
  };
  for (int i = 0; i < 6; ++i) {
    const CurveUIState& s = block.editors[i];
    SCOPED_TRACE("editor " + std::to_string(expected[i].editor));
    EXPECT_EQ(s.editorParam, expected[i].editor);
    ASSERT_EQ(s.curveCount, static_cast<int32_t>(expected[i].curves.size()));
    for (int c = 0; c < s.curveCount; ++c) {
      EXPECT_EQ(s.curveParams[c], expected[i].curves[c].first);
      EXPECT_STREQ(s.curveLabels[c], expected[i].curves[c].second.c_str());
    }
    EXPECT_EQ(s.activeCurve, 1);
    EXPECT_EQ(s.dragItem, -1);
    EXPECT_FALSE(s.dragging);
    EXPECT_EQ(s.pressedTab, 0);
    EXPECT_FALSE(s.pressedInside);
  }
  EXPECT_EQ(panel().Close(), PF_Err_NONE);
  EXPECT_EQ(StateHandle(), nullptr);
  EXPECT_EQ(host().handles().Live(), live);
}

TEST_F(EditorTest, TheFirstEventOfAContextWithoutABlockMakesOneAndIsHandled) {
  panel_ = std::make_unique<host::Panel>(host(), store());  // no NEW_CONTEXT sent
  ASSERT_EQ(StateHandle(), nullptr);
  const PanelEvent ev = panel().Move(49, At(49, 1.0 / 3, 1), PF_Mod_NONE);  // a control point
  EXPECT_EQ(ev.result, PF_Err_NONE);
  EXPECT_EQ(ev.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(ev.cursor, PF_Cursor_PEN_DRAG);
  ASSERT_NE(StateHandle(), nullptr);
  EXPECT_EQ(Block().magic, CURVE_UI_STATE_MAGIC);
  panel().Send(PF_Event_CLOSE_CONTEXT, 0, PF_EA_NONE, PF_Point{});
  EXPECT_EQ(StateHandle(), nullptr);
}

TEST_F(EditorTest, ADrawMarkedDontDrawDrawsNothing) {
  OpenPanel();
  const int64_t references = host().faults().Count(host::kind::kCustomUIDrawingReference);
  const PanelEvent ev = panel().Draw(48, PF_EI_DONT_DRAW);
  EXPECT_EQ(ev.result, PF_Err_NONE);
  EXPECT_EQ(host().faults().Count(host::kind::kCustomUIDrawingReference), references);
}

TEST_F(EditorTest, EventsForOtherWindowsAreasAndParametersChangeNothing) {
  SetCurve(49, kShape);
  OpenPanel();
  struct Case {
    const char* what;
    PF_ParamIndex index;
    PF_EffectArea area;
    PF_WindowType window;
  };
  const Case cases[] = {
      {"the title row", 49, PF_EA_PARAM_TITLE, PF_Window_EFFECT},
      {"a parameter without an editor", kParamLayer, PF_EA_CONTROL, PF_Window_EFFECT},
      {"a group end", kParamTaperPathGroupEnd, PF_EA_CONTROL, PF_Window_EFFECT},
      {"the composition window", 49, PF_EA_CONTROL, PF_Window_COMP},
  };
  const PF_Point point = At(49, 0.5, 0.5);  // on control point 1: a click would grab it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> before = StateBytes();
    panel().context().w_type = c.window;
    for (PF_EventType type : {PF_Event_DO_CLICK, PF_Event_ADJUST_CURSOR, PF_Event_DRAG}) {
      const PanelEvent ev = panel().Send(type, c.index, c.area, point);
      EXPECT_EQ(ev.result, PF_Err_NONE);
      EXPECT_EQ(ev.evt_out_flags, PF_EO_NONE);
      EXPECT_FALSE(ev.send_drag && type == PF_Event_DO_CLICK);
    }
    panel().context().w_type = PF_Window_EFFECT;
    EXPECT_EQ(StateBytes(), before);
    EXPECT_EQ(Curve(49), kShape);
  }
}

TEST_F(EditorTest, KeyIdleAndMouseExitedEventsLeaveTheBlockAlone) {
  SetCurve(49, kShape);
  OpenPanel();
  panel().Press(49, At(49, 0.5, 0.5), PF_Mod_NONE);  // a grab in progress
  ASSERT_TRUE(State(49).dragging);
  const std::vector<uint8_t> before = StateBytes();
  for (PF_EventType type : {PF_Event_KEYDOWN, PF_Event_KEYUP, PF_Event_IDLE, PF_Event_MOUSE_EXITED,
                            PF_Event_ACTIVATE, PF_Event_DEACTIVATE}) {
    SCOPED_TRACE(host::EventName(type));
    const PanelEvent ev = panel().Send(type, 49, PF_EA_CONTROL, At(49, 0.5, 0.5));
    EXPECT_EQ(ev.result, PF_Err_NONE);
    EXPECT_EQ(ev.evt_out_flags, PF_EO_NONE);
    EXPECT_EQ(StateBytes(), before);
  }
}

TEST_F(EditorTest, AFailingHandlerLeavesTheStateAsItWas) {
  SetCurve(49, kShape);
  OpenPanel();
  panel().Press(49, At(49, 0.5, 0.5), PF_Mod_NONE);
  const CurveUIState grabbed = State(49);
  ASSERT_TRUE(grabbed.dragging);
  ASSERT_EQ(grabbed.dragItem, 3);
  // The curve's handle refused to the next click (the state block's lock comes first) makes
  // it fail, as out of memory, after it reset the gesture.
  int64_t locks = 0;
  panel().SetCallHooks(
      [&] {
        locks = -host().faults().Count(host::kind::kHandleLock);
        host().faults().FailNth(host::kind::kHandleLock, 2);
      },
      [&] {
        locks += host().faults().Count(host::kind::kHandleLock);
        host().faults().Clear();
      });
  const std::vector<uint8_t> before = StateBytes();
  const PanelEvent ev = panel().Send(PF_Event_DO_CLICK, 49, PF_EA_CONTROL, At(49, 0.5, 0.5));
  panel().SetCallHooks(nullptr, nullptr);
  EXPECT_EQ(ev.result, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(locks, 2);  // the block's, then the curve's in the handler
  EXPECT_EQ(StateBytes(), before);
}

TEST_F(EditorTest, AddCurveTakesFourCurvesAndCutsLabelsAt15) {
  EffectContext ctx(PF_Cmd_EVENT, &host().In(), &host().Out(), nullptr, nullptr);
  CurveUI ui(kParamEditorTP);
  for (PF_ParamIndex p = 1; p <= 4; ++p) EXPECT_EQ(ui.AddCurve(ctx, p, "Curve"), PF_Err_NONE);
  EXPECT_EQ(ui.AddCurve(ctx, 5, "Fifth"), PF_Err_INVALID_INDEX);
  EXPECT_EQ(ui.curveCount(), 4);

  CurveUI one(kParamOpacityTP);
  ASSERT_EQ(one.AddCurve(ctx, kParamOpacityTP, "Twenty characters!!!"), PF_Err_NONE);
  CurveUIState record;
  std::memset(&record, 0x5A, sizeof record);
  one.SaveState(ctx, &record);
  EXPECT_EQ(std::string(record.curveLabels[0], 16), std::string("Twenty characte\0", 16));
  EXPECT_EQ(record.curveParams[1], 0);
}

// Every curve a project may hold, up to 100 points (once, above 34, it drew nothing and a
// hover failed): drawn, its last point found by a hover and dragged.
TEST_F(EditorTest, CurvesOf2To100PointsAreDrawnAndEdited) {
  OpenPanel();
  for (int n : {2, 34, 35, 100}) {
    SCOPED_TRACE(std::to_string(n) + " points");
    SetCurve(49, test::EvenCurve(n, 0.5f));
    ASSERT_EQ(panel().Draw(49).result, PF_Err_NONE);
    const std::vector<DrawOp> curves = CurveStrokes(49);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0].figures[0].points.size(), static_cast<size_t>(kPlotWidth));
    const PanelEvent hover = panel().Move(49, At(49, 1, 0.5), PF_Mod_NONE);
    EXPECT_EQ(hover.result, PF_Err_NONE);
    EXPECT_EQ(hover.cursor, PF_Cursor_PEN_DRAG);
    panel().Press(49, At(49, 1, 0.5), PF_Mod_NONE);
    EXPECT_EQ(panel().Drag(At(49, 1, 0.25), PF_Mod_NONE).changed, std::vector<PF_ParamIndex>{49});
    panel().Release(At(49, 1, 0.25), PF_Mod_NONE);
    EXPECT_EQ(Entry(49, 3 * n - 3).y, 0.25f);
  }
}

// A curve that lost points between the click and the drag (an undo, a keyframe reached) is
// not written past its entries, and the grab ends normally.
TEST_F(EditorTest, ADragAfterTheCurveShrankMovesNothing) {
  SetCurve(49, test::EvenCurve(5, 0.5f));
  OpenPanel();
  panel().Press(49, At(49, 1, 0.5), PF_Mod_NONE);
  ASSERT_EQ(State(49).dragItem, 12);
  const std::vector<float> shorter = test::EvenCurve(4, 0.5f);
  SetCurve(49, shorter);
  EXPECT_EQ(panel().Draw(49).result, PF_Err_NONE);
  EXPECT_TRUE(Ops(49, DrawOp::Kind::kText).empty());  // no read-out of an entry it lacks
  const PanelEvent drag = panel().Drag(At(49, 0.9, 0.2), PF_Mod_NONE);
  EXPECT_EQ(drag.result, PF_Err_NONE);
  EXPECT_TRUE(drag.changed.empty());
  EXPECT_EQ(Curve(49), shorter);
  EXPECT_EQ(panel().Release(At(49, 0.9, 0.2), PF_Mod_NONE).result, PF_Err_NONE);
  EXPECT_EQ(State(49).dragItem, -1);
  EXPECT_FALSE(State(49).dragging);
}

// The block is the module's own, but it lives in host memory between events: whatever it
// holds, no event indexes past the parameters or the curve with it.
TEST_F(EditorTest, IndicesReadFromTheBlockAreCheckedBeforeUse) {
  SetCurve(49, kShape);
  OpenPanel();
  struct Case {
    const char* what;
    std::function<void(CurveUIState&)> corrupt;
  };
  const Case cases[] = {
      {"active curve beyond the count", [](CurveUIState& s) { s.activeCurve = 9; }},
      {"curve parameter beyond the array", [](CurveUIState& s) { s.curveParams[0] = 500; }},
      {"curve parameter of another type", [](CurveUIState& s) { s.curveParams[0] = kParamLayer; }},
      {"grabbed entry beyond the curve",
       [](CurveUIState& s) {
         s.dragItem = 4000;
         s.dragging = true;
       }},
      {"grabbed entry at the largest index",
       [](CurveUIState& s) {
         s.dragItem = INT32_MAX;
         s.dragging = true;
       }},
      {"pressed tab beyond the count", [](CurveUIState& s) { s.pressedTab = 7; }},
      {"curve count beyond four", [](CurveUIState& s) { s.curveCount = 9; }},
  };
  const CurveUIStateBlock good = Block();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurveUIStateBlock bad = good;
    c.corrupt(bad.editors[1]);  // editor 49
    WriteBlock(bad);
    const PF_Point p = At(49, 0.5, 0.5);
    for (PF_EventType type :
         {PF_Event_DRAG, PF_Event_DRAW, PF_Event_ADJUST_CURSOR, PF_Event_DO_CLICK}) {
      EXPECT_EQ(panel().Send(type, 49, PF_EA_CONTROL, p, PF_Mod_NONE, true).result, PF_Err_NONE)
          << host::EventName(type);
    }
    EXPECT_EQ(Curve(49), kShape);
    EXPECT_EQ(panel().drawbot_stats().misuses, 0);
    WriteBlock(good);
  }
}

// ---- drawing --------------------------------------------------------------------------------

// Once a control narrower than 180 pixels had its plot drawn past its right edge, where its
// last point could not be reached.
TEST_F(EditorTest, ThePlotStaysInsideTheControlAtAnyWidthAndIsSampledOncePerColumn) {
  struct Case {
    int width;
    PF_ParamIndex control;
    int left, right;  // of the plot, from the control's left edge
  };
  const Case cases[] = {{400, 48, 58, 396}, {400, 49, 4, 396}, {150, 48, 58, 146},
                        {100, 49, 4, 96},   {60, 48, 56, 56},  {3, 49, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + ", control " + std::to_string(c.control));
    host::PanelOptions options;
    options.width = c.width;
    options.controls = {c.control};
    OpenPanel(options);
    const PF_Rect f = Control(c.control).frame;
    EXPECT_EQ(Plot(c.control).left - f.left, c.left);
    EXPECT_EQ(Plot(c.control).right - f.left, c.right);
    // The sunken panel is the plot grown by a pixel.
    const float l = static_cast<float>(f.left + c.left - 1),
                r = static_cast<float>(f.left + c.right + 1);
    bool panel_drawn = false;
    for (const DrawOp& op : Ops(c.control, DrawOp::Kind::kFill)) {
      panel_drawn |= IsRect(op.figures[0], l, static_cast<float>(f.top + 3), r,
                            static_cast<float>(f.bottom - 3));
    }
    EXPECT_TRUE(panel_drawn);
    const std::vector<DrawOp> curves = CurveStrokes(c.control);
    ASSERT_FALSE(curves.empty());
    EXPECT_EQ(curves.back().figures[0].points.size(),
              static_cast<size_t>(std::max(c.right - c.left, 100)));
    // The default curve's last point, at the plot's top right corner, is under the mouse.
    if (c.right > c.left) {
      const PanelEvent hover = panel().Move(
          c.control, PF_Point{Plot(c.control).right, Plot(c.control).top}, PF_Mod_NONE);
      EXPECT_TRUE(hover.sent);
      EXPECT_EQ(hover.cursor, PF_Cursor_PEN_DRAG);
    }
    panel_.reset();
  }
}

TEST_F(EditorTest, OnAGreyBackgroundThePanelBevelAndGridHaveTheirShades) {
  OpenPanelWithTheme("grey");  // background exactly 0.5
  const std::vector<DrawOp>& ops = panel().Drawing(54);
  // The control's background, the panel, four bevel edges, three rows and seven columns.
  ASSERT_GE(ops.size(), 16u);
  ExpectColor(ops[1].color, 0.5f, 0.5f, 0.5f, "panel");
  const float bevel[] = {0.25f, 0.55f, 0.6f, 0.35f};
  for (int i = 0; i < 4; ++i) {
    ExpectColor(ops[2 + i].color, bevel[i], bevel[i], bevel[i], "bevel edge " + std::to_string(i));
  }
  for (int i = 6; i < 16; ++i) {
    ExpectColor(ops[i].color, 0.45f, 0.45f, 0.45f, "grid line " + std::to_string(i - 6));
  }

  panel().Press(54, At(54, 0, 1), PF_Mod_NONE);  // a grab darkens the panel
  const std::vector<DrawOp>& dragging = panel().Drawing(54);
  ExpectColor(dragging[1].color, 0.4f, 0.4f, 0.4f, "panel while dragging");
  const std::vector<DrawOp> texts = Ops(54, DrawOp::Kind::kText);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "At: 0.0%");
  EXPECT_EQ(texts[1].text, "Value: 100.0%");
  // A shade 0.4 darker is black here, which reads only 3.7 : 1 on the darkened plot; the
  // read-out is drawn light instead (EveryTextReadsOnWhatLiesBehindItInEveryTheme measures it).
  EXPECT_GT(texts[0].color.red, 0.9f);
  EXPECT_EQ(texts[1].origin.y - texts[0].origin.y, 16.0f);
}

TEST_F(EditorTest, TabLabelsContrastWithTheirTab) {
  struct Case {
    const char* background;
    A_u_short active_text, other_text;  // "Opacity" is active and drawn pressed
    bool other_reads;                   // else the other label is darkened until it reads
  };
  const Case cases[] = {
      {"#ffffff", 0, 32767, false},     // 65535 x 0.6 = 39321 is light: darker by 49152, clamped;
                                        // mid grey on white reads only 4 : 1
      {"#282828", 55320, 43048, true},  // dark tabs: lighter labels
      {"#808080", 65535, 128, true},    // 32896: a pressed tab is dark, a normal one light
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.background);
    host::PanelOptions options;
    ASSERT_TRUE(host::ThemeNamed("grey", &options.theme));
    ASSERT_TRUE(host::AppColorFromText(c.background, &options.theme.background));
    options.controls = {48};
    OpenPanel(options);
    const std::vector<DrawOp> texts = Ops(48, DrawOp::Kind::kText);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "Opacity");
    EXPECT_EQ(texts[1].text, "Size");
    const float active = c.active_text / 65536.0f, other = c.other_text / 65536.0f;
    ExpectColor(texts[0].color, active, active, active, "active tab");
    if (c.other_reads) {
      ExpectColor(texts[1].color, other, other, other, "other tab");
    } else {
      EXPECT_LT(texts[1].color.red, other);
    }
    EXPECT_EQ(texts[0].alignment, kDRAWBOT_TextAlignment_Center);
    panel_.reset();
  }
}

// WCAG 2 relative luminance of an 8-bit pixel, in double.
double Luminance(const std::array<uint8_t, 4>& p) {
  const auto linear = [](uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(p[0]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[2]);
}

// The contrast of a text as drawn: within box, the most common pixel is what lies behind it
// and the pixel that differs most from it is the text's.
double DrawnContrast(const host::Panel& panel, const PF_Rect& box, std::string* colours) {
  std::map<std::array<uint8_t, 4>, int> count;
  for (A_long y = box.top; y < box.bottom; ++y) {
    for (A_long x = box.left; x < box.right; ++x) ++count[panel.Pixel(x, y)];
  }
  std::array<uint8_t, 4> behind{};
  int most = 0;
  for (const auto& [p, n] : count) {
    if (n > most) most = n, behind = p;
  }
  const double lb = Luminance(behind);
  double best = 1;
  std::array<uint8_t, 4> text = behind;
  for (const auto& [p, n] : count) {
    const double l = Luminance(p);
    const double ratio = l > lb ? (l + 0.05) / (lb + 0.05) : (lb + 0.05) / (l + 0.05);
    if (ratio > best) best = ratio, text = p;
  }
  *colours = "text " + std::to_string(text[0]) + " on " + std::to_string(behind[0]);
  return best;
}

// The tab labels and the drag read-out of each theme, and of a white and a black panel,
// measured on the picture: once the dark theme's read-out clamped to black on a plot of RGB
// 32, and the light theme's normal tab had grey on light grey.
TEST_F(EditorTest, EveryTextReadsOnWhatLiesBehindItInEveryTheme) {
  struct Case {
    const char* theme;
    const char* background;  // instead of the theme's, when given
  };
  const Case cases[] = {
      {"dark", ""}, {"grey", ""}, {"light", ""}, {"grey", "#ffffff"}, {"grey", "#000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + " " + c.background);
    host::PanelOptions options;
    ASSERT_TRUE(host::ThemeNamed(c.theme, &options.theme));
    if (*c.background != '\0') {
      ASSERT_TRUE(host::AppColorFromText(c.background, &options.theme.background));
    }
    options.controls = {48};
    OpenPanel(options);
    // The first point of the active curve (along the top) grabbed: the read-out shows, over
    // the plot darkened for the drag and filled below the curve.
    ASSERT_TRUE(panel().Press(48, At(48, 0, 1), PF_Mod_NONE).send_drag);
    const PF_Rect frame = Control(48).frame, plot = Plot(48);
    int texts = 0;
    for (const DrawOp& op : Ops(48, DrawOp::Kind::kText)) {
      SCOPED_TRACE(op.text);
      ++texts;
      PF_Rect box;
      if (op.text == "Opacity" || op.text == "Size") {
        const PF_Rect tab = TabRect(frame, op.text == "Opacity" ? 1 : 2);
        box = PF_Rect{tab.left + 2, tab.top + 2, tab.right - 1, tab.bottom - 1};
      } else {
        const A_long x = static_cast<A_long>(op.origin.x), y = static_cast<A_long>(op.origin.y);
        box = PF_Rect{std::max(x - 1, plot.left), y - 10, std::min(x + 90, plot.right), y + 3};
      }
      std::string colours;
      EXPECT_GE(DrawnContrast(panel(), box, &colours), kMinTextContrast) << colours;
    }
    EXPECT_EQ(texts, 4);  // two labels, two lines of read-out
    panel().Release(At(48, 0, 1), PF_Mod_NONE);
    panel_.reset();
  }
}

TEST_F(EditorTest, WithNoActiveCurveBothCurvesAreDrawnInactiveWithoutFillOrMarkers) {
  OpenPanel();
  Click(48, Pixel(48, 20, 10));  // releasing over the active curve's tab deselects it
  ASSERT_EQ(State(48).activeCurve, 0);
  const std::vector<DrawOp> curves = CurveStrokes(48);
  ASSERT_EQ(curves.size(), 2u);
  ExpectColor(curves[0].color, 0.45f, 0.35f, 0.35f, "curve 1");
  ExpectColor(curves[1].color, 0.35f, 0.4f, 0.35f, "curve 2");
  for (const DrawOp& op : Ops(48, DrawOp::Kind::kFill)) EXPECT_EQ(op.color.alpha, 1.0f);
  // Nothing is stroked after the curves: no markers.
  EXPECT_EQ(panel().Drawing(48).back().width, 2.0f);
}

TEST_F(EditorTest, AGrabbedHandleHighlightsItsControlPointsGroup) {
  SetCurve(49, test::EvenCurve(4, 0.5f));
  OpenPanel();
  // Entry 7 is the outgoing handle of control point 2 (entry 6).
  panel().Press(49, At(49, 7.0 / 9, 0.5), PF_Mod_NONE);
  ASSERT_EQ(State(49).dragItem, 7);
  const PF_App_Color& text = panel().theme().text;
  const float t = text.red / 65536.0f, highlight = (t - 0.5f) * 0.5f + t;
  // After the active curve: per control point a square, then per handle a line and a square.
  const std::vector<DrawOp>& ops = panel().Drawing(49);
  size_t i = 0;
  while (i < ops.size() && ops[i].width != 2.0f) ++i;
  ASSERT_LT(i, ops.size());
  const int markers_per_point[] = {3, 5, 5, 3};
  ++i;
  for (int point = 0; point < 4; ++point) {
    for (int m = 0; m < markers_per_point[point]; ++m, ++i) {
      ASSERT_LT(i, ops.size());
      const float want = point == 2 ? highlight : t;
      ExpectColor(ops[i].color, want, want, want,
                  "point " + std::to_string(point) + " marker " + std::to_string(m));
      EXPECT_EQ(ops[i].width, 1.0f);
    }
  }
  EXPECT_EQ(i, ops.size() - 2);  // then only the read-out
}

TEST_F(EditorTest, AnEditorWithACurveOf100PointsDrawsBothCurves) {
  SetCurve(49, test::EvenCurve(100, 0.5f));
  OpenPanel();
  EXPECT_EQ(panel().Draw(48).result, PF_Err_NONE);
  const std::vector<DrawOp> curves = CurveStrokes(48);
  ASSERT_EQ(curves.size(), 2u);
  ExpectColor(curves[0].color, 0.35f, 0.4f, 0.35f, "the size curve");
}

TEST_F(EditorTest, TheDefaultCurveIsALineAlongTheTopWithThePlotFilledBelow) {
  OpenPanelWithTheme("grey");
  const PF_Rect p = Plot(54);
  const std::vector<DrawOp> fills = Ops(54, DrawOp::Kind::kFill);
  const DrawOp& area = fills.back();
  ASSERT_EQ(area.color.alpha, 0.5f);
  const std::vector<DRAWBOT_PointF32>& outline = area.figures[0].points;
  EXPECT_EQ(outline.front().y, static_cast<float>(p.bottom));
  EXPECT_EQ(outline.back().y, static_cast<float>(p.bottom));
  for (size_t i = 1; i + 1 < outline.size(); ++i) {
    ASSERT_NEAR(outline[i].y, p.top, 1e-3) << "sample " << i;
  }

  // In the picture: the curve's dark red along the top row, half of the fill's grey below.
  const auto top = panel().Pixel((p.left + p.right) / 2 + 3, p.top);
  EXPECT_GT(top[0], top[1] + 20);
  const auto below = panel().Pixel(p.left + 30, (p.top + p.bottom) / 2 + 5);
  const int fill = static_cast<int>(std::lround((0.5 * 0.45 + 0.5 * 0.5) * 255));
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(below[ch], fill, 1) << "channel " << ch;
}

// ---- the mouse ----------------------------------------------------------------------------

TEST_F(EditorTest, HoveringNearAnEntryShowsThePenCursorAndItsPosition) {
  // A handle at (0.125, 1.0).
  SetCurve(49, {0, 1, 0.125f, 1, 0.875f, 1, 1, 1});
  OpenPanel();
  const PF_Point handle = At(49, 0.125, 1);
  struct Case {
    int dx, dy;
    bool found;
  };
  const Case cases[] = {{4, 0, true}, {3, 3, true}, {0, 4, true}, {5, 0, false}, {6, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy) + " pixels away");
    const PanelEvent ev = panel().Move(49, Offset(handle, c.dx, c.dy), PF_Mod_NONE);
    EXPECT_EQ(ev.result, PF_Err_NONE);
    EXPECT_EQ(ev.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(ev.cursor, c.found ? PF_Cursor_PEN_DRAG : PF_Cursor_NONE);
    if (c.found) {
      ASSERT_EQ(ev.info.size(), 1u);
      EXPECT_EQ(ev.info[0].first, "Curve Handle");
      EXPECT_EQ(ev.info[0].second, "At : 12.5 %  |  Value : 100.0 %");
    } else {
      EXPECT_TRUE(ev.info.empty());
    }
  }
  const PanelEvent point = panel().Move(49, Offset(At(49, 1, 1), -2, 1), PF_Mod_NONE);
  ASSERT_EQ(point.info.size(), 1u);
  EXPECT_EQ(point.info[0].first, "Curve Control Point");
  EXPECT_EQ(point.info[0].second, "At : 100.0 %  |  Value : 100.0 %");

  const PanelEvent tab = panel().Move(48, Pixel(48, 30, 30), PF_Mod_NONE);
  EXPECT_EQ(tab.cursor, PF_Cursor_FINGER_POINTER);
}

// The Info panel only informs: when it cannot show the texts, the cursor is still the pen.
TEST_F(EditorTest, AHoverWhoseInfoTextFailsIsStillHandled) {
  SetCurve(49, {0, 1, 0.125f, 1, 0.875f, 1, 1, 1});
  OpenPanel();
  const int64_t calls = host().faults().Count(host::kind::kInfoDrawText);
  host().faults().FailNth(host::kind::kInfoDrawText, 1, PF_Err_INTERNAL_STRUCT_DAMAGED);
  const PanelEvent ev = panel().Move(49, Offset(At(49, 0.125, 1), 3, 0), PF_Mod_NONE);
  host().faults().Clear();
  EXPECT_EQ(host().faults().Count(host::kind::kInfoDrawText), calls + 1);
  EXPECT_EQ(ev.result, PF_Err_NONE);
  EXPECT_EQ(ev.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(ev.cursor, PF_Cursor_PEN_DRAG);
  EXPECT_TRUE(ev.info.empty());
}

TEST_F(EditorTest, AClickGrabsTheNearestEntryWithin8PixelsTheLowerOnATie) {
  OpenPanel();
  struct Case {
    const char* what;
    std::vector<float> curve;
    PF_Point point;
    int32_t grabbed;
  };
  // Control point 1 at (0.5, 0.5); in the tie curve its incoming handle sits 14 pixels above.
  std::vector<float> tie = kShape;
  tie[4] = 0.5f;
  tie[5] = 0.625f;
  const PF_Point point1 = At(49, 0.5, 0.5);
  const Case cases[] = {
      {"7 pixels right of a point", kShape, Offset(point1, 7, 0), 3},
      {"8 pixels right of it", kShape, Offset(point1, 8, 0), -1},
      {"halfway between a handle and its point", tie, Offset(point1, 0, -7), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetCurve(49, c.curve);
    const PanelEvent ev = panel().Press(49, c.point, PF_Mod_NONE);
    EXPECT_EQ(State(49).dragItem, c.grabbed);
    EXPECT_EQ(State(49).dragging, c.grabbed >= 0);
    EXPECT_EQ(ev.send_drag, c.grabbed >= 0);
    EXPECT_EQ(ev.refresh, c.grabbed >= 0);
    panel().Release(c.point, PF_Mod_NONE);
    EXPECT_EQ(State(49).dragItem, -1);
  }
}

// Drags a grabbed entry of the shape curve on control 49 to a curve position.
class DragTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    OpenPanel();
  }
  std::vector<float> DragEntry(PF_Point from, double x, double y, PF_Modifiers keys,
                               const std::vector<float>& curve = kShape) {
    SetCurve(49, curve);
    EXPECT_TRUE(panel().Press(49, from, PF_Mod_NONE).send_drag);
    const PanelEvent drag = panel().Drag(At(49, x, y), keys);
    EXPECT_EQ(drag.result, PF_Err_NONE);
    EXPECT_EQ(drag.changed, std::vector<PF_ParamIndex>{49});
    EXPECT_TRUE(drag.refresh);
    panel().Release(At(49, x, y), keys);
    return Curve(49);
  }
  static TaperEntry E(const std::vector<float>& xy, int j) { return {xy[2 * j], xy[2 * j + 1]}; }
};

TEST_F(DragTest, TheFirstAndLastPointsKeepTheirX) {
  std::vector<float> c = DragEntry(At(49, 0, 0.25), 0.3, 0.5, PF_Mod_NONE);
  EXPECT_EQ(E(c, 0).x, 0.0f);
  EXPECT_EQ(E(c, 0).y, 0.5f);
  c = DragEntry(At(49, 1, 0.75), 0.7, 0.25, PF_Mod_NONE);
  EXPECT_EQ(E(c, 6).x, 1.0f);
  EXPECT_EQ(E(c, 6).y, 0.25f);
}

TEST_F(DragTest, APointStops003BeforeItsNeighbourAndItsHandlesStayInside) {
  const std::vector<float> c =
      DragEntry(At(49, 1.0 / 3, 0.5), 0.9, 0.5, PF_Mod_NONE, test::EvenCurve(4, 0.5f));
  const float neighbour = 2.0f / 3.0f;
  EXPECT_FLOAT_EQ(E(c, 3).x, neighbour - 0.03f);
  for (int h : {1, 2}) {
    EXPECT_GE(E(c, h).x, 0.01f) << h;
    EXPECT_LE(E(c, h).x, E(c, 3).x - 0.01f + 1e-6f) << h;
  }
  for (int h : {4, 5}) {
    EXPECT_GE(E(c, h).x, E(c, 3).x + 0.01f - 1e-6f) << h;
    EXPECT_LE(E(c, h).x, neighbour - 0.01f + 1e-6f) << h;
  }
  for (int j = 1; j < 10; ++j) EXPECT_LE(E(c, j - 1).x, E(c, j).x) << j;
}

// Control point 1 of the shape moved: the two segments beside it are stretched about their
// far ends, so the handles nearest it follow it and the far ones are scaled towards their
// own points. All positions are exact in pixels and in binary fractions.
TEST_F(DragTest, AMovedPointStretchesBothSegmentsAboutTheirFarEnds) {
  struct Case {
    const char* what;
    double x, y;
    TaperEntry e1, e2, e4, e5;
  };
  const Case cases[] = {
      // left segment halved (E = 0.5), right one grown by half (G = 1.5)
      {"sideways",
       0.25,
       0.5,
       {0.0625f, 0.25f},
       {0.1875f, 0.5625f},
       {0.4375f, 0.3125f},
       {0.8125f, 0.75f}},
      // E = G = 1: the point's own handles move with it, the neighbours' stay
      {"straight up",
       0.5,
       0.75,
       {0.125f, 0.25f},
       {0.375f, 0.875f},
       {0.625f, 0.625f},
       {0.875f, 0.75f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> curve = DragEntry(At(49, 0.5, 0.5), c.x, c.y, PF_Mod_NONE);
    const std::pair<int, TaperEntry> expected[] = {
        {1, c.e1}, {2, c.e2}, {3, {float(c.x), float(c.y)}}, {4, c.e4}, {5, c.e5}};
    for (const auto& [j, e] : expected) {
      EXPECT_FLOAT_EQ(E(curve, j).x, e.x) << "entry " << j;
      EXPECT_FLOAT_EQ(E(curve, j).y, e.y) << "entry " << j;
    }
  }
}

TEST_F(DragTest, HandlesAreSmoothUnlessCtrlAndLevelWithShift) {
  // The outgoing handle of point 1 (entry 4) dragged to (0.75, 0.375); its opposite handle
  // (entry 2) is at x = 0.375.
  struct Case {
    const char* what;
    PF_Modifiers keys;
    TaperEntry dragged, opposite;
  };
  const Case cases[] = {
      {"smooth", PF_Mod_NONE, {0.75f, 0.375f}, {0.375f, 0.5625f}},
      {"corner", PF_Mod_CMD_CTRL_KEY, {0.75f, 0.375f}, {0.375f, 0.625f}},
      {"level", PF_Mod_SHIFT_KEY, {0.75f, 0.5f}, {0.375f, 0.5f}},
      {"level corner", PF_Mod_SHIFT_KEY | PF_Mod_CMD_CTRL_KEY, {0.75f, 0.5f}, {0.375f, 0.625f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> curve = DragEntry(At(49, 0.625, 0.375), 0.75, 0.375, c.keys);
    EXPECT_FLOAT_EQ(E(curve, 4).x, c.dragged.x);
    EXPECT_FLOAT_EQ(E(curve, 4).y, c.dragged.y);
    EXPECT_FLOAT_EQ(E(curve, 2).x, c.opposite.x);
    EXPECT_FLOAT_EQ(E(curve, 2).y, c.opposite.y);
  }
}

TEST_F(DragTest, ShiftOnAnEndPointSetsTheOtherEndsHeight) {
  struct Case {
    const char* what;
    double from_x, from_y, y;
    int dragged, other, others_handle;
  };
  const Case cases[] = {
      {"the last point", 1, 0.75, 0.25, 6, 0, 1},
      {"the first point", 0, 0.25, 0.625, 0, 6, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> curve =
        DragEntry(At(49, c.from_x, c.from_y), c.from_x, c.y, PF_Mod_SHIFT_KEY);
    const float y = static_cast<float>(c.y);
    EXPECT_EQ(E(curve, c.dragged).y, y);
    EXPECT_EQ(E(curve, c.other).y, y);
    EXPECT_EQ(E(curve, c.others_handle).y, y);
    EXPECT_EQ(E(curve, c.other).x, c.other == 0 ? 0.0f : 1.0f);
    EXPECT_EQ(E(curve, c.others_handle).x, E(kShape, c.others_handle).x);
  }
}

TEST_F(DragTest, DragsAboveAndBelowThePlotClampTheValue) {
  SetCurve(49, kShape);
  const PF_Rect p = Plot(49);
  const PF_Point from = At(49, 0.5, 0.5);
  panel().Press(49, from, PF_Mod_NONE);
  panel().Drag(PF_Point{from.h, p.top - 30}, PF_Mod_NONE);
  EXPECT_EQ(Entry(49, 3).y, 1.0f);
  panel().Drag(PF_Point{from.h, p.bottom + 30}, PF_Mod_NONE);
  EXPECT_EQ(Entry(49, 3).y, 0.0f);
  panel().Release(PF_Point{from.h, p.bottom + 30}, PF_Mod_NONE);
}

// The mouse at the ends of the coordinates' range: the distance to the plot does not fit the
// coordinates' type, and the value still clamps.
TEST_F(DragTest, DragsToTheEndsOfTheCoordinatesRangeClampTheValue) {
  constexpr A_long kMin = std::numeric_limits<A_long>::min();
  constexpr A_long kMax = std::numeric_limits<A_long>::max();
  struct Case {
    PF_Point to;
    float x, y;
  };
  const Case cases[] = {{{kMin, kMin}, 0.03f, 1.0f},
                        {{kMax, kMax}, 0.97f, 0.0f},
                        {{kMin, kMax}, 0.03f, 0.0f},
                        {{kMax, kMin}, 0.97f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.to.h) + ", " + std::to_string(c.to.v));
    SetCurve(49, kShape);
    panel().Press(49, At(49, 0.5, 0.5), PF_Mod_NONE);
    EXPECT_EQ(panel().Drag(c.to, PF_Mod_NONE).result, PF_Err_NONE);
    EXPECT_EQ(panel().Release(c.to, PF_Mod_NONE).result, PF_Err_NONE);
    EXPECT_FLOAT_EQ(Entry(49, 3).x, c.x);
    EXPECT_EQ(Entry(49, 3).y, c.y);
  }
}

// The example project's opacity curve, whose two inner handles meet at x 0.3333 and 0.6667:
// its middle point pulled anywhere, even far beyond the plot, leaves a curve that the project
// loader takes (once two handles ended a float step out of order, and the saved project did
// not load).
TEST_F(DragTest, EveryDragLeavesACurveTheProjectLoaderTakes) {
  const std::vector<float> example = {0, 0.2f,    0.3333f, 0.2f,    0.3333f, 1, 0.5f,
                                      1, 0.6667f, 1,       0.6667f, 0.2f,    1, 0.2f};
  for (const double x : {0.05, -5.0, 0.2, 0.9, 30.0}) {
    for (const double y : {1.0, 0.5, -3.0}) {
      SCOPED_TRACE("to (" + std::to_string(x) + ", " + std::to_string(y) + ")");
      const std::vector<float> curve = DragEntry(At(49, 0.5, 1), x, y, PF_Mod_NONE, example);
      EXPECT_EQ(host::CurveProblem(test::FlatCurve(curve)), "");
    }
  }
}

// Points closer together than the spacings the editor keeps (a foreign record, a point
// inserted close to another): whatever is moved, the curve stays a function of x from 0 to 1.
TEST(EditRules, MovesAmongPointsCloserThanTheSpacingKeepTheCurveInOrder) {
  // Control points at x = 0, 0.01, 0.02 and 1, each segment's handles inside it.
  const std::vector<TaperEntry> packed = {
      {0, 0.2f},      {0.003f, 0.2f}, {0.007f, 0.5f}, {0.01f, 0.5f}, {0.013f, 0.5f},
      {0.017f, 0.8f}, {0.02f, 0.8f},  {0.3f, 0.8f},   {0.7f, 0.2f},  {1, 0.2f}};
  struct Case {
    const char* what;
    int32_t u;
    float x;
  };
  const Case cases[] = {
      {"the first point", 0, 0.0f},
      {"an inner point moved left", 3, 0.0f},
      {"an inner point moved right", 3, 0.9f},
      {"the next one moved right", 6, 0.9f},
      {"a handle moved left", 1, 0.0f},
      {"a handle moved right", 2, 0.9f},
      {"the last point", 9, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TaperEntry> e = packed;
    if (c.u % 3 == 0) {
      MoveControlPoint(e.data(), 4, c.u, c.x, 0.4f, false);
    } else {
      MoveHandle(e.data(), 4, c.u, c.x, 0.4f, false, false);
    }
    EXPECT_EQ(e.front().x, 0.0f);
    EXPECT_EQ(e.back().x, 1.0f);
    for (size_t j = 1; j < e.size(); ++j) EXPECT_GE(e[j].x, e[j - 1].x) << "entry " << j;
    for (const TaperEntry& t : e) {
      EXPECT_GE(t.y, 0.0f);
      EXPECT_LE(t.y, 1.0f);
    }
  }
}

// The curve's y at x, from its segments in double precision: x(t) solved by bisection.
double CurveY(const std::vector<float>& xy, double x) {
  const int n = static_cast<int>((xy.size() / 2 + 2) / 3);
  for (int s = 0; s < n - 1; ++s) {
    const float* e = xy.data() + 6 * s;
    if (x > e[6] && s < n - 2) continue;
    const auto at = [e](double t, int axis) {
      const double m = 1 - t;
      return m * m * m * e[axis] + 3 * t * m * m * e[2 + axis] + 3 * t * t * m * e[4 + axis] +
             t * t * t * e[6 + axis];
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) ((at((lo + hi) / 2, 0) < x) ? lo : hi) = (lo + hi) / 2;
    return at(lo, 1);
  }
  return xy.back();
}

TEST_F(EditorTest, AnAltClickInsertsAPointWithoutChangingTheShape) {
  SetCurve(49, kShape);
  OpenPanel();
  const PanelEvent ev = Click(49, At(49, 0.25, 0.95), PF_Mod_OPT_ALT_KEY);
  EXPECT_EQ(ev.changed, std::vector<PF_ParamIndex>{49});
  EXPECT_FALSE(ev.send_drag);
  const std::vector<float> c = Curve(49);
  ASSERT_EQ(c.size(), 20u);  // 4 points
  EXPECT_NEAR(c[6], 0.25, 0.01);
  for (int i = 0; i <= 100; ++i) {
    EXPECT_NEAR(CurveY(c, i / 100.0), CurveY(kShape, i / 100.0), 1e-4) << "x = " << i / 100.0;
  }
  EXPECT_EQ(State(49).dragItem, -1);
}

TEST_F(EditorTest, AltClicksInsertOnlyInsideASegmentAndBelow15Points) {
  OpenPanel();
  struct Case {
    const char* what;
    std::vector<float> curve;
    double x, y;
    size_t points_after;
  };
  const Case cases[] = {
      {"14 points", test::EvenCurve(14, 0.5f), 0.5, 0.9, 15},
      {"15 points", test::EvenCurve(15, 0.5f), 0.5, 0.9, 15},
      // 10 pixels left of control point 1: inside the 3 % (11.8 pixels) margin
      {"beside a control point", kShape, 0.5 - 10.0 / kPlotWidth, 0.95, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetCurve(49, c.curve);
    Click(49, At(49, c.x, c.y), PF_Mod_OPT_ALT_KEY);
    EXPECT_EQ((Curve(49).size() / 2 + 2) / 3, c.points_after);
  }
}

TEST_F(EditorTest, AnAltClickDeletesInnerControlPointsOnly) {
  OpenPanel();
  struct Case {
    const char* what;
    double x, y;
    bool deleted;
  };
  const Case cases[] = {
      {"inner point", 0.5, 0.5, true},
      {"first point", 0, 0.25, false},
      {"last point", 1, 0.75, false},
      {"a handle", 0.625, 0.375, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetCurve(49, kShape);
    const PanelEvent ev = Click(49, At(49, c.x, c.y), PF_Mod_OPT_ALT_KEY);
    const std::vector<float> after = Curve(49);
    if (c.deleted) {
      const std::vector<float> expected = {0, 0.25f, 0.125f, 0.25f, 0.875f, 0.75f, 1, 0.75f};
      EXPECT_EQ(after, expected);
      EXPECT_EQ(ev.changed, std::vector<PF_ParamIndex>{49});
    } else {
      EXPECT_EQ(after, kShape);
      EXPECT_TRUE(ev.changed.empty());
    }
    EXPECT_EQ(State(49).dragItem, -1);
  }
}

TEST_F(EditorTest, TabsSelectACurveOnReleaseOverTheTabPressed) {
  OpenPanel();
  const PF_Point tab2 = Pixel(48, 20, 30), outside = Pixel(48, 200, 30);
  struct Step {
    const char* what;
    std::function<PanelEvent()> act;
    int32_t pressed_tab;
    bool inside;
    int32_t active;
  };
  const Step steps[] = {
      {"press tab 2", [&] { return panel().Press(48, tab2, PF_Mod_NONE); }, 2, true, 1},
      {"drag off it", [&] { return panel().Drag(outside, PF_Mod_NONE); }, 2, false, 1},
      {"drag back", [&] { return panel().Drag(tab2, PF_Mod_NONE); }, 2, true, 1},
      {"release over it", [&] { return panel().Release(tab2, PF_Mod_NONE); }, 0, false, 2},
      {"press it again", [&] { return panel().Press(48, tab2, PF_Mod_NONE); }, 2, true, 2},
      {"release over it", [&] { return panel().Release(tab2, PF_Mod_NONE); }, 0, false, 0},
      {"press it a third time", [&] { return panel().Press(48, tab2, PF_Mod_NONE); }, 2, true, 0},
      {"release elsewhere",
       [&] {
         panel().Drag(outside, PF_Mod_NONE);
         return panel().Release(outside, PF_Mod_NONE);
       },
       0, false, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const PanelEvent ev = s.act();
    EXPECT_EQ(ev.result, PF_Err_NONE);
    EXPECT_EQ(ev.evt_out_flags, PF_EO_HANDLED_EVENT);
    const CurveUIState st = State(48);
    EXPECT_EQ(st.pressedTab, s.pressed_tab);
    EXPECT_EQ(st.pressedInside, s.inside);
    EXPECT_EQ(st.activeCurve, s.active);
    EXPECT_EQ(st.dragItem, -1);
  }
}

// The plot's left edge is 58 pixels into a two-curve editor, and a click counts as one in the
// plot down to 5 pixels left of it; further left, below and beside the tabs, it deselects.
TEST_F(EditorTest, AClickBesideTheTabsLeavesNoCurveActive) {
  OpenPanel();
  struct Case {
    int x, y;
    int32_t active;
  };
  const Case cases[] = {{20, 70, 0}, {52, 40, 0}, {53, 40, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    CurveUIStateBlock block = Block();
    for (CurveUIState& s : block.editors) s.activeCurve = 1;
    WriteBlock(block);
    const PanelEvent ev = Click(48, Pixel(48, c.x, c.y));
    EXPECT_EQ(ev.result, PF_Err_NONE);
    EXPECT_EQ(ev.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_FALSE(ev.send_drag);
    const CurveUIState st = State(48);
    EXPECT_EQ(st.activeCurve, c.active);
    EXPECT_EQ(st.dragItem, -1);
    EXPECT_EQ(st.pressedTab, 0);
  }
}

// The editor's drag reaches the host as a change of the curve it edits and of the editor
// itself, in the parameter array of the event; the other curve of the editor is untouched.
TEST_F(EditorTest, ADragOnTheSecondCurveOfAnEditorMarksThatCurveAndTheEditorChanged) {
  struct Case {
    PF_ParamIndex editor, dragged, other;
  };
  const Case cases[] = {{kParamEditorTP, kParamSizeTP, kParamOpacityTP},
                        {kParamEditorTS, kParamSizeTS, kParamOpacityTS}};
  for (const Case& c : cases) {
    SCOPED_TRACE("editor " + std::to_string(c.editor));
    SetCurve(c.dragged, kShape);
    SetCurve(c.other, kShape);
    OpenPanel();
    Click(c.editor, Pixel(c.editor, 20, 30));  // tab 2
    ASSERT_EQ(State(c.editor).activeCurve, 2);
    ASSERT_EQ(panel().Press(c.editor, At(c.editor, 0.5, 0.5), PF_Mod_NONE).result, PF_Err_NONE);
    ASSERT_EQ(State(c.editor).dragItem, 3);

    // The drag sent straight to the module, so that the array it wrote to can be read.
    PF_EventExtra extra{};
    extra.contextH = panel().contextH();
    extra.e_type = PF_Event_DRAG;
    extra.effect_win.index = c.editor;
    extra.effect_win.area = PF_EA_CONTROL;
    extra.effect_win.current_frame = Control(c.editor).frame;
    extra.u.do_click.screen_point = At(c.editor, 0.5, 0.25);
    extra.u.do_click.send_drag = true;
    host::ParamsArray array(store(), session_->Seconds());
    ASSERT_EQ(array.status(), PF_Err_NONE);
    ASSERT_EQ(host().Call(PF_Cmd_EVENT, array.data(), nullptr, &extra), PF_Err_NONE);
    EXPECT_NE(array[c.dragged].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE, 0);
    EXPECT_NE(array[c.editor].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE, 0);
    EXPECT_EQ(array[c.other].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE, 0);
    EXPECT_EQ(array.TakeChanges(), std::vector<PF_ParamIndex>{c.dragged});

    EXPECT_FLOAT_EQ(Entry(c.dragged, 3).x, 0.5f);
    EXPECT_FLOAT_EQ(Entry(c.dragged, 3).y, 0.25f);
    EXPECT_EQ(Curve(c.other), kShape);
    panel().Release(At(c.editor, 0.5, 0.25), PF_Mod_NONE);
    panel_.reset();
  }
}

TEST_F(EditorTest, ChangesToWhatTheEditorShowsAreRedrawn) {
  OpenPanel();
  const PanelEvent press = panel().Press(48, Pixel(48, 20, 30), PF_Mod_NONE);
  EXPECT_TRUE(press.refresh);
  EXPECT_TRUE(press.redrawn);
  const PanelEvent release = panel().Release(Pixel(48, 20, 30), PF_Mod_NONE);
  EXPECT_TRUE(release.refresh);
  // The second tab now shows pressed, as the active one.
  const std::vector<DrawOp> texts = Ops(48, DrawOp::Kind::kText);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].color.red, texts[1].color.red);
  const PanelEvent hover = panel().Move(48, Pixel(48, 20, 30), PF_Mod_NONE);
  EXPECT_FALSE(hover.refresh);
}

// ---- host failures ------------------------------------------------------------------------

// Every host call an event makes is refused in turn: the event answers with the host's code
// (or carries on where the editor may), and whatever it answers, it leaves nothing acquired,
// locked or allocated, and on an error neither the state nor the curve has changed.
TEST_F(EditorTest, EachHostCallOfAnEventRefusedInTurnLeavesEverythingAsItWas) {
  SetCurve(49, kShape);
  OpenPanel();
  const PF_Point point1 = At(49, 0.5, 0.5);
  const std::vector<uint8_t> idle = StateBytes();
  panel().Press(49, point1, PF_Mod_NONE);
  const std::vector<uint8_t> grabbed = StateBytes();
  panel().Release(point1, PF_Mod_NONE);
  host::Faults& faults = host().faults();

  struct Case {
    const char* what;
    const std::vector<uint8_t>* state;
    std::function<PanelEvent()> send;
  };
  const Case cases[] = {
      {"draw of an editor with tabs", &idle, [&] { return panel().Draw(48); }},
      {"draw during a drag", &grabbed, [&] { return panel().Draw(49); }},
      {"click that grabs", &idle,
       [&] { return panel().Send(PF_Event_DO_CLICK, 49, PF_EA_CONTROL, point1); }},
      {"drag", &grabbed,
       [&] { return panel().Send(PF_Event_DRAG, 49, PF_EA_CONTROL, At(49, 0.6, 0.25)); }},
  };
  std::vector<std::string> kinds = host::DrawbotKinds();
  for (const char* k :
       {host::kind::kHandleNew, host::kind::kHandleLock, host::kind::kSuiteAcquire,
        host::kind::kCustomUIDrawingReference, host::kind::kThemeForegroundColor,
        host::kind::kThemeStrokeWidth, host::kind::kAppBgColor, host::kind::kAppColor}) {
    kinds.push_back(k);
  }
  constexpr PF_Err kRefused = 0x7E57;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reset = [&] {
      SetCurve(49, kShape);
      test::PanelFixture::WriteBlock([&] {
        CurveUIStateBlock b;
        std::memcpy(&b, c.state->data(), sizeof b);
        return b;
      }());
    };
    // The calls the event makes, counted while the module has it. The hooks act on the
    // event only, not on the redraws it may bring.
    const auto once = [&](std::function<void()> before, std::function<void()> after) {
      auto done = std::make_shared<bool>(false);
      panel().SetCallHooks(
          [done, before] {
            if (!*done) before();
          },
          [done, after] {
            if (!*done) after();
            *done = true;
          });
    };
    std::map<std::string, int64_t> start, calls;
    reset();
    once([&] { start = faults.Counts(); },
         [&] {
           for (const auto& [kind, n] : faults.Counts()) calls[kind] = n - start[kind];
         });
    ASSERT_EQ(c.send().result, PF_Err_NONE);
    const bool draw = std::string(c.what).rfind("draw", 0) == 0;
    const size_t live = host().handles().Live();
    for (const std::string& kind : kinds) {
      for (int64_t k = 1; k <= calls[kind]; ++k) {
        SCOPED_TRACE(kind + " call " + std::to_string(k));
        reset();
        once([&] { faults.FailNth(kind, k, kRefused); }, [&] { faults.Clear(); });
        const PanelEvent ev = c.send();
        panel().SetCallHooks(nullptr, nullptr);
        if (kind == host::kind::kSuiteAcquire) {
          EXPECT_EQ(ev.result, PF_Err_BAD_CALLBACK_PARAM);
        } else if (kind == host::kind::kHandleNew) {
          // A curve a draw cannot load is left out of the picture; its read-out's is not.
          EXPECT_TRUE(ev.result == PF_Err_OUT_OF_MEMORY || (draw && ev.result == PF_Err_NONE))
              << ev.result;
        } else if (kind == host::kind::kAppBgColor && k == 1) {
          EXPECT_EQ(ev.result, kRefused);
        } else if (kind != host::kind::kHandleLock) {
          EXPECT_EQ(ev.result, PF_Err_NONE);  // the drawing stops, or a default colour is used
        }
        if (ev.result != PF_Err_NONE) {
          EXPECT_EQ(StateBytes(), *c.state);
          EXPECT_EQ(Curve(49), kShape);
          EXPECT_TRUE(ev.changed.empty());
        }
        EXPECT_TRUE(host().suites().Outstanding().empty());
        EXPECT_EQ(host().handles().Locks(StateHandle()), 0);
        EXPECT_EQ(host().handles().Live(), live);
        EXPECT_EQ(panel().drawbot_stats().leaked_objects, 0);
        EXPECT_EQ(panel().drawbot_stats().leaked_states, 0);
        EXPECT_EQ(panel().drawbot_stats().misuses, 0);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace tavro
