// The host callbacks a render makes on every thread: counting a math callback (the module
// calls sin and cos through the host for every instance) and checking a parameter out and in.
// Each runs on 1 to 15 threads at once; items_per_second is the calls of all threads together
// per second of wall time, so it grows with the threads when they do not wait for each other
// and stays flat when they do. The counting is shown beside what it replaced, one mutex and a
// map keyed by the kind's name, on the same calls in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/core/faults.h"
#include "host/session/session.h"

namespace {

using namespace tavro;

constexpr int kMaxThreads = 15;

host::Faults& SharedFaults() {
  static host::Faults faults;
  return faults;
}

void BM_CountMathCallback(benchmark::State& state) {
  static const host::FaultPoint point(host::kind::kAnsiSin);
  host::Faults& faults = SharedFaults();
  for (auto _ : state) benchmark::DoNotOptimize(faults.Hit(point));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CountMathCallback)->ThreadRange(1, kMaxThreads)->UseRealTime();

// One mutex around a map keyed by strings: how every call was counted before.
struct LockedCounts {
  std::mutex mutex;
  std::map<std::string, int64_t> counts;
  bool Hit(const std::string& kind) {
    std::lock_guard lock(mutex);
    return ++counts[kind] < 0;
  }
};

void BM_CountMathCallbackLocked(benchmark::State& state) {
  static LockedCounts counts;
  for (auto _ : state) benchmark::DoNotOptimize(counts.Hit(host::kind::kAnsiSin));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CountMathCallbackLocked)->ThreadRange(1, kMaxThreads)->UseRealTime();

struct Rig {
  std::unique_ptr<host::Session> session;
  PF_ParamIndex number = 0;  // a parameter with a number for a value
  Rig() {
    std::string error;
    host::SessionOptions o;
    o.module_path = TAVRO_MODULE_PATH;
    session = host::Session::OpenProject(std::string(TAVRO_SOURCE_DIR) + "/examples/ring.json", o,
                                         &error);
    if (!session) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    for (const auto& p : session->params().All())
      if (host::ParamTypeOf(p->def.param_type).kind == host::ValueKind::kNumber) {
        number = p->index;
        break;
      }
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void BM_CheckoutParam(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.session || rig.number == 0) {
    state.SkipWithError("no session with a number parameter");
    return;
  }
  host::ParamStore& store = rig.session->params();
  PF_ParamDef def{};
  A_long frame = 0;
  for (auto _ : state) {
    if (store.CheckoutParam(rig.number, frame++ % 60, 1, 30, &def) != PF_Err_NONE ||
        store.CheckinParam(&def) != PF_Err_NONE) {
      state.SkipWithError("checkout failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckoutParam)->ThreadRange(1, kMaxThreads)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
