#include "host/media/library_write.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "host/media/checked_file.h"
#include "host/media/library_text.h"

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

// Writes rows into temp, a file made for path (whose name the messages use instead of temp's).
// False with *why, the reason alone.
bool WriteRowsWithLibrary(const std::string& temp, const std::string& path, const ImageRows& rows,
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

}  // namespace tavro::host
