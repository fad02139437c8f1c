// The entries of a taper curve and the limits on their number: plain numbers that the lookup
// table samples without any host record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {

// One entry of a curve: a control point or a handle. Entry 3i is control point i, 3i + 1 its
// outgoing handle, 3i + 2 the incoming handle of control point i + 1.
struct TaperEntry {
  float x;
  float y;
};
static_assert(sizeof(TaperEntry) == 8);

inline constexpr int32_t kTaperMinPoints = 2;
inline constexpr int32_t kTaperMaxPoints = 100;
// Reset accepts one point more than a record may hold, so that a split of a full curve can
// happen in memory and be refused only when it is stored.
inline constexpr int32_t kTaperMaxWorkingPoints = kTaperMaxPoints + 1;
inline constexpr int32_t kTaperDefaultPoints = 4;

constexpr int32_t TaperEntryCount(int32_t n) { return 3 * n - 2; }
constexpr std::size_t TaperEntriesBytes(int32_t n) {
  return sizeof(TaperEntry) * static_cast<std::size_t>(TaperEntryCount(n));
}

}  // namespace tavro
