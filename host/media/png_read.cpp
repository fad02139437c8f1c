#include "host/media/png_read.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace tavro::host {
namespace {

// libpng reports through these: the first error's text is kept and the read unwinds to the
// setjmp of the call that made the reader; warnings are not failures and are dropped.
struct Messages {
  char error[256] = {};
};

[[noreturn]] void OnError(png_structp png, png_const_charp text) {
  auto* m = static_cast<Messages*>(png_get_error_ptr(png));
  if (m != nullptr && m->error[0] == '\0') std::snprintf(m->error, sizeof m->error, "%s", text);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The reader over file, its header read and its transformations set for `layout`. Every
// libpng call that can fail runs between the setjmp and the end of the caller's use: no
// object with a destructor lives across them.
class Reader {
 public:
  explicit Reader(std::FILE* file) : file_(file) {}
  ~Reader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  Messages& messages() { return messages_; }
  bool Make() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages_, OnError, OnWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
      std::snprintf(messages_.error, sizeof messages_.error, "out of memory");
      return false;
    }
    std::rewind(file_);
    png_init_io(png_, file_);
    return true;
  }
  std::string Why() const {
    return messages_.error[0] != '\0' ? messages_.error : "the pixels do not decode";
  }

 private:
  std::FILE* file_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  Messages messages_;
};

// After png_read_info: samples of 8 or 16 bits, palettes and transparent colours as alpha;
// the layout as read.
PngLayout Transform(png_structp png, png_infop info) {
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  PngLayout l;
  l.width = static_cast<int>(png_get_image_width(png, info));
  l.height = static_cast<int>(png_get_image_height(png, info));
  l.bits = depth == 16 ? 16 : 8;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  const bool grey = (type & PNG_COLOR_MASK_COLOR) == 0;
  l.channels = (grey ? 1 : 3) + ((type & PNG_COLOR_MASK_ALPHA) != 0 || trns ? 1 : 0);
  return l;
}

// The reader made over file, its header read into *layout and its transformations set, then
// more(png, info) run before the reader goes; false with *why at the first failure. A libpng
// failure in more unwinds to the setjmp here, past more's frame: more must keep no object
// with a destructor across its libpng calls.
template <typename More>
bool Read(std::FILE* file, PngLayout* layout, std::string* why, More&& more) {
  Reader r(file);
  if (!r.Make()) {
    *why = r.Why();
    return false;
  }
  if (setjmp(png_jmpbuf(r.png())) != 0) {
    *why = r.Why();
    return false;
  }
  png_read_info(r.png(), r.info());
  *layout = Transform(r.png(), r.info());
  more(r.png(), r.info());
  return true;
}

}  // namespace

bool ReadPngLayout(std::FILE* file, PngLayout* layout, std::string* why) {
  return Read(file, layout, why, [](png_structp, png_infop) {});
}

bool ReadPngImage(std::FILE* file, LayerImage* image, std::string* why) {
  PngLayout l;
  if (!ReadPngLayout(file, &l, why)) return false;
  LayerImage read;
  read.width = l.width;
  read.height = l.height;
  read.bits = l.bits;
  // Every row of the image where it goes: the 8-bit world in its own ARGB order, the 16-bit
  // samples as RGBA in this machine's byte order.
  std::shared_ptr<OwnedWorld> world;
  std::vector<uint16_t> rgba16;
  std::vector<png_bytep> rows(static_cast<size_t>(l.height));
  if (l.bits == 8) {
    world = std::make_shared<OwnedWorld>(l.width, l.height, Depth::k8);
    for (int y = 0; y < l.height; ++y)
      rows[y] = reinterpret_cast<png_bytep>(&world->At<PF_Pixel8>(0, y));
  } else {
    rgba16.resize(static_cast<size_t>(l.width) * l.height * 4);
    for (int y = 0; y < l.height; ++y) {
      rows[y] = reinterpret_cast<png_bytep>(&rgba16[static_cast<size_t>(y) * l.width * 4]);
    }
  }
  PngLayout again;
  const bool decoded = Read(file, &again, why, [&](png_structp png, png_infop info) {
    if (l.channels <= 2) png_set_gray_to_rgb(png);
    // ARGB for the 8-bit world: an alpha the file has is moved first, one it lacks is put
    // first (libpng adds it after moving alphas); RGBA for 16 bits.
    const bool has_alpha = l.channels == 2 || l.channels == 4;
    if (!has_alpha) {
      png_set_add_alpha(png, l.bits == 16 ? 0xffff : 0xff,
                        l.bits == 8 ? PNG_FILLER_BEFORE : PNG_FILLER_AFTER);
    } else if (l.bits == 8) {
      png_set_swap_alpha(png);
    }
    if (l.bits == 16) {
      const uint16_t one = 1;
      uint8_t first;
      std::memcpy(&first, &one, 1);
      if (first == 1) png_set_swap(png);  // little-endian samples
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // What follows the pixels is not read, as OpenImageIO never read it.
    png_read_image(png, rows.data());
  });
  if (!decoded) return false;
  read.world = std::move(world);
  read.rgba16 = std::move(rgba16);
  *image = std::move(read);
  return true;
}

}  // namespace tavro::host
