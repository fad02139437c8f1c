// Call accounting and fault injection for everything the module asks of the host.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "hostapi/pf_types.h"

namespace tavro::host {

// Kinds of host call that are counted and can be made to fail. Components add their own
// kinds with plain strings; these are the ones the core itself uses.
namespace kind {
inline constexpr const char* kSuiteAcquire = "suite_acquire";
inline constexpr const char* kSuiteRelease = "suite_release";
inline constexpr const char* kHandleNew = "handle_new";
inline constexpr const char* kHandleDispose = "handle_dispose";
inline constexpr const char* kHandleLock = "handle_lock";
inline constexpr const char* kHandleUnlock = "handle_unlock";
inline constexpr const char* kSprintf = "sprintf";
inline constexpr const char* kRegister = "register";
// The math of the ANSI callbacks and "PF ANSI Suite", one kind per function; a fault makes
// the function answer NaN.
inline constexpr char kAnsiAtan[] = "ansi_atan";
inline constexpr char kAnsiAtan2[] = "ansi_atan2";
inline constexpr char kAnsiCeil[] = "ansi_ceil";
inline constexpr char kAnsiCos[] = "ansi_cos";
inline constexpr char kAnsiExp[] = "ansi_exp";
inline constexpr char kAnsiFabs[] = "ansi_fabs";
inline constexpr char kAnsiFloor[] = "ansi_floor";
inline constexpr char kAnsiFmod[] = "ansi_fmod";
inline constexpr char kAnsiHypot[] = "ansi_hypot";
inline constexpr char kAnsiLog[] = "ansi_log";
inline constexpr char kAnsiLog10[] = "ansi_log10";
inline constexpr char kAnsiPow[] = "ansi_pow";
inline constexpr char kAnsiSin[] = "ansi_sin";
inline constexpr char kAnsiSqrt[] = "ansi_sqrt";
inline constexpr char kAnsiTan[] = "ansi_tan";
inline constexpr char kAnsiAsin[] = "ansi_asin";
inline constexpr char kAnsiAcos[] = "ansi_acos";
}  // namespace kind

// A kind of call looked up once: hot callers (the math callbacks, parameter checkouts) keep
// one in a static so that counting them reads no name. The same name gives the same point in
// every Faults of the process.
class FaultPoint {
 public:
  explicit FaultPoint(const std::string& kind);
  size_t index() const { return index_; }

 private:
  size_t index_;
};

// Safe to use from several threads at once. Counting takes no lock while no fault is armed:
// each thread counts into a row of its own (threads beyond kRows share rows), and the rules
// are looked at, under the lock, only once one exists.
class Faults {
 public:
  Faults();
  ~Faults();
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;

  // The k-th call (1-based, counted from now) of this kind fails with code. Callbacks that
  // cannot return a code (host_new_handle) fail their own way: a null handle.
  void FailNth(const std::string& kind, int64_t k, PF_Err code = PF_Err_OUT_OF_MEMORY);
  // Every call of this kind from the k-th on fails.
  void FailFrom(const std::string& kind, int64_t k, PF_Err code = PF_Err_OUT_OF_MEMORY);
  // AcquireSuite of this suite name (any version) fails.
  void DenySuite(const std::string& name);
  bool SuiteDenied(const std::string& name) const;
  void Clear();

  // Counts one call of kind and says whether it must fail, and with what code.
  std::optional<PF_Err> Hit(const std::string& kind) { return Hit(FaultPoint(kind)); }
  std::optional<PF_Err> Hit(const FaultPoint& point);
  // Calls of kind made so far.
  int64_t Count(const std::string& kind) const;
  // Every kind called at least once, with its count.
  std::map<std::string, int64_t> Counts() const;

 private:
  struct Rule {
    int64_t at;    // absolute call number that fails first
    bool onwards;  // and every later one
    PF_Err code;
  };
  // Counts live in blocks of kBlockSize kinds made on first use, so a Faults costs little
  // until kinds are hit. A block holds one row of counts per thread slot; a kind's count is
  // the sum of its rows.
  static constexpr size_t kBlockSize = 128;
  static constexpr size_t kBlocks = 4096;
  static constexpr size_t kRows = 16;
  struct Block {
    struct alignas(64) Row {
      std::atomic<int64_t> counts[kBlockSize] = {};
    };
    Row rows[kRows];
  };
  Block* BlockOf(size_t point, bool make) const;
  int64_t CountOf(size_t point) const;
  void AddRule(const std::string& kind, Rule rule);

  mutable std::atomic<Block*> blocks_[kBlocks] = {};
  // Kinds beyond the blocks (far more than the host has) are counted under the mutex.
  std::map<size_t, int64_t> overflow_;
  std::atomic<size_t> rule_count_{0};
  mutable std::mutex mutex_;  // rules_, denied_suites_, overflow_, and counts while armed
  std::multimap<size_t, Rule> rules_;
  std::set<std::string> denied_suites_;
};

}  // namespace tavro::host
