// PNG files written through libpng, at 8 or 16 bits per channel, RGBA with straight alpha as
// the format holds it. Rows are compressed for speed (zlib level 1, every row filtered "Up"):
// a frame takes a fraction of the default's time for a file a few percent larger.
#pragma once

#include <string>

#include "host/media/image_write.h"

namespace tavro::host {

// Writes rows (kUint8 or kUint16 samples) into temp, a file made for path, through a
// CheckedFile, so that a full disk or a file size limit anywhere in the file is a failure.
// False with *why, the reason alone (naming path, never temp).
[[nodiscard]] bool WritePngRowsInto(const std::string& temp, const std::string& path,
                                    const ImageRows& rows, std::string* why);

}  // namespace tavro::host
