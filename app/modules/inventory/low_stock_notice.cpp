/*
 * Writes one low-stock notification per affected branch. For each branch of the business it reads
 * the low positions, skips the branch if there are none, and otherwise builds an event whose
 * message lists product names. The outbox decides whether the event is written, and only written
 * ones are counted.
 */
#include "app/modules/inventory/low_stock_notice.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/core/notifications/outbox.hpp"
#include "app/core/notifications/periods.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/products.hpp"
#include "app/modules/inventory/stock.hpp"

namespace tavrio::inventory {

namespace {

constexpr std::size_t kNamedProducts = 8;

std::string product_label(db::Session& db, std::int64_t business_id, std::int64_t product_id) {
  // A position whose product is not found in this business still appears, under its number, so the
  // names agree with the count in the title.
  const auto product = find_product(db, business_id, product_id);
  return product ? product->product_name : fmt::format("product #{}", product_id);
}

// "Cement 50kg, Roofing nails and 3 more".
std::string named_products(db::Session& db, std::int64_t business_id, const std::vector<Inventory>& low) {
  std::string names;
  for (std::size_t i = 0; i < low.size() && i < kNamedProducts; ++i) {
    if (i > 0) names += ", ";
    names += product_label(db, business_id, low[i].product_id);
  }
  // With 11 low positions, eight are named and the text ends in "and 3 more".
  if (low.size() > kNamedProducts) names += fmt::format(" and {} more", low.size() - kNamedProducts);
  return names;
}

}  // namespace

int low_stock_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today) {
  int written = 0;
  for (const auto& branch : business_branches(db, business_id)) {
    const auto low = low_stock(db, branch.id);
    if (low.empty()) continue;
    notifications::NotificationEvent event;
    event.business_id = business_id;
    event.type = "low_stock";
    event.title = fmt::format("{} product(s) at or below reorder level — {}", low.size(), branch.branch_name);
    event.message = named_products(db, business_id, low);
    event.severity = "warning";
    event.entity_type = "branch";
    event.entity_id = branch.id;
    event.link = "/inventory/low-stock";
    event.recipients.permission = "inventory.view";
    // The key leaves out the number of products, so a second run on the same day gives the same
    // key even if more have become low.
    event.dedupe_key = fmt::format("low_stock:{}:{}:{}", business_id, branch.id, notifications::day_key(today));
    if (notifications::notify_event(db, event)) ++written;
  }
  return written;
}

}  // namespace tavrio::inventory
