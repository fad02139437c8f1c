// Image files named as layer images, in any format the reader recognises (the file is named
// .png, and other formats are found by their contents): read as the host reads them for a
// layer, then made into worlds at each depth, full size and downsampled.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/media/image_read.h"
#include "host/pixels/world_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tavro_fuzz_image_" + std::to_string(getpid()) + ".png";
  // One thread: the readers' pools would each keep memory of their own, and the fuzzer's
  // limit is on the whole process.
  static const bool one_thread = OIIO::attribute("threads", 1) && OIIO::attribute("exr_threads", 1);
  (void)one_thread;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // A GIF's reader makes its canvas when it opens the file: kept to a million pixels here.
  if (size >= 10 && std::memcmp(data, "GIF8", 4) == 0 &&
      int64_t{data[6] | data[7] << 8} * (data[8] | data[9] << 8) > 1'000'000) {
    return 0;
  }
  using namespace tavro::host;
  // A refusal is one line naming the file.
  const auto refused = [&](const std::string& error) {
    if (error.rfind(path + ": ", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
    return 0;
  };
  ImageHeader header;
  std::string error;
  if (!ReadImageHeader(path, &header, &error)) return refused(error);
  if (header.width <= 0 || header.height <= 0 || header.width > kMaxImageSide ||
      header.height > kMaxImageSide) {
    std::abort();
  }
  // The reader's own limit is 16384 a side; the fuzzer's memory is smaller than such an
  // image at float, so its pixels are read only up to a million.
  if (static_cast<int64_t>(header.width) * header.height > 1'000'000) return 0;
  LayerImage image;
  if (!ReadLayerImage(path, &image, &error)) return refused(error);
  // What is read has the size and depth its header declared, every pixel of it.
  const bool sized =
      image.width == header.width && image.height == header.height && image.bits == header.bits;
  const bool held =
      image.bits == 16
          ? image.rgba16.size() == size_t{4} * image.width * static_cast<size_t>(image.height)
          : image.world != nullptr && image.world->width() == image.width &&
                image.world->height() == image.height;
  if (!sized || !held) std::abort();
  for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
    WorldOfImage(image, depth, 1, 1);
    WorldOfImage(image, depth, 2, 3);
  }
  Rgba16Image wide;
  if (!ReadRgba16Image(path, &wide, &error)) return refused(error);
  return 0;
}
