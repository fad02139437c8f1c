// The page's own files, built into the program from web/ at build time: the server answers
// only with these (and what the session makes), so no path in a request ever reaches the
// file system.
#pragma once

#include <string_view>

namespace tavro::host::serve {

struct WebFile {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  std::string_view bytes;
};

// The file served at path, or null.
const WebFile* FindWebFile(std::string_view path);

}  // namespace tavro::host::serve
