// The console report of Google Benchmark, remembering each benchmark's rate, so that a benchmark program can
// print the ratio of two rates measured in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::bench {

// Remembers each benchmark's items per second (its last run, when repeated).
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  RateReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) == 1 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[run.run_name.function_name] = rate->second.value;
    }
  }

  [[nodiscard]] std::optional<double> rate(std::string_view name) const {
    const auto found = rates_.find(std::string(name));
    return found == rates_.end() ? std::nullopt : std::optional(found->second);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace tavrio::bench
