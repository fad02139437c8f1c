#include "host/media/image_read.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "host/core/files.h"
#include "host/core/text.h"
#include "host/media/image_guards.h"
#include "host/media/library_text.h"
#include "host/media/png_read.h"
#include "host/pixels/world_convert.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TAVRO_ADDRESS_SANITIZER)
// OpenImageIO's PNG reader unwinds from a libpng error with longjmp, past the string that
// holds the error's text: a few bytes left behind for each damaged PNG read, in the library,
// that the leak check would report for every program of the host that reads one.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOpenImageIO\n"; }
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRO_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(TAVRO_THREAD_SANITIZER)
// OpenImageIO is not built for the thread checker: the atomics and spin locks inside it that
// order its shared tables are invisible, so its own copies look like races. Readers on
// different threads are safe as the library documents; reports inside it are not ours.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libOpenImageIO_Util\ncalled_from_lib:libOpenImageIO.so\n"
         "race:libOpenImageIO\n";
}
#endif

namespace tavro::host {
namespace {

namespace oiio = OIIO;
// OpenImageIO's description of an image: its size, channels, pixel type and attributes.
using ImageLayout = oiio::ImageSpec;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// What a file's own first bytes say, looked at before any reader is given it: the format, and
// for a PNG the size in its header (the first chunk, IHDR, right after the signature) for a
// clear message about an image above the limit, which libpng would refuse only as "Invalid
// IHDR data".
struct Sniff {
  bool png = false;
  std::string format;  // the reader its first bytes name, or empty
  uint64_t file_bytes = 0;
};

// The reader for a file by its first bytes, among the image formats a layer may come in.
// Files are never offered to every reader in turn (as a name without a known extension
// would be): some readers of other kinds of files (medical, astronomical) trust sizes in
// their headers and take gigabytes for a few bytes. Targa has no signature and is known by
// its extension alone.
std::string FormatOfContents(const unsigned char* h, size_t n) {
  const auto starts = [&](const char* magic, size_t len, size_t at = 0) {
    return n >= at + len && std::memcmp(h + at, magic, len) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (starts("\xff\xd8\xff", 3)) return "jpeg";
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
    return "tiff";
  if (starts("\x76\x2f\x31\x01", 4)) return "openexr";
  if (starts("BM", 2)) return "bmp";
  if (starts("GIF8", 4)) return "gif";
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "webp";
  if (starts("8BPS", 4)) return "psd";
  if (starts("#?RADIANCE", 10) || starts("#?RGBE", 6)) return "hdr";
  if (starts("SDPX", 4) || starts("XPDS", 4)) return "dpx";
  if (starts("\x80\x2a\x5f\xd7", 4)) return "cineon";
  if (starts("\x01\xda", 2)) return "sgi";
  if (n >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') return "pnm";
  if (starts("\0\0\0\x0cjP  ", 8) || starts("\xff\x4f\xff\x51", 4)) return "jpeg2000";
  return "";
}

uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

std::string SizeProblem(const std::string& path, uint64_t w, uint64_t h) {
  return path + ": the image is " + std::to_string(w) + " x " + std::to_string(h) +
         " pixels; a layer image has at most " + std::to_string(kMaxImageSide) + " a side";
}

std::string FormatName(const std::string& oiio_name) {
  if (oiio_name == "openexr") return "OpenEXR";
  if (oiio_name == "targa") return "TGA";
  std::string upper = oiio_name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Regular files only: a FIFO would block for ever, a folder is no image. The pixel limit
// bounds what is read, not the file's size.
bool SniffFile(const std::string& path, Sniff* sniff, std::string* error) {
  File file(OpenRegularFile(path, UINTMAX_MAX, error));
  if (!file) return false;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char head[24] = {};
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  std::fseek(file.get(), 0, SEEK_END);
  sniff->file_bytes = static_cast<uint64_t>(std::max(0L, std::ftell(file.get())));
  sniff->png = got >= 8 && std::memcmp(head, kSignature, 8) == 0;
  sniff->format = FormatOfContents(head, got);
  const std::string ext = Lower(std::filesystem::path(path).extension().string());
  if (sniff->format.empty() && (ext == ".tga" || ext == ".tpic")) sniff->format = "targa";
  // Readers that make their canvas as they open the file, at the size its header gives.
  const auto le16 = [&](int at) { return uint32_t{head[at]} | uint32_t{head[at + 1]} << 8; };
  const auto be16 = [&](int at) { return uint32_t{head[at]} << 8 | uint32_t{head[at + 1]}; };
  uint32_t w = 0, h = 0;
  if (sniff->format == "gif" && got >= 10) w = le16(6), h = le16(8);
  if (sniff->format == "sgi" && got >= 10) w = be16(6), h = be16(8);
  if (sniff->format == "psd" && got >= 22) h = BigEndian32(head + 14), w = BigEndian32(head + 18);
  if (w > static_cast<uint32_t>(kMaxImageSide) || h > static_cast<uint32_t>(kMaxImageSide)) {
    *error = SizeProblem(path, w, h);
    return false;
  }
  const HeaderProblem problem = CheckHeader(sniff->format, file.get(), sniff->file_bytes);
  if (!problem.text.empty()) {
    *error = path + (problem.size ? ": " + problem.text
                                  : ": unreadable " + FormatName(sniff->format) + " image (" +
                                        problem.text + ")");
    return false;
  }
  if (sniff->png && got == sizeof head && std::memcmp(head + 12, "IHDR", 4) == 0) {
    const uint32_t w = BigEndian32(head + 16), h = BigEndian32(head + 20);
    if (w > static_cast<uint32_t>(kMaxImageSide) || h > static_cast<uint32_t>(kMaxImageSide)) {
      *error = SizeProblem(path, w, h);
      return false;
    }
  }
  return true;
}

// The kind of file a name asks for, for the message about one that is not an image:
// "x.png: not a PNG image ...".
std::string ExtensionKind(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (ext.size() < 2) return "an";
  ext = ext.substr(1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (ext == "JPG") ext = "JPEG";
  if (ext == "TIF") ext = "TIFF";
  if (ext == "EXR") ext = "OpenEXR";
  const bool vowel =
      std::string("AEIOU").find(ext[0]) != std::string::npos || ext == "EXR" || ext == "OpenEXR";
  return std::string(vowel ? "an " : "a ") + ext;
}

int BitsOf(const ImageLayout& layout) {
  switch (layout.format.basetype) {
    case oiio::TypeDesc::UINT8:
    case oiio::TypeDesc::INT8:
      return 8;
    case oiio::TypeDesc::UINT16:
    case oiio::TypeDesc::INT16:
      return 16;
    default:
      return 32;
  }
}

struct Opened {
  std::unique_ptr<oiio::ImageInput> input;  // none for a PNG, read by png_read
  PngLayout png;
  ImageHeader header;
  Sniff sniff;
};

bool OpenPng(const std::string& path, Opened* opened, std::string* error) {
  File file(OpenRegularFile(path, UINTMAX_MAX, error));
  if (!file) return false;
  std::string why;
  if (!ReadPngLayout(file.get(), &opened->png, &why)) {
    *error = path + ": unreadable PNG image (" + OneLine(why) + ")";
    return false;
  }
  ImageHeader& h = opened->header;
  h.width = opened->png.width;
  h.height = opened->png.height;
  h.bits = opened->png.bits;
  h.format = "PNG";
  if (h.width > kMaxImageSide || h.height > kMaxImageSide) {
    *error = SizeProblem(path, static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height));
    return false;
  }
  return true;
}

bool Open(const std::string& path, Opened* opened, std::string* error) {
  if (!SniffFile(path, &opened->sniff, error)) return false;
  if (opened->sniff.png) return OpenPng(path, opened, error);
  // Straight colour as the file holds it: by default the reader would premultiply PNGs and
  // TIFFs that store straight alpha.
  ImageLayout config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  const std::string& format = opened->sniff.format;
  if (!format.empty()) {
    opened->input = oiio::ImageInput::create(format);
    ImageLayout layout;
    bool ok = false;
    std::string why;
    // Some readers throw on a damaged header (the GIF reader's std::length_error).
    try {
      ok = opened->input == nullptr || opened->input->open(path, layout, config);
      if (!ok) why = OneLine(opened->input->geterror());
    } catch (const std::exception& e) {
      why = OneLine(e.what());
    }
    if (!ok) {
      opened->input.reset();
      *error = path + ": unreadable " + FormatName(format) + " image" +
               (why.empty() ? "" : " (" + why + ")");
      return false;
    }
  }
  if (!opened->input) {
    const std::string why = OneLine(oiio::geterror());
    *error = path + ": not " + ExtensionKind(path) +
             " image, nor one of the other formats that can be read" +
             (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  const ImageLayout& layout = opened->input->spec();
  ImageHeader& h = opened->header;
  h.width = layout.width;
  h.height = layout.height;
  h.bits = BitsOf(layout);
  h.format = FormatName(opened->input->format_name());
  if (layout.width > kMaxImageSide || layout.height > kMaxImageSide) {
    *error = SizeProblem(path, static_cast<uint64_t>(layout.width),
                         static_cast<uint64_t>(layout.height));
    return false;
  }
  if (layout.width <= 0 || layout.height <= 0 || layout.depth > 1 || layout.deep ||
      layout.nchannels < 1) {
    *error = path + ": the " + h.format + " image holds no flat pixels to use (" +
             std::to_string(layout.width) + " x " + std::to_string(layout.height) + ", " +
             std::to_string(layout.nchannels) + " channels" + (layout.deep ? ", deep" : "") + ")";
    return false;
  }
  return true;
}

// Which of the file's channels are red, green, blue and alpha (-1: none; grey repeats one).
struct Channels {
  int rgb[3] = {0, 0, 0};
  int alpha = -1;
};

Channels ChannelsOf(const ImageLayout& layout) {
  Channels c;
  const int n = layout.nchannels;
  // The reader's alpha index is taken only within the channels it has: the GIF reader says
  // 4 channels with alpha at 4.
  const int declared = layout.alpha_channel;
  if (n >= 3) {
    c.rgb[0] = 0, c.rgb[1] = 1, c.rgb[2] = 2;
    c.alpha = declared >= 3 && declared < n ? declared : (n >= 4 ? 3 : -1);
  } else {
    c.alpha = n == 2 ? (declared == 0 ? 0 : 1) : -1;
    const int grey = c.alpha == 0 ? 1 : 0;
    c.rgb[0] = c.rgb[1] = c.rgb[2] = grey;
  }
  return c;
}

template <class T>
T Unpremultiply(T c, T a, double max) {
  if (a <= 0) return c;
  if constexpr (std::is_floating_point_v<T>) {
    return c / a;
  } else {
    const double v = std::floor(c * max / a + 0.5);
    return static_cast<T>(std::min(v, max));
  }
}

// Rows of the file's samples (T: uint8_t, uint16_t or float), `rows` at a time, each handed
// to put(y, samples of one row) in order.
template <class T, class Put>
bool ReadRows(oiio::ImageInput& in, Put put, std::string* why) {
  const ImageLayout& layout = in.spec();
  const oiio::TypeDesc type = std::is_same_v<T, uint8_t>    ? oiio::TypeDesc::UINT8
                              : std::is_same_v<T, uint16_t> ? oiio::TypeDesc::UINT16
                                                            : oiio::TypeDesc::FLOAT;
  const size_t row = static_cast<size_t>(layout.width) * layout.nchannels;
  // Tiled files are read whole; others in bands, so that the file's samples are never held
  // beside the image in full.
  const int band = layout.tile_width > 0 ? layout.height : 64;
  std::vector<T> samples(row * static_cast<size_t>(std::min(band, layout.height)));
  for (int y0 = 0; y0 < layout.height; y0 += band) {
    const int y1 = std::min(layout.height, y0 + band);
    const bool ok = layout.tile_width > 0
                        ? in.read_image(0, 0, 0, layout.nchannels, type, samples.data())
                        : in.read_scanlines(0, 0, layout.y + y0, layout.y + y1, 0, 0,
                                            layout.nchannels, type, samples.data());
    // Some readers note a damaged file (a TIFF strip cut short) and still return true.
    if (!ok || in.has_error()) {
      *why = OneLine(in.geterror());
      if (why->empty()) *why = "the pixels do not decode";
      return false;
    }
    for (int y = y0; y < y1; ++y) put(y, samples.data() + row * static_cast<size_t>(y - y0));
  }
  return true;
}

template <class T>
bool ReadPixels(oiio::ImageInput& in, LayerImage* image, std::string* why) {
  const ImageLayout& layout = in.spec();
  const Channels ch = ChannelsOf(layout);
  const int n = layout.nchannels;
  for (const int c : {ch.rgb[0], ch.rgb[1], ch.rgb[2], ch.alpha}) {
    if (c >= n) {
      *why = "its channels do not hold the colour they name";
      return false;
    }
  }
  const bool premultiplied =
      ch.alpha >= 0 && layout.get_int_attribute("oiio:UnassociatedAlpha") == 0;
  constexpr double kMax = std::is_same_v<T, uint8_t> ? 255.0 : 65535.0;
  const T opaque = std::is_floating_point_v<T> ? T(1) : static_cast<T>(kMax);
  // OpenEXR and Radiance files hold linear light, but for OpenEXR files that say they hold
  // display-coded values; layers are composited in display-coded values.
  const std::string format = in.format_name();
  const bool linear =
      std::is_floating_point_v<T> &&
      (format == "hdr" ||
       (format == "openexr" &&
        std::string(layout.get_string_attribute("colorInteropID")).rfind("srgb", 0) != 0));
  const auto straight = [&](const T* s, T out[4]) {
    out[3] = ch.alpha >= 0 ? s[ch.alpha] : opaque;
    for (int c = 0; c < 3; ++c) {
      out[c] = premultiplied ? Unpremultiply<T>(s[ch.rgb[c]], out[3], kMax) : s[ch.rgb[c]];
      if (linear) out[c] = static_cast<T>(DisplayFromLinear(out[c]));
    }
  };
  const size_t w = static_cast<size_t>(layout.width);
  if constexpr (std::is_same_v<T, uint16_t>) {
    std::vector<uint16_t> rgba(w * layout.height * 4);
    const bool ok = ReadRows<T>(
        in,
        [&](int y, const T* s) {
          for (size_t x = 0; x < w; ++x) straight(s + x * n, &rgba[(y * w + x) * 4]);
        },
        why);
    if (!ok) return false;
    image->rgba16 = std::move(rgba);
  } else {
    constexpr Depth depth = std::is_same_v<T, uint8_t> ? Depth::k8 : Depth::k32;
    using Px = std::conditional_t<depth == Depth::k8, PF_Pixel8, PF_PixelFloat>;
    auto world = std::make_shared<OwnedWorld>(layout.width, layout.height, depth);
    const bool ok = ReadRows<T>(
        in,
        [&](int y, const T* s) {
          for (size_t x = 0; x < w; ++x) {
            T v[4];
            straight(s + x * n, v);
            world->At<Px>(static_cast<int>(x), y) = {v[3], v[0], v[1], v[2]};
          }
        },
        why);
    if (!ok) return false;
    image->world = std::move(world);
  }
  return true;
}

}  // namespace

bool ReadImageHeader(const std::string& path, ImageHeader* header, std::string* error) {
  Opened opened;
  if (!Open(path, &opened, error)) return false;
  *header = opened.header;
  return true;
}

bool ReadLayerImage(const std::string& path, LayerImage* image, std::string* error) {
  Opened opened;
  if (!Open(path, &opened, error)) return false;
  if (opened.sniff.png) {
    // Deflate packs at most 1032 bytes into one, so a PNG shorter than its rows / 1032
    // cannot hold them: refused before the memory for the pixels is taken.
    const PngLayout& l = opened.png;
    const double bytes = static_cast<double>(l.width) * l.channels * (l.bits / 8) * l.height;
    if (static_cast<double>(opened.sniff.file_bytes) * 1032 < bytes) {
      *error = path +
               ": unreadable PNG image (the file is too short for the image its header "
               "declares)";
      return false;
    }
    File file(OpenRegularFile(path, UINTMAX_MAX, error));
    if (!file) return false;
    std::string why;
    try {
      if (ReadPngImage(file.get(), image, &why)) return true;
    } catch (const std::bad_alloc&) {
      *error = path + ": out of memory for the image's pixels";
      return false;
    }
    *error = path + ": unreadable PNG image (" + OneLine(why) + ")";
    return false;
  }
  oiio::ImageInput& in = *opened.input;
  const ImageLayout& layout = in.spec();
  LayerImage read;
  read.width = layout.width;
  read.height = layout.height;
  read.bits = opened.header.bits;
  std::string why;
  bool ok = false;
  try {
    ok = read.bits == 8    ? ReadPixels<uint8_t>(in, &read, &why)
         : read.bits == 16 ? ReadPixels<uint16_t>(in, &read, &why)
                           : ReadPixels<float>(in, &read, &why);
  } catch (const std::bad_alloc&) {
    *error = path + ": out of memory for the image's pixels";
    return false;
  } catch (const std::exception& e) {
    why = OneLine(e.what());
  }
  if (!ok) {
    *error = path + ": unreadable " + opened.header.format + " image (" + why + ")";
    return false;
  }
  *image = std::move(read);
  return true;
}

bool ReadRgba16Image(const std::string& path, Rgba16Image* image, std::string* error) {
  LayerImage layer;
  if (!ReadLayerImage(path, &layer, error)) return false;
  *image = Rgba16OfImage(layer);
  return true;
}

}  // namespace tavro::host
