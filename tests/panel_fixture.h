// An effect instance with its Effect Controls panel open, for the tests of the curve editor
// and of the panel host: curves set and read through the module's own callbacks, the
// module's state block read from its handle.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect/ui/curve_ui.h"
#include "host/panel/panel.h"
#include "host/session/session.h"
#include "tests/flat_curve.h"
#include "tests/test_session.h"

namespace tavro::test {

// n control points evenly spread, handles at the thirds between them, every y equal to y.
inline std::vector<float> EvenCurve(int n, float y) {
  std::vector<float> xy;
  const int count = 3 * n - 2;
  for (int j = 0; j < count; ++j) {
    xy.push_back(static_cast<float>(j) / static_cast<float>(count - 1));
    xy.push_back(y);
  }
  return xy;
}

class PanelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    session_ = tavro::test::OpenSession(&error);
    ASSERT_TRUE(session_) << error;
  }
  void TearDown() override { panel_.reset(); }

  host::Host& host() { return session_->host(); }
  host::ParamStore& store() { return session_->params(); }
  host::Panel& panel() { return *panel_; }

  // A panel with its context open and every control drawn.
  void OpenPanel(host::PanelOptions options = {}) {
    panel_ = std::make_unique<host::Panel>(host(), store(), options);
    ASSERT_EQ(panel_->Open(), PF_Err_NONE);
  }
  void OpenPanelWithTheme(const std::string& theme) {
    host::PanelOptions options;
    ASSERT_TRUE(host::ThemeNamed(theme, &options.theme));
    OpenPanel(options);
  }

  void SetCurve(PF_ParamIndex index, const std::vector<float>& xy) {
    host::Param& p = *store().At(index);
    PF_Handle h = nullptr;
    ASSERT_EQ(store().arb().Unflatten(p.def.u.arb_d, FlatCurve(xy), &h), PF_Err_NONE);
    store().SetStatic(p, host::ParamValue{0, h});
  }
  // The curve's value at the current time as x, y pairs.
  std::vector<float> Curve(PF_ParamIndex index) {
    host::Param& p = *store().At(index);
    host::ParamValue v;
    PF_Handle blend = nullptr;
    EXPECT_EQ(store().ValueAt(p, session_->Seconds(), &v, &blend), PF_Err_NONE);
    std::vector<uint8_t> flat;
    EXPECT_EQ(store().arb().Flatten(p.def.u.arb_d, v.arb, &flat), PF_Err_NONE);
    store().Dispose(p, blend);
    std::vector<float> xy((flat.size() - 16) / 4);
    std::memcpy(xy.data(), flat.data() + 16, xy.size() * 4);
    return xy;
  }
  TaperEntry Entry(PF_ParamIndex index, int j) {
    const std::vector<float> xy = Curve(index);
    return TaperEntry{xy.at(2 * j), xy.at(2 * j + 1)};
  }

  PF_Handle StateHandle() { return panel().context().plugin_state[0]; }
  std::vector<uint8_t> StateBytes() { return host().handles().Bytes(StateHandle()); }
  CurveUIStateBlock Block() {
    const std::vector<uint8_t> bytes = StateBytes();
    CurveUIStateBlock block{};
    EXPECT_EQ(bytes.size(), sizeof block);
    if (bytes.size() == sizeof block) std::memcpy(&block, bytes.data(), sizeof block);
    return block;
  }
  CurveUIState State(PF_ParamIndex editor) {
    for (const CurveUIState& s : Block().editors) {
      if (s.editorParam == editor) return s;
    }
    ADD_FAILURE() << "no record for editor " << editor;
    return CurveUIState{};
  }
  // Replaces the block's bytes behind the module's back (no counting, no faults).
  void WriteBlock(const CurveUIStateBlock& block) {
    auto* data = static_cast<uint8_t*>(*StateHandle());
    std::memcpy(data, &block, sizeof block);
  }

  const host::PanelControl& Control(PF_ParamIndex index) {
    const host::PanelControl* c = panel().Control(index);
    EXPECT_NE(c, nullptr) << "no control " << index;
    return *c;
  }
  // A curve position of a control's plot, and a point of its own pixels, in panel pixels.
  PF_Point At(PF_ParamIndex control, double x, double y) {
    return panel().CurvePoint(Control(control), x, y);
  }
  PF_Point Pixel(PF_ParamIndex control, int x, int y) {
    return panel().ControlPoint(Control(control), x, y);
  }
  static PF_Point Offset(PF_Point p, int dx, int dy) { return PF_Point{p.h + dx, p.v + dy}; }

  // A press and a release at the same point.
  host::PanelEvent Click(PF_ParamIndex control, PF_Point p, PF_Modifiers keys = PF_Mod_NONE) {
    host::PanelEvent press = panel().Press(control, p, keys);
    panel().Release(p, keys);
    return press;
  }

  std::unique_ptr<host::Session> session_;
  std::unique_ptr<host::Panel> panel_;
};

}  // namespace tavro::test
