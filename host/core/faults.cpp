/*
 * Counts host calls by kind and decides which of them must fail. A kind's name is interned once
 * into a process-wide index, and each Faults keeps its own counts under that index, in blocks of
 * atomics made on demand or, past the last block, in a map under the mutex. Hit skips the mutex
 * while no rule exists and numbers calls one at a time once one does. Totals are summed from the
 * rows without stopping writers, so a total read while other threads count is only a snapshot.
 */
#include "host/core/faults.h"

#include <deque>
#include <shared_mutex>
#include <unordered_map>

namespace tavro::host {
namespace {

// Every kind named in the process, by the index its counts are kept under. Names are only
// ever added, so an index stays valid for the life of the process.
class FaultNames {
 public:
  static FaultNames& Get() {
    static FaultNames names;
    return names;
  }

  size_t Intern(const std::string& kind) {
    {
      std::shared_lock lock(mutex_);
      if (auto it = index_.find(kind); it != index_.end()) return it->second;
    }
    // Another thread may have added the kind between the two locks; emplace then keeps the
    // existing entry and its index. names_ grows only when index_ does, so an index is also the
    // position in names_.
    std::unique_lock lock(mutex_);
    auto [it, added] = index_.emplace(kind, names_.size());
    if (added) names_.push_back(kind);
    return it->second;
  }

  std::optional<size_t> Find(const std::string& kind) const {
    std::shared_lock lock(mutex_);
    auto it = index_.find(kind);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  // Calls f(index, name) for every kind named so far.
  template <class F>
  void ForEach(F f) const {
    // f runs with the names locked, so it must not intern a new kind: that needs the same mutex
    // exclusively and would deadlock.
    std::shared_lock lock(mutex_);
    for (size_t i = 0; i < names_.size(); ++i) f(i, names_[i]);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, size_t> index_;
  std::deque<std::string> names_;
};

}  // namespace

FaultPoint::FaultPoint(const std::string& kind) : index_(FaultNames::Get().Intern(kind)) {}

Faults::Faults() = default;

Faults::~Faults() {
  for (auto& b : blocks_) delete b.load(std::memory_order_relaxed);
}

namespace {

// The row this thread counts in: threads take rows in turn as they first count.
size_t RowOfThisThread(size_t rows) {
  static std::atomic<size_t> next{0};
  // The number is drawn once per thread and serves every Faults. With 16 rows, the thread numbered
  // 16 shares row 0 with the thread numbered 0.
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % rows;
}

}  // namespace

Faults::Block* Faults::BlockOf(size_t point, bool make) const {
  // Point 300 falls in block 2, slot 44. Points from 128 * 4096 = 524288 on have no block and get
  // null even when make is set.
  const size_t block = point / kBlockSize;
  if (block >= kBlocks) return nullptr;
  Block* b = blocks_[block].load(std::memory_order_acquire);
  if (b == nullptr && make) {
    auto* fresh = new Block;
    if (blocks_[block].compare_exchange_strong(b, fresh, std::memory_order_acq_rel))
      b = fresh;
    else
      delete fresh;  // another thread made it first; b is that one
  }
  return b;
}

int64_t Faults::CountOf(size_t point) const {
  if (const Block* b = BlockOf(point, false)) {
    int64_t n = 0;
    for (const Block::Row& row : b->rows)
      n += row.counts[point % kBlockSize].load(std::memory_order_relaxed);
    return n;
  }
  // A kind within the blocks that has no block yet was never hit. Hit calls this with mutex_ held,
  // but only when the block exists, so it returns before the lock below and does not lock twice.
  if (point / kBlockSize < kBlocks) return 0;
  std::lock_guard lock(mutex_);
  auto it = overflow_.find(point);
  return it == overflow_.end() ? 0 : it->second;
}

void Faults::AddRule(const std::string& kind, Rule rule) {
  const size_t point = FaultPoint(kind).index();
  // Turns the relative k into an absolute call number: after 5 calls, k = 2 gives at = 7.
  rule.at += CountOf(point);
  std::lock_guard lock(mutex_);
  rules_.emplace(point, rule);
  rule_count_.store(rules_.size(), std::memory_order_release);
}

void Faults::FailNth(const std::string& kind, int64_t k, PF_Err code) {
  AddRule(kind, Rule{k, false, code});
}

void Faults::FailFrom(const std::string& kind, int64_t k, PF_Err code) {
  AddRule(kind, Rule{k, true, code});
}

void Faults::DenySuite(const std::string& name) {
  std::lock_guard lock(mutex_);
  denied_suites_.insert(name);
}

bool Faults::SuiteDenied(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return denied_suites_.count(name) != 0;
}

void Faults::Clear() {
  // The counts stay, so a rule added later is still numbered from the running total.
  std::lock_guard lock(mutex_);
  rules_.clear();
  rule_count_.store(0, std::memory_order_release);
  denied_suites_.clear();
}

std::optional<PF_Err> Faults::Hit(const FaultPoint& point) {
  const size_t i = point.index();
  Block* b = BlockOf(i, true);
  if (b != nullptr && rule_count_.load(std::memory_order_acquire) == 0) {
    b->rows[RowOfThisThread(kRows)].counts[i % kBlockSize].fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  // Armed: the calls of every thread are numbered one at a time, so that the k-th fails.
  std::lock_guard lock(mutex_);
  int64_t n;
  if (b != nullptr) {
    n = CountOf(i) + 1;
    b->rows[RowOfThisThread(kRows)].counts[i % kBlockSize].fetch_add(1, std::memory_order_relaxed);
  } else {
    n = ++overflow_[i];
  }
  // Several rules may share a kind; they are tried in the order they were added and the first
  // match gives the code. A rule that has fired stays in place, so calls keep to this locked path
  // until Clear.
  auto [first, last] = rules_.equal_range(i);
  for (auto it = first; it != last; ++it) {
    const Rule& r = it->second;
    if (n == r.at || (r.onwards && n > r.at)) return r.code;
  }
  return std::nullopt;
}

int64_t Faults::Count(const std::string& kind) const {
  // Looks the name up without interning it, so asking about an unknown kind adds nothing to the
  // names.
  const std::optional<size_t> point = FaultNames::Get().Find(kind);
  return point ? CountOf(*point) : 0;
}

std::map<std::string, int64_t> Faults::Counts() const {
  std::map<std::string, int64_t> out;
  FaultNames::Get().ForEach([&](size_t i, const std::string& name) {
    if (const int64_t n = CountOf(i); n > 0) out.emplace(name, n);
  });
  return out;
}

}  // namespace tavro::host
