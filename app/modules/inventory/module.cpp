#include "app/modules/inventory/module.hpp"

#include <string>

#include "app/core/approvals/entity.hpp"
#include "app/core/modules/registrar.hpp"
#include "app/core/notifications/generator.hpp"
#include "app/core/shell/badge_counts.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/modules/inventory/low_stock_notice.hpp"
#include "app/modules/inventory/module_reports.hpp"
#include "app/modules/inventory/permissions.hpp"
#include "app/modules/inventory/routes.hpp"
#include "app/modules/inventory/stocktakes.hpp"
#include "app/modules/inventory/variance_notice.hpp"

namespace tavrio::inventory {

namespace {

// Pairs of a product of the business and one of its positions at or below the threshold (the position's minimum,
// else the product's reorder level). The products are the outer loop; each one's positions are read from the
// covering index alone.
constexpr std::string_view kLowStockCount =
    "SELECT COUNT(*) FROM products p CROSS JOIN inventory i INDEXED BY ix_inventory_nav_low_stock "
    "WHERE p.business_id = ? AND i.product_id = p.id AND i.quantity <= COALESCE(i.minimum_stock, p.reorder_level)";

std::int64_t count_low_stock(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  if (!scope.branch_id) return bounded_count(db, kLowStockCount, cap, scope.business_id);
  static const std::string at_branch = std::string(kLowStockCount) + " AND i.branch_id = ?";
  return bounded_count(db, at_branch, cap, scope.business_id, *scope.branch_id);
}

}  // namespace

void register_module(modules::Registrar& registrar) {
  registrar.permissions(MODULE_PERMISSIONS)
      .router(inventory_router())
      .badge_count("low_stock", count_low_stock)
      .notification_generator("low_stock", low_stock_notices)
      .notification_generator("unusual_variance", unusual_variance_notices)
      .approval_entity(stocktake_entity())
      .search_target({.type = "Items",
                      .kind = "Product",
                      .module = "inventory",
                      .permission = "inventory.view",
                      .query = "SELECT id, product_name, COALESCE(NULLIF(sku, ''), barcode) FROM products "
                               "WHERE business_id = ?1 AND (product_name LIKE ?2 OR sku LIKE ?2 OR barcode LIKE ?2)",
                      .url = "/inventory/products/{id}/edit",
                      .icon = "ph-cube"})
      .reports(MODULE_REPORTS);
}

}  // namespace tavrio::inventory
