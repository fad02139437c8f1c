#include "host/media/frame_file.h"

#include <filesystem>

#include "host/pixels/world_convert.h"

namespace tavro::host {

bool FrameFormatOf(const std::string& path, FrameFormat* format, std::string* error) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".png") {
    *format = FrameFormat::kPng;
    return true;
  }
  *error = path + ": frames are written as .png files";
  return false;
}

bool WriteFrameImage(const PF_EffectWorld& world, const std::string& path, int bits,
                     std::string* error) {
  return WriteWorldPng(world, path, bits, error);
}

std::unique_ptr<MovieWriter> MovieWriter::Open(const std::string& path, FrameFormat,
                                               const Settings&, std::string* error) {
  *error = path + ": movies cannot be written yet";
  return nullptr;
}

}  // namespace tavro::host
