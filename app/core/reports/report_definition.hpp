#pragma once
// One read-only report, as the module that owns it declares it in its `MODULE_REPORTS` list. The report engine
// (reports.hpp) gathers the lists through the registrar; the report screens list, run and page them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavrio::db {
class Session;
}

namespace tavrio {

// What the report screens pass to a report. A missing value leaves the report's own default; a report ignores
// the values it has no use for (every accounting report covers the whole business, whatever branch is given).
struct ReportParameters {
  std::optional<std::chrono::year_month_day> date_from{};
  std::optional<std::chrono::year_month_day> date_to{};
  std::optional<std::int64_t> branch_id{};
};

// What a report answers: a list of rows (each an object of column name to value, or a single value), an object
// (shown as one Metric/Value row per member), or a single value. Values are numbers, text (dates as
// "YYYY-MM-DD"), booleans, nothing, or nested lists and objects.
using ReportResult = nlohmann::ordered_json;

// Runs the report for one business. It only reads; a refusal is a ValueError with a sentence for the user.
using ReportRun = std::function<ReportResult(db::Session& db, std::int64_t business_id, const ReportParameters&)>;

struct ReportSpec {
  std::string key;  // unique across the system; the path segment of the report's screens ("/reports/{key}")
  std::string name;
  std::string module;  // the report is offered only while this module is enabled
  std::string description;
  std::optional<std::string> required_permission;  // the exact code the user's role must hold, if any
  ReportRun run;
  // The report's own screens where its module serves them beside the catalogue's run: a page of its own, linked
  // from the catalogue, and a PDF download, linked from the report's page (the daily sales summary's).
  std::optional<std::string> page_url{};
  std::optional<std::string> pdf_url{};
};

}  // namespace tavrio
