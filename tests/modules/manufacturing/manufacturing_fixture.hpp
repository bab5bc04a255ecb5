/*
 * Turns short literals into calls on the manufacturing services and reads back what they stored.
 * Quantities are written as text and become exact Decimals before a service sees them. The usual
 * path is a bill, an order created and started from it, its consumption, then its completion;
 * consumption has to be recorded before an order can complete. The reading helpers then query the
 * same session, so they see the test's own writes without a commit.
 */
#pragma once
// The manufacturing tests' shop: the stock fixture's two businesses and its write transaction, with the first
// business's ledger seeded, and short ways to make recipes and run orders.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/modules/accounting/balances.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/manufacturing/boms.hpp"
#include "app/modules/manufacturing/production.hpp"
#include "tests/modules/inventory/stock_fixture.hpp"

namespace tavrio::testing {

// "2.4" as a Decimal.
inline Decimal qty(const std::string& text) { return Decimal::parse(text).value(); }

class ManufacturingFixture : public StockFixture {
 protected:
  // The base goes first, because the session and the business id used below are its members.
  // Completing an order posts a journal entry, which needs the seeded accounts.
  void SetUp() override {
    StockFixture::SetUp();
    accounting::seed_accounting(*db_, business_id_);
  }

  // A recipe of the first business by the owner: components as (product, quantity, wastage).
  struct Part {
    std::int64_t product;
    std::string quantity;
    // Left out, the component has no wastage percentage at all, which is passed on as nullopt and
    // not as 0.
    std::optional<std::string> wastage = std::nullopt;
  };
  static std::vector<manufacturing::BomComponent> components(const std::vector<Part>& parts) {
    std::vector<manufacturing::BomComponent> list;
    for (const auto& part : parts) {
      // The wastage is wrapped in an optional because a plain Decimal and nullopt have no common
      // type for the conditional.
      list.push_back({.component_product_id = part.product,
                      .quantity = qty(part.quantity),
                      .wastage_percent = part.wastage ? std::optional(qty(*part.wastage)) : std::nullopt});
    }
    return list;
  }
  // The component quantities are for one run of `output` units, so a part of 2 with an output of 4
  // means half a unit for each one made.
  manufacturing::BillOfMaterials bom(std::int64_t product, const std::vector<Part>& parts,
                                     const std::string& output = "1") {
    return manufacturing::create_bom(*db_, product, components(parts), qty(output), owner_);
  }

  // A started order for the bill at the head office.
  manufacturing::ProductionOrder started_order(const manufacturing::BillOfMaterials& recipe,
                                               const std::string& planned = "1") {
    const auto order = manufacturing::create_production_order(*db_, recipe.product_id, recipe.id, qty(planned),
                                                              head_office_id_, owner_);
    // Returns the order as starting left it; the one created above is still the draft.
    return manufacturing::start_production(*db_, order.id, owner_);
  }
  // Replaces what an earlier call recorded for the order, so pass the full list each time.
  void consume(std::int64_t order, const std::vector<std::pair<std::int64_t, std::string>>& used) {
    std::vector<manufacturing::ConsumptionEntry> entries;
    for (const auto& [product, quantity] : used) entries.push_back({product, qty(quantity)});
    (void)manufacturing::record_consumption(*db_, order, entries, owner_);
  }
  // Throws ValueError unless the order is in progress and has its consumption recorded.
  manufacturing::ProductionOutput complete(std::int64_t order, const std::string& output,
                                           const manufacturing::CompletionDetails& details = {}) {
    return manufacturing::complete_production(*db_, order, qty(output), details, owner_);
  }

  // The order's journal lines as (account code, debit, credit), in line order.
  struct Line {
    std::string code;
    Money debit;
    Money credit;
    // Lets ElementsAre and vector equality compare whole lines.
    bool operator==(const Line&) const = default;
  };
  // Finds the entry through its source columns and not through an id kept on the order. An order
  // with nothing posted gives an empty list.
  std::vector<Line> journal(std::int64_t order) {
    std::vector<Line> lines;
    auto row = db_->query("SELECT a.account_code, l.debit, l.credit FROM journal_lines l "
                          "JOIN journal_entries e ON e.id = l.entry_id "
                          "JOIN chart_of_accounts a ON a.id = l.account_id "
                          "WHERE e.source_module = 'manufacturing' AND e.source_type = 'production_order' "
                          "AND e.source_id = ? ORDER BY l.id",
                          order);
    while (row.next()) lines.push_back({row.text(0), row.int64(1), row.int64(2)});
    return lines;
  }
  Money balance(accounting::SystemAccount role) {
    return accounting::account_balance(*db_, business_id_,
                                       accounting::resolve_system_account(*db_, business_id_, role));
  }
  std::int64_t stock(std::int64_t product) { return inventory::current_stock(*db_, product, head_office_id_); }
  // -1 stands for a query without a value, which no COUNT can return.
  std::int64_t count(const std::string& sql) { return db_->scalar_int64(sql).value_or(-1); }
};

}  // namespace tavrio::testing
