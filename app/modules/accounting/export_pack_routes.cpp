#include "app/modules/accounting/export_pack_routes.hpp"

#include <optional>
#include <string>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/business_profile.hpp"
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

web::Response export_pack_download(web::Request& request) {
  const auto user = get_current_user(request);
  const auto business = load_business_profile(request.db(), user.business_id);
  if (!business) throw HttpError(404, "Business not found");
  const auto period = export_pack_period(request.db(), user.business_id, query_date(request, "date_from"),
                                         query_date(request, "date_to"));
  return refused_with_400([&] {
    web::Response answer;
    answer.body = build_export_pack(request.db(), user.business_id, period.date_from, period.date_to);
    answer.content_type = std::string(kWorkbookType);
    answer.set_header("Content-Disposition", web::content_disposition("attachment", export_pack_filename(
                                                 business->business_name, period.date_from, period.date_to)));
    return answer;
  });
}

}  // namespace

web::Router export_pack_routes() {
  web::Router routes;
  routes.get("/export-pack", export_pack_download, {require("reports.view")});
  return routes;
}

}  // namespace tavrio::accounting
