#pragma once
// The accountant's export pack as a download: GET /accounting/export-pack with the optional dates `date_from` and
// `date_to`, for holders of "reports.view" on top of the router's "accounting.view".
//
// A pack holds its period's ledger and the workbook in memory while it is built, so only EXPORT_PACKS_AT_ONCE
// build at a time. The other downloads wait their turn in line, in the order they came and outside any database
// transaction; one still waiting after the line's wait is answered 503 with a "busy, try again" sentence instead of
// holding its worker any longer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/base/fair_queue.hpp"
#include "app/web/router.hpp"

namespace tavrio::accounting {

inline constexpr std::ptrdiff_t EXPORT_PACKS_AT_ONCE = 2;
inline constexpr std::chrono::seconds EXPORT_PACK_WAIT{20};
inline constexpr std::string_view EXPORT_PACK_BUSY =
    "Other export packs are being built just now; please try again in a minute.";

// The line the downloads wait in, one for the process.
class ExportPackLine {
 public:
  ExportPackLine() = default;
  ExportPackLine(const ExportPackLine&) = delete;
  ExportPackLine& operator=(const ExportPackLine&) = delete;

  // A place to build in; nothing when none came within the wait.
  [[nodiscard]] std::optional<FairQueue::Turn> wait_turn();

  [[nodiscard]] FairQueue& queue() { return queue_; }
  // How long a download waits for its place (EXPORT_PACK_WAIT unless a test shortens it).
  void set_wait(std::chrono::milliseconds wait) { wait_ = wait; }

 private:
  FairQueue queue_{EXPORT_PACKS_AT_ONCE};
  std::atomic<std::chrono::milliseconds> wait_{EXPORT_PACK_WAIT};
};

[[nodiscard]] ExportPackLine& export_pack_line();

[[nodiscard]] web::Router export_pack_routes();

}  // namespace tavrio::accounting
