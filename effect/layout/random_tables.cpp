#include "effect/layout/random_tables.h"

#include <bit>
#include <new>

namespace tavro {
namespace {

// The float nearest to 2 / 32767 (6.103701889514923e-05), by its bits so that no compiler
// rounds the quotient differently.
const float kStep = std::bit_cast<float>(uint32_t{0x38800100});

constexpr uint32_t kSeedMask = 0x0AB1CEA9;

bool NotZero(float v) { return v != 0; }  // also true for NaN

// Allocates count entries and fills them from the seed; 4 for no entries or no memory.
template <class Table, class Fill>
PF_Err FillTable(Table& table, Fill fill) {
  table.values.clear();
  if (table.count == 0) return PF_Err_OUT_OF_MEMORY;
  try {
    table.values.resize(table.count);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
  RandomSequence random(static_cast<uint32_t>(table.seed));
  for (auto& v : table.values) fill(random, v);
  return PF_Err_NONE;
}

// A table of count entries whose starting state comes from the plan's seed.
template <class Table>
void Prepare(Table& table, int32_t planSeed, int32_t count) {
  table.seed = static_cast<int32_t>(RandomTableSeed(planSeed));
  table.count = count > 0 ? static_cast<uint32_t>(count) : 0;
}

}  // namespace

uint32_t RandomTableSeed(int32_t planSeed) { return static_cast<uint32_t>(planSeed) ^ kSeedMask; }

float RandomSequence::Next() {
  state_ = state_ * 1103515245u + 12345u;
  const uint32_t r = (state_ >> 16) & 0x7FFF;
  return static_cast<float>(r) * kStep - 1.0f;
}

PF_Err FillPairs(RandomPairTable& table) {
  return FillTable(table, [](RandomSequence& random, RandomPair& p) {
    p.x = random.Next();
    p.y = random.Next();
  });
}

PF_Err FillValues(RandomValueTable& table) {
  return FillTable(table, [](RandomSequence& random, float& v) { v = random.Next(); });
}

PF_Err BuildRandomTables(FramePlan& plan) {
  if (!plan.xySeparate) {
    plan.atOpen.scaleRandomY = plan.atOpen.scaleRandomX;
    plan.atClose.scaleRandomY = plan.atClose.scaleRandomX;
  }
  const auto needed = [&plan](float ParamSnapshot::*x, float ParamSnapshot::*y) {
    return NotZero(plan.atOpen.*x) || NotZero(plan.atOpen.*y) ||
           (plan.motionBlur && (NotZero(plan.atClose.*x) || NotZero(plan.atClose.*y)));
  };

  plan.useRandomScale = needed(&ParamSnapshot::scaleRandomX, &ParamSnapshot::scaleRandomY);
  if (plan.useRandomScale) {
    Prepare(plan.randomScale, plan.scaleSeed, plan.count);
    if (PF_Err err = FillPairs(plan.randomScale)) return err;
    // Both axes vary together; the y values drawn are discarded, so the sequence still
    // advances two steps per pair and the x values match the separate case.
    if (!plan.xySeparate) {
      for (RandomPair& p : plan.randomScale.values) p.y = p.x;
    }
  }
  plan.useRandomOffset = needed(&ParamSnapshot::offsetRandomX, &ParamSnapshot::offsetRandomY);
  if (plan.useRandomOffset) {
    Prepare(plan.randomOffset, plan.offsetSeed, plan.count);
    if (PF_Err err = FillPairs(plan.randomOffset)) return err;
  }
  plan.useRandomRotation = needed(&ParamSnapshot::rotationRandom, &ParamSnapshot::rotationRandom);
  if (plan.useRandomRotation) {
    Prepare(plan.randomRotation, plan.rotationSeed, plan.count);
    if (PF_Err err = FillValues(plan.randomRotation)) return err;
  }
  return PF_Err_NONE;
}

}  // namespace tavro
