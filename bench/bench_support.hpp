#pragma once
// What the Google Benchmark programs share: a migrated database in a throw-away folder, and the console report
// that remembers each benchmark's rate so that a program can print the ratio of two of them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"

namespace tavrio::bench {

// A database at the newest revision in a new folder of the temp folder, removed with everything in it at the end.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(std::string_view name)
      : folder_(fresh_folder(name)), engine_("sqlite:///" + (folder_ / "bench.db").generic_string()) {
    db::run_migrations(engine_, db::migrations_folder());
  }
  ~ScratchDatabase() {
    engine_.close_all();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  [[nodiscard]] db::Engine& engine() { return engine_; }

 private:
  static std::filesystem::path fresh_folder(std::string_view name) {
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("tavrio-{}-bench-{}", name, ::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::filesystem::path folder_;
  db::Engine engine_;
};

// The console report, remembering each benchmark's items per second (its last run, when repeated) by its name.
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
