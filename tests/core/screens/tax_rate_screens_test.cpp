// The tax-rate screen through real HTTP: what the rate field accepts, the one default of a tax type with the ledger
// account it hands on, the names a blank name or type take, the audit row, and who may use the screen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;

// Each test starts with one default VAT rate in each of two businesses; only the first one's is
// tied to a ledger account. That gives a new default something to take over, and the other
// business a row that must stay as it is. Tests add rates through the form and read the result
// from the table.
class TaxRateScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    vat_account_ = insert("INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type, "
                          "is_system_account, is_active, opening_balance) VALUES (?, '2100', 'VAT Payable', "
                          "'liability', 1, 1, 0)",
                          business_id_);
    (void)insert("INSERT INTO tax_rates (business_id, tax_name, rate, tax_type, gl_account_id, is_default) "
                 "VALUES (?, 'VAT', '18.00', 'vat', ?, 1)",
                 business_id_, vat_account_);
    (void)insert("INSERT INTO tax_rates (business_id, tax_name, rate, tax_type, is_default) "
                 "VALUES (?, 'VAT', '18.00', 'vat', 1)",
                 other_business_id_);
  }

  // Posts as the owner unless another client is given. The token has to come from the same browser
  // that sends the form, and the fields are taken by value so that it can be added to them.
  testing::HttpResult add(std::map<std::string, std::string> fields, testing::TestClient* client = nullptr) {
    auto& browser = client ? *client : owner_client();
    fields[CSRF_FORM_FIELD] = browser.cookie(CSRF_COOKIE_NAME).value_or("");
    return browser.post_form("/core/tax-rates/new", fields);
  }

  // Gives "" when there is no value, so a missing row shows up as a failed comparison and not as
  // an exception.
  std::string text(const std::string& sql) {
    db::Session s(engine());
    return s.scalar_text(sql).value_or("");
  }

  // Counts within the first business only; the condition is joined on as text, and "1" means all
  // its rates.
  std::int64_t count(const std::string& where) {
    db::Session s(engine());
    return s.scalar_int64("SELECT count(*) FROM tax_rates WHERE business_id = ? AND " + where, business_id_)
        .value_or(-1);
  }

  std::int64_t vat_account_ = 0;
};

TEST_F(TaxRateScreens, TheRateMustBeANumberTheColumnCanHold) {
  // The last case is the narrow one: 999.995 is above 999.99 as typed and would round to 1000.00.
  const struct {
    std::string typed;
    std::string sentence;
  } refusals[] = {{"abc", "Enter a valid number for the rate."},
                  {"18%", "Enter a valid number for the rate."},
                  {"-5", "The rate must be between 0 and 999.99."},
                  {"1000", "The rate must be between 0 and 999.99."},
                  {"999.995", "The rate must be between 0 and 999.99."}};
  for (const auto& refusal : refusals) {
    const auto answer = add({{"tax_name", "Odd"}, {"rate", refusal.typed}});
    EXPECT_EQ(answer.status, 400) << refusal.typed;
    EXPECT_THAT(testing::html_text(answer.body), HasSubstr(refusal.sentence)) << refusal.typed;
  }
  // Only the rate from the set-up is left, so none of the refused forms stored anything.
  EXPECT_EQ(count("1"), 1);
  // An empty rate counts as a missing field and gets 422, while a wrong one gets 400 with a
  // sentence on the page.
  EXPECT_EQ(add({{"tax_name", "Odd"}, {"rate", ""}}).status, 422);

  // The spaces are trimmed first. Rounding half to even would give 12.34 here, so the value tells
  // the two ways apart.
  ASSERT_EQ(add({{"tax_name", "Fine"}, {"rate", " 12.345 "}}).header("Location"), "/core/tax-rates");
  EXPECT_EQ(text("SELECT rate FROM tax_rates WHERE tax_name = 'Fine'"), "12.35") << "rounded half up to two places";
}

TEST_F(TaxRateScreens, ANewDefaultTakesOverTheTypesLedgerAccountAndIsAudited) {
  ASSERT_EQ(add({{"tax_name", "VAT 2027"}, {"rate", "18"}, {"is_default", "yes"}}).status, 303);
  // Still one, so the rate from the set-up has given up its place.
  EXPECT_EQ(count("tax_type = 'vat' AND is_default = 1"), 1);
  EXPECT_EQ(text("SELECT tax_name || ' ' || gl_account_id FROM tax_rates WHERE tax_type = 'vat' AND is_default = 1 "
                 "AND business_id = " + std::to_string(business_id_)),
            "VAT 2027 " + std::to_string(vat_account_));
  // The audit row keeps the new rate as typed, "18", beside the two-place "18.00" of the column.
  EXPECT_EQ(text("SELECT changes FROM audit_log WHERE table_name = 'tax_rates' AND action = 'create'"),
            R"({"is_default":[false,true],"rate":["18.00","18"]})");

  // "on" is not the tick box's word: the rate is added, not as the default, yet with the type's account.
  ASSERT_EQ(add({{"tax_name", "Reduced"}, {"rate", "5"}, {"is_default", "on"}}).status, 303);
  EXPECT_EQ(text("SELECT is_default || ' ' || gl_account_id FROM tax_rates WHERE tax_name = 'Reduced'"),
            "0 " + std::to_string(vat_account_));
  EXPECT_EQ(count("tax_type = 'vat' AND is_default = 1"), 1);

  // A blank name becomes the trimmed type in capitals. No withholding rate existed before, so
  // there is no ledger account to hand on.
  ASSERT_EQ(add({{"tax_name", "   "}, {"rate", "6"}, {"tax_type", " withholding "}}).status, 303);
  // Joining a null with || makes the whole result null, hence the ifnull.
  EXPECT_EQ(text("SELECT tax_name || ' ' || tax_type || ' ' || ifnull(gl_account_id, 'none') FROM tax_rates "
                 "WHERE rate = '6.00'"),
            "WITHHOLDING withholding none");
  ASSERT_EQ(add({{"tax_name", "Plain"}, {"rate", "1"}, {"tax_type", ""}}).status, 303);
  EXPECT_EQ(text("SELECT tax_type FROM tax_rates WHERE tax_name = 'Plain'"), "vat");

  db::Session s(engine());
  EXPECT_EQ(s.scalar_int64("SELECT count(*) FROM tax_rates WHERE business_id = ? AND is_default = 1",
                           other_business_id_),
            1)
      << "another business's default stays";
  const auto page = owner_client().get("/core/tax-rates");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("VAT 2027"));
}

TEST_F(TaxRateScreens, OnlyTheHoldersOfTheSettingsCodeMayUseIt) {
  auto clerk = signed_in(add_user("clerk", "Ivan", "Okello", add_role("Till", {"sales.create"})));
  EXPECT_EQ(clerk->get("/core/tax-rates").status, 403);
  // The clerk's own token goes with the form, so the refusal comes from the role and not from a
  // missing token.
  EXPECT_EQ(add({{"tax_name", "Sneaky"}, {"rate", "1"}}, clerk.get()).status, 403);
  EXPECT_EQ(count("tax_name = 'Sneaky'"), 0);
}

}  // namespace
}  // namespace tavrio
