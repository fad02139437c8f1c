// `tavro panel`: the curve editors of the Effect Controls panel drawn by the module into one
// PNG, optionally after a script of mouse gestures that edits the curves; the edited project
// can be saved.
#include "host/panel/panel.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "host/core/text.h"
#include "host/panel/cairo_drawbot.h"
#include "host/panel/gestures.h"
#include "host/project/project_params.h"
#include "host/session/session.h"
#include "tools/command.h"
#include "tools/options.h"
#include "tools/report/output.h"

namespace tavro::tool {
namespace {

using json = host::ProjectJson;

// CLI11 fills the fields while parsing and Run reads them afterwards. The CLI::Option pointers are
// kept because a string alone cannot tell an option left out from one given an empty value.
struct Options {
  std::string project;
  std::string out = "panel.png";
  std::vector<std::string> controls;
  std::string gestures;
  bool json = false;
  std::string save;
  CLI::Option* save_option = nullptr;  // given at all: an empty --save is an error
  std::string curves = "points";
  std::string frame_text = "0";  // read by FrameFromText
  double frame = 0;
  std::string theme = "dark";
  std::string background;
  std::string text;
  CLI::Option* background_option = nullptr;  // given empty, refused
  CLI::Option* text_option = nullptr;
  int width = 0;
  std::string module = host::DefaultModulePath();
  std::string host_version = "13.28";
};

// The named theme is filled in first and the two colours are written over it, so --background and
// --text win over --theme. After a failure *theme may be half changed; Run gives up at once and
// does not draw with it.
bool Theme(const Options& o, host::PanelTheme* theme, std::string* error) {
  if (!host::ThemeNamed(o.theme, theme)) {
    *error = "--theme " + host::Quote(o.theme) + ": expected dark, grey or light";
    return false;
  }
  // Left out, the option skips the parser and the theme's own colour stays; given empty, it goes
  // through the parser and ends in the error below.
  if ((!o.background.empty() || GivenEmpty(o.background_option, o.background)) &&
      !host::AppColorFromText(o.background, &theme->background)) {
    *error = "--background " + host::Quote(o.background) + ": expected a colour #rrggbb";
    return false;
  }
  if ((!o.text.empty() || GivenEmpty(o.text_option, o.text)) &&
      !host::AppColorFromText(o.text, &theme->text)) {
    *error = "--text " + host::Quote(o.text) + ": expected a colour #rrggbb";
    return false;
  }
  return true;
}

// The rows named by --control, by the panel's names or by index.
bool ChosenControls(host::ParamStore& store, const std::vector<std::string>& names,
                    std::vector<PF_ParamIndex>* chosen, std::string* error) {
  std::string shown;
  for (const auto& p : store.All()) {
    // PF_PUI_CONTROL marks a parameter with a control of its own in the panel. Others are passed
    // over here and in the search below, so they cannot be chosen even by their right name.
    if ((p->def.ui_flags & PF_PUI_CONTROL) == 0) continue;
    shown += (shown.empty() ? "" : ", ") + host::Quote(p->panel.name);
  }
  for (const std::string& name : names) {
    const host::Param* found = nullptr;
    for (const auto& p : store.All()) {
      if ((p->def.ui_flags & PF_PUI_CONTROL) == 0) continue;
      // The index is compared as decimal text: "3" finds index 3, "03" does not. The loop runs on
      // after a match, so of several matching controls the last in the store's order is taken.
      if (p->panel.name == name || p->UiName() == name || std::to_string(p->index) == name) {
        found = p.get();
      }
    }
    if (found == nullptr) {
      *error = "--control " + host::Quote(name) + ": no such control (the panel has " + shown + ")";
      return false;
    }
    chosen->push_back(found->index);
  }
  return true;
}

std::string ChangedNames(host::ParamStore& store, const std::vector<PF_ParamIndex>& changed) {
  std::string out;
  for (PF_ParamIndex i : changed) {
    const host::Param* p = store.At(i);
    out += (out.empty() ? "" : ", ") + host::Quote(p != nullptr ? p->UiName() : std::to_string(i));
  }
  return out;
}

// %g drops trailing zeros and keeps six significant digits: a curve step to x 0.25, y 1 with Alt
// and Shift held ends in "curve 0.25 1 alt shift".
std::string StepText(const host::GestureStep& s) {
  char text[128];
  if (s.curve) {
    std::snprintf(text, sizeof text, "%s curve %g %g", host::ActionName(s.action).c_str(), s.x,
                  s.y);
  } else {
    std::snprintf(text, sizeof text, "%s %g %g", host::ActionName(s.action).c_str(), s.x, s.y);
  }
  std::string out = text;
  if (s.modifiers & PF_Mod_OPT_ALT_KEY) out += " alt";
  if (s.modifiers & PF_Mod_SHIFT_KEY) out += " shift";
  if (s.modifiers & PF_Mod_CMD_CTRL_KEY) out += " ctrl";
  return out;
}

// One line per step: what it did, the event, the module's answer.
void PrintStep(host::ParamStore& store, const host::GestureOutcome& o) {
  using Action = host::GestureStep::Action;
  const host::GestureStep& s = o.step;
  std::string line = "line " + std::to_string(s.line) + "  ";
  // Control and snapshot steps return before the point and the event are read; their lines use
  // neither.
  if (s.action == Action::kControl) {
    std::cout << line << "control " << host::Quote(o.control) << "\n";
    return;
  }
  if (s.action == Action::kSnapshot) {
    std::cout << line << "snapshot " << s.text << "\n";
    return;
  }
  line += StepText(s) + " at (" + std::to_string(o.point.h) + ", " + std::to_string(o.point.v) +
          ") in " + host::Quote(o.control) + ": ";
  const host::PanelEvent& e = o.event;
  // The reason is worked out from the action alone: a move or a press goes unsent when it falls
  // outside the control, any other action when the module did not ask for drags.
  if (!e.sent) {
    std::cout << line << "no event"
              << (s.action == Action::kMove || s.action == Action::kPress
                      ? " (outside the control)"
                      : " (the module asked for no drags)")
              << "\n";
    return;
  }
  line += host::EventName(e.type) + (e.last_time ? " (last_time)" : "") + " -> " +
          std::to_string(e.result);
  if (e.type == PF_Event_ADJUST_CURSOR) line += ", cursor " + host::CursorName(e.cursor);
  if (e.type == PF_Event_DO_CLICK && e.send_drag) line += ", send_drag";
  for (const host::InfoText& t : e.info) {
    line += ", info " + host::Quote(t.first) + " " + host::Quote(t.second);
  }
  if (!e.changed.empty()) line += ", changed " + ChangedNames(store, e.changed);
  if (e.refresh) line += ", refresh asked";
  if (e.redrawn) line += ", redrawn";
  std::cout << line << "\n";
}

// Keys that do not apply are left out: a control step ends after "control", a snapshot adds
// "file", and a step that sent nothing ends with a null "event". A reader of the JSON has to test
// for these before looking for "result".
json StepJson(host::ParamStore& store, const host::GestureOutcome& o) {
  using Action = host::GestureStep::Action;
  const host::GestureStep& s = o.step;
  json step = {{"line", s.line}, {"action", host::ActionName(s.action)}, {"control", o.control}};
  if (s.action == Action::kControl) return step;
  if (s.action == Action::kSnapshot) {
    step["file"] = s.text;
    return step;
  }
  // Made an array explicitly, so that a step without modifiers gives [] where a default json value
  // would give null. The same goes for info and changed below.
  json keys = json::array();
  if (s.modifiers & PF_Mod_OPT_ALT_KEY) keys.push_back("alt");
  if (s.modifiers & PF_Mod_SHIFT_KEY) keys.push_back("shift");
  if (s.modifiers & PF_Mod_CMD_CTRL_KEY) keys.push_back("ctrl");
  step["keys"] = keys;
  step["point"] = {o.point.h, o.point.v};
  const host::PanelEvent& e = o.event;
  if (!e.sent) {
    step["event"] = nullptr;
    return step;
  }
  step["event"] = host::EventName(e.type);
  step["last_time"] = e.last_time;
  step["result"] = e.result;
  step["evt_out_flags"] = e.evt_out_flags;
  step["send_drag"] = e.send_drag;
  step["cursor"] = e.type == PF_Event_ADJUST_CURSOR ? json(host::CursorName(e.cursor)) : json();
  json info = json::array();
  for (const host::InfoText& t : e.info) info.push_back({t.first, t.second});
  step["info"] = info;
  json changed = json::array();
  for (PF_ParamIndex i : e.changed) changed.push_back(store.At(i)->UiName());
  step["changed"] = changed;
  step["redraw"] = e.refresh;
  return step;
}

// Options, file names and the gesture script are checked before the project is opened; the frame
// and the control names need the project and follow it. Every failure returns 1, and 0 means that
// no event was refused and each requested file was written.
int Run(const Options& o) {
  auto fail = [](const std::string& message) {
    std::cerr << "tavro panel: " << message << "\n";
    return 1;
  };
  host::SessionOptions options;
  options.module_path = o.module;
  std::string error;
  if (!ParseHostVersion(o.host_version, &options.version, &error)) return fail(error);
  host::CurveForm form;
  if (!host::CurveFormFromName(o.curves, &form))
    return fail("--curves " + host::Quote(o.curves) + ": expected points, hex or base64");
  host::PanelOptions panel_options;
  if (!Theme(o, &panel_options.theme, &error)) return fail(error);
  // 0 has to pass, as it is the default that keeps the declared widths; the message names the
  // values worth typing. 1 and 4000 are accepted, -1 and 4001 refused.
  if (o.width < 0 || o.width > 4000) return fail("--width: expected 1 to 4000 pixels");
  panel_options.width = o.width;
  if (o.out.empty()) return fail("--out: the file name is empty");
  const bool save_asked = o.save_option != nullptr && o.save_option->count() > 0;
  if (save_asked && o.save.empty()) return fail("--save: the file name is empty");
  std::vector<host::GestureStep> steps;
  if (!o.gestures.empty() && !host::ReadGestures(o.gestures, &steps, &error)) return fail(error);

  std::unique_ptr<host::Session> s = host::Session::OpenProject(o.project, options, &error);
  if (!s) return fail(error);
  const std::string problem = TimeProblem(s->project().composition, o.frame_text, o.frame);
  if (!problem.empty()) return fail(problem);
  // Set before the panel opens, so that opening, drawing and editing all happen at the requested
  // frame.
  s->SetFrame(o.frame);
  if (s->OpenPanel(&error) != PF_Err_NONE) return fail(error);
  host::ParamStore& store = s->params();
  // Comes after OpenPanel because names are matched against the parameters' panel state, and
  // before the Panel is built because that takes the chosen indices in panel_options.
  if (!ChosenControls(store, o.controls, &panel_options.controls, &error)) return fail(error);

  host::Panel panel(s->host(), store, panel_options);
  if (const PF_Err err = panel.Open()) {
    return fail("opening the panel: the module answered with " + host::DescribeError(err));
  }
  std::vector<host::GestureOutcome> outcomes;
  // False ends the run without a picture. An error the module returned for a single event does not
  // have to end it: it stands in that event's outcome and is picked up below.
  if (!host::PlayGestures(panel, steps, o.gestures, &outcomes, &error)) return fail(error);
  if (!o.json) {
    std::cout << "panel of " << o.project << " at frame " << s->Frame() << ": "
              << panel.controls().size() << " controls, " << panel.width() << " x "
              << panel.height() << " pixels\n";
    for (const host::GestureOutcome& out : outcomes) PrintStep(store, out);
    // Nothing is written after steps that were not shown.
    if (!OutputWritten(&error)) return fail(error);
  }
  std::string failed;
  for (const host::GestureOutcome& out : outcomes) {
    if (out.event.sent && out.event.result != PF_Err_NONE && failed.empty()) {
      failed = o.gestures + ":" + std::to_string(out.step.line) + ": " + out.event.error;
    }
  }
  if (!panel.WritePng(o.out, &error)) return fail(error);
  // The panel is closed before the project is saved, so an error on closing leaves the --save file
  // unwritten. The picture is on disk by then.
  if (const PF_Err err = panel.Close()) {
    return fail("closing the panel: the module answered with " + host::DescribeError(err));
  }
  const bool save = failed.empty() && save_asked;
  if (save && !s->Save(o.save, form, &error)) return fail(error);

  if (o.json) {
    json controls = json::array();
    // The controls here, and the width and height below, are read after Close, so Close must leave
    // them in place.
    for (const host::PanelControl& c : panel.controls()) {
      controls.push_back({{"index", c.index},
                          {"name", c.name},
                          {"frame", {c.frame.left, c.frame.top, c.frame.right, c.frame.bottom}}});
    }
    json out_steps = json::array();
    for (const host::GestureOutcome& out : outcomes) out_steps.push_back(StepJson(store, out));
    json out = {
        {"project", o.project},
        {"frame", s->Frame()},
        {"picture", {{"file", o.out}, {"width", panel.width()}, {"height", panel.height()}}},
        {"controls", controls},
        {"steps", out_steps},
        {"saved", save ? json(o.save) : json()}};
    std::cout << JsonText(out) << "\n";
  } else {
    std::cout << "wrote " << o.out << "\n";
    if (save) std::cout << "saved " << o.save << "\n";
  }
  // Output was added since the check above, and with --json this is the only check. The picture
  // and any saved project are already written, so a failure here changes the message and exit
  // code, not the files.
  if (!OutputWritten(&error)) return fail(error);
  // An event the module refused: everything shown, the picture written, nothing saved.
  if (!failed.empty()) return fail(failed);
  return 0;
}

}  // namespace

// CLI11 keeps references to the fields of *o and fills them after this function has returned; the
// shared pointer captured by the callback keeps them alive until then. exit_code is captured by
// reference, so the caller's variable must outlive the parsing.
void AddPanelCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "panel", "Draw the curve editors of the Effect Controls panel; edit curves with gestures");
  cmd->add_option("project", o->project, "project file (JSON)")->required()->type_name("PROJECT");
  cmd->add_option("--out,-o", o->out, "the PNG to write")->type_name("PNG")->capture_default_str();
  // Taking one value per --control keeps a PROJECT that follows from being read as a second name,
  // while TakeAll gathers the repetitions into the list.
  cmd->add_option("--control", o->controls,
                  "show only this control (its name in the panel or its parameter index); "
                  "repeatable")
      ->type_name("NAME")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--gestures", o->gestures,
                  "play this script of mouse actions first (docs/gestures.md)")
      ->type_name("FILE");
  cmd->add_flag("--json", o->json, "print the steps and what each event did as JSON");
  o->save_option =
      cmd->add_option("--save", o->save, "write the project, with the edited curves, to this file")
          ->type_name("OUT");
  cmd->add_option("--curves", o->curves, "how --save writes taper curves")
      ->type_name("points|hex|base64")
      ->capture_default_str();
  cmd->add_option("--time,--frame", o->frame_text, "composition frame the panel shows and edits")
      ->type_name("FRAME")
      ->capture_default_str();
  cmd->add_option("--theme", o->theme, "the application's colours")
      ->type_name("dark|grey|light")
      ->capture_default_str();
  o->background_option =
      cmd->add_option("--background", o->background, "the panel's background colour instead")
          ->type_name("#RRGGBB");
  o->text_option =
      cmd->add_option("--text", o->text, "the panel's text colour instead")->type_name("#RRGGBB");
  cmd->add_option("--width", o->width, "width of every control in pixels (default: declared)")
      ->type_name("PIXELS");
  AddModuleOptions(cmd, &o->module, &o->host_version);
  cmd->footer(
      "The panel opens a context (PF_Event_NEW_CONTEXT) and draws each control "
      "(PF_Event_DRAW); gestures send PF_Event_ADJUST_CURSOR, PF_Event_DO_CLICK and "
      "PF_Event_DRAG as a panel does. A value the module marks changed is taken over (a "
      "keyframe at the --time frame if the curve is keyframed). Exit code 1 on a bad script, "
      "a module error or any other failure.");
  // Run's panel and session are destroyed when it returns, so the font caches are released after
  // their last use, on failure as well as on success.
  cmd->callback([o, &exit_code] {
    o->frame = FrameFromText(o->frame_text);
    exit_code = Run(*o);
    host::ReleaseFontCaches();
  });
}

}  // namespace tavro::tool
