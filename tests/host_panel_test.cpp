// The host's Effect Controls panel: its contexts and events, the suites it offers (Drawbot on
// Cairo, the theme, the application's colours), how it takes the module's edits over, and
// gesture scripts.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effect/core/param_index.h"
#include "host/core/suite_entry.h"
#include "host/panel/cairo_drawbot.h"
#include "host/panel/gestures.h"
#include "host/panel/panel.h"
#include "tests/panel_fixture.h"
#include "tests/test_module.h"
#include "tests/test_session.h"

namespace tavro {
namespace {

using host::DrawOp;
using host::PanelEvent;

// Adds nothing to the shared fixture, which supplies the helpers used below (OpenPanel, At, Pixel,
// Control, Entry, Curve). The subclass only gives these tests a suite name of their own. A test
// may change the host, the curves or the options before OpenPanel, because no panel exists until
// that call.
class HostPanelTest : public test::PanelFixture {};

// The font caches go when every test has run, so the leak checker sees only real leaks.
class FontCaches : public ::testing::Environment {
 public:
  // Runs once after the last test of the whole program, not after each test, so caches filled by
  // one test stay warm for the next ones.
  void TearDown() override { host::ReleaseFontCaches(); }
};
::testing::Environment* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

// The name and version pairs that come and go with a panel. Acquire needs both parts, so a suite
// added to the panel belongs here with its exact version, or the lifetime test will not notice it.
const std::pair<const char*, int32_t> kPanelSuites[] = {
    {kPFAppSuite, kPFAppSuiteVersion6},
    {kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1},
    {kPFEffectCustomUIOverlayThemeSuite, kPFEffectCustomUIOverlayThemeSuiteVersion1},
    {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuiteVersion1},
    {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuiteVersion1},
    {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuiteVersion2},
    {kDRAWBOT_PathSuite, kDRAWBOT_PathSuiteVersion1},
};

// Probes a suite without holding on to it. A successful Acquire is paired with a Release at once,
// since a probe left open would show up in Outstanding(). A failed Acquire returns early because
// there is nothing to give back. A null table behind a success code counts as not offered.
bool Offered(host::Host& host, const char* name, int32_t version) {
  const void* suite = nullptr;
  if (host.suites().Acquire(name, version, &suite) != kSPNoError) return false;
  host.suites().Release(name, version);
  return suite != nullptr;
}

// Probes the same list three times: before a panel exists, while it is open, and after it is
// destroyed. The first pass matters as much as the last, because without it a suite the host
// offered all along would look like the panel's own.
TEST_F(HostPanelTest, OffersItsSuitesWhileItLives) {
  for (const auto& [name, version] : kPanelSuites) EXPECT_FALSE(Offered(host(), name, version));
  OpenPanel();
  for (const auto& [name, version] : kPanelSuites) EXPECT_TRUE(Offered(host(), name, version));
  panel_.reset();
  for (const auto& [name, version] : kPanelSuites) EXPECT_FALSE(Offered(host(), name, version));
}

// The handle count is taken before the panel opens, so the comparison after Close covers whatever
// opening, drawing and closing allocated. The test calls Close explicitly to see its result code,
// which destroying the panel would not give.
TEST_F(HostPanelTest, OpeningDrawsEveryControlInPanelOrderAndClosingGivesAllBack) {
  const size_t live = host().handles().Live();
  OpenPanel();
  std::vector<PF_ParamIndex> shown;
  int top = 0;
  for (const host::PanelControl& c : panel().controls()) {
    shown.push_back(c.index);
    // With top holding the bottom of the frame before, the strict comparison asks for at least one
    // pixel between neighbouring frames and proves that the list runs downwards. The first frame
    // has to start below 0, which leaves room above it.
    EXPECT_GT(c.frame.top, top);
    EXPECT_EQ(c.frame.right - c.frame.left, 400);
    EXPECT_FALSE(panel().Drawing(c.index).empty()) << c.name;
    top = c.frame.bottom;
  }
  // These are parameter indexes of the module under test, in the order shown. Adding, removing or
  // reordering a parameter with a drawn control changes this list, and also the count of six that
  // the redraw test relies on.
  EXPECT_EQ(shown, (std::vector<PF_ParamIndex>{48, 49, 50, 53, 54, 55}));
  EXPECT_EQ(Control(48).frame.bottom - Control(48).frame.top, 80);
  EXPECT_EQ(Control(49).frame.bottom - Control(49).frame.top, 120);
  EXPECT_TRUE(Control(48).editor);
  EXPECT_FALSE(Control(49).editor);
  EXPECT_EQ(panel().Close(), PF_Err_NONE);
  EXPECT_TRUE(host().suites().Outstanding().empty());
  EXPECT_EQ(host().handles().Live(), live);
  EXPECT_EQ(host().handles().Misuses(), 0);
}

// The controls are asked for as 54, 49 and come back as 49, 54, so the option selects controls but
// does not order them. The frame narrows to the 150 pixels asked for, while the picture as a whole
// may not shrink that far.
TEST_F(HostPanelTest, ChosenControlsAndWidth) {
  host::PanelOptions options;
  options.controls = {54, 49};
  options.width = 150;
  OpenPanel(options);
  ASSERT_EQ(panel().controls().size(), 2u);
  EXPECT_EQ(panel().controls()[0].index, 49);  // panel order
  EXPECT_EQ(Control(54).frame.right - Control(54).frame.left, 150);
  // The picture is wide enough for the 180 pixels an editor lays itself out for.
  EXPECT_GE(panel().width(), Control(54).frame.left + 180);
}

// A curve position far beyond the plot (a script may give any finite number) lands on its
// side of the plot, at the end of the coordinates' range, not wherever the rounding wraps.
TEST_F(HostPanelTest, CurvePositionsFarBeyondThePlotStayOnTheirSide) {
  OpenPanel();
  constexpr A_long kMin = std::numeric_limits<A_long>::min();
  constexpr A_long kMax = std::numeric_limits<A_long>::max();
  struct Case {
    double x, y;
    A_long h, v;
  };
  // The vertical axis is flipped: curve y grows upwards and pixel v grows downwards, so a y of
  // -1e300 belongs at the largest v and 1e300 at the smallest. The last two cases overflow one
  // axis only, and the other coordinate must still be the ordinary plot position. Converting an
  // out-of-range double to an integer is undefined in C++, so the clamping has to happen before
  // the conversion.
  const Case cases[] = {{1e300, -1e300, kMax, kMax},
                        {-1e300, 1e300, kMin, kMin},
                        {1e9, 0.5, kMax, At(49, 0, 0.5).v},
                        {0.5, -1e12, At(49, 0.5, 0).h, kMax}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    const PF_Point p = At(49, c.x, c.y);
    EXPECT_EQ(p.h, c.h);
    EXPECT_EQ(p.v, c.v);
  }
}

// A point inside a control reaches it; a press on its name row reaches the module as a
// title click; points elsewhere and drags nobody asked for send nothing.
TEST_F(HostPanelTest, MouseEventsReachTheControlUnderThePointer) {
  // The steps build on each other: a hover, a press the module does not follow up, then a full
  // press, drag and release. The panel remembers between calls whether the module asked for drags,
  // so changing the order changes which later events are sent.
  OpenPanel();
  const host::PanelControl& c = Control(49);
  const PanelEvent inside = panel().Move(49, Pixel(49, 10, 10), PF_Mod_NONE);
  EXPECT_TRUE(inside.sent);
  EXPECT_EQ(inside.type, PF_Event_ADJUST_CURSOR);
  EXPECT_EQ(inside.area, PF_EA_CONTROL);
  // Two pixels below the frame's bottom edge is the gap under the control, so the panel has
  // nothing to send even though control 49 is named in the call.
  EXPECT_FALSE(panel().Move(49, PF_Point{c.frame.left + 10, c.frame.bottom + 2}, PF_Mod_NONE).sent);

  const PanelEvent title =
      panel().Press(49, PF_Point{c.frame.left + 10, c.title.top + 5}, PF_Mod_OPT_ALT_KEY);
  EXPECT_TRUE(title.sent);
  EXPECT_EQ(title.area, PF_EA_PARAM_TITLE);
  EXPECT_EQ(title.evt_out_flags, PF_EO_NONE);
  // The title press came back with no request for drags, so neither the drag nor the release that
  // follows it reaches the module. The release is still needed here to let the button go before
  // the next press.
  EXPECT_FALSE(panel().Drag(Pixel(49, 20, 20), PF_Mod_NONE).sent);
  EXPECT_FALSE(panel().Release(Pixel(49, 20, 20), PF_Mod_NONE).sent);

  const PanelEvent press = panel().Press(49, At(49, 0, 1), PF_Mod_NONE);
  EXPECT_TRUE(press.send_drag);
  const PanelEvent drag = panel().Drag(PF_Point{c.frame.left - 50, c.frame.top - 50}, PF_Mod_NONE);
  EXPECT_TRUE(drag.sent);  // drags follow the press wherever the mouse goes
  EXPECT_FALSE(drag.last_time);
  // There is no separate release event: the module gets one more DRAG with last_time set. It
  // carries the modifiers held at the release, here shift, and not those of the press, which had
  // none.
  const PanelEvent release = panel().Release(Pixel(49, 20, 20), PF_Mod_SHIFT_KEY);
  EXPECT_EQ(release.type, PF_Event_DRAG);
  EXPECT_TRUE(release.last_time);
  EXPECT_EQ(release.modifiers, PF_Mod_SHIFT_KEY);
  EXPECT_FALSE(panel().ButtonDown());
}

TEST_F(HostPanelTest, ARefreshOrAChangedValueHasEveryControlDrawnAgain) {
  SetCurve(49, test::EvenCurve(4, 0.5f));
  OpenPanel();
  // Counting supplier requests is a way of counting draws. Each control's draw asks for the
  // supplier once, so a redraw of all six controls raises the count by exactly 6.
  const int64_t draws = host().faults().Count(host::kind::kDrawbotGetSupplier);
  // Four evenly spaced points lie at x = 0, 1/3, 2/3 and 1, so this press lands on the second one
  // at its height of 0.5. A press on empty plot would not serve, as the click at the end of the
  // test shows.
  const PanelEvent press = panel().Press(49, At(49, 1.0 / 3, 0.5), PF_Mod_NONE);
  EXPECT_TRUE(press.refresh);
  EXPECT_TRUE(press.redrawn);
  EXPECT_EQ(host().faults().Count(host::kind::kDrawbotGetSupplier), draws + 6);
  // Ends the gesture so that the button is up before Click starts the next one.
  panel().Release(At(49, 1.0 / 3, 0.5), PF_Mod_NONE);
  const PanelEvent hover = Click(49, Pixel(49, 200, 100));  // nothing there, nothing changes
  EXPECT_FALSE(hover.redrawn);
}

// The event itself went through, so its result stays the module's answer; the redraw that
// failed after it is named rather than lost.
TEST_F(HostPanelTest, ARedrawThatFailsAfterAnEventIsNamed) {
  SetCurve(49, test::EvenCurve(4, 0.5f));
  OpenPanel();
  // The suite is denied only after the panel has opened, so the first drawing succeeds and the
  // failure falls on the redraw that the press causes. Clear comes before the release below, which
  // can then draw normally again.
  host().faults().DenySuite(kDRAWBOT_DrawSuite);
  const PanelEvent press = panel().Press(49, At(49, 1.0 / 3, 0.5), PF_Mod_NONE);
  host().faults().Clear();
  EXPECT_EQ(press.result, PF_Err_NONE);
  // This flag says that a redraw was attempted, not that it worked. A caller has to read error as
  // well, since result reports only how the module answered the event.
  EXPECT_TRUE(press.redrawn);
  EXPECT_NE(press.error.find("drawing the controls again after"), std::string::npos) << press.error;
  panel().Release(At(49, 1.0 / 3, 0.5), PF_Mod_NONE);
}

// An edit of a keyframed curve becomes a keyframe at the panel's time, and the project saves
// it; an edit of a curve without keyframes replaces its value.
TEST_F(HostPanelTest, TheModulesEditsAreKeptKeyframedAndSaved) {
  std::string error;
  session_ = test::OpenSession(TAVRO_SOURCE_DIR "/examples/basic.json", &error);
  ASSERT_TRUE(session_) << error;
  host::Param& size = *store().At(kParamSizeTP);
  // Two keys at 0 and 1 second hold flat curves of 1.0 and 0.5. The value buffers are allocated by
  // Unflatten, and the vector is moved into the store afterwards, so the test has no keys of its
  // own left to free.
  std::vector<host::Keyframe> keys(2);
  for (int i = 0; i < 2; ++i) {
    keys[i].seconds = i;  // frames 0 and 30
    ASSERT_EQ(store().arb().Unflatten(size.def.u.arb_d,
                                      test::FlatCurve(test::EvenCurve(2, i == 0 ? 1.0f : 0.5f)),
                                      &keys[i].value.arb),
              PF_Err_NONE);
  }
  store().SetKeys(size, std::move(keys));
  // Frame 15 is half a second in, midway between the keys, where the curve interpolates to (1.0 +
  // 0.5) / 2 = 0.75. That is why the press below aims at y = 0.75: it has to hit the point where
  // it is shown at this time, not where either key holds it.
  ASSERT_TRUE(session_->SetFrame(15));
  OpenPanel();

  panel().Press(kParamSizeTP, At(kParamSizeTP, 0, 0.75), PF_Mod_NONE);
  const PanelEvent drag = panel().Drag(At(kParamSizeTP, 0, 0.25), PF_Mod_NONE);
  panel().Release(At(kParamSizeTP, 0, 0.25), PF_Mod_NONE);
  EXPECT_EQ(drag.changed, std::vector<PF_ParamIndex>{kParamSizeTP});
  // The edit adds a key between the two existing ones and leaves both in place. It sorts in as
  // keys[1] at 15 / 30 = 0.5 seconds. A result of two keys would mean that a neighbour had been
  // overwritten.
  ASSERT_EQ(size.keys.size(), 3u);
  EXPECT_DOUBLE_EQ(size.keys[1].seconds, 0.5);
  EXPECT_EQ(Entry(kParamSizeTP, 0).y, 0.25f);

  panel().Press(kParamOpacityTP, At(kParamOpacityTP, 0.5, 1), PF_Mod_NONE);
  // No drag comes between press and release. The release itself is delivered as the last drag, so
  // it alone must carry the new height of 0.5 into the parameter.
  panel().Release(At(kParamOpacityTP, 0.5, 0.5), PF_Mod_NONE);
  EXPECT_TRUE(store().At(kParamOpacityTP)->keys.empty());
  EXPECT_EQ(Entry(kParamOpacityTP, 3).y, 0.5f);

  const std::string saved = ::testing::TempDir() + "panel_saved.json";
  ASSERT_TRUE(session_->Save(saved, host::CurveForm::kPoints, &error)) << error;
  // A second session reads the saved file from scratch while the first is still open, so the three
  // keys counted here come from disk and not from the store that was edited.
  auto reloaded = test::OpenSession(saved, &error);
  ASSERT_TRUE(reloaded) << error;
  EXPECT_EQ(reloaded->params().At(kParamSizeTP)->keys.size(), 3u);
  std::remove(saved.c_str());
}

// ---- Drawbot on Cairo, without the module ---------------------------------------------------

class DrawbotTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so surface_ exists by the time
  // cairo_create uses it. The surface is 40 by 30 pixels and starts transparent, which lets a test
  // tell untouched pixels by an alpha of 0.
  DrawbotTest()
      : host_(test::BuiltModule()),
        surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 30)),
        cr_(cairo_create(surface_)) {}
  // Tears down in reverse order of dependence: the canvas draws through cr_, and cr_ draws on
  // surface_. The canvas also writes its final counts into stats_ as it goes, and stats_ is still
  // alive at this point.
  ~DrawbotTest() override {
    canvas_.reset();
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

  // Creates the canvas on first use. The operations and the counts belong to the fixture, so a
  // test can reset canvas_ and then read what it left behind. Calling this, supplier() or
  // surface() after such a reset quietly starts a new canvas.
  host::DrawbotCanvas& canvas() {
    if (!canvas_) canvas_ = std::make_unique<host::DrawbotCanvas>(host_, cr_, &ops_, &stats_);
    return *canvas_;
  }
  // The supplier and the surface are one and the same object. The opaque references are just its
  // address in two different types, which is why both helpers cast the same pointer.
  DRAWBOT_SupplierRef supplier() { return reinterpret_cast<DRAWBOT_SupplierRef>(&canvas()); }
  DRAWBOT_SurfaceRef surface() { return reinterpret_cast<DRAWBOT_SurfaceRef>(&canvas()); }
  DRAWBOT_PenRef Pen(DRAWBOT_ColorRGBA c, float width) {
    DRAWBOT_PenRef pen = nullptr;
    EXPECT_EQ(host::kDrawbotSupplierSuite.NewPen(supplier(), &c, width, &pen), PF_Err_NONE);
    return pen;
  }
  DRAWBOT_BrushRef Brush(DRAWBOT_ColorRGBA c) {
    DRAWBOT_BrushRef brush = nullptr;
    EXPECT_EQ(host::kDrawbotSupplierSuite.NewBrush(supplier(), &c, &brush), PF_Err_NONE);
    return brush;
  }
  // The first point opens the figure with MoveTo and the others extend it with LineTo. The list
  // must hold at least one point, because points[0] is read without a check. Only the creation of
  // the path is verified here; the results of the path calls are dropped.
  DRAWBOT_PathRef Path(std::vector<DRAWBOT_PointF32> points, bool closed) {
    DRAWBOT_PathRef path = nullptr;
    EXPECT_EQ(host::kDrawbotSupplierSuite.NewPath(supplier(), &path), PF_Err_NONE);
    host::kDrawbotPathSuite.MoveTo(path, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) {
      host::kDrawbotPathSuite.LineTo(path, points[i].x, points[i].y);
    }
    if (closed) host::kDrawbotPathSuite.Close(path);
    return path;
  }
  PF_Err Release(void* object) {
    return host::kDrawbotSupplierSuite.ReleaseObject(static_cast<DRAWBOT_ObjectRef>(object));
  }
  // A pixel as straight 8-bit RGBA (the canvas's translation undone by nothing: pixel x, y).
  std::array<int, 4> At(int x, int y) {
    // Cairo may hold back drawing, so the surface is flushed before its memory is read. An ARGB32
    // pixel is a 32-bit word in the machine's own byte order with alpha in the top byte, hence the
    // copy into a word and the shifts. Cairo keeps colour premultiplied and nothing here divides
    // by alpha. The tests compare colour only on opaque pixels, where the two forms agree.
    cairo_surface_flush(surface_);
    const uint8_t* p = cairo_image_surface_get_data(surface_) +
                       y * cairo_image_surface_get_stride(surface_) + 4 * x;
    uint32_t w;
    std::memcpy(&w, p, 4);
    return {int((w >> 16) & 0xFF), int((w >> 8) & 0xFF), int(w & 0xFF), int(w >> 24)};
  }

  host::Host host_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::vector<DrawOp> ops_;
  host::DrawbotStats stats_;
  std::unique_ptr<host::DrawbotCanvas> canvas_;
};

TEST_F(DrawbotTest, StrokesFillsAndTextLandOnPixelCentresAndAreRecorded) {
  DRAWBOT_PathRef line = Path({{2, 5}, {30, 5}}, false);
  DRAWBOT_PenRef red = Pen({1, 0, 0, 1}, 1);
  ASSERT_EQ(host::kDrawbotSurfaceSuite.StrokePath(surface(), red, line), PF_Err_NONE);
  DRAWBOT_PathRef box = Path({{4, 10}, {8, 10}, {8, 14}, {4, 14}}, true);
  DRAWBOT_BrushRef blue = Brush({0, 0, 1, 1});
  ASSERT_EQ(host::kDrawbotSurfaceSuite.FillPath(surface(), blue, box, kDRAWBOT_FillType_Winding),
            PF_Err_NONE);
  // A one-pixel line at y = 5 covers row 5 and nothing else.
  EXPECT_EQ(At(10, 5), (std::array<int, 4>{255, 0, 0, 255}));
  // Whole numbers are pixel edges in Cairo, so a line of width 1 along y = 5 would by itself span
  // 4.5 to 5.5 and tint rows 4 and 5 by half. An empty row 4 and a solid row 5 show that the
  // canvas shifts strokes by half a pixel.
  EXPECT_EQ(At(10, 4)[3], 0);
  EXPECT_EQ(At(10, 6)[3], 0);
  EXPECT_EQ(At(6, 12), (std::array<int, 4>{0, 0, 255, 255}));

  DRAWBOT_FontRef font = nullptr;
  float size = 0;
  ASSERT_EQ(host::kDrawbotSupplierSuite.GetDefaultFontSize(supplier(), &size), PF_Err_NONE);
  ASSERT_EQ(host::kDrawbotSupplierSuite.NewDefaultFont(supplier(), size, &font), PF_Err_NONE);
  // Drawbot text is UTF-16 and ends with a zero. The second character lies outside ASCII so that
  // the conversion is exercised: U+00E9 splits into the bits 00011 and 101001, which become the
  // UTF-8 bytes C3 and A9 expected in the recorded text below.
  const DRAWBOT_UTF16Char text[] = {'A', 0x00E9, 0};
  const DRAWBOT_PointF32 origin{20, 25};
  ASSERT_EQ(host::kDrawbotSurfaceSuite.DrawString(surface(), blue, font, text, &origin,
                                                  kDRAWBOT_TextAlignment_Center,
                                                  kDRAWBOT_TextTruncation_None, 400),
            PF_Err_NONE);
  // Only drawing calls are recorded, in the order they were made. Creating paths, pens, brushes
  // and fonts adds no entry, so three calls give three operations.
  ASSERT_EQ(ops_.size(), 3u);
  EXPECT_EQ(ops_[0].kind, DrawOp::Kind::kStroke);
  EXPECT_EQ(ops_[0].figures[0].points.size(), 2u);
  EXPECT_EQ(ops_[1].kind, DrawOp::Kind::kFill);
  EXPECT_TRUE(ops_[1].figures[0].closed);
  EXPECT_EQ(ops_[2].text, "A\xC3\xA9");
  int inked = 0;
  // The window surrounds the text's anchor at (20, 25), and centring puts ink on both sides of x =
  // 20. Glyph shapes depend on the installed font, so the test asks only for more than 10 marked
  // pixels and not for particular ones.
  for (int x = 10; x < 30; ++x) {
    for (int y = 15; y < 28; ++y) inked += At(x, y)[3] > 0 ? 1 : 0;
  }
  EXPECT_GT(inked, 10);
  EXPECT_TRUE(host::HasRealFont());
  for (void* o : {static_cast<void*>(line), static_cast<void*>(red), static_cast<void*>(box),
                  static_cast<void*>(blue), static_cast<void*>(font)}) {
    EXPECT_EQ(Release(o), PF_Err_NONE);
  }
  // Leaks are counted when the canvas is destroyed, so the counts mean something only after this
  // reset. All five objects were released above, which leaves zero.
  canvas_.reset();
  EXPECT_EQ(stats_.leaked_objects, 0);
  EXPECT_EQ(stats_.misuses, 0);
}

TEST_F(DrawbotTest, ReferencesAreCheckedAndWhatIsLeftIsCounted) {
  DRAWBOT_PathRef path = Path({{0, 0}, {5, 5}}, false);
  DRAWBOT_BrushRef brush = Brush({1, 1, 1, 1});
  DRAWBOT_PenRef pen = Pen({1, 1, 1, 1}, 1);
  struct Case {
    const char* what;
    std::function<PF_Err()> call;
  };
  // The reference types are opaque pointers, so the compiler cannot stop a cast from one kind to
  // another and the canvas has to check at run time. The order matters: the pen is passed as a
  // path while it is still alive, and only the last case releases it.
  const Case cases[] = {
      {"a brush as the pen",
       [&] {
         return host::kDrawbotSurfaceSuite.StrokePath(
             surface(), reinterpret_cast<DRAWBOT_PenRef>(brush), path);
       }},
      {"a pen as the path",
       [&] {
         return host::kDrawbotPathSuite.LineTo(reinterpret_cast<DRAWBOT_PathRef>(pen), 1, 1);
       }},
      {"a pop without a push", [&] { return host::kDrawbotSurfaceSuite.PopStateStack(surface()); }},
      {"a second release",
       [&] {
         // The first release is valid and must not count as a misuse. Only the second one does,
         // which keeps the running total in step at one per case.
         Release(pen);
         return Release(pen);
       }},
  };
  int64_t misuses = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(stats_.misuses, ++misuses);
  }
  ASSERT_EQ(host::kDrawbotSurfaceSuite.PushStateStack(surface()), PF_Err_NONE);
  canvas_.reset();  // the draw ends with the path, the brush and a state still held
  // Three objects were made and the pen was released, so the path and the brush remain. The state
  // pushed just above is counted separately from the objects.
  EXPECT_EQ(stats_.leaked_objects, 2);
  EXPECT_EQ(stats_.leaked_states, 1);
}

TEST_F(DrawbotTest, EveryFaultKindFailsItsOwnCall) {
  DRAWBOT_PathRef path = Path({{0, 0}, {5, 5}}, false);
  DRAWBOT_PenRef pen = Pen({1, 1, 1, 1}, 1);
  DRAWBOT_BrushRef brush = Brush({1, 1, 1, 1});
  DRAWBOT_FontRef font = nullptr;
  host::kDrawbotSupplierSuite.NewDefaultFont(supplier(), 11, &font);
  const DRAWBOT_UTF16Char text[] = {'x', 0};
  const DRAWBOT_PointF32 origin{1, 1};
  DRAWBOT_DrawRef draw = canvas().ref();
  DRAWBOT_SupplierRef s;
  DRAWBOT_SurfaceRef f;
  DRAWBOT_PenRef new_pen;
  DRAWBOT_BrushRef new_brush;
  DRAWBOT_FontRef new_font;
  DRAWBOT_PathRef new_path;
  PF_Boolean supports;
  float size;
  const DRAWBOT_ColorRGBA white{1, 1, 1, 1};
  // Pairs every fault kind with a call that reaches it. The calls are stored as functions because
  // each runs twice, once with the fault armed and once without. The out variables are declared
  // outside the lambdas so that both runs have somewhere to write.
  const std::map<std::string, std::function<PF_Err()>> calls = {
      {host::kind::kDrawbotGetSupplier,
       [&] { return host::kDrawbotDrawSuite.GetSupplier(draw, &s); }},
      {host::kind::kDrawbotGetSurface,
       [&] { return host::kDrawbotDrawSuite.GetSurface(draw, &f); }},
      {host::kind::kDrawbotNewPen,
       [&] { return host::kDrawbotSupplierSuite.NewPen(supplier(), &white, 1, &new_pen); }},
      {host::kind::kDrawbotNewBrush,
       [&] { return host::kDrawbotSupplierSuite.NewBrush(supplier(), &white, &new_brush); }},
      {host::kind::kDrawbotSupportsText,
       [&] { return host::kDrawbotSupplierSuite.SupportsText(supplier(), &supports); }},
      {host::kind::kDrawbotDefaultFontSize,
       [&] { return host::kDrawbotSupplierSuite.GetDefaultFontSize(supplier(), &size); }},
      {host::kind::kDrawbotNewDefaultFont,
       [&] { return host::kDrawbotSupplierSuite.NewDefaultFont(supplier(), 11, &new_font); }},
      {host::kind::kDrawbotNewPath,
       [&] { return host::kDrawbotSupplierSuite.NewPath(supplier(), &new_path); }},
      {host::kind::kDrawbotReleaseObject, [&] { return Release(Pen(white, 1)); }},
      {host::kind::kDrawbotPushState,
       [&] { return host::kDrawbotSurfaceSuite.PushStateStack(surface()); }},
      {host::kind::kDrawbotPopState,
       [&] {
         // A pop needs a state to remove, so each run pushes one first. The push is a different
         // fault kind and is not armed here, so it succeeds and the injected failure falls on the
         // pop. The release case makes a fresh pen for the same reason.
         host::kDrawbotSurfaceSuite.PushStateStack(surface());
         return host::kDrawbotSurfaceSuite.PopStateStack(surface());
       }},
      {host::kind::kDrawbotAntiAlias,
       [&] {
         return host::kDrawbotSurfaceSuite.SetAntiAliasPolicy(surface(),
                                                              kDRAWBOT_AntiAliasPolicy_High);
       }},
      {host::kind::kDrawbotStrokePath,
       [&] { return host::kDrawbotSurfaceSuite.StrokePath(surface(), pen, path); }},
      {host::kind::kDrawbotFillPath,
       [&] {
         return host::kDrawbotSurfaceSuite.FillPath(surface(), brush, path,
                                                    kDRAWBOT_FillType_EvenOdd);
       }},
      {host::kind::kDrawbotDrawString,
       [&] {
         return host::kDrawbotSurfaceSuite.DrawString(surface(), brush, font, text, &origin,
                                                      kDRAWBOT_TextAlignment_Left,
                                                      kDRAWBOT_TextTruncation_None, 100);
       }},
      {host::kind::kDrawbotPathMoveTo, [&] { return host::kDrawbotPathSuite.MoveTo(path, 1, 1); }},
      {host::kind::kDrawbotPathLineTo, [&] { return host::kDrawbotPathSuite.LineTo(path, 2, 2); }},
      {host::kind::kDrawbotPathClose, [&] { return host::kDrawbotPathSuite.Close(path); }},
  };
  // Catches a new fault kind that has no call in the table. Without this check the loop would
  // reach calls.at with an unknown key and end in an exception instead of a clear failure.
  ASSERT_EQ(calls.size(), host::DrawbotKinds().size());
  for (const std::string& kind : host::DrawbotKinds()) {
    SCOPED_TRACE(kind);
    const size_t recorded = ops_.size();
    // 1234 is no code the host uses in these tests, so getting it back proves that the injected
    // fault was returned and not some ordinary error. The number of recorded operations must not
    // move either, since a refused call may not leave a drawing entry.
    host_.faults().FailNth(kind, 1, 1234);
    EXPECT_EQ(calls.at(kind)(), 1234);
    host_.faults().Clear();
    EXPECT_EQ(ops_.size(), recorded);
    EXPECT_EQ(calls.at(kind)(), PF_Err_NONE);
  }
  // Only the push of the push's own case is left: a refused pop still pops, as a refused
  // release still releases.
  EXPECT_EQ(canvas().StateDepth(), 1);
  EXPECT_EQ(stats_.misuses, 0);
}

// ---- the theme and the application's colours ----------------------------------------------

TEST_F(HostPanelTest, TheThemeAndTheApplicationsColoursComeFromThePanel) {
  host::PanelOptions options;
  ASSERT_TRUE(host::ThemeNamed("light", &options.theme));
  // The stroke width is changed after the named theme has been loaded, as loading would overwrite
  // it. Reading 1.5 back through the suite then shows that the panel's own options are used and
  // not a stock theme.
  options.theme.stroke_width = 1.5f;
  OpenPanel(options);
  const void* table = nullptr;
  ASSERT_EQ(host().suites().Acquire(kPFAppSuite, kPFAppSuiteVersion6, &table), kSPNoError);
  const auto* app = static_cast<const PFAppSuite6*>(table);
  ASSERT_EQ(host().suites().Acquire(kPFEffectCustomUIOverlayThemeSuite,
                                    kPFEffectCustomUIOverlayThemeSuiteVersion1, &table),
            kSPNoError);
  const auto* theme = static_cast<const PF_EffectCustomUIOverlayThemeSuite1*>(table);
  PF_ProgPtr ref = host().In().effect_ref;
  PF_App_Color c{};
  EXPECT_EQ(app->PF_AppGetBgColor(ref, &c), PF_Err_NONE);
  // Colours are 16 bits per channel. 0xE6E6 is the byte 0xE6 repeated, that is 0xE6 * 257, which
  // maps full 0xFF to full 0xFFFF; 0x2020 below follows the same pattern.
  EXPECT_EQ(c.red, 0xE6E6);
  EXPECT_EQ(app->PF_AppGetColor(ref, PF_App_Color_TEXT, &c), PF_Err_NONE);
  EXPECT_EQ(c.green, 0x2020);
  EXPECT_EQ(app->PF_AppGetColor(ref, 7, &c), PF_Err_BAD_CALLBACK_PARAM);
  float width = 0;
  EXPECT_EQ(theme->PF_GetPreferredStrokeWidth(ref, &width), PF_Err_NONE);
  EXPECT_EQ(width, 1.5f);
  host().faults().FailNth(host::kind::kAppBgColor, 1, 77);
  EXPECT_EQ(app->PF_AppGetBgColor(ref, &c), 77);
  host().suites().Release(kPFAppSuite, kPFAppSuiteVersion6);
  host().suites().Release(kPFEffectCustomUIOverlayThemeSuite,
                          kPFEffectCustomUIOverlayThemeSuiteVersion1);

  // Outside a draw a context has no drawing reference.
  ASSERT_EQ(host().suites().Acquire(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1, &table),
            kSPNoError);
  DRAWBOT_DrawRef draw = nullptr;
  // The context handle itself is valid here; what is absent is a draw in progress. The call has to
  // refuse and leave the output null, so that a module ignoring the code does not find a stale
  // reference.
  EXPECT_EQ(static_cast<const PF_EffectCustomUISuite1*>(table)->PF_GetDrawingReference(
                panel().contextH(), &draw),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(draw, nullptr);
  host().suites().Release(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1);
}

TEST_F(HostPanelTest, ThePictureIsWrittenAsAPngOrNotAtAll) {
  OpenPanel();
  const std::string path = ::testing::TempDir() + "panel_picture.png";
  std::string error;
  ASSERT_TRUE(panel().WritePng(path, &error)) << error;
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  // Cairo returns a surface object even when loading fails and puts the error in its status, so a
  // null check would not detect an unreadable file.
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), panel().width());
  EXPECT_EQ(cairo_image_surface_get_height(png), panel().height());
  cairo_surface_destroy(png);
  std::remove(path.c_str());

  const std::string nowhere = ::testing::TempDir() + "no/such/folder/panel.png";
  EXPECT_FALSE(panel().WritePng(nowhere, &error));
  // The error must contain the whole path, so that a user can see which file could not be written.
  // The folder does not exist, so nothing can be created on the way.
  EXPECT_NE(error.find(nowhere), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(nowhere + ".partial"));
}

// ---- gesture scripts --------------------------------------------------------------------------

TEST(GestureScripts, AreReadLineByLine) {
  std::vector<host::GestureStep> steps;
  std::string error;
  ASSERT_TRUE(
      host::ParseGestures("# a comment\n"
                          "control \"Opacity (TP)\"\n"
                          "\n"
                          "move 10 -4\n"
                          "press curve 0.5 1 alt shift  # trailing comment\n"
                          "drag curve 0.25 1.5 ctrl\n"
                          "release 3 4\n"
                          "snapshot out dir/mid.png\n",
                          "g.txt", &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].text, "Opacity (TP)");
  EXPECT_EQ(steps[1].line, 4);
  EXPECT_FALSE(steps[1].curve);
  EXPECT_EQ(steps[1].y, -4);
  EXPECT_TRUE(steps[2].curve);
  EXPECT_EQ(steps[2].modifiers, PF_Mod_OPT_ALT_KEY | PF_Mod_SHIFT_KEY);
  EXPECT_EQ(steps[3].modifiers, PF_Mod_CMD_CTRL_KEY);
  EXPECT_EQ(steps[5].text, "out dir/mid.png");
}

TEST(GestureScripts, ABadScriptIsRefusedNamingTheLine) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"move 1 2\nmvoe 3 4\n", "g.txt:2: unknown action \"mvoe\""},
      {"move 1.5 2\n", "g.txt:1: expected a point: X Y in the control's pixels"},
      {"move curve 0.5\n", "g.txt:1: expected a position: curve X Y"},
      {"move 1 2 meta\n", "g.txt:1: unknown key \"meta\" (expected alt, shift or ctrl)"},
      {"drag 1 2\n", "g.txt:1: \"drag\" with the button up"},
      {"release 1 2\n", "g.txt:1: \"release\" with the button up"},
      {"press 1 2\npress 1 2\n",
       "g.txt:2: \"press\" with the button already down (pressed on line 1)"},
      {"press 1 2\nmove 1 2\n",
       "g.txt:2: \"move\" with the button down (pressed on line 1): use drag"},
      {"\npress 1 2\ndrag 3 4\n",
       "g.txt: the script ends with the button down (pressed on line 2)"},
      {"control \"Opacity\n", "g.txt:1: a quoted name must end with a quote"},
      {"snapshot\n", "g.txt:1: \"snapshot\" needs a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<host::GestureStep> steps;
    std::string error;
    EXPECT_FALSE(host::ParseGestures(c.script, "g.txt", &steps, &error));
    // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
    // parser may add detail after the expected text without breaking the case.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

TEST_F(HostPanelTest, AScriptPlaysAsTheSameMouseActionsWouldAndChecksNamesFirst) {
  SetCurve(49, test::EvenCurve(4, 0.5f));
  OpenPanel();
  std::vector<host::GestureStep> steps;
  std::string error;
  ASSERT_TRUE(
      host::ParseGestures("control Opacity (TP)\n"
                          "move curve 0.3333 0.5\n"
                          "press curve 0.3333 0.5\n"
                          "drag curve 0.3333 0.25 shift\n"
                          "release curve 0.3333 0.25\n",
                          "g.txt", &steps, &error));
  std::vector<host::GestureOutcome> outcomes;
  ASSERT_TRUE(host::PlayGestures(panel(), steps, "g.txt", &outcomes, &error)) << error;
  // One outcome per step, the control line included, so outcomes[n] belongs to script line n + 1.
  // Position 0.3333 is close enough to the point at 1/3 for the pointer to be over it, as the drag
  // cursor shows.
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_EQ(outcomes[1].event.cursor, PF_Cursor_PEN_DRAG);
  EXPECT_EQ(outcomes[1].point.h, At(49, 0.3333, 0.5).h);
  EXPECT_TRUE(outcomes[2].event.send_drag);
  EXPECT_EQ(outcomes[3].event.changed, std::vector<PF_ParamIndex>{49});
  EXPECT_EQ(outcomes[3].event.modifiers, PF_Mod_SHIFT_KEY);
  EXPECT_TRUE(outcomes[4].event.last_time);
  EXPECT_EQ(Entry(49, 3).y, 0.25f);

  const std::vector<float> before = Curve(49);
  ASSERT_TRUE(
      host::ParseGestures("press curve 0.3333 0.25\nrelease curve 0.5 0.5\n"
                          "control Nowhere\n",
                          "g.txt", &steps, &error));
  EXPECT_FALSE(host::PlayGestures(panel(), steps, "g.txt", &outcomes, &error));
  EXPECT_EQ(
      error.rfind("g.txt:3: the panel shows no control \"Nowhere\" (it shows \"Editor (TP)\"", 0),
      0u)
      << error;
  EXPECT_EQ(Curve(49), before);  // nothing was played
}

}  // namespace
}  // namespace tavro
