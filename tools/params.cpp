// `tavro params`: a project's parameter values and the Effect Controls panel's state,
// after changes made as a user makes them in the panel; optionally saved.
#include <iostream>
#include <memory>

#include "host/project/project_params.h"
#include "host/session/session.h"
#include "tools/command.h"
#include "tools/options.h"
#include "tools/report/params_format.h"

namespace tavro::tool {
namespace {

using json = host::ProjectJson;

struct Options {
  std::string project;
  std::vector<std::string> sets;
  double frame = 0;
  std::string save;
  std::string curves = "points";
  std::string module = host::DefaultModulePath();
  std::string host_version = "13.28";
  bool json = false;
};

// One --set NAME=VALUE, applied as the user's change in the panel.
bool ApplySet(host::Session& s, const std::string& item, std::string* error) {
  const size_t eq = item.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "--set " + json(item).dump() + ": expected NAME=VALUE";
    return false;
  }
  const std::string name = item.substr(0, eq);
  host::Param* p = s.params().Find(name);
  if (p == nullptr) {
    *error = "--set: " + host::UnknownParameter(s.params(), name);
    return false;
  }
  host::ParamValue v;
  if (!host::ValueFromJson(host::ValueFromText(item.substr(eq + 1)), *p, s.project(), s.params(),
                           "--set " + json(name).dump(), &v, error))
    return false;
  return s.UserChange(*p, v, error) == PF_Err_NONE;
}

bool PrintJson(host::Session& s, const Options& o, std::string* error) {
  host::ParamStore& store = s.params();
  host::CurveForm form = host::CurveForm::kPoints;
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
    if (p->HasValue()) {
      host::ParamValue v;
      PF_Handle blend = nullptr;
      const PF_Err err = store.ValueAt(*p, s.Seconds(), &v, &blend);
      json value;
      const bool ok =
          err == PF_Err_NONE && host::ValueToJson(store, *p, v, s.project(), form, &value, error);
      store.Dispose(*p, blend);
      if (!ok) {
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
  std::cout << out.dump(2) << "\n";
  return true;
}

int Run(const Options& o) {
  auto fail = [](const std::string& message) {
    std::cerr << "tavro params: " << message << "\n";
    return 1;
  };
  host::SessionOptions options;
  options.module_path = o.module;
  if (!ParseHostVersion(o.host_version, &options.version))
    return fail("--host-version " + json(o.host_version).dump() + ": expected MAJOR.MINOR");
  host::CurveForm form;
  if (!host::CurveFormFromName(o.curves, &form))
    return fail("--curves " + json(o.curves).dump() + ": expected points, hex or base64");

  std::string error;
  std::unique_ptr<host::Session> s = host::Session::OpenProject(o.project, options, &error);
  if (!s) return fail(error);
  // Checked here, and not clamped, so that a change is never made at some other frame.
  const std::string problem =
      host::FrameProblem(host::ModuleTimeBase(s->project().composition), o.frame);
  if (!problem.empty()) return fail("--time: " + problem);
  s->SetFrame(o.frame);
  if (s->OpenPanel(&error) != PF_Err_NONE) return fail(error);
  for (const std::string& item : o.sets)
    if (!ApplySet(*s, item, &error)) return fail(error);

  if (o.json) {
    if (!PrintJson(*s, o, &error)) return fail(error);
  } else {
    if (!WriteParamsTable(*s, o.project, std::cout, &error)) return fail(error);
  }
  if (!o.save.empty()) {
    if (!s->Save(o.save, form, &error)) return fail(error);
    if (!o.json) std::cout << "\nsaved " << o.save << "\n";
  }
  return 0;
}

}  // namespace

void AddParamsCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "params", "Show a project's parameter values and panel state; change and save them");
  cmd->add_option("project", o->project, "project file (JSON)")->required()->type_name("PROJECT");
  cmd->add_option("--set", o->sets,
                  "change a parameter as the user would in the panel, at the --time frame "
                  "(a keyframe there if it is keyframed); repeatable. VALUE is a number, on/off, "
                  "a choice's text, a layer's or mask's name or number, or JSON such as "
                  "{\"points\": [...]} for a curve")
      ->type_name("NAME=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--time,--frame", o->frame, "composition frame to show and change")
      ->type_name("FRAME")
      ->capture_default_str();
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
  cmd->callback([o, &exit_code] { exit_code = Run(*o); });
}

}  // namespace tavro::tool
