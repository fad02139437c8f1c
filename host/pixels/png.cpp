#include "host/pixels/png.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "host/core/files.h"

namespace tavro::host {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports errors through a callback that must not return; the message is kept for
// the caller and the read unwinds with longjmp to the setjmp in Read.
struct ErrorSink {
  std::string message;
};

void OnError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink != nullptr) sink->message = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// libpng's structures, given back on every path out: a longjmp from libpng, an early return
// or an allocation that throws.
struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};
struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() { png_destroy_write_struct(&png, &info); }
};

// What the read fills, owned by the caller of ReadBody: after a longjmp, locals of the
// function that called setjmp and were changed since are indeterminate, so none are. The
// rows point straight into the image's own pixels, which are the only copy ever held.
struct ReadState {
  ErrorSink sink;
  std::vector<png_bytep> rows;
};

bool ReadBody(png_structp png, png_infop info, std::FILE* file, bool header_only, ReadState* state,
              PngImage* image) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  png_read_info(png, info);
  image->width = static_cast<int>(png_get_image_width(png, info));
  image->height = static_cast<int>(png_get_image_height(png, info));
  image->file_bit_depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  if (header_only) return true;
  // Deflate packs at most 1032 bytes into one, so a file shorter than its rows / 1032 cannot
  // hold them: refused before the memory for the pixels is taken.
  struct stat st {};
  const double rows = static_cast<double>(png_get_rowbytes(png, info)) * image->height;
  if (fstat(fileno(file), &st) == 0 && static_cast<double>(st.st_size) * 1032 < rows)
    png_error(png, "the file is too short for the image its header declares");
  png_set_expand(png);  // palettes, low-depth grey and tRNS become full channels
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_expand_16(png);
  png_set_swap(png);  // 16-bit samples in this machine's byte order
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const size_t w = static_cast<size_t>(image->width);
  const size_t h = static_cast<size_t>(image->height);
  if (stride != w * 8) png_error(png, "unexpected row layout after conversion");
  image->rgba.resize(w * h * 4);
  state->rows.resize(h);
  auto* pixels = reinterpret_cast<png_bytep>(image->rgba.data());
  for (size_t y = 0; y < h; ++y) state->rows[y] = pixels + y * stride;
  png_read_image(png, state->rows.data());
  png_read_end(png, nullptr);
  return true;
}

// The size in the header (the first chunk, IHDR, right after the signature), for a clear
// message about an image above the limit; libpng itself refuses one as "Invalid IHDR data".
bool TooLarge(std::FILE* file, const std::string& path, std::string* error) {
  png_byte ihdr[16] = {};
  const bool read = std::fread(ihdr, 1, sizeof ihdr, file) == sizeof ihdr;
  std::fseek(file, 8, SEEK_SET);
  if (!read || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
  const png_uint_32 w = png_get_uint_32(ihdr + 8), h = png_get_uint_32(ihdr + 12);
  if (w <= static_cast<png_uint_32>(kMaxPngSide) && h <= static_cast<png_uint_32>(kMaxPngSide))
    return false;
  *error = path + ": the image is " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels; a layer image has at most " + std::to_string(kMaxPngSide) + " a side";
  return true;
}

bool Read(const std::string& path, bool header_only, PngImage* image, std::string* error) {
  // Regular files only: a FIFO would block for ever, a folder is no image. The pixel limit
  // bounds what is read, not the file's size.
  File file(OpenRegularFile(path, UINTMAX_MAX, error));
  if (!file) return false;
  png_byte signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    *error = path + ": not a PNG image";
    return false;
  }
  if (TooLarge(file.get(), path, error)) return false;
  ReadState state;
  ReadStructs png;
  png.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.sink, OnError, OnWarning);
  png.info = png.png == nullptr ? nullptr : png_create_info_struct(png.png);
  if (png.info == nullptr) {
    *error = path + ": out of memory";
    return false;
  }
  bool ok = false;
  try {
    ok = ReadBody(png.png, png.info, file.get(), header_only, &state, image);
  } catch (const std::bad_alloc&) {
    *error = path + ": out of memory for the image's pixels";
    return false;
  }
  if (!ok) {
    *error = path + ": unreadable PNG (" +
             (state.sink.message.empty() ? "error" : state.sink.message) + ")";
    return false;
  }
  return true;
}

// The write, with the same care about setjmp as ReadBody: nothing is allocated here. Rows
// go out one at a time (libpng copies each before it transforms it): 16-bit rows straight
// from the image, 8-bit ones through the one row of bytes in *row.
bool WriteBody(png_structp png, png_infop info, std::FILE* file, const PngImage& image, int bits,
               std::vector<uint8_t>* row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), bits, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (bits == 16) png_set_swap(png);  // our samples are in this machine's byte order
  const size_t values = static_cast<size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y) {
    const uint16_t* from = image.rgba.data() + static_cast<size_t>(y) * values;
    if (bits == 16) {
      png_write_row(png, reinterpret_cast<png_const_bytep>(from));
      continue;
    }
    for (size_t i = 0; i < values; ++i) (*row)[i] = static_cast<uint8_t>((from[i] + 128) / 257);
    png_write_row(png, row->data());
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool ReadPngSize(const std::string& path, int* width, int* height, std::string* error) {
  PngImage image;
  if (!Read(path, true, &image, error)) return false;
  *width = image.width;
  *height = image.height;
  return true;
}

bool ReadPng(const std::string& path, PngImage* image, std::string* error) {
  PngImage read;
  if (!Read(path, false, &read, error)) return false;
  *image = std::move(read);
  return true;
}

bool WritePng(const std::string& path, const PngImage& image, int bits, std::string* error) {
  const size_t w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
  if ((bits != 8 && bits != 16) || image.width <= 0 || image.height <= 0 ||
      image.width > kMaxPngSide || image.height > kMaxPngSide || image.rgba.size() != w * h * 4) {
    *error = path + ": no image to write (" + std::to_string(image.width) + " x " +
             std::to_string(image.height) + ", " + std::to_string(bits) + " bits)";
    return false;
  }
  std::vector<uint8_t> row(bits == 8 ? w * 4 : 0);

  const std::string partial =
      path + ".partial-" + std::to_string(getpid()) + "-" +
      std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000);
  File file(std::fopen(partial.c_str(), "wb"));
  if (!file) {
    *error = path + ": cannot write (" + std::strerror(errno) + ")";
    return false;
  }
  ErrorSink sink;
  bool ok = false;
  {
    WriteStructs png;
    png.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
    png.info = png.png == nullptr ? nullptr : png_create_info_struct(png.png);
    ok = png.info != nullptr && WriteBody(png.png, png.info, file.get(), image, bits, &row);
  }
  ok = std::fclose(file.release()) == 0 && ok;
  if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) {
    const std::string why = !ok ? (sink.message.empty() ? "write failed" : sink.message)
                                : std::string(std::strerror(errno));
    std::remove(partial.c_str());
    *error = path + ": cannot write (" + why + ")";
    return false;
  }
  return true;
}

}  // namespace tavro::host
