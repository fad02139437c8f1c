// What an image or movie library says about a failure, made fit for one line of an error
// message: its lines joined, and a temporary file's name replaced by the file's own.
#pragma once

#include <string>

namespace tavro::host {

inline std::string OneLine(std::string text, const std::string& temp = "",
                           const std::string& path = "") {
  for (size_t at; !temp.empty() && (at = text.find(temp)) != std::string::npos;) {
    text.replace(at, temp.size(), path);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  for (size_t at; (at = text.find_first_of("\r\n")) != std::string::npos;) {
    const size_t end = text.find_first_not_of("\r\n ", at);
    text.replace(at, end == std::string::npos ? std::string::npos : end - at, "; ");
  }
  return text;
}

}  // namespace tavro::host
