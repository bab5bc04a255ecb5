#pragma once
// The ledger fixture with what the asset services need on top: an asset account and an accumulated-depreciation
// account of business 1, categories of both methods, an employee of each business, and short ways to register
// an asset and to read its ledger lines.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/db/session.hpp"
#include "app/modules/assets/register.hpp"
#include "tests/modules/accounting/ledger_fixture.hpp"

namespace tavrio::assets {

using namespace std::chrono_literals;
using accounting::kShop;
using accounting::kOtherShop;
using accounting::kBranch;

class AssetsFixture : public accounting::LedgerFixture {
 protected:
  void SetUp() override {
    LedgerFixture::SetUp();
    fixed_assets_ = add_account(kShop, "1500", "Fixed Assets", "asset");
    accumulated_ = add_account(kShop, "1510", "Accumulated Depreciation", "asset");
    other_shop_account_ = add_account(kOtherShop, "1500", "Fixed Assets", "asset");
    equipment_ = create_asset_category(db(), kShop,
                                       {.name = "Equipment",
                                        .default_useful_life_years = 5,
                                        .asset_account_id = fixed_assets_,
                                        .depreciation_account_id = accumulated_},
                                       grace())
                     .id;
    db().execute(
        "INSERT INTO employees (id, business_id, first_name, last_name, employee_number, status) VALUES "
        "(1, 1, 'Peter', 'Okello', 'E-001', 'active'), (2, 2, 'Ruth', 'Namuli', 'E-900', 'active')");
  }

  std::int64_t add_account(std::int64_t business_id, const std::string& code, const std::string& name,
                           const std::string& type) {
    db().execute(
        "INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type) VALUES (?, ?, ?, ?)",
        business_id, code, name, type);
    return db().last_insert_rowid();
  }

  std::int64_t reducing_category(std::optional<Decimal> rate) {
    return create_asset_category(db(), kShop,
                                 {.name = "Vehicles",
                                  .default_depreciation_method = std::string(REDUCING_BALANCE),
                                  .default_depreciation_rate = rate,
                                  .asset_account_id = fixed_assets_,
                                  .depreciation_account_id = accumulated_},
                                 grace())
        .id;
  }

  // A straight-line asset of the equipment category: 1,200,000 with 200,000 salvage over five years.
  Asset asset(AssetInput input) {
    if (input.asset_name.empty()) input.asset_name = "Generator";
    return register_asset(db(), kShop, input, grace());
  }
  Asset generator(Date bought) {
    return asset({.branch_id = kBranch,
                  .purchase_date = bought,
                  .purchase_cost = 1'200'000,
                  .category_id = equipment_,
                  .salvage_value = 200'000});
  }

  Asset reload(const Asset& asset) { return find_asset(db(), kShop, asset.id).value(); }

  // The lines of a journal entry, in order, as (description, debit, credit).
  std::vector<std::tuple<std::string, Money, Money>> lines_of(std::int64_t entry_id) {
    std::vector<std::tuple<std::string, Money, Money>> lines;
    auto q = db().query("SELECT description, debit, credit FROM journal_lines WHERE entry_id = ? ORDER BY id",
                        entry_id);
    while (q.next()) lines.emplace_back(q.text(0), q.int64(1), q.int64(2));
    return lines;
  }

  std::int64_t fixed_assets_ = 0;
  std::int64_t accumulated_ = 0;
  std::int64_t other_shop_account_ = 0;
  std::int64_t equipment_ = 0;
};

}  // namespace tavrio::assets
