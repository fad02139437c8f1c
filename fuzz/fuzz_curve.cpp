// Flat taper curve data as a saved project may hold it, read by the module (UNFLATTEN's
// reading), sampled into its lookup table and looked up, as a frame does.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "effect/curve/taper_curve.h"
#include "effect/curve/taper_table.h"
#include "fuzz/fuzz_module.h"
#include "host/core/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tavro::host::Host host(tavro::fuzz::Module());
  tavro::host::Host::Scope scope(&host);
  tavro::TaperCurve curve(&host.In());
  if (curve.Unflatten(data, size) != PF_Err_NONE) return 0;
  tavro::TaperTable table;
  table.Build(curve.entries(), curve.n(), tavro::kTaperTableIntervals);
  for (int i = -2; i <= 12; ++i) table.Lookup(static_cast<float>(i) / 10.0f);
  table.Lookup(std::nanf(""));
  return 0;
}
