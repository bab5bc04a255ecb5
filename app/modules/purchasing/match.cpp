/*
 * Compares what was ordered, received and billed on purchase orders, line by line, in quantity and
 * in value. read_figures runs three reads for one order or a batch, judge_line sets the figures of
 * an order line side by side, and judge_order calls the order matched when no line differs.
 * three_way_match and received_orders_matched share that path. count_bills_to_match makes the
 * comparison inside one SQL statement instead, so a change to the rules in judge_line has to be
 * made in kBillsToMatch as well.
 */
#include "app/modules/purchasing/match.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/core/background/background.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/db/session.hpp"
#include "app/modules/purchasing/tables.hpp"

namespace tavrio::purchasing {

namespace {

// What the invoices of an order's receipts billed of one product.
struct Billed {
  Decimal quantity{};
  Money value = 0;
};

// The grouped figures of a batch of orders.
struct MatchFigures {
  // A key absent from the second or third map means nothing was received against the line or
  // billed for the product; judge_line reads that as zero.
  std::map<std::int64_t, std::vector<PurchaseOrderItem>> lines_by_order{};
  std::map<std::int64_t, Money> received_value_by_line{};
  std::map<std::pair<std::int64_t, std::int64_t>, Billed> billed_by_order_product{};
};

// The three grouped reads of the match, for the orders `?1` picks: `po_id {order_filter}`.
struct FigureStatements {
  std::string lines;
  std::string received;
  std::string billed;
};

// Received value uses the unit_cost on the receipt line, not its landed_unit_cost, so landed costs
// cause no mismatch. Billed figures reach the order through the invoice's receipt and are grouped
// by product, so order lines of one product read the same figure. Quantities are summed as whole
// thousandths, which keeps the totals exact for the equality tests. read_figures takes the columns
// by position.
FigureStatements figure_statements(std::string_view order_filter) {
  return {.lines = fmt::format("SELECT id, po_id, product_id, quantity_ordered, quantity_received, unit_cost FROM "
                               "purchase_order_items WHERE po_id {} ORDER BY po_id, id",
                               order_filter),
          .received = fmt::format("SELECT i.po_item_id, SUM({}) FROM goods_received_items i JOIN goods_received_notes "
                                  "n ON n.id = i.grn_id WHERE n.po_id {} AND i.po_item_id IS NOT NULL GROUP BY "
                                  "i.po_item_id",
                                  rounded_value_sql("i.quantity_received", "i.unit_cost"), order_filter),
          .billed = fmt::format("SELECT n.po_id, b.product_id, SUM({}), SUM(b.line_total) FROM supplier_invoice_items "
                                "b JOIN supplier_invoices s ON s.id = b.invoice_id JOIN goods_received_notes n ON "
                                "n.id = s.grn_id WHERE n.po_id {} GROUP BY n.po_id, b.product_id",
                                thousandths_sql("b.quantity"), order_filter)};
}

// A batch of orders, ?1 their ids as a JSON list; and one order, ?1 its id, read without the list's temporary table.
const FigureStatements kOfOrderBatch = figure_statements("IN (SELECT value FROM json_each(?1))");
const FigureStatements kOfOneOrder = figure_statements("= ?1");

// Orders is whatever binds to ?1: one id for kOfOneOrder, or a JSON list such as [3,5,8] for
// kOfOrderBatch. The statements and the argument must match.
template <class Orders>
MatchFigures read_figures(db::Session& db, const FigureStatements& statements, const Orders& orders) {
  MatchFigures figures{};
  auto line = db.query(statements.lines, orders);
  while (line.next()) {
    figures.lines_by_order[line.int64(1)].push_back({.id = line.int64(0),
                                                     .po_id = line.int64(1),
                                                     .product_id = line.int64(2),
                                                     .quantity_ordered = stored_decimal(line.text(3)),
                                                     .quantity_received = stored_decimal(line.text(4)),
                                                     .unit_cost = line.int64(5)});
  }
  auto received = db.query(statements.received, orders);
  while (received.next()) figures.received_value_by_line.emplace(received.int64(0), received.int64(1));
  auto billed = db.query(statements.billed, orders);
  while (billed.next()) {
    // The summed quantity arrives in thousandths, so 2500 becomes 2.5.
    figures.billed_by_order_product.emplace(std::pair(billed.int64(0), billed.int64(1)),
                                            Billed{from_thousandths(billed.int64(2)), billed.int64(3)});
  }
  return figures;
}

bool all_equal(const auto& a, const auto& b, const auto& c) { return a == b && b == c; }

// The received quantity is the figure stored on the order line, while the received value is summed
// from the receipts. For 10 ordered at 500, received at 510 and billed at 5,100, the quantities
// agree but the values are 5,000, 5,100 and 5,100, so only value_discrepancy is set.
LineDiscrepancy judge_line(const PurchaseOrderItem& item, const MatchFigures& figures) {
  const auto billed = figures.billed_by_order_product.find({item.po_id, item.product_id});
  const auto received = figures.received_value_by_line.find(item.id);
  LineDiscrepancy line{.po_item_id = item.id,
                       .product_id = item.product_id,
                       .quantity_ordered = item.quantity_ordered,
                       .quantity_received = item.quantity_received,
                       .quantity_billed = billed == figures.billed_by_order_product.end() ? Decimal()
                                                                                          : billed->second.quantity,
                       .value_ordered = _round_half_up(item.quantity_ordered, item.unit_cost),
                       .value_received = received == figures.received_value_by_line.end() ? 0 : received->second,
                       .value_billed = billed == figures.billed_by_order_product.end() ? 0 : billed->second.value};
  // The tests allow no tolerance: one shilling apart is a discrepancy, and so is a line received
  // but not yet billed.
  line.quantity_discrepancy = !all_equal(line.quantity_ordered, line.quantity_received, line.quantity_billed);
  line.value_discrepancy = !all_equal(line.value_ordered, line.value_received, line.value_billed);
  return line;
}

// An order without lines comes out matched, since nothing clears the starting true.
MatchResult judge_order(std::int64_t po_id, const std::vector<PurchaseOrderItem>& items, const MatchFigures& figures) {
  MatchResult result{.po_id = po_id, .matched = true};
  for (const auto& item : items) {
    result.lines.push_back(judge_line(item, figures));
    // The reference is taken after push_back and used before the next one, which may move the
    // elements.
    const auto& line = result.lines.back();
    result.matched = result.matched && !line.quantity_discrepancy && !line.value_discrepancy;
  }
  return result;
}

// The four pairs of the match per order line, in SQL: ?1 the business, ?2 the branch or nothing. Every table is
// read through its named index, joined on the index's leading column.
const std::string kBillsToMatch =
    "SELECT COUNT(DISTINCT x.po_id) FROM ("
    "SELECT li.po_id, " + thousandths_sql("li.quantity_ordered") + " AS qo, " +
    thousandths_sql("li.quantity_received") + " AS qr, " + rounded_value_sql("li.quantity_ordered", "li.unit_cost") +
    " AS vo, "
    "(SELECT COALESCE(SUM(" + rounded_value_sql("gi.quantity_received", "gi.unit_cost") +
    "), 0) FROM goods_received_items gi INDEXED BY ix_goods_received_items_nav_match WHERE gi.po_item_id = li.id) "
    "AS vr, "
    "(SELECT COALESCE(SUM(" + thousandths_sql("sii.quantity") + "), 0) "
    "FROM goods_received_notes g INDEXED BY ix_goods_received_notes_nav_match "
    "JOIN supplier_invoices si INDEXED BY ix_supplier_invoices_nav_match ON si.grn_id = g.id "
    "JOIN supplier_invoice_items sii INDEXED BY ix_supplier_invoice_items_nav_match "
    "ON sii.invoice_id = si.id AND sii.product_id = li.product_id WHERE g.po_id = li.po_id) AS qb, "
    "(SELECT COALESCE(SUM(sii.line_total), 0) "
    "FROM goods_received_notes g INDEXED BY ix_goods_received_notes_nav_match "
    "JOIN supplier_invoices si INDEXED BY ix_supplier_invoices_nav_match ON si.grn_id = g.id "
    "JOIN supplier_invoice_items sii INDEXED BY ix_supplier_invoice_items_nav_match "
    "ON sii.invoice_id = si.id AND sii.product_id = li.product_id WHERE g.po_id = li.po_id) AS vb "
    "FROM purchase_orders po INDEXED BY ix_purchase_orders_nav_approval "
    "JOIN purchase_order_items li ON li.po_id = po.id "
    "WHERE po.business_id = ?1 AND (?2 IS NULL OR po.branch_id = ?2) "
    "AND EXISTS (SELECT 1 FROM goods_received_notes g INDEXED BY ix_goods_received_notes_nav_match "
    "WHERE g.po_id = po.id)) x "
    "WHERE x.qo != x.qr OR x.qo != x.qb OR x.vo != x.vr OR x.vo != x.vb";

}  // namespace

MatchResult three_way_match(db::Session& db, std::int64_t po_id) {
  // Checked on its own because an order without lines also yields no figures, and only an unknown
  // id is to be refused.
  if (!db.scalar_int64("SELECT 1 FROM purchase_orders WHERE id = ?", po_id)) {
    throw ValueError(fmt::format("unknown po_id: {}", po_id));
  }
  const auto figures = read_figures(db, kOfOneOrder, po_id);
  const auto lines = figures.lines_by_order.find(po_id);
  return judge_order(po_id, lines == figures.lines_by_order.end() ? std::vector<PurchaseOrderItem>{} : lines->second,
                     figures);
}

// Receipts that name no order are skipped. An order without lines has no key in lines_by_order, so
// it gives no result here, while three_way_match returns it as matched.
std::vector<MatchResult> received_orders_matched(db::Session& db, std::int64_t business_id) {
  std::vector<std::int64_t> po_ids{};
  auto row = db.query("SELECT DISTINCT po_id FROM goods_received_notes WHERE business_id = ? AND po_id IS NOT NULL "
                      "ORDER BY po_id",
                      business_id);
  while (row.next()) po_ids.push_back(row.int64(0));
  std::vector<MatchResult> results{};
  for (const auto& batch : chunked(po_ids)) {
    // The three reads run once per batch rather than once per order.
    const auto figures = read_figures(db, kOfOrderBatch, nlohmann::json(batch).dump());
    for (const auto& [po_id, items] : figures.lines_by_order) results.push_back(judge_order(po_id, items, figures));
  }
  return results;
}

// An order counts once however many of its lines differ, and only if it has a receipt. With no
// branch in the scope, the statement covers every branch of the business. It tests ordered against
// received and ordered against billed, which is enough, since two figures equal to a third equal
// each other.
std::int64_t count_bills_to_match(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  return bounded_count(db, kBillsToMatch, cap, scope.business_id, scope.branch_id);
}

}  // namespace tavrio::purchasing
