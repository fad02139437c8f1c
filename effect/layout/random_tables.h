// Seeded per-instance random numbers for scale, offset and rotation.
//
// An instance's variation depends only on its index and the seed parameters, never on the
// frame: it keeps its look while the effect animates, and adding repetitions leaves the
// existing instances as they were.
#pragma once

#include <cstdint>

#include "effect/layout/frame_plan.h"

namespace tavro {

// The starting state of a table: the plan's seed (the seed parameter + 1357) XOR 0x0AB1CEA9.
uint32_t RandomTableSeed(int32_t planSeed);

// The generator: a 32-bit linear congruential state advanced before every value, giving
// values (float) r * k - 1 for r = bits 16 .. 30 of the state and k the float nearest to
// 2 / 32767, so r = 0 gives -1 and r = 32767 exactly 1.
class RandomSequence {
 public:
  explicit RandomSequence(uint32_t state) : state_(state) {}
  float Next();

 private:
  uint32_t state_;
};

// Fills table.count entries from table.seed (the starting state): x then y for each pair,
// one value per entry of a value table. 4 for a count of 0 or without memory.
[[nodiscard]] PF_Err FillPairs(RandomPairTable& table);
[[nodiscard]] PF_Err FillValues(RandomValueTable& table);

// Sets useRandomScale, useRandomOffset and useRandomRotation and fills the tables in use:
// a table is needed when its range is not 0 at the open time, or under motion blur at the
// close time (a NaN range counts as not 0). Without "X & Y Separate" the scale range and
// the table's y follow x. 4 when a needed table has no entries or no memory.
[[nodiscard]] PF_Err BuildRandomTables(FramePlan& plan);

}  // namespace tavro
