// The panel's layout and its picture: the rows laid out from the parameters' declarations, the
// chrome the host draws around the module's controls, the points gestures name, and the PNG.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "host/core/files.h"
#include "host/panel/panel.h"
#include "host/pixels/cairo_image.h"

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
// The picture is at least this wide, for the title rows of narrow controls.
constexpr int kMinEditorWidth = 180;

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

}  // namespace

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
  SetCairoSource(cr, theme_.background);
  cairo_paint(cr);
  SetCairoSource(cr, theme_.text);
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
  // tabs in the two editors, never past the control's edges.
  const PF_Rect& f = c.frame;
  const double right = std::max(f.right - 4, f.left), bottom = std::max(f.bottom - 4, f.top);
  const double left = std::min<double>(f.left + (c.editor ? 58 : 4), right);
  const double top = std::min<double>(f.top + 4, bottom);
  // A position far beyond the plot stays on its side, at the end of the coordinates' range:
  // rounded as it is, it would wrap or come out as no number at all.
  const auto pixel = [](double v) {
    return static_cast<A_long>(std::lround(std::clamp(v, double{std::numeric_limits<A_long>::min()},
                                                      double{std::numeric_limits<A_long>::max()})));
  };
  return PF_Point{pixel(left + (right - left) * x), pixel(bottom - (bottom - top) * y)};
}

bool Panel::WritePng(const std::string& path, std::string* error) const {
  cairo_surface_flush(surface_);
  return WriteFileAtomically(
      path,
      [this](const std::string& temp, std::string* why) {
        const cairo_status_t status = cairo_surface_write_to_png(surface_, temp.c_str());
        if (status == CAIRO_STATUS_SUCCESS) return true;
        *why = cairo_status_to_string(status);
        return false;
      },
      error);
}

std::array<uint8_t, 4> Panel::Pixel(int x, int y) const { return CairoPixel(surface_, x, y); }

std::vector<uint8_t> Panel::Rgba() const { return CairoRgba(surface_); }

const std::vector<DrawOp>& Panel::Drawing(PF_ParamIndex control) const {
  static const std::vector<DrawOp> kNone;
  auto it = drawings_.find(control);
  return it == drawings_.end() ? kNone : it->second;
}

}  // namespace tavro::host
