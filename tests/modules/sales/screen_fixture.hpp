#pragma once
// The sales screens' shop over HTTP: the shared fixture's two businesses with crm, inventory, accounting and sales
// on and both ledgers seeded on 15 June 2026; the clock stands at 09:00 UTC that day (noon in Kampala). Sales are
// made straight through the sale service, as a till would make them. Besides the owner: a manager of all branches
// who may grant credit, and a cashier tied to the head office.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/decimal.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/sales/services.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::testing {

// The value of the page's (first) hidden field of that name; "" without one.
inline std::string hidden_field(const std::string& page, const std::string& name) {
  const auto marker = "name=\"" + name + "\" value=\"";
  const auto at = page.find(marker);
  if (at == std::string::npos) return "";
  const auto start = at + marker.size();
  return page.substr(start, page.find('"', start) - start);
}


class SalesScreenFixture : public ShopFixture {
 protected:
  void SetUp() override {
    set_clock(clock_);
    ShopFixture::SetUp();
    enable_modules({"crm", "inventory", "accounting", "sales"});
    for (const auto* key : {"crm", "inventory", "accounting", "sales"}) {
      (void)insert("INSERT INTO enabled_modules (business_id, key) VALUES (?, ?)", other_business_id_, key);
    }
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, business_id_, kSeeded);
    accounting::seed_accounting(s, other_business_id_, kSeeded);
    s.commit();
    manager_role_ = add_role("Manager", {"sales.view", "sales.create", "sales.void", "sales.close_day",
                                         "crm.manage_credit_limits"});
    cashier_role_ = add_role("Cashier", {"sales.view", "sales.create", "sales.void", "sales.close_day"});
    manager_id_ = add_user("juma", "Juma", "Okot", manager_role_);
    cashier_id_ = add_user("sarah", "Sarah", "Auma", cashier_role_, head_office_id_);
    soap_ = add_product("Soap", 5'000);
  }
  void TearDown() override {
    ShopFixture::TearDown();
    set_clock(nullptr);
  }

  std::int64_t add_product(const std::string& name, Money price, std::optional<std::int64_t> business = {}) {
    return insert("INSERT INTO products (business_id, product_name, selling_price, cost_price, vat_applicable) "
                  "VALUES (?, ?, ?, 0, 0)",
                  business.value_or(business_id_), name, price);
  }
  std::int64_t add_customer(const std::string& name, const std::string& phone, Money credit_limit = 0,
                            std::optional<std::int64_t> business = {}) {
    return insert("INSERT INTO customers (business_id, business_name, phone, customer_type, credit_limit) "
                  "VALUES (?, ?, ?, 'individual', ?)",
                  business.value_or(business_id_), name, phone, credit_limit);
  }

  // A sale of `quantity` soaps made as the till makes it, by the owner of the first business unless another is
  // named; its invoice id. The clock then moves on a second, as it would before anyone looks at the sale.
  std::int64_t sell(const std::string& quantity, std::vector<sales::SalePaymentInput> payments,
                    std::optional<std::int64_t> customer = {}, std::optional<std::int64_t> branch = {},
                    std::optional<std::int64_t> business = {}) {
    const bool other = business == other_business_id_;
    const auto seller = user(other ? other_owner_id_ : owner_id_);
    const auto product = other ? add_product("Soap", 5'000, business) : soap_;
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    const auto invoice = sales::create_sale(
        s,
        {.cart = {{.product_id = product, .quantity = Decimal::parse(quantity).value()}},
         .customer_id = customer,
         .payments = std::move(payments),
         .branch_id = branch.value_or(other ? other_head_office_id_ : head_office_id_)},
        seller);
    s.commit();
    clock_->set(clock_->now() + std::chrono::seconds(1));
    return invoice.id;
  }
  static sales::SalePaymentInput tender(const std::string& method, Money amount, Money fee = 0) {
    return {.payment_method = method, .amount = amount, .transaction_fee = fee};
  }


  TestClient& manager() {
    if (!manager_) manager_ = signed_in(manager_id_);
    return *manager_;
  }
  TestClient& cashier() {
    if (!cashier_) cashier_ = signed_in(cashier_id_);
    return *cashier_;
  }

  static constexpr std::chrono::year_month_day kSeeded{std::chrono::year(2026), std::chrono::June,
                                                       std::chrono::day(15)};
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(
      std::chrono::sys_days{std::chrono::year(2026) / std::chrono::June / 15} + std::chrono::hours(9));
  std::int64_t manager_role_ = 0;
  std::int64_t cashier_role_ = 0;
  std::int64_t manager_id_ = 0;
  std::int64_t cashier_id_ = 0;
  std::int64_t soap_ = 0;

 private:
  std::unique_ptr<TestClient> manager_;
  std::unique_ptr<TestClient> cashier_;
};

}  // namespace tavrio::testing
