#include "host/media/png_write.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "host/media/checked_file.h"

namespace tavro::host {
namespace {

// What libpng's callbacks share: the file written, where the next bytes go, and libpng's own
// complaint when it stops.
struct PngTarget {
  CheckedFile file;
  int64_t at = 0;
  std::string said;
};

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* t = static_cast<PngTarget*>(png_get_io_ptr(png));
  if (!t->file.WriteAt(data, size, t->at)) png_error(png, "write failed");
  t->at += static_cast<int64_t>(size);
}

void Flush(png_structp) {}

void OnError(png_structp png, png_const_charp message) {
  auto* t = static_cast<PngTarget*>(png_get_error_ptr(png));
  t->said = message != nullptr ? message : "error";
  png_longjmp(png, 1);
}

// libpng's warnings are not failures and would otherwise go to stderr.
void OnWarning(png_structp, png_const_charp) {}

}  // namespace

bool WritePngRowsInto(const std::string& temp, const std::string&, const ImageRows& rows,
                      std::string* why) {
  if ((rows.sample != Sample::kUint8 && rows.sample != Sample::kUint16) || rows.width <= 0 ||
      rows.height <= 0) {
    *why = "a PNG holds 8 or 16 bits a channel";
    return false;
  }
  PngTarget target;
  if (!target.file.Open(temp)) {
    *why = target.file.Reason();
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *why = "out of memory";
    return false;
  }
  const bool wide = rows.sample == Sample::kUint16;
  const size_t row_bytes = static_cast<size_t>(rows.width) * 4 * (wide ? 2 : 1);
  std::vector<unsigned char> row(row_bytes);
  volatile bool ok = false;  // read after a longjmp
  // Nothing with a destructor is made between here and the end of the writing: libpng's
  // errors leave through longjmp.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &target, WriteBytes, Flush);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width),
                 static_cast<png_uint_32>(rows.height), wide ? 16 : 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // PNG holds 16-bit samples most significant byte first.
    if (wide) png_set_swap(png);
    for (int y = 0; y < rows.height; ++y) {
      rows.fill(y, row.data());
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  const bool closed = target.file.Close();
  if (ok && closed) return true;
  // The file's own reason, when it failed, is the one the user can act on.
  *why = target.file.failed()  ? target.file.Reason()
         : target.said.empty() ? "write failed"
                               : target.said;
  return false;
}

}  // namespace tavro::host
