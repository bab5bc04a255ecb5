#pragma once
// The accounting screens' shop: the shared fixture's two businesses with accounting on and both ledgers seeded on
// 15 June 2026 (months 2025-07 to 2026-06), the clock standing at noon on 15 July 2026.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::testing {

class AccountingScreenFixture : public ShopFixture {
 protected:
  void SetUp() override {
    set_clock(clock_);
    ShopFixture::SetUp();
    enable_modules({"accounting"});
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, business_id_, kSeeded);
    accounting::seed_accounting(s, other_business_id_, kSeeded);
    s.commit();
  }
  void TearDown() override {
    ShopFixture::TearDown();
    set_clock(nullptr);
  }

  // The id of the account with the code, of the first business unless another is named.
  std::int64_t account(const std::string& code, std::optional<std::int64_t> business = std::nullopt) {
    return scalar(fmt::format("SELECT id FROM chart_of_accounts WHERE business_id = {} AND account_code = '{}'",
                              business.value_or(business_id_), code));
  }

  // The first column of the first row, -1 when there is none.
  std::int64_t scalar(const std::string& sql) {
    db::Session s(engine());
    return s.scalar_int64(sql).value_or(-1);
  }

  static constexpr std::chrono::year_month_day kSeeded{std::chrono::year(2026), std::chrono::June,
                                                       std::chrono::day(15)};
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(
      std::chrono::sys_days{std::chrono::year(2026) / std::chrono::July / 15} + std::chrono::hours(12));
};

}  // namespace tavrio::testing
