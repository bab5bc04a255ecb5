/*
 * Reduces each counting stock take's variance report to the lines that need a recount and turns
 * what is left into one warning event. The line count, the summed value and the top line all come
 * from that reduced list, so other lines affect none of them.
 */
#include "app/modules/inventory/variance_notice.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app/base/money.hpp"
#include "app/core/notifications/outbox.hpp"
#include "app/core/notifications/periods.hpp"
#include "app/modules/inventory/stocktakes.hpp"

namespace tavrio::inventory {

int unusual_variance_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today) {
  int written = 0;
  for (const auto& stocktake : counting_stocktakes(db, business_id)) {
    auto flagged = stocktake_variance_report(db, stocktake.id);
    std::erase_if(flagged, [](const VarianceRow& row) { return !row.needs_recount; });
    if (flagged.empty()) continue;
    Money value = 0;
    for (const auto& row : flagged) value = checked_add(value, row.value_impact);
    // Filtering keeps the report's order, so this is its first flagged line; front() needs the
    // empty case skipped above.
    const auto& top = flagged.front();

    notifications::NotificationEvent event;
    event.business_id = business_id;
    event.type = "stock_variance";
    event.title = fmt::format("Stock take {}: {} line(s) need a recount", stocktake.label(), flagged.size());
    event.message = fmt::format("Unexplained variance worth UGX {} at cost; top line {} ({:+}).", format_money(value),
                                top.product_name, top.variance);
    event.severity = "warning";
    event.entity_type = std::string(STOCKTAKE_ENTITY);
    event.entity_id = stocktake.id;
    event.link = fmt::format("/inventory/stocktake/{}/variance", stocktake.id);
    event.recipients.permission = "inventory.stocktake";
    // Repeated runs on one day build the same key; the next day's key differs.
    event.dedupe_key = fmt::format("stock_variance:{}:{}:{}", business_id, stocktake.id, notifications::day_key(today));
    if (notifications::notify_event(db, event)) ++written;
  }
  return written;
}

}  // namespace tavrio::inventory
