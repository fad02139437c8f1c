// The panel's colours: the themes the application answers with, colours typed as text, and
// the suites' colour and stroke answers.
#include <cctype>
#include <cstdio>

#include "host/core/text.h"
#include "host/panel/panel.h"

namespace tavro::host {
namespace {

// Maps 0..65535 onto cairo's 0..1: 0x2828 is 10280, which gives about 0.157, the same as 40 / 255.
double Unit(A_u_short channel) { return channel / 65535.0; }

}  // namespace

void SetCairoSource(cairo_t* cr, const PF_App_Color& c) {
  cairo_set_source_rgb(cr, Unit(c.red), Unit(c.green), Unit(c.blue));
}

// The theme is built in a local copy, so an unknown name returns false and leaves *theme as it
// was. Fields not set here keep the defaults of PanelTheme.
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
  const std::optional<HexColour> c = ParseHexColour(text);
  // PF_App_Color has no alpha channel, so a colour typed with one is refused rather than silently
  // losing it. Multiplying by 257 repeats the byte in both halves: 0x28 becomes 0x2828, and 255
  // becomes 65535, the full range.
  if (!c || c->has_alpha) return false;
  *color = PF_App_Color{static_cast<A_u_short>(c->r * 257), static_cast<A_u_short>(c->g * 257),
                        static_cast<A_u_short>(c->b * 257)};
  return true;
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

// The same colour Send paints behind a control before its draw event, so a module that fills with
// it blends into the panel.
PF_Err Panel::AppGetBgColor(PF_App_Color* color) {
  if (auto code = host_.faults().Hit(kind::kAppBgColor)) return *code;
  if (color == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *color = theme_.background;
  return PF_Err_NONE;
}

// Only the text colour is answered; any other type is refused like a null pointer, and *color is
// not written.
PF_Err Panel::AppGetColor(PF_App_ColorType type, PF_App_Color* color) {
  if (auto code = host_.faults().Hit(kind::kAppColor)) return *code;
  if (color == nullptr || type != PF_App_Color_TEXT) return PF_Err_BAD_CALLBACK_PARAM;
  *color = theme_.text;
  return PF_Err_NONE;
}

}  // namespace tavro::host
