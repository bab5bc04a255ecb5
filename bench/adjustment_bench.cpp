// A manual stock adjustment with its journal entry, each in a transaction of its own, against the same rows (the
// movement, the position, the entry, its two lines and their two roll-up rows) written and committed by plain
// prepared statements. Both run on one database file in the same run; the ratio adjusted/raw is the figure to
// watch. The adjustments swing one product's stock between 10 and 11, so that gains and losses alternate.
//
//   adjustment_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/ports/ledger_port.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/role_postings.hpp"
#include "app/modules/inventory/adjustments.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using bench::kBusiness;

// Both strings must match the names of the benchmark functions below, because main looks up the
// measured rates by them. Rename a function without its string and the lookup no longer refers to
// it.
constexpr std::string_view kAdjustedName = "BM_AdjustStockWithEntry";
constexpr std::string_view kRawName = "BM_RawAdjustmentCommit";
// A swing is always one unit, so this is also the full amount of each journal entry the raw
// benchmark writes.
constexpr Money kUnitCost = 1'000;

// A fresh database with the business's head office, its owner and one product at cost, removed at exit.
struct BenchDatabase {
  // Everything is seeded in one write transaction, so the rows appear together at the commit. Each
  // id is read straight after its insert, since the next insert on the session replaces the last
  // rowid.
  BenchDatabase() {
    // Has to come before the first stock adjustment, so that the ledger port has a poster by then.
    ledger_port::install_role_poster(accounting::post_by_role);
    db::Session s(scratch.engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO branches (business_id, branch_code, branch_name, is_head_office) VALUES (?, 'HQ', 'HQ', 1)",
              kBusiness);
    branch_id = s.last_insert_rowid();
    s.execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash) "
              "VALUES (?, 'Bench', 'Owner', 'bench', 'not a hash')",
              kBusiness);
    owner = load_user(s, s.last_insert_rowid()).value();
    for (const auto* name : {"Adjusted cement", "Raw cement"}) {
      s.execute("INSERT INTO products (business_id, product_name, cost_price) VALUES (?, ?, ?)", kBusiness, name,
                kUnitCost);
    }
    raw_product_id = s.last_insert_rowid();
    // The loop inserts the adjusted product first and the raw one last, so the ids are neighbours:
    // if the last rowid is 2, raw is 2 and adjusted is 1. Reordering the names, or inserting
    // another product after them, breaks this.
    adjusted_product_id = raw_product_id - 1;
    // The three accounts are looked up once here, so the raw loop binds ready ids and spends no
    // measured time on finding them.
    inventory_account = accounting::resolve_system_account(s, kBusiness, accounting::SystemAccount::INVENTORY);
    gain_account = accounting::resolve_system_account(s, kBusiness, accounting::SystemAccount::STOCK_GAIN);
    loss_account = accounting::resolve_system_account(s, kBusiness, accounting::SystemAccount::STOCK_LOSS);
    s.commit();
  }

  // Declared first, so it exists before the constructor body opens a session on its engine, and it
  // is destroyed after the other members.
  bench::ScratchDatabase scratch{"adjustment-bench", computer_local_date(utc_now())};
  std::int64_t branch_id = 0;
  User owner;
  std::int64_t adjusted_product_id = 0;
  std::int64_t raw_product_id = 0;
  std::int64_t inventory_account = 0;
  std::int64_t gain_account = 0;
  std::int64_t loss_account = 0;
};

// Built on the first call and then shared by both benchmarks. Each calls it before its timed loop,
// so seeding is not measured, and rows written by earlier runs stay in the file.
BenchDatabase& database() {
  static BenchDatabase instance;
  return instance;
}

void BM_AdjustStockWithEntry(benchmark::State& state) {
  auto& shop = database();
  db::Session s(shop.scratch.engine());
  std::int64_t iteration = 0;
  for (auto _ : state) {
    s.begin(db::TxMode::Write);
    // The counter is raised before use, so the requested quantity runs 11, 10, 11 and so on.
    // DoNotOptimize keeps the compiler from discarding the result.
    benchmark::DoNotOptimize(inventory::adjust_stock(s, shop.adjusted_product_id, shop.branch_id,
                                                     10 + (++iteration % 2), "Counted", shop.owner));
    s.commit();
  }
  state.SetItemsProcessed(state.iterations());
}

// The rows adjust_stock writes for the same change, by statements prepared once, on a connection of its own.
void BM_RawAdjustmentCommit(benchmark::State& state) {
  auto& shop = database();
  SQLite::Database connection(shop.scratch.engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  // The upsert overwrites with absolute values, so the position stays a single row per product and
  // branch however long the run is.
  SQLite::Statement position(connection,
                             "INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value, "
                             "updated_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (product_id, branch_id) DO UPDATE "
                             "SET quantity = excluded.quantity, booked_value = excluded.booked_value, "
                             "updated_at = excluded.updated_at");
  SQLite::Statement movement(connection,
                             "INSERT INTO stock_movements (product_id, branch_id, movement_type, quantity_change, "
                             "balance_after, unit_cost, reason, user_id) VALUES (?, ?, 'adjustment', ?, ?, ?, ?, ?)");
  SQLite::Statement entry(connection, "INSERT INTO journal_entries (business_id, branch_id, entry_date, description, "
                                      "source_module, source_type, source_id, is_reversal, posted_at) "
                                      "VALUES (?, ?, ?, ?, 'inventory', 'stock_movement', ?, 0, ?)");
  SQLite::Statement line(connection,
                         "INSERT INTO journal_lines (entry_id, account_id, debit, credit, description, line_order) "
                         "VALUES (?, ?, ?, ?, ?, ?)");
  // Unlike the position, a roll-up row accumulates. A gain followed by a loss adds 1,000 debit and
  // 1,000 credit to the inventory account's row for the day, and 2 to its line count.
  SQLite::Statement roll_up(connection,
                            "INSERT INTO ledger_daily_balances (business_id, account_id, day, debit, credit, "
                            "line_count) VALUES (?, ?, ?, ?, ?, 1) ON CONFLICT (business_id, account_id, day) DO "
                            "UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit, "
                            "line_count = line_count + excluded.line_count");
  // A stepped statement must be reset before its parameters can be bound again.
  const auto run = [](SQLite::Statement& statement) {
    statement.exec();
    statement.reset();
  };
  // Fixed before the loop, so a run that passes midnight keeps posting to the day it started on.
  const std::string day = format_date(computer_local_date(utc_now()));
  std::int64_t quantity = 10;
  for (auto _ : state) {
    // IMMEDIATE takes the write lock at the start rather than at the first insert. Leaving the
    // scope without a commit rolls back.
    SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
    // From 10 the change is +1, giving 11; from 11 it is -1, giving 10 again.
    const std::int64_t change = quantity == 10 ? 1 : -1;
    quantity += change;
    const auto now = format_utc(utc_now());
    position.bind(1, kBusiness);
    position.bind(2, shop.branch_id);
    position.bind(3, shop.raw_product_id);
    position.bind(4, quantity);
    position.bind(5, quantity * kUnitCost);
    position.bind(6, now);
    run(position);
    movement.bind(1, shop.raw_product_id);
    movement.bind(2, shop.branch_id);
    movement.bind(3, change);
    movement.bind(4, quantity);
    movement.bind(5, kUnitCost);
    movement.bind(6, "Counted");
    movement.bind(7, shop.owner.id);
    run(movement);
    // Read before the entry is inserted, because the last rowid belongs to the connection and the
    // next insert would replace it.
    const auto movement_id = connection.getLastInsertRowid();
    entry.bind(1, kBusiness);
    entry.bind(2, shop.branch_id);
    entry.bind(3, day);
    entry.bind(4, "Stock adjustment: Counted");
    entry.bind(5, movement_id);
    entry.bind(6, now);
    run(entry);
    const auto entry_id = connection.getLastInsertRowid();
    // A gain debits inventory and credits the gain account; a loss debits the loss account and
    // credits inventory.
    const auto debit_account = change > 0 ? shop.inventory_account : shop.loss_account;
    const auto credit_account = change > 0 ? shop.gain_account : shop.inventory_account;
    int line_order = 0;
    // Each line fills one side with the unit cost and leaves the other at zero, so the entry
    // balances at 1,000 against 1,000.
    for (const auto& [account, debit, credit] :
         {std::tuple{debit_account, kUnitCost, Money{0}}, std::tuple{credit_account, Money{0}, kUnitCost}}) {
      line.bind(1, entry_id);
      line.bind(2, account);
      line.bind(3, debit);
      line.bind(4, credit);
      line.bind(5, "Stock adjustment");
      line.bind(6, line_order++);
      run(line);
      roll_up.bind(1, kBusiness);
      roll_up.bind(2, account);
      roll_up.bind(3, day);
      roll_up.bind(4, debit);
      roll_up.bind(5, credit);
      run(roll_up);
    }
    transaction.commit();
  }
  state.SetItemsProcessed(state.iterations());
}

// Rates are taken from wall-clock time, since waiting for the disk during a commit would hardly
// show in CPU time.
BENCHMARK(BM_AdjustStockWithEntry)->UseRealTime();
BENCHMARK(BM_RawAdjustmentCommit)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto adjusted = reporter.rate(kAdjustedName);
    const auto raw = reporter.rate(kRawName);
    // A benchmark filter can leave out one of the two, and then there is no ratio to print. With
    // 2,000 adjustments and 4,000 raw commits a second it is 0.50.
    if (adjusted && raw) {
      std::cout << fmt::format("\nadjustments/s {:.0f}   raw commits/s {:.0f}   ratio adjusted/raw {:.2f}\n", *adjusted,
                               *raw, *adjusted / *raw);
    }
  });
}
