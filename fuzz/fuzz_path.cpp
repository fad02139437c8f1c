// Mask vertex lists as the host may serve them (NaN, infinities, huge values, up to 9999
// vertices) through flattening, measuring and sampling.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "effect/path/mask_path_reader.h"
#include "effect/path/path_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t flags = data[0];
  const int quality = (flags & 1) ? tavro::kPathQualityHigh : tavro::kPathQualityLow;
  const double downsample = 1.0 / (1 + (data[1] & 7));
  data += 4;
  size -= 4;
  auto list = std::make_unique<tavro::VertexList>();
  list->open = (flags & 2) != 0;
  const size_t count = size / sizeof(tavro::VertexList::Vertex);
  for (size_t i = 0; i < count && i < 10000; ++i) {
    tavro::VertexList::Vertex v;
    std::memcpy(&v, data + i * sizeof v, sizeof v);
    list->vertices.push_back(v);
  }
  tavro::PathGeometry path(std::move(list));
  if (path.Tessellate(downsample, downsample, quality) != PF_Err_NONE) return 0;
  if (path.MeasureLength() != PF_Err_NONE) return 0;
  if (path.NormaliseTangents() != PF_Err_NONE) return 0;
  int32_t cursor = 0;
  for (int i = -3; i <= 13; ++i) {
    tavro::PathPoint at{}, direction{};
    (void)path.Sample(path.Length() * static_cast<float>(i) / 10.0f, &at, &direction, &cursor);
  }
  return 0;
}
