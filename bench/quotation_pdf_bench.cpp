// The A4 PDF of a 300-line quotation as `quotation_pdf` writes it (read from the database, laid out in bordered rows
// with page breaks, text converted for the standard fonts) against the same 300 rows of four cells drawn with bare
// libharu calls, in the same run. The ratio pdf/bare is the figure to watch.
//
//   quotation_pdf_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>
#include <hpdf.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/db/session.hpp"
#include "app/modules/quotations/pdf.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;

constexpr int kLines = 300;
constexpr std::string_view kPdfName = "BM_QuotationPdf";
constexpr std::string_view kBareName = "BM_BareHaruRows";
constexpr double kMm = 72.0 / 25.4;

std::int64_t seed_quotation(db::Engine& engine) {
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  s.execute("INSERT INTO quotations (business_id, quotation_number, date, total) VALUES (?, 'QUO-2026-0001', "
            "'2026-01-12', ?)",
            bench::kBusiness, std::int64_t{kLines} * 25'000);
  const auto id = s.last_insert_rowid();
  for (int i = 0; i < kLines; ++i) {
    s.execute("INSERT INTO quotation_items (quotation_id, description, quantity, unit_price, line_total) "
              "VALUES (?, ?, '2.0000', 12500, 25000)",
              id, fmt::format("Roofing sheet, 28 gauge, 3 metres, line {}", i));
  }
  s.commit();
  return id;
}

struct Fixture {
  bench::ScratchDatabase database{"quotation-pdf-bench", std::chrono::year{2026} / 1 / 12};
  std::int64_t quotation_id = seed_quotation(database.engine());
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_QuotationPdf(benchmark::State& state) {
  db::Session s(fixture().database.engine());
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(quotations::quotation_pdf(s, fixture().quotation_id));
  state.SetItemsProcessed(state.iterations());
}

void HPDF_STDCALL ignore_error(HPDF_STATUS, HPDF_STATUS, void*) {}

// The same rows as fixed text, drawn with the fewest calls libharu needs, and saved to memory.
void BM_BareHaruRows(benchmark::State& state) {
  std::vector<std::string> descriptions;
  for (int i = 0; i < kLines; ++i) descriptions.push_back(fmt::format("Roofing sheet, 28 gauge, 3 metres, line {}", i));
  for (auto _ : state) {
    HPDF_Doc doc = HPDF_New(ignore_error, nullptr);
    HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
    HPDF_Font font = HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding");
    HPDF_Page page = nullptr;
    double y = 0;
    for (int i = 0; i < kLines; ++i) {
      if (page == nullptr || y < 15) {
        page = HPDF_AddPage(doc);
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        HPDF_Page_SetFontAndSize(page, font, 9);
        y = 297 - 50;
      }
      double x = 10;
      for (const double width : {85.0, 20.0, 35.0, 40.0}) {
        HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(x * kMm), static_cast<HPDF_REAL>((y - 7) * kMm),
                            static_cast<HPDF_REAL>(width * kMm), static_cast<HPDF_REAL>(7 * kMm));
        x += width;
      }
      HPDF_Page_Stroke(page);
      HPDF_Page_BeginText(page);
      const auto baseline = static_cast<HPDF_REAL>((y - 4.5) * kMm);
      HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(11 * kMm), baseline, descriptions[static_cast<std::size_t>(i)].c_str());
      HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(100 * kMm), baseline, "2.0000");
      HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(130 * kMm), baseline, "12,500");
      HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(170 * kMm), baseline, "25,000");
      HPDF_Page_EndText(page);
      y -= 7;
    }
    HPDF_SaveToStream(doc);
    std::string bytes(HPDF_GetStreamSize(doc), '\0');
    auto size = static_cast<HPDF_UINT32>(bytes.size());
    HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    benchmark::DoNotOptimize(bytes);
    HPDF_Free(doc);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_QuotationPdf)->UseRealTime();
BENCHMARK(BM_BareHaruRows)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto pdf = reporter.rate(kPdfName);
    const auto bare = reporter.rate(kBareName);
    if (pdf && bare) {
      // A ratio of rates: below 1 the quotation's PDF is that many times slower than the bare drawing.
      std::cout << fmt::format("\nratio pdf/bare {:.3f}\n", *pdf / *bare);
    }
  });
}
