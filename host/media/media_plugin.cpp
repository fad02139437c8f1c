// The entry of tavro_media.so (host/media/media_calls.h): the table of the real functions,
// built into the object with them.
#include "host/media/media_calls.h"

namespace tavro::host {
namespace {

constexpr MediaCalls kCalls{
    kMediaCallsVersion, sizeof(MediaCalls),   ReadImageHeader,   ReadLayerImage,
    ReadRgba16Image,    WriteRowsWithLibrary, MovieWriter::Open,
};

}  // namespace
}  // namespace tavro::host

extern "C" __attribute__((visibility("default"))) const tavro::host::MediaCalls* TavroMediaCalls() {
  return &tavro::host::kCalls;
}
