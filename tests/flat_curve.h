// A taper curve's flat record built from its entries (x, y pairs, 3n - 2 of them) in this
// machine's byte order, independently of the module, so tests and fuzz targets can hand the
// module curves it did not write itself. No test framework: the fuzz targets use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tavro::test {

inline std::vector<uint8_t> FlatCurve(const std::vector<float>& xy) {
  const uint32_t n = static_cast<uint32_t>((xy.size() / 2 + 2) / 3);
  const uint32_t header[4] = {0xC2386814, 1, n, 0};
  std::vector<uint8_t> out(16 + xy.size() * 4);
  std::memcpy(out.data(), header, 16);
  if (!xy.empty()) std::memcpy(out.data() + 16, xy.data(), xy.size() * 4);
  return out;
}

}  // namespace tavro::test
