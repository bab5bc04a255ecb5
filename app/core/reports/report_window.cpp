/*
 * Turns optional business-local days into UTC text bounds for queries, with the end bound
 * exclusive. Both overloads end in the same conversion.
 */
#include "app/core/reports/report_window.hpp"

#include "app/base/clock.hpp"
#include "app/config.hpp"

namespace tavrio {

StoredWindow stored_window(std::optional<std::chrono::year_month_day> date_from,
                           std::optional<std::chrono::year_month_day> date_to) {
  StoredWindow window;
  if (date_from) window.from = format_utc_seconds(day_bounds_utc(*date_from).first);
  // Takes the end of the last day, not its start, so the same date given twice covers that one
  // whole day.
  if (date_to) window.before = format_utc_seconds(day_bounds_utc(*date_to).second);
  return window;
}

StoredWindow stored_window(const ReportParameters& parameters) {
  return stored_window(parameters.date_from, parameters.date_to);
}

}  // namespace tavrio
