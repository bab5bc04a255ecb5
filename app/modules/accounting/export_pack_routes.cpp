#include "app/modules/accounting/export_pack_routes.hpp"

#include <optional>
#include <string>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/business_profile.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/export_pack.hpp"
#include "app/modules/accounting/screen_support.hpp"

namespace tavrio::accounting {

namespace {

constexpr std::string_view kWorkbookType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// A date of the query: nothing when absent or blank; text that is not an ISO date is refused with 400.
std::optional<Date> query_date(const web::Request& request, const std::string& name) {
  const auto text = trimmed(web::query_text(request, name));
  if (text.empty()) return std::nullopt;
  const auto day = parse_date(text);
  if (!day) throw HttpError(400, "Dates must be in YYYY-MM-DD form.");
  return day;
}

// Seconds a refused download is told to wait before it asks again.
constexpr std::string_view kRetryAfterSeconds = "30";

// Waits for a place in the line with the request's read transaction ended, so that a long line holds no snapshot
// of the database, and reads again, afresh, once its turn has come. Refused with 503 when the wait ran out.
FairQueue::Turn wait_turn_to_build(web::Request& request) {
  request.db().rollback();
  auto turn = export_pack_line().wait_turn();
  request.db().begin(db::TxMode::Read);
  if (!turn) {
    throw BusinessRuleError(std::string(EXPORT_PACK_BUSY), 503, {{"Retry-After", std::string(kRetryAfterSeconds)}});
  }
  return std::move(*turn);
}

web::Response export_pack_download(web::Request& request) {
  const auto user = get_current_user(request);
  const auto date_from = query_date(request, "date_from");
  const auto date_to = query_date(request, "date_to");
  const auto turn = wait_turn_to_build(request);
  const auto business = load_business_profile(request.db(), user.business_id);
  if (!business) throw HttpError(404, "Business not found");
  const auto period = export_pack_period(request.db(), user.business_id, date_from, date_to);
  return refused_with_400([&] {
    web::Response answer;
    answer.body = build_export_pack(request.db(), user.business_id, period.date_from, period.date_to);
    answer.content_type = std::string(kWorkbookType);
    answer.set_header("Content-Disposition",
                      web::content_disposition("attachment", export_pack_filename(business->business_name,
                                                                                  period.date_from, period.date_to)));
    return answer;
  });
}

}  // namespace

std::optional<FairQueue::Turn> ExportPackLine::wait_turn() {
  return queue_.wait_turn_until(std::chrono::steady_clock::now() + wait_.load());
}

ExportPackLine& export_pack_line() {
  static ExportPackLine line;
  return line;
}

web::Router export_pack_routes() {
  web::Router routes;
  routes.get("/export-pack", export_pack_download, {require("reports.view")});
  return routes;
}

}  // namespace tavrio::accounting
