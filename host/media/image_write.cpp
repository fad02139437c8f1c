#include "host/media/image_write.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/core/files.h"
#include "host/core/text.h"
#include "host/media/checked_file.h"
#include "host/media/library_text.h"
#include "host/pixels/world.h"
#include "host/pixels/world_convert.h"

namespace tavro::host {
namespace {

namespace oiio = OIIO;
// OpenImageIO's description of an image: its size, channels, pixel type and attributes.
using ImageLayout = oiio::ImageSpec;

// OpenImageIO's writers write through this, so that every failure of the file is seen: their
// own files are written with fwrite and closed with fclose, results unchecked in places (a
// PNG cut by a full disk was reported as written).
class CheckedProxy : public oiio::Filesystem::IOProxy {
 public:
  explicit CheckedProxy(const std::string& path) : IOProxy(path, Write) {
    if (!file_.Open(path)) m_mode = Closed;
  }
  const char* proxytype() const override { return "tavro-checked"; }
  void close() override {
    if (m_mode != Closed) closed_ok_ = file_.Close();
    m_mode = Closed;
  }
  size_t write(const void* buf, size_t size) override {
    const size_t n = pwrite(buf, size, m_pos);
    m_pos += static_cast<int64_t>(n);
    return n;
  }
  size_t pwrite(const void* buf, size_t size, int64_t offset) override {
    return file_.WriteAt(buf, size, offset) ? size : 0;
  }
  size_t read(void* buf, size_t size) override {
    const size_t n = pread(buf, size, m_pos);
    m_pos += static_cast<int64_t>(n);
    return n;
  }
  size_t pread(void* buf, size_t size, int64_t offset) override {
    return file_.ReadAt(buf, size, offset);
  }
  size_t size() const override { return static_cast<size_t>(file_.Size()); }

  // True when every write and the close succeeded; else *why is the system's reason.
  bool Finished(std::string* why) {
    close();
    if (!file_.failed() && closed_ok_) return true;
    *why = file_.Reason();
    return false;
  }

 private:
  CheckedFile file_;
  bool closed_ok_ = false;
};

}  // namespace

bool FrameFormatOf(const std::string& path, FrameFormat* format, std::string* error) {
  const std::string ext = Lower(std::filesystem::path(path).extension().string());
  static const std::pair<const char*, FrameFormat> kFormats[] = {
      {".png", FrameFormat::kPng}, {".tif", FrameFormat::kTiff}, {".tiff", FrameFormat::kTiff},
      {".exr", FrameFormat::kExr}, {".mp4", FrameFormat::kMp4},  {".mov", FrameFormat::kMov}};
  for (const auto& [name, f] : kFormats) {
    if (ext == name) {
      *format = f;
      return true;
    }
  }
  *error = path + ": frames are written as .png, .tif, .exr, .mp4 or .mov files, " +
           (ext.empty() ? std::string("and the name has no extension")
                        : "not as " + std::filesystem::path(path).extension().string());
  return false;
}

namespace {

// Writes rows into temp, a file made for path (whose name the messages use instead of temp's).
// False with *why, the reason alone.
bool WriteRowsInto(const std::string& temp, const std::string& path, const ImageRows& rows,
                   std::string* why) {
  const oiio::TypeDesc file_type = rows.sample == Sample::kUint8    ? oiio::TypeDesc::UINT8
                                   : rows.sample == Sample::kUint16 ? oiio::TypeDesc::UINT16
                                   : rows.sample == Sample::kHalf   ? oiio::TypeDesc::HALF
                                                                    : oiio::TypeDesc::FLOAT;
  const oiio::TypeDesc row_type =
      rows.sample == Sample::kHalf ? oiio::TypeDesc(oiio::TypeDesc::FLOAT) : file_type;
  ImageLayout layout(rows.width, rows.height, 4, file_type);
  layout.alpha_channel = 3;
  if (!rows.premultiplied) layout.attribute("oiio:UnassociatedAlpha", 1);
  if (!rows.color_interop_id.empty()) {
    // BT.709 primaries, D65 white: red, green, blue and white x, y.
    static const float kBt709[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
    layout.attribute("chromaticities", oiio::TypeDesc(oiio::TypeDesc::FLOAT, 8), kBt709);
    layout.attribute("colorInteropID", rows.color_interop_id);
  }
  if (rows.format == "png") {
    layout.attribute("png:compressionLevel", 1);
    layout.attribute("png:filter", 0x20);  // PNG_FILTER_UP
  }
  const auto write = [&] {
    // Before the writer, which may still write as it goes.
    CheckedProxy proxy(temp);
    std::unique_ptr<oiio::ImageOutput> out = oiio::ImageOutput::create(rows.format);
    if (!out) {
      *why = "no " + rows.format + " writer (" + OneLine(oiio::geterror(), temp, path) + ")";
      return false;
    }
    // The proxy is the writer's file; what the library says is kept only when the file
    // itself did not fail, since its reason is the one the user can act on.
    const auto failed = [&](const std::string& said) {
      std::string reason;
      *why = !proxy.Finished(&reason) && !reason.empty() ? reason : OneLine(said, temp, path);
      if (why->empty()) *why = "write failed";
      return false;
    };
    if (!proxy.opened() || !out->set_ioproxy(&proxy) || !out->open(temp, layout)) {
      return failed(out->geterror());
    }
    // Bands of rows: OpenEXR compresses blocks of them, and a half file written a row at a
    // time takes six times as long.
    const int band = std::min(rows.height, 64);
    const size_t row_bytes = static_cast<size_t>(rows.width) * 4 * row_type.size();
    std::vector<unsigned char> block(row_bytes * static_cast<size_t>(band));
    bool ok = true;
    for (int y0 = 0; ok && y0 < rows.height; y0 += band) {
      const int y1 = std::min(rows.height, y0 + band);
      for (int y = y0; y < y1; ++y) rows.fill(y, block.data() + row_bytes * (y - y0));
      ok = out->write_scanlines(y0, y1, 0, row_type, block.data());
    }
    ok = out->close() && ok;
    if (!ok) return failed(out->geterror());
    std::string reason;
    if (!proxy.Finished(&reason)) return failed(reason);
    return true;
  };
  try {
    return write();
  } catch (const std::exception& e) {
    *why = OneLine(e.what(), temp, path);
    return false;
  }
}

}  // namespace

bool WriteImageRows(const std::string& path, const ImageRows& rows, std::string* error) {
  return WriteFileAtomically(
      path,
      [&](const std::string& temp, std::string* why) {
        return WriteRowsInto(temp, path, rows, why);
      },
      error);
}

namespace {

// The rows of world in the format of path's extension at bits per channel, reading v (which
// must outlive them). False with *error naming path when world is no frame of that format.
bool FrameRows(const PF_EffectWorld& world, const std::string& path, int bits, ExrValues exr,
               WorldView* view, ImageRows* out, std::string* error) {
  FrameFormat format;
  if (!FrameFormatOf(path, &format, error)) return false;
  if (IsMovie(format)) {
    *error = path + ": a movie is written by MovieWriter, not frame by frame";
    return false;
  }
  WorldView& v = *view;
  if (ViewOf(&world, &v) != PF_Err_NONE || v.Empty() || v.width > kMaxImageSide ||
      v.height > kMaxImageSide || (bits != 8 && bits != 16 && bits != 32)) {
    *error = path + ": no frame to write (" + std::to_string(world.width) + " x " +
             std::to_string(world.height) + ", " + std::to_string(bits) + " bits)";
    return false;
  }
  ImageRows& rows = *out;
  rows.width = v.width;
  rows.height = v.height;
  if (format == FrameFormat::kPng) {
    rows.format = "png";
    rows.sample = bits == 8 ? Sample::kUint8 : Sample::kUint16;
  } else if (format == FrameFormat::kTiff) {
    rows.format = "tiff";
    rows.sample = bits == 8 ? Sample::kUint8 : bits == 16 ? Sample::kUint16 : Sample::kFloat;
  } else {
    // OpenEXR holds half or float colour, premultiplied as compositing programs expect.
    rows.format = "openexr";
    rows.sample = bits == 32 ? Sample::kFloat : Sample::kHalf;
    rows.premultiplied = true;
    rows.color_interop_id = exr == ExrValues::kLinear ? "lin_rec709_scene" : "srgb_rec709_scene";
  }
  const bool premultiply = rows.premultiplied;
  const bool linear = format == FrameFormat::kExr && exr == ExrValues::kLinear;
  rows.fill = [&v, premultiply, linear, sample = rows.sample](int y, void* row) {
    switch (sample) {
      case Sample::kUint8:
        return Rgba8Row(v, y, static_cast<uint8_t*>(row));
      case Sample::kUint16:
        return Rgba16Row(v, y, static_cast<uint16_t*>(row));
      default:
        break;
    }
    auto* out = static_cast<float*>(row);
    if (!linear) return RgbaFloatRow(v, y, premultiply, out);
    // Straight colour to linear light, then premultiplied.
    RgbaFloatRow(v, y, false, out);
    for (int x = 0; x < v.width; ++x, out += 4) {
      for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<float>(LinearFromDisplay(out[c])) * (premultiply ? out[3] : 1.0f);
      }
    }
  };
  return true;
}

}  // namespace

bool WriteFrameImage(const PF_EffectWorld& world, const std::string& path, int bits,
                     std::string* error, ExrValues exr) {
  WorldView v;
  ImageRows rows;
  return FrameRows(world, path, bits, exr, &v, &rows, error) && WriteImageRows(path, rows, error);
}

bool WriteFrameImage(const PF_EffectWorld& world, PendingFile& file, int bits, std::string* error,
                     ExrValues exr) {
  WorldView v;
  ImageRows rows;
  if (!FrameRows(world, file.path(), bits, exr, &v, &rows, error)) return false;
  std::string why;
  if (!WriteRowsInto(file.temp(), file.path(), rows, &why)) {
    file.Discard();
    *error = file.path() + ": cannot write" + (why.empty() ? std::string() : " (" + why + ")");
    return false;
  }
  return true;
}

bool WritePng(const std::string& path, const Rgba16Image& image, int bits, std::string* error) {
  const size_t w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
  if ((bits != 8 && bits != 16) || image.width <= 0 || image.height <= 0 ||
      image.width > kMaxImageSide || image.height > kMaxImageSide ||
      image.rgba.size() != w * h * 4) {
    *error = path + ": no image to write (" + std::to_string(image.width) + " x " +
             std::to_string(image.height) + ", " + std::to_string(bits) + " bits)";
    return false;
  }
  ImageRows rows;
  rows.format = "png";
  rows.width = image.width;
  rows.height = image.height;
  rows.sample = bits == 8 ? Sample::kUint8 : Sample::kUint16;
  rows.fill = [&](int y, void* row) {
    const uint16_t* from = image.rgba.data() + static_cast<size_t>(y) * w * 4;
    if (bits == 16) {
      std::memcpy(row, from, w * 4 * sizeof(uint16_t));
      return;
    }
    auto* to = static_cast<uint8_t*>(row);
    for (size_t i = 0; i < w * 4; ++i) to[i] = static_cast<uint8_t>((from[i] + 128) / 257);
  };
  return WriteImageRows(path, rows, error);
}

}  // namespace tavro::host
