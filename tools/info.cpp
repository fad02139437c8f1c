/*
 * Implements the info command: it loads a module, prints what its registration record says and
 * checks that against the module's own answers. RunInfo does the loading and printing, while
 * DescribeModule appends to a text and reports failure through its error string. The record is
 * decoded first because both comparisons need it; then come the registration callback, global
 * setup, About and the further sections. Text gathered before a failure is still printed, ahead of
 * the error message.
 */
#include "tools/info.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "host/core/host.h"
#include "host/core/module.h"
#include "host/core/registration.h"
#include "tools/command.h"

namespace tavro::tool {
namespace {

// Affects only the wording of the Kind line; another kind is not an error.
constexpr uint32_t kEffectKind = FourCC("eFKT");

// "  Label                value", values aligned in one column.
void Field(std::string* text, const std::string& label, const std::string& value) {
  std::string line = "  " + label;
  // resize pads a short label and cuts a long one, so a label of more than 21 characters would
  // lose its end.
  line.resize(23, ' ');
  *text += line + value + "\n";
}

void Flags(std::string* text, const std::string& label, uint32_t value,
           const std::vector<std::string>& names) {
  Field(text, label, host::Hex32(value));
  // Each name gets a line of its own under the hex value, with an empty label to keep the column.
  for (const std::string& n : names) Field(text, "", "  " + n);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

void RegistrationSection(const host::Registration& r, std::string* text) {
  *text += "Registration\n";
  Field(text, "Display name", r.name);
  Field(text, "Match name", r.match_name);
  Field(text, "Category", r.category);
  Field(text, "Entry point", r.entry_point);
  Field(text, "Kind",
        host::FourCCText(r.kind) + (r.kind == kEffectKind ? " (effect)" : " (not an effect)"));
  Field(text, "Built for interface",
        std::to_string(r.built_for.major) + "." + std::to_string(r.built_for.minor));
  Field(text, "Effect version",
        host::VersionText(r.effect_version) + " (" + host::Hex32(r.effect_version) + ")");
  Field(text, "Record version",
        std::to_string(r.record_format.major) + "." + std::to_string(r.record_format.minor));
  Flags(text, "Global flags", r.out_flags, r.out_flag_names);
  Flags(text, "Global flags 2", r.out_flags2, r.out_flag2_names);
  Field(text, "Support", r.support_url.value_or("(none)"));
}

// The return message as the host would show it: each CR starts a new line.
void AboutSection(const std::string& message, std::string* text) {
  *text += "About\n";
  // "A\rB" gives two lines. A CR LF pair counts as two breaks and so leaves a blank line between.
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find_first_of("\r\n", start);
    // Without this, end + 1 would wrap round to 0 and the loop would start over for ever.
    if (end == std::string::npos) end = message.size();
    const std::string line = message.substr(start, end - start);
    *text += line.empty() ? "\n" : "  " + line + "\n";
    start = end + 1;
  }
}

int RunInfo(const std::string& module_path) {
  if (module_path.empty()) {
    std::cerr << "tavro info: no module to load; give one with --module PATH\n";
    return 1;
  }
  std::string error;
  std::unique_ptr<host::Module> module = host::Module::Load(module_path, &error);
  if (!module) {
    std::cerr << "tavro info: cannot load the module: " << error << "\n";
    return 1;
  }
  // Printed whatever ok says, so the user sees how far the description got before the error.
  std::string text;
  const bool ok = DescribeModule(*module, &text, &error);
  // The flush brings a write error out now, in time for the test below to turn it into exit code
  // 1.
  std::cout << text << std::flush;
  if (!std::cout) {
    // A full disk or a closed pipe: nothing the user asked for arrived.
    std::cerr << "tavro info: cannot write the output ("
              << (errno != 0 ? std::strerror(errno) : "write failed") << ")\n";
    return 1;
  }
  if (!ok) {
    std::cerr << "tavro info: " << error << "\n";
    return 1;
  }
  return 0;
}

// The sections printed after the registration and the About text, in this order.
const InfoSection kSections[] = {
    {"parameters", DescribeParams},
};

}  // namespace

void AddInfoCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "info", "Show the module's registration and About text, checked against what it reports");
  cmd->footer(
      "Loads the module as a host does, decodes its registration record, and checks it against "
      "what PluginDataEntryFunction2 announces and what global setup declares. Exit code 1 "
      "when the module cannot be loaded or its descriptions disagree.");
  // The option writes into this string after the function has returned, so the callback shares its
  // ownership. exit_code is held by reference and must outlive app.
  auto module_path = std::make_shared<std::string>(host::DefaultModulePath());
  cmd->add_option("--module", *module_path, "effect module to load")
      ->type_name("PATH")
      ->capture_default_str();
  cmd->callback([module_path, &exit_code] { exit_code = RunInfo(*module_path); });
}

// On false *text keeps the sections finished so far and *error holds the reason.
bool DescribeModule(const host::Module& module, std::string* text, std::string* error) {
  *text += "Module                 " + module.Path() + "\n\n";

  host::Registration record;
  if (!host::DecodeRegistration(module.RegistrationBytes(), &record, error)) return false;
  RegistrationSection(record, text);

  const host::Announcement announced = host::Announce(module);
  if (announced.result != PF_Err_NONE) {
    *error = "PluginDataEntryFunction2 returned " + std::to_string(announced.result);
    return false;
  }
  // Disagreements are collected rather than returned at once, so those from global setup join them
  // in one message.
  std::vector<std::string> disagree = host::CompareAnnouncement(record, announced);

  // This host lives to the end of the function, because the sections at the bottom are handed it
  // with global setup already done.
  host::Host host(module);
  const PF_Err setup = host.Call(PF_Cmd_GLOBAL_SETUP);
  if (setup != PF_Err_NONE) {
    *error = "global setup returned " + std::to_string(setup) + ": " + host.Out().return_msg;
    return false;
  }
  for (std::string& m : host::CompareGlobalSetup(record, host.Out().my_version,
                                                 host.Out().out_flags, host.Out().out_flags2)) {
    disagree.push_back(std::move(m));
  }
  if (!disagree.empty()) {
    *error = "the module describes itself inconsistently:\n" + Joined(disagree);
    return false;
  }
  // Reached only when both comparisons found nothing.
  Field(text, "Checked", "the record agrees with the registration callback and global setup");
  *text += "\n";

  // About runs on a host of its own that has had no global setup, which leaves the first host's
  // output untouched.
  host::Host about_host(module);
  if (const PF_Err err = about_host.Call(PF_Cmd_ABOUT); err != PF_Err_NONE) {
    *error = "About returned " + std::to_string(err);
    return false;
  }
  AboutSection(about_host.Out().return_msg, text);

  for (const InfoSection& section : kSections) {
    *text += "\n";
    // A section appends to the same text and sets *error itself; the section's name is put in
    // front, as in "parameters: ...".
    if (!section.describe(module, host, text, error)) {
      *error = section.name + ": " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace tavro::tool
