// PNG files named as layer images: read as the host reads them for a layer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "host/pixels/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tavro_fuzz_png_" + std::to_string(getpid()) + ".png";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  int width = 0, height = 0;
  std::string error;
  if (!tavro::host::ReadPngSize(path, &width, &height, &error)) return 0;
  tavro::host::PngImage image;
  tavro::host::ReadPng(path, &image, &error);
  return 0;
}
