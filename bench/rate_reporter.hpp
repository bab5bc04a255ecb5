#pragma once
// The console report of a benchmark binary, remembering each benchmark's rate (items per second; its last run,
// when repeated), so that main can print the ratio of two benchmarks measured in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::bench {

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

// A benchmark program's main: runs its benchmarks with Google Benchmark's flags, then hands the rates to `report`
// for the program's ratios. Answers the program's exit status (1 for a flag it does not know).
inline int run_and_report(int argc, char** argv, const std::function<void(const RateReporter&)>& report) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  report(reporter);
  return 0;
}

}  // namespace tavrio::bench
