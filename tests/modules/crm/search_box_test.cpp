// Customers in the page frame's search box: found by the start of their name, contact person or phone, shown by the
// first of these that is filled in, listed before the suppliers; a customer kept as a supplier is not a customer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core/shell/search.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::crm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The helpers narrow the answer step by step: find gives the groups of one search, customers_found
// keeps the customers' group, and labels_found keeps that group's labels in the order they were
// found.
class CustomersInTheSearchBox : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"crm"});
  }

  // std::nullopt and an empty string are different inputs here, and the label test uses both.
  // Without a business the customer belongs to business_id_; the answer is used as the customer's
  // id.
  std::int64_t add_customer(std::optional<std::string> name, std::optional<std::string> contact,
                            std::optional<std::string> phone, const std::string& type = "individual",
                            std::optional<std::int64_t> business = std::nullopt) {
    return insert("INSERT INTO customers (business_id, business_name, contact_person, phone, customer_type) "
                  "VALUES (?, ?, ?, ?, ?)",
                  business.value_or(business_id_), name, contact, phone, type);
  }

  // Each search opens its own session and read transaction as the owner, so it sees the rows
  // inserted before the call.
  std::vector<SearchGroup> find(const std::string& term) {
    db::Session s(engine());
    s.begin(db::TxMode::Read);
    return search(s, user(owner_id_), term);
  }

  std::vector<SearchResult> customers_found(const std::string& term) {
    for (auto& group : find(term)) {
      if (group.type == "Customers") return group.results;
    }
    // A missing group and a group without hits both come out as an empty list.
    return {};
  }

  std::vector<std::string> labels_found(const std::string& term) {
    std::vector<std::string> labels;
    for (const auto& hit : customers_found(term)) labels.push_back(hit.label);
    return labels;
  }
};

TEST_F(CustomersInTheSearchBox, AreFoundByTheStartOfThePhoneAndLinkToTheCustomer) {
  const auto id = add_customer("Acan Grace", std::nullopt, "+256772123456");
  (void)add_customer("Acan Mbale", std::nullopt, "+256772123456", "individual", other_business_id_);
  // The second customer has the same name and phone in the other business, so a search that
  // crossed businesses would give two hits and fail here.
  EXPECT_THAT(customers_found("+25677"),
              ElementsAre(SearchResult{id, "Customers", "Acan Grace", "+256772123456",
                                       "/crm/customers/" + std::to_string(id), "ph-user-circle", "Customer"}));
  EXPECT_THAT(customers_found("772"), IsEmpty()) << "the start of the phone, not inside it";
}

TEST_F(CustomersInTheSearchBox, AreShownByNameElseContactElsePhone) {
  (void)add_customer("Okello Traders", "Peter Okello", "+256701000001");
  (void)add_customer("", "Okello Joseph", "+256701000002");
  (void)add_customer(std::nullopt, "", "+256701000003");
  // The first matches by name, the second by contact person because its name is empty. The order
  // follows the label, not the insertion.
  EXPECT_THAT(labels_found("Okello"), ElementsAre("Okello Joseph", "Okello Traders"));
  // The match is on the contact person, yet the label is still the name.
  EXPECT_THAT(labels_found("Peter"), ElementsAre("Okello Traders"));
  // The third customer has only a phone to show; "+" sorts before "O", which puts it first.
  EXPECT_THAT(labels_found("+256701"), ElementsAre("+256701000003", "Okello Joseph", "Okello Traders"));
}

TEST_F(CustomersInTheSearchBox, ACustomerKeptAsASupplierIsNotFoundAsACustomer) {
  (void)add_customer("Nile Cement", std::nullopt, "+256772000001", "supplier");
  const auto walk_in = add_customer("Nile Kiosk", std::nullopt, "+256772000002", "walk_in");
  (void)insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Nile Cement')", business_id_);

  std::vector<std::string> types;
  for (const auto& group : find("nile")) types.push_back(group.type);
  // Order matters in this check: the customers' group has to come before the suppliers'.
  EXPECT_THAT(types, ElementsAre("Customers", "Suppliers"));
  const auto customers = customers_found("nile");
  ASSERT_EQ(customers.size(), 1U);
  EXPECT_EQ(customers[0].id, walk_in);
}

}  // namespace
}  // namespace tavrio::crm
