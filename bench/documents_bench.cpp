// The document store against the disk's own speed. Storing a phone's 12-megapixel JPEG through upload_document
// (the content check, the shrink to 1600 pixels and the JPEG encoding, the hash, the file and its row) against
// writing the same bytes to a file as they came; and downloading a 20 MB PDF through its route (the whole request:
// session, guards, the look-up and the read) against reading the same file straight from disk. The ratios
// store/raw and download/raw are the figures to watch.
//
//   documents_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <vips/vips8>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/base/files.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/session.hpp"
#include "app/modules/documents/store.hpp"
#include "bench/bench_application.hpp"
#include "bench/rate_reporter.hpp"

namespace {

using namespace tavrio;

constexpr std::string_view kStoreName = "BM_StorePhoto";
constexpr std::string_view kRawWriteName = "BM_RawPhotoWrite";
constexpr std::string_view kDownloadName = "BM_DownloadPdf";
constexpr std::string_view kRawReadName = "BM_RawPdfRead";
constexpr std::size_t kPdfBytes = 20u * 1024u * 1024u;

// Builds three bands: noise, then the x and y coordinates scaled to fit a byte (3999 / 16 and 2999
// / 12 both come to about 249.9). The noise keeps the JPEG from shrinking to almost nothing, as a
// flat picture would.
std::string twelve_megapixel_jpeg() {
  if (VIPS_INIT("documents-bench") != 0) throw std::runtime_error("libvips did not start");
  const auto image = vips::VImage::gaussnoise(4000, 3000)
                         .bandjoin({vips::VImage::xyz(4000, 3000)[0] / 16, vips::VImage::xyz(4000, 3000)[1] / 12});
  void* buffer = nullptr;
  std::size_t length = 0;
  // The cast clips noise outside 0 to 255, and the sRGB tag marks the three bands as colour. The
  // buffer comes from GLib's allocator, so it is copied out and released with g_free.
  image.cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .write_to_buffer(".jpg[Q=90]", &buffer, &length);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// The ids are fixed because the code below asks for user 1 and business 1 by number.
void seed(db::Engine& engine) {
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  s.execute_script(R"sql(
    INSERT INTO businesses (id, business_name) VALUES (1, 'Bench Hardware');
    INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);
    INSERT INTO users (id, business_id, role_id, first_name, last_name, username, password_hash)
      VALUES (1, 1, 1, 'Bench', 'Owner', 'owner', 'x');
  )sql");
  s.commit();
}

// The members are all built before the constructor body, in the order declared, so the application
// and the PDF bytes are ready when the body stores the document. The commit makes the row visible
// outside this session, which the download requests depend on.
struct Bench {
  Bench() {
    db::Session s(shop.engine());
    s.begin(db::TxMode::Write);
    pdf_id = documents::upload_document(s, documents::UploadedFile{"licence.pdf", "application/pdf", pdf}, {},
                                        load_user(s, 1).value())
                 .id;
    pdf_path = *documents::absolute_path(documents::find_document(s, 1, pdf_id)->file_path);
    s.commit();
  }
  bench::BenchApplication shop{"documents-bench", seed};
  std::string photo = twelve_megapixel_jpeg();
  // The header is 9 bytes long, so 9 + 20,971,511 gives exactly the 20,971,520 bytes that
  // BM_DownloadPdf checks for.
  std::string pdf = "%PDF-1.7\n" + std::string(kPdfBytes - 9, 'p');
  std::int64_t pdf_id = 0;
  std::filesystem::path pdf_path;
};

Bench& bench_data() {
  static Bench instance;
  return instance;
}

void BM_StorePhoto(benchmark::State& state) {
  auto& data = bench_data();
  db::Session s(data.shop.engine());
  const documents::UploadedFile file{"front.jpg", "image/jpeg", data.photo};
  for (auto _ : state) {
    s.begin(db::TxMode::Write);
    // Loading the user is inside the timed part, so it counts towards the cost of storing.
    benchmark::DoNotOptimize(documents::upload_document(s, file, {}, load_user(s, 1).value()));
    s.rollback();  // no row is left to lend its file to the next iteration
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawPhotoWrite(benchmark::State& state) {
  auto& data = bench_data();
  const auto folder = settings().uploads_dir() / "raw";
  std::filesystem::create_directories(folder);
  int n = 0;
  // Each write in a pass gets a new name (0.jpg, 1.jpg and so on). The count starts again when the
  // library calls the function for another pass, so the names are then reused.
  for (auto _ : state) write_file_atomically(folder / fmt::format("{}.jpg", n++), data.photo);
  state.SetItemsProcessed(state.iterations());
}

void BM_DownloadPdf(benchmark::State& state) {
  auto& data = bench_data();
  const auto path = fmt::format("/documents/{}/file", data.pdf_id);
  // Checked once before timing, because a quick error answer would otherwise pass for a very fast
  // download.
  if (const auto answer = data.shop.request("GET", path); answer.status != 200 || answer.body.size() != kPdfBytes) {
    state.SkipWithError("the download did not answer the whole file");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(data.shop.request("GET", path));
  state.SetItemsProcessed(state.iterations());
}

void BM_RawPdfRead(benchmark::State& state) {
  auto& data = bench_data();
  // Nothing here drops the system's file cache, so after the first read the baseline may come from
  // memory rather than the disk.
  for (auto _ : state) benchmark::DoNotOptimize(read_text_file(data.pdf_path));
  state.SetItemsProcessed(state.iterations());
}

// Real time makes the rates include waiting on the disk, which processor time would leave out.
BENCHMARK(BM_StorePhoto)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPhotoWrite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadPdf)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPdfRead)->UseRealTime()->Unit(benchmark::kMillisecond);

void print_ratio(const bench::RateReporter& reporter, std::string_view label, std::string_view measured,
                 std::string_view raw) {
  const auto ours = reporter.rate(measured);
  const auto baseline = reporter.rate(raw);
  // Prints nothing when either rate is missing, as when a filter skips one of the pair. Ten photos
  // a second against 200 raw writes gives a ratio of 0.050.
  if (ours && baseline) {
    std::cout << fmt::format("{} per second {:.1f}   raw {:.1f}   ratio {:.3f}\n", label, *ours, *baseline,
                             *ours / *baseline);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    std::cout << '\n';
    print_ratio(reporter, "photos stored", kStoreName, kRawWriteName);
    print_ratio(reporter, "PDF downloads", kDownloadName, kRawReadName);
  });
}
