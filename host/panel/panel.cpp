// The panel as a host object: the suites it offers while it lives, and the hooks tests use.
// Its colours are in panel_theme.cpp, its layout and picture in panel_layout.cpp, its events
// in panel_events.cpp.
#include "host/panel/panel.h"

#include <cstddef>
#include <type_traits>

#include "host/core/suite_entry.h"

namespace tavro::host {
namespace {

// contextH is the address of the context's first member; the custom UI suite turns it back
// into the context.
static_assert(std::is_standard_layout_v<PanelContext>);
static_assert(offsetof(PanelContext, record_ptr) == 0);

}  // namespace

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

void Panel::SetCallHooks(std::function<void()> before, std::function<void()> after) {
  before_call_ = std::move(before);
  after_call_ = std::move(after);
}

}  // namespace tavro::host
