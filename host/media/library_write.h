// Images written through OpenImageIO (TIFF, OpenEXR): the part of image_write that needs the
// library, built into tavro_media.so for the tool (host/media/media_calls.h).
#pragma once

#include <string>

#include "host/media/image_write.h"

namespace tavro::host {

// Writes rows into temp, a file made for path (whose name the messages use instead of
// temp's), through OpenImageIO's writer of rows.format. False with *why, the reason alone.
[[nodiscard]] bool WriteRowsWithLibrary(const std::string& temp, const std::string& path,
                                        const ImageRows& rows, std::string* why);

}  // namespace tavro::host
