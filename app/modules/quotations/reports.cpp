/*
 * Answers list and summary questions about one business's quotations and leads, each with a single
 * SELECT. The lists share the quotation row mapper, and the two pipelines share summary_from_row,
 * so their SQL must keep the column order that the mapper reads.
 */
#include "app/modules/quotations/reports.hpp"

#include <fmt/format.h>

#include "app/db/rows.hpp"
#include "app/db/session.hpp"

namespace tavrio::quotations {

namespace {

// Reads by position: status, count, amount. Both pipeline queries must select in that order.
StatusSummary summary_from_row(const db::Query& row) {
  return {.status = row.text(0), .count = row.int64(1), .amount = row.int64(2)};
}

}  // namespace

std::vector<Quotation> quotation_register(db::Session& db, std::int64_t business_id,
                                          const std::optional<std::string>& status) {
  // The numbered ?2 lets one bound value serve three places. Null or '' makes the bracket true for
  // every row, while 'sent' leaves just the sent quotations; an unknown status gives an empty
  // list.
  return db::rows_of<Quotation>(db, quotation_from_row,
                                fmt::format("SELECT {} FROM quotations q WHERE q.business_id = ?1 AND (?2 IS NULL OR "
                                            "?2 = '' OR q.status = ?2) ORDER BY q.date DESC, q.id DESC",
                                            QUOTATION_COLUMNS),
                                business_id, status);
}

std::vector<StatusSummary> quotation_pipeline(db::Session& db, std::int64_t business_id) {
  // A status that no quotation has gets no row at all, rather than a row with zero.
  return db::rows_of<StatusSummary>(db, summary_from_row,
                                    "SELECT status, COUNT(*), COALESCE(SUM(total), 0) FROM quotations WHERE "
                                    "business_id = ? GROUP BY status ORDER BY status",
                                    business_id);
}

std::vector<Quotation> expiring_quotations(db::Session& db, std::int64_t business_id, const std::string& last_day) {
  // Dates are compared as text, which works because the year comes first and the parts are
  // zero-padded: '2025-03-09' sorts before '2025-03-10'. There is no lower bound, so sent
  // quotations whose date has already passed are included.
  return db::rows_of<Quotation>(db, quotation_from_row,
                                fmt::format("SELECT {} FROM quotations q WHERE q.business_id = ? AND q.status = 'sent' "
                                            "AND q.valid_until IS NOT NULL AND q.valid_until <= ? "
                                            "ORDER BY q.valid_until, q.id",
                                            QUOTATION_COLUMNS),
                                business_id, last_day);
}

std::vector<StatusSummary> lead_pipeline(db::Session& db, std::int64_t business_id) {
  return db::rows_of<StatusSummary>(db, summary_from_row,
                                    "SELECT status, COUNT(*), COALESCE(SUM(estimated_value), 0) FROM leads WHERE "
                                    "business_id = ? GROUP BY status ORDER BY status",
                                    business_id);
}

}  // namespace tavrio::quotations
