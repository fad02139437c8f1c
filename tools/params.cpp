// `tavro params`: a project's parameter values and the Effect Controls panel's state,
// after changes made as a user makes them in the panel; optionally saved.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "host/core/text.h"
#include "host/project/project_params.h"
#include "host/session/session.h"
#include "tools/command.h"
#include "tools/options.h"
#include "tools/report/output.h"
#include "tools/report/params_format.h"

namespace tavro::tool {
namespace {

using json = host::ProjectJson;

struct Options {
  std::string project;
  std::vector<std::string> sets;
  std::string frame_text = "0";  // read by FrameFromText
  double frame = 0;
  std::string save;
  CLI::Option* save_option = nullptr;  // given at all: an empty --save is an error
  std::string curves = "points";
  std::string module = host::DefaultModulePath();
  std::string host_version = "13.28";
  bool json = false;
};

// One --set NAME=VALUE, applied as the user's change in the panel.
bool ApplySet(host::Session& s, const std::string& item, std::string* error) {
  // The first '=' splits the item, so the value may hold more of them: "A=b=c" sets A to "b=c". An
  // empty name is refused here, while an empty value goes on to ValueFromText.
  const size_t eq = item.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "--set " + host::Quote(item) + ": expected NAME=VALUE";
    return false;
  }
  const std::string name = item.substr(0, eq);
  if (!host::IsUtf8(name)) {
    *error = "--set " + host::Quote(name) + ": the parameter name is not UTF-8 text";
    return false;
  }
  host::Param* p = s.params().Find(name);
  if (p == nullptr) {
    *error = "--set: " + host::UnknownParameter(s.params(), name);
    return false;
  }
  const std::string where = "--set " + host::Quote(name);
  // The value is converted twice: the text becomes JSON without regard to the parameter, then the
  // JSON becomes a value for *p, with the project and the other parameters at hand. Nothing in the
  // session is changed until both have succeeded.
  json value;
  if (!host::ValueFromText(item.substr(eq + 1), where, &value, error)) return false;
  host::ParamValue v;
  if (!host::ValueFromJson(value, *p, s.project(), s.params(), where, &v, error)) return false;
  return s.UserChange(*p, v, error) == PF_Err_NONE;
}

// The rows are gathered first and printed in one piece, so a parameter that fails halfway leaves
// no partial JSON on the output.
bool PrintJson(host::Session& s, const Options& o, std::string* error) {
  host::ParamStore& store = s.params();
  host::CurveForm form = host::CurveForm::kPoints;
  // The result is not looked at because Run has already refused unknown names.
  host::CurveFormFromName(o.curves, &form);
  json rows = json::array();
  for (const auto& p : store.All()) {
    json row = {{"index", p->index},
                {"id", p->def.uu.id},
                {"type", host::ParamTypeName(p->def.param_type)},
                {"name", p->UiName()},
                {"panel_name", p->panel.name},
                {"enabled", p->panel.enabled},
                {"folded", p->panel.folded}};
    // Rows of parameters that hold no value have neither "value" nor "keyframes". A parameter that
    // holds one but is not keyframed has "keyframes": 0.
    if (p->HasValue()) {
      host::ParamValue v;
      // ValueAt may set this handle along with the value. It is given back by Dispose only after
      // ValueToJson has read the value, and before the error return, so neither path keeps it. It
      // starts as null, and Dispose is called even if it stays so.
      PF_Handle blend = nullptr;
      const PF_Err err = store.ValueAt(*p, s.Seconds(), &v, &blend);
      json value;
      const bool ok =
          err == PF_Err_NONE && host::ValueToJson(store, *p, v, s.project(), form, &value, error);
      store.Dispose(*p, blend);
      if (!ok) {
        // ValueToJson writes its own message; ValueAt returns only a code, so its message is made
        // here.
        if (err != PF_Err_NONE)
          *error = "no value for " + p->UiName() + ": " + host::DescribeError(err);
        return false;
      }
      row["value"] = value;
      row["keyframes"] = p->keys.size();
    }
    rows.push_back(std::move(row));
  }
  json out = {
      {"project", o.project}, {"frame", s.Frame()}, {"seconds", s.Seconds()}, {"params", rows}};
  std::cout << JsonText(out) << "\n";
  return true;
}

int Run(const Options& o) {
  auto fail = [](const std::string& message) {
    std::cerr << "tavro params: " << message << "\n";
    return 1;
  };
  host::SessionOptions options;
  options.module_path = o.module;
  std::string error;
  if (!ParseHostVersion(o.host_version, &options.version, &error)) return fail(error);
  host::CurveForm form;
  // Checked even when neither --save nor --json will use the form, so a misspelt name fails in
  // every run.
  if (!host::CurveFormFromName(o.curves, &form))
    return fail("--curves " + host::Quote(o.curves) + ": expected points, hex or base64");

  const bool save = o.save_option != nullptr && o.save_option->count() > 0;
  if (save && o.save.empty()) return fail("--save: the file name is empty");

  std::unique_ptr<host::Session> s = host::Session::OpenProject(o.project, options, &error);
  if (!s) return fail(error);
  const std::string problem = TimeProblem(s->project().composition, o.frame_text, o.frame);
  if (!problem.empty()) return fail(problem);
  // The frame comes before the panel and the changes because UserChange is given no time of its
  // own: the changes belong to the session's current frame.
  s->SetFrame(o.frame);
  if (s->OpenPanel(&error) != PF_Err_NONE) return fail(error);
  // Changes are applied in command line order, each on the state the one before left. The first
  // that fails ends the run, and since printing and saving come later, the earlier ones are
  // dropped with the session.
  for (const std::string& item : o.sets)
    if (!ApplySet(*s, item, &error)) return fail(error);

  if (o.json) {
    if (!PrintJson(*s, o, &error)) return fail(error);
  } else {
    if (!WriteParamsTable(*s, o.project, std::cout, &error)) return fail(error);
  }
  // Nothing is saved after output that did not arrive.
  if (!OutputWritten(&error)) return fail(error);
  if (save) {
    if (!s->Save(o.save, form, &error)) return fail(error);
    // Left out with --json, so that standard output holds a single JSON document. The check that
    // follows covers this line; the project is already saved by then.
    if (!o.json) std::cout << "\nsaved " << o.save << "\n";
    if (!OutputWritten(&error)) return fail(error);
  }
  return 0;
}

}  // namespace

void AddParamsCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "params", "Show a project's parameter values and panel state; change and save them");
  cmd->add_option("project", o->project, "project file (JSON)")->required()->type_name("PROJECT");
  // Each --set takes exactly one item, so a PROJECT after it is not taken for another change, and
  // TakeAll keeps the repeated ones in order for Run.
  cmd->add_option("--set", o->sets,
                  "change a parameter as the user would in the panel, at the --time frame "
                  "(a keyframe there if it is keyframed); repeatable. VALUE is a number, on/off, "
                  "a choice's text, a layer's or mask's name or number, or JSON such as "
                  "{\"points\": [...]} for a curve")
      ->type_name("NAME=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--time,--frame", o->frame_text, "composition frame to show and change")
      ->type_name("FRAME")
      ->capture_default_str();
  o->save_option =
      cmd->add_option("--save", o->save, "write the project, with the changes, to this file")
          ->type_name("OUT");
  cmd->add_option("--curves", o->curves, "how --save and --json write taper curves")
      ->type_name("points|hex|base64")
      ->capture_default_str();
  cmd->add_flag("--json", o->json, "print the values and panel state as JSON");
  AddModuleOptions(cmd, &o->module, &o->host_version);
  cmd->footer(
      "The panel is opened (PF_Cmd_UPDATE_PARAMS_UI) before the changes; a change of a "
      "supervised parameter sends PF_Cmd_USER_CHANGED_PARAM, as the panel does. Parameter names "
      "are those of the panel, check boxes by their labels. Exit code 1 on any error.");
  // The frame has to be converted before Run, which reads the number from o->frame and hands the
  // text to TimeProblem beside it.
  cmd->callback([o, &exit_code] {
    o->frame = FrameFromText(o->frame_text);
    exit_code = Run(*o);
  });
}

}  // namespace tavro::tool
