// A goods receipt against a 50-line purchase order with three landed-cost estimates (its receipt and lines, the
// charges and their 150 allocations, 50 stock movements re-averaging their products, the order's progress and the
// posting), each in a transaction of its own, against the same rows written and committed by plain prepared
// statements. Both run on one database file in the same run; the ratio received/raw is the figure to watch. The
// order asks for far more than is ever received, so that every pass receives against the same open order.
//
//   receipt_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/purchasing/orders.hpp"
#include "app/modules/purchasing/receipts.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using bench::kBusiness;

constexpr std::string_view kReceivedName = "BM_ReceiveGoodsWithLandedCosts";
constexpr std::string_view kRawName = "BM_RawReceiptCommit";
constexpr int kLines = 50;
constexpr Money kUnitCost = 1'000;

const std::vector<purchasing::ChargeInput> kCharges = {
    {.kind = "freight", .amount = 15'000, .allocation_method = "value"},
    {.kind = "duty", .amount = 7'000, .allocation_method = "quantity"},
    {.kind = "insurance", .amount = 1'001, .allocation_method = "value"}};

// A fresh database with the head office, its owner, 100 products and one approved 50-line order, removed at exit.
struct BenchDatabase {
  BenchDatabase() {
    db::Session s(scratch.engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO branches (business_id, branch_code, branch_name, is_head_office) VALUES (?, 'HQ', 'HQ', 1)",
              kBusiness);
    branch_id = s.last_insert_rowid();
    s.execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash) "
              "VALUES (?, 'Bench', 'Owner', 'bench', 'not a hash')",
              kBusiness);
    owner = load_user(s, s.last_insert_rowid()).value();
    s.execute("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Bench supplier')", kBusiness);
    supplier_id = s.last_insert_rowid();
    std::vector<purchasing::PoLineInput> lines;
    for (int i = 0; i < 2 * kLines; ++i) {
      s.execute("INSERT INTO products (business_id, product_name, cost_price) VALUES (?, ?, ?)", kBusiness,
                fmt::format("Bench product {}", i), kUnitCost);
      const auto product = s.last_insert_rowid();
      if (i < kLines) {
        lines.push_back({.product_id = product,
                         .quantity_ordered = Decimal::from_units(1'000'000),
                         .unit_cost = kUnitCost + i});
      } else {
        raw_products.push_back(product);
      }
    }
    po_id = purchasing::create_purchase_order(s, supplier_id, branch_id, lines, owner).id;
    s.execute("UPDATE purchase_orders SET status = 'approved' WHERE id = ?", po_id);  // no rule, no approver role
    for (const auto& item : purchasing::order_items(s, po_id)) {
      received.push_back({.po_item_id = item.id, .quantity_received = Decimal::from_units(2)});
    }
    inventory_account = accounting::resolve_system_account(s, kBusiness, accounting::SystemAccount::INVENTORY);
    payable_account = accounting::resolve_system_account(s, kBusiness, accounting::SystemAccount::ACCOUNTS_PAYABLE);
    accrual_account =
        accounting::resolve_system_account(s, kBusiness, accounting::SystemAccount::LANDED_COST_ACCRUAL);
    s.commit();
  }

  bench::ScratchDatabase scratch{"receipt-bench", computer_local_date(utc_now())};
  std::int64_t branch_id = 0;
  std::int64_t supplier_id = 0;
  User owner;
  std::int64_t po_id = 0;
  std::vector<purchasing::ReceivedLineInput> received;
  std::vector<std::int64_t> raw_products;
  std::int64_t inventory_account = 0;
  std::int64_t payable_account = 0;
  std::int64_t accrual_account = 0;
};

BenchDatabase& database() {
  static BenchDatabase instance;
  return instance;
}

void BM_ReceiveGoodsWithLandedCosts(benchmark::State& state) {
  auto& shop = database();
  db::Session s(shop.scratch.engine());
  for (auto _ : state) {
    s.begin(db::TxMode::Write);
    benchmark::DoNotOptimize(purchasing::receive_goods(s, shop.po_id, shop.received, "DN", shop.owner, kCharges));
    s.commit();
  }
  state.SetItemsProcessed(state.iterations());
}

// The rows receive_goods writes for the same receipt, by statements prepared once, on a connection of its own.
void BM_RawReceiptCommit(benchmark::State& state) {
  auto& shop = database();
  SQLite::Database connection(shop.scratch.engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement receipt(connection,
                            "INSERT INTO goods_received_notes (business_id, branch_id, grn_number, supplier_id, "
                            "received_by, received_at) VALUES (?, ?, 'GRN-RAW', ?, ?, ?)");
  SQLite::Statement item(connection,
                         "INSERT INTO goods_received_items (grn_id, product_id, quantity_received, unit_cost, "
                         "landed_cost_total, landed_unit_cost) VALUES (?, ?, '2.000', ?, 0, ?)");
  SQLite::Statement landed(connection,
                           "UPDATE goods_received_items SET landed_cost_total = ?, landed_unit_cost = ? WHERE id = ?");
  SQLite::Statement charge(connection,
                           "INSERT INTO landed_cost_charges (business_id, grn_id, kind, amount, allocation_method, "
                           "status, created_at) VALUES (?, ?, 'freight', 1000, 'value', 'estimated', ?)");
  SQLite::Statement allocation(connection, "INSERT INTO landed_cost_allocations (charge_id, grn_item_id, basis, "
                                           "amount) VALUES (?, ?, '2000.0000', 20)");
  SQLite::Statement position(connection,
                             "INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value, "
                             "updated_at) VALUES (?, ?, ?, 2, ?, ?) ON CONFLICT (product_id, branch_id) DO UPDATE "
                             "SET quantity = quantity + 2, booked_value = booked_value + excluded.booked_value, "
                             "updated_at = excluded.updated_at");
  SQLite::Statement movement(connection,
                             "INSERT INTO stock_movements (product_id, branch_id, movement_type, quantity_change, "
                             "balance_after, unit_cost, reason, user_id) VALUES (?, ?, 'purchase', 2, 2, ?, ?, ?)");
  SQLite::Statement cost(connection, "UPDATE products SET cost_price = ? WHERE id = ?");
  SQLite::Statement order_line(connection,
                               "UPDATE purchase_order_items SET quantity_received = '2.000' WHERE id = ?");
  SQLite::Statement order(connection, "UPDATE purchase_orders SET status = 'partial', updated_at = ? WHERE id = ?");
  SQLite::Statement entry(connection, "INSERT INTO journal_entries (business_id, branch_id, entry_date, description, "
                                      "source_module, source_type, source_id, is_reversal, posted_at) "
                                      "VALUES (?, ?, ?, 'Goods received', 'purchasing', 'goods_received_note', ?, 0, ?)");
  SQLite::Statement line(connection,
                         "INSERT INTO journal_lines (entry_id, account_id, debit, credit, description, line_order) "
                         "VALUES (?, ?, ?, ?, 'Goods received', ?)");
  const auto run = [](SQLite::Statement& statement) {
    statement.exec();
    statement.reset();
  };
  const std::string day = format_date(computer_local_date(utc_now()));
  for (auto _ : state) {
    SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
    const auto now = format_utc(utc_now());
    receipt.bind(1, kBusiness);
    receipt.bind(2, shop.branch_id);
    receipt.bind(3, shop.supplier_id);
    receipt.bind(4, shop.owner.id);
    receipt.bind(5, now);
    run(receipt);
    const auto grn_id = connection.getLastInsertRowid();
    std::vector<std::int64_t> items;
    for (const auto product : shop.raw_products) {
      item.bind(1, grn_id);
      item.bind(2, product);
      item.bind(3, kUnitCost);
      item.bind(4, kUnitCost);
      run(item);
      items.push_back(connection.getLastInsertRowid());
    }
    for (std::size_t c = 0; c < kCharges.size(); ++c) {
      charge.bind(1, kBusiness);
      charge.bind(2, grn_id);
      charge.bind(3, now);
      run(charge);
      const auto charge_id = connection.getLastInsertRowid();
      for (const auto id : items) {
        allocation.bind(1, charge_id);
        allocation.bind(2, id);
        run(allocation);
      }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      landed.bind(1, Money{460});
      landed.bind(2, kUnitCost + 230);
      landed.bind(3, items[i]);
      run(landed);
      position.bind(1, kBusiness);
      position.bind(2, shop.branch_id);
      position.bind(3, shop.raw_products[i]);
      position.bind(4, 2 * (kUnitCost + 230));
      position.bind(5, now);
      run(position);
      movement.bind(1, shop.raw_products[i]);
      movement.bind(2, shop.branch_id);
      movement.bind(3, kUnitCost + 230);
      movement.bind(4, "GRN-RAW");
      movement.bind(5, shop.owner.id);
      run(movement);
      cost.bind(1, kUnitCost + 230);
      cost.bind(2, shop.raw_products[i]);
      run(cost);
      order_line.bind(1, shop.received[i].po_item_id);
      run(order_line);
    }
    order.bind(1, now);
    order.bind(2, shop.po_id);
    run(order);
    entry.bind(1, kBusiness);
    entry.bind(2, shop.branch_id);
    entry.bind(3, day);
    entry.bind(4, grn_id);
    entry.bind(5, now);
    run(entry);
    const auto entry_id = connection.getLastInsertRowid();
    int line_order = 0;
    for (const auto account : {shop.inventory_account, shop.payable_account, shop.accrual_account}) {
      line.bind(1, entry_id);
      line.bind(2, account);
      line.bind(3, line_order == 0 ? Money{100} : Money{0});
      line.bind(4, line_order == 0 ? Money{0} : Money{50});
      line.bind(5, line_order++);
      run(line);
    }
    transaction.commit();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ReceiveGoodsWithLandedCosts)->UseRealTime();
BENCHMARK(BM_RawReceiptCommit)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto received = reporter.rate(kReceivedName);
    const auto raw = reporter.rate(kRawName);
    if (received && raw) {
      std::cout << fmt::format("\nreceipts/s {:.0f}   raw commits/s {:.0f}   ratio received/raw {:.2f}\n", *received,
                               *raw, *received / *raw);
    }
  });
}
