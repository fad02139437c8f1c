// The functions of image_read, library_write and movie_writer as the tool has them: each opens
// tavro_media.so beside the executable on its first call (host/media/media_calls.h) and
// calls the same function there. When the object cannot be opened, every call fails with a
// message that says so.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <mutex>

#include "host/media/media_calls.h"

namespace tavro::host {
namespace {

struct Loaded {
  const MediaCalls* calls = nullptr;
  std::string problem;  // why calls is null
};

// The object beside the running executable.
std::string ObjectPath() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "tavro_media.so";
  return (std::filesystem::path(std::string(exe, static_cast<size_t>(n))).parent_path() /
          "tavro_media.so")
      .string();
}

const Loaded& Load() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string path = ObjectPath();
    // Never closed: movie writers made there live until the process ends.
    void* object = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (object == nullptr) {
      const char* why = dlerror();
      loaded.problem = "cannot load the image and movie libraries (" +
                       std::string(why != nullptr ? why : path) + ")";
      return;
    }
    using Entry = const MediaCalls* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(object, kMediaCallsSymbol));
    const MediaCalls* calls = entry != nullptr ? entry() : nullptr;
    if (calls == nullptr || calls->version != kMediaCallsVersion ||
        calls->size != sizeof(MediaCalls)) {
      loaded.problem = path + ": not the image and movie libraries of this build of tavro";
      return;
    }
    loaded.calls = calls;
  });
  return loaded;
}

// The table, or null with *error saying why there is none.
const MediaCalls* Calls(std::string* error) {
  const Loaded& l = Load();
  if (l.calls == nullptr && error != nullptr) *error = l.problem;
  return l.calls;
}

}  // namespace

bool ReadImageHeader(const std::string& path, ImageHeader* header, std::string* error) {
  const MediaCalls* c = Calls(error);
  return c != nullptr && c->read_image_header(path, header, error);
}

bool ReadLayerImage(const std::string& path, LayerImage* image, std::string* error) {
  const MediaCalls* c = Calls(error);
  return c != nullptr && c->read_layer_image(path, image, error);
}

bool ReadRgba16Image(const std::string& path, Rgba16Image* image, std::string* error) {
  const MediaCalls* c = Calls(error);
  return c != nullptr && c->read_rgba16_image(path, image, error);
}

bool WriteRowsWithLibrary(const std::string& temp, const std::string& path, const ImageRows& rows,
                          std::string* why) {
  const MediaCalls* c = Calls(why);
  return c != nullptr && c->write_rows_with_library(temp, path, rows, why);
}

std::unique_ptr<MovieWriter> MovieWriter::Open(const std::string& path, FrameFormat format,
                                               const Settings& settings, std::string* error) {
  const MediaCalls* c = Calls(error);
  return c != nullptr ? c->open_movie(path, format, settings, error) : nullptr;
}

}  // namespace tavro::host
