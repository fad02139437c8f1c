// Headers checked against the file before a reader is given it. Several of OpenImageIO's
// readers take the sizes a header declares as they are and allocate for them first: a few
// bytes that declare a large image (or a table, or a text) would cost gigabytes before the
// read fails. Each check here is a lower bound on the bytes the declared pixels need in the
// best case the format allows, so that no whole file is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tavro::host {

// Why the header of a file of `format` (OpenImageIO's name: "openexr", "pnm", "sgi",
// "targa", "bmp", "hdr", "jpeg", "dpx") cannot be given to its reader, or empty. A size above
// kMaxImageSide gives "the image is W x H pixels; ..."; every other problem is a reason for
// "unreadable FORMAT image (...)". file is read from anywhere; its position is not kept.
struct HeaderProblem {
  std::string text;
  bool size = false;  // the image is larger than kMaxImageSide a side
};
HeaderProblem CheckHeader(const std::string& format, std::FILE* file, uint64_t file_bytes);

}  // namespace tavro::host
