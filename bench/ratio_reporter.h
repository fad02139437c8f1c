// Prints the benchmarks as the console does and keeps each one's time per iteration (the
// fastest of its repetitions, when it has them), so that a benchmark's main can print the
// ratios of pairs that ran on the same work in the same process.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavro::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // The name without "/repeats:3".
      const std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min") {
        times_[name] = r.GetAdjustedRealTime();
        fastest_.insert(name);
      } else if (r.run_type == Run::RT_Iteration && fastest_.count(name) == 0) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // "what  a / b" for benchmarks a and b, when both ran.
  void PrintRatio(const std::string& what, const std::string& a, const std::string& b) const {
    auto x = times_.find(a), y = times_.find(b);
    if (x == times_.end() || y == times_.end() || y->second <= 0) return;
    std::printf("%-50s %6.2fx   (%s / %s)\n", what.c_str(), x->second / y->second, a.c_str(),
                b.c_str());
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> fastest_;
};

}  // namespace tavro::bench
