// What the commands print, in one form each: JSON that cannot fail to print, and the check
// that what was printed reached the standard output.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavro::tool {

// The document as indented JSON text. Texts the tool only shows (file names, control names,
// the module's Info texts) may hold bytes that are not UTF-8; each such byte is written as
// U+FFFD, where nlohmann's default would throw and abort the run after its files are written.
template <typename Json>
std::string JsonText(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Flushes the standard output: false with *error ("cannot write the output (No space left on
// device)") when it did not take everything, so that a full disk or a closed pipe is an error
// and not a run that only seems to have worked.
[[nodiscard]] bool OutputWritten(std::string* error);

}  // namespace tavro::tool
