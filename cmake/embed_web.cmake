# Writes OUT, a C++ file holding every file of the page's folder WEB_DIR as bytes, so that
# `tavro serve` carries its page with it and never reads a file a request names.
# Run as: cmake -DWEB_DIR=... -DOUT=... -P embed_web.cmake
file(GLOB files RELATIVE ${WEB_DIR} ${WEB_DIR}/*.html ${WEB_DIR}/*.css ${WEB_DIR}/*.js
     ${WEB_DIR}/*.svg)
list(SORT files)
set(arrays "")
set(table "")
set(i 0)
foreach(name ${files})
  file(READ ${WEB_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  else()
    set(type "image/svg+xml")
  endif()
  string(APPEND arrays "const char kFile${i}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", {kFile${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from web/ by cmake/embed_web.cmake; do not edit.
#include \"host/serve/web_files.h\"

namespace tavro::host::serve {
namespace {
${arrays}
const WebFile kFiles[] = {
${table}};
}  // namespace

const WebFile* FindWebFile(std::string_view path) {
  for (const WebFile& f : kFiles)
    if (f.path == path) return &f;
  return nullptr;
}

}  // namespace tavro::host::serve
")
# Written only when it changes, so that a build without changes to web/ compiles nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
