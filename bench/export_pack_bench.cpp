// The accountant's export pack of a year over 100,000 journal lines, downloaded through the whole application
// (GET "/accounting/export-pack" for the year), against the plain per-account sums of the same lines in the same
// run. The ratio pack/raw is the figure to watch. Beside it, the process's peak resident memory while the packs
// were written (the peak is reset first, so the seeding does not count): the workbook is written row by row to
// disk, so the peak should stay near the year's ledger held in memory, not grow with the file.
//
//   export_pack_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "bench/bench_application.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/year_of_books.hpp"

namespace {

using namespace tavrio;

constexpr std::string_view kPackName = "BM_ExportPackYear";
constexpr std::string_view kRawName = "BM_RawLineSums";

bench::BenchApplication& books() {
  static bench::BenchApplication instance("export-pack-bench", bench::seed_year_of_books);
  return instance;
}

// A line "Name:   1234 kB" of /proc/self/status, in MB of 1024 KiB.
std::optional<double> status_megabytes(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    return std::stod(line.substr(name.size() + 1)) / 1024.0;
  }
  return std::nullopt;
}

// Writing 5 to clear_refs resets the peak resident size to the current one.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::optional<double> pack_peak_megabytes;

void BM_ExportPackYear(benchmark::State& state) {
  const auto query = fmt::format("date_from={}&date_to={}", format_date(bench::kYearStart),
                                 format_date(bench::kYearEnd));
  const auto download = [&query] { return books().request("GET", "/accounting/export-pack", query); };
  if (const auto status = download().status; status != 200) {
    state.SkipWithError(fmt::format("the download answered {}", status).c_str());
    return;
  }
  reset_peak_memory();
  for (auto _ : state) benchmark::DoNotOptimize(download());
  pack_peak_megabytes = status_megabytes("VmHWM");
  state.SetItemsProcessed(state.iterations());
}

void BM_RawLineSums(benchmark::State& state) { bench::measure_raw_line_sums(state, books().engine()); }

BENCHMARK(BM_ExportPackYear)->UseRealTime();
BENCHMARK(BM_RawLineSums)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tavrio::bench::run_and_report(argc, argv, [](const tavrio::bench::RateReporter& reporter) {
    const auto pack = reporter.rate(kPackName);
    const auto raw = reporter.rate(kRawName);
    if (pack && raw) {
      // A ratio of rates: below 1 the pack is that many times slower than the plain sums.
      std::cout << fmt::format("\npacks/s {:.2f}   raw sums/s {:.1f}   ratio pack/raw {:.4f}\n", *pack, *raw,
                               *pack / *raw);
    }
    if (pack_peak_megabytes) {
      std::cout << fmt::format("peak memory while writing packs (VmHWM) {:.1f} MB\n", *pack_peak_megabytes);
    }
  });
}
