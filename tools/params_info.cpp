// The parameter table in `tavro info`: every declaration as the host collected it at
// parameter setup.
#include "host/params/param_store.h"
#include "tools/info.h"
#include "tools/report/params_format.h"

namespace tavro::tool {

// Sets up a parameter store of its own on the given host and prints from that, so the module
// argument is not needed. If the setup fails, *text is left as it was.
bool DescribeParams(const host::Module&, host::Host& host, std::string* text, std::string* error) {
  host::ParamStore store(host);
  std::string why;
  if (store.Setup(&why) != PF_Err_NONE) {
    *error = why;
    return false;
  }
  *text += "Parameters (num_params " + std::to_string(store.Count()) +
           ", parameter 0 is the effect's own layer)\n";
  // Widths fit the longest entries of this module's table; longer ones push the row on.
  auto row = [](const std::string& index, const std::string& id, const std::string& type,
                const std::string& name, const std::string& range, const std::string& dephault,
                const std::string& flags) {
    // Entries that fit put the columns at fixed offsets: index 2, ID 6, type 10, name 26, range
    // 58, default 95, flags 113. Trailing blanks from empty last columns are cut off below.
    std::string line = "  " + Pad(index, 4) + Pad(id, 4) + Pad(type, 16) + Pad(name, 32) +
                       Pad(range, 37) + Pad(dephault, 18) + flags;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
  };
  *text += row("#", "ID", "type", "name or label", "range", "default", "flags");
  *text += row("0", "-", "layer", "(input layer)", "", "", "");
  for (const auto& p : store.All()) {
    std::string name = p->UiName();
    if (p->def.param_type == PF_Param_CHECKBOX) name += " (label)";
    *text += row(std::to_string(p->index), std::to_string(p->def.uu.id),
                 host::ParamTypeName(p->def.param_type), name, RangeText(*p),
                 DefaultText(store, *p), FlagsText(*p));
    if (p->def.param_type == PF_Param_POPUP) {
      std::string list;
      // Choices are numbered from 1, as popup values are: entries A and B print as "1 A, 2 B".
      for (size_t i = 0; i < p->choices.size(); ++i)
        list += (i == 0 ? "" : ", ") + std::to_string(i + 1) + " " + p->choices[i];
      *text += "        choices: " + list + "\n";
    }
  }
  // Printed just when the module registered a custom UI; the events are shown as the raw number.
  if (store.UIRegistered())
    *text += "  custom UI registered for events " + std::to_string(store.UIInfo().events) + "\n";
  return true;
}

}  // namespace tavro::tool
