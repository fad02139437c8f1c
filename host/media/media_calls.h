// The image and movie libraries (OpenImageIO, FFmpeg) loaded when a command first needs them.
// Linked in, they bring about 230 shared libraries that every run of the tool would load and
// initialise before main (a quarter of a second here, most of it OpenCV and GDAL, which
// OpenImageIO pulls in), even `tavro info`, which reads no image. So the tool is built with
// the code that calls them (image_read, library_write, movie_writer) in a shared object of its
// own, tavro_media.so beside the executable, and a loader that gives the same functions
// (media_loader.cpp): the first call opens the object and takes this table from it. PNG frames
// are written through libpng (png_write), so a render to PNG never needs the object unless a
// layer is an image. Tests, benchmarks and fuzz targets link the code itself.
#pragma once

#include <memory>
#include <string>

#include "host/core/files.h"
#include "host/media/image_read.h"
#include "host/media/image_write.h"
#include "host/media/library_write.h"
#include "host/media/movie_writer.h"

namespace tavro::host {

// Changed whenever the table changes, so that an object of another build is refused.
inline constexpr int kMediaCallsVersion = 1;

struct MediaCalls {
  int version;
  size_t size;  // sizeof(MediaCalls) of the object's build
  bool (*read_image_header)(const std::string&, ImageHeader*, std::string*);
  bool (*read_layer_image)(const std::string&, LayerImage*, std::string*);
  bool (*read_rgba16_image)(const std::string&, Rgba16Image*, std::string*);
  bool (*write_rows_with_library)(const std::string&, const std::string&, const ImageRows&,
                                  std::string*);
  std::unique_ptr<MovieWriter> (*open_movie)(const std::string&, FrameFormat,
                                             const MovieWriter::Settings&, std::string*);
};

// The name of the object's one exported function, which returns its table.
inline constexpr const char* kMediaCallsSymbol = "TavroMediaCalls";

}  // namespace tavro::host
