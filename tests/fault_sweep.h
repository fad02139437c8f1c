// Every host call of a scenario made to fail in turn. A scenario is run once on a fresh
// instance to count its host calls by kind; then, for each call point (kind, n), on another
// fresh instance with that call failing. Each such run must answer the failing call's code
// (or one the scenario documents), or succeed with exactly the baseline result; leave every
// handle, suite and checkout balanced; and leave the instance usable: a clean run after it
// gives the baseline again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core/host.h"
#include "host/params/param_store.h"

namespace tavro::test {

// The code injected faults fail with: one no host or module answers of its own accord, so an
// answer carrying it is the failing call's.
inline constexpr PF_Err kSweepFault = 0x5EEF;

struct FaultPoint {
  std::string kind;
  int64_t nth = 0;  // 1-based, counted from the start of the scenario's run
  std::string Name() const { return kind + " call " + std::to_string(nth); }
};

struct SweepRun {
  PF_Err err = PF_Err_NONE;
  std::string message;  // what the scenario said when it failed
};

// The answer of a command that reports failure as false and a message: the first code the
// message names ("error N"), else PF_Err_INTERNAL_STRUCT_DAMAGED as an unknown failure
// (accepted only where the scenario documents it).
inline SweepRun FromMessage(bool ok, const std::string& message) {
  if (ok) return SweepRun{};
  const size_t at = message.find("error ");
  if (at != std::string::npos) {
    char* end = nullptr;
    const long code = std::strtol(message.c_str() + at + 6, &end, 10);
    if (end != message.c_str() + at + 6) return SweepRun{static_cast<PF_Err>(code), message};
  }
  return SweepRun{PF_Err_INTERNAL_STRUCT_DAMAGED, message};
}

// Faults that carry no code of their own: host_new_handle and host_lock_handle answer null,
// which the module reports as out of memory; the ANSI math answers NaN.
inline bool FailsWithoutItsCode(const std::string& kind) {
  return kind == host::kind::kHandleNew || kind == host::kind::kHandleLock ||
         kind.rfind("ansi_", 0) == 0;
}

// The module's own answer for a suite the host will not give: the suite is missing, whatever
// the host's code.
inline bool MissingSuite(const std::string& kind, PF_Err err) {
  return kind == host::kind::kSuiteAcquire && err == PF_Err_BAD_CALLBACK_PARAM;
}

template <class Instance>
struct Scenario {
  std::function<std::unique_ptr<Instance>()> open;  // a fresh instance; null fails the test
  std::function<host::Host&(Instance&)> host;
  std::function<SweepRun(Instance&)> run;
  // Puts back what the run changes, before the clean run that follows a failing one (no
  // faults armed, not counted). Optional.
  std::function<void(Instance&)> reset;
  // The result the run presents, read after it with no faults armed.
  std::function<std::string(Instance&)> result;
  // Adds a failure for anything left checked out or allocated (suites are checked by Sweep).
  std::function<void(Instance&, const std::string& what)> balanced;
  // Whether an answer other than the failing call's code, or a success whose result differs
  // from the baseline, is what the command is meant to do for that fault. Optional.
  std::function<bool(const FaultPoint&, const SweepRun&, bool sameResult)> documented;
};

// Balanced for a session's parameter store: no checkout open, every live handle one the
// store owns (plus `extra` the caller knows of), no misuse.
inline void ExpectStoreBalanced(host::ParamStore& store, size_t extra, const std::string& what) {
  host::Host& h = store.host();
  EXPECT_EQ(store.OutstandingCheckouts(), 0u) << what;
  EXPECT_EQ(h.handles().Live(), store.OwnedHandles() + extra) << what;
  EXPECT_EQ(h.handles().Misuses(), 0) << what;
  EXPECT_EQ(store.Misuses(), 0) << what;
}

// Every suite acquired was released once: a release the host refused stays in its books as
// acquired, and is not to be retried.
inline void ExpectSuitesReleased(host::Host& h, int refused, const std::string& what) {
  int left = 0;
  for (const auto& [suite, n] : h.suites().Outstanding()) left += n;
  EXPECT_EQ(left, refused) << what;
  EXPECT_EQ(h.suites().UnmatchedReleases(), 0) << what;
}

// Sweeps every call point of the scenario and returns how many there were; prints it and
// records it as the test's "fault_points" property.
template <class Instance>
int64_t Sweep(const Scenario<Instance>& s) {
  std::vector<FaultPoint> points;
  std::string baseline;
  {
    std::unique_ptr<Instance> inst = s.open();
    if (!inst) {
      ADD_FAILURE() << "the scenario's instance cannot be opened";
      return 0;
    }
    host::Faults& faults = s.host(*inst).faults();
    const std::map<std::string, int64_t> before = faults.Counts();
    const SweepRun run = s.run(*inst);
    const std::map<std::string, int64_t> after = faults.Counts();
    EXPECT_EQ(run.err, PF_Err_NONE) << "the baseline run fails: " << run.message;
    if (run.err != PF_Err_NONE) return 0;
    baseline = s.result(*inst);
    s.balanced(*inst, "baseline");
    ExpectSuitesReleased(s.host(*inst), 0, "baseline");
    for (const auto& [kind, count] : after) {
      const auto was = before.find(kind);
      const int64_t calls = count - (was == before.end() ? 0 : was->second);
      for (int64_t n = 1; n <= calls; ++n) points.push_back(FaultPoint{kind, n});
    }
  }
  for (const FaultPoint& point : points) {
    const std::string what = point.Name();
    std::unique_ptr<Instance> inst = s.open();
    if (!inst) {
      ADD_FAILURE() << what << ": the scenario's instance cannot be opened";
      break;
    }
    host::Faults& faults = s.host(*inst).faults();
    faults.FailNth(point.kind, point.nth, kSweepFault);
    const SweepRun run = s.run(*inst);
    faults.Clear();
    const bool same = s.result(*inst) == baseline;
    const bool expected = run.err == kSweepFault ||
                          (FailsWithoutItsCode(point.kind) && run.err == PF_Err_OUT_OF_MEMORY) ||
                          MissingSuite(point.kind, run.err) || (run.err == PF_Err_NONE && same) ||
                          (s.documented && s.documented(point, run, same));
    EXPECT_TRUE(expected) << what << ": answered " << run.err
                          << (run.err == PF_Err_NONE && !same ? " with a result unlike the baseline"
                                                              : "")
                          << (run.message.empty() ? "" : ": " + run.message);
    const int refused = point.kind == host::kind::kSuiteRelease ? 1 : 0;
    s.balanced(*inst, what);
    ExpectSuitesReleased(s.host(*inst), refused, what);
    if (s.reset) s.reset(*inst);
    const SweepRun again = s.run(*inst);
    EXPECT_EQ(again.err, PF_Err_NONE) << what << ": the clean run after it: " << again.message;
    EXPECT_TRUE(s.result(*inst) == baseline) << what << ": the clean run after it differs";
    s.balanced(*inst, what + ", then a clean run");
    ExpectSuitesReleased(s.host(*inst), refused, what + ", then a clean run");
    if (::testing::Test::HasFailure()) break;  // one fault's report, not hundreds
  }
  const int64_t swept = static_cast<int64_t>(points.size());
  std::cout << "[ fault sweep ] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
            << ": " << swept << " fault points\n";
  ::testing::Test::RecordProperty("fault_points", std::to_string(swept));
  return swept;
}

}  // namespace tavro::test
