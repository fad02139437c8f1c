// Mask vertex lists as the host may serve them (NaN, infinities, huge values, up to 9999
// vertices and one more) through flattening, measuring and sampling. The input is four bytes
// (flags, downsampling, and a count) and then vertices; with flag 4 the vertices given are
// repeated up to the count, so that long lists come from short inputs.
#include <algorithm>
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
  const size_t count_asked = (data[2] | (data[3] << 8)) % 10001;
  data += 4;
  size -= 4;
  auto list = std::make_unique<tavro::VertexList>();
  list->open = (flags & 2) != 0;
  const size_t given = size / sizeof(tavro::VertexList::Vertex);
  const size_t count = (flags & 4) && given > 0 ? count_asked : std::min<size_t>(given, 10000);
  for (size_t i = 0; i < count; ++i) {
    tavro::VertexList::Vertex v;
    std::memcpy(&v, data + (i % given) * sizeof v, sizeof v);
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
