// Requisitions: numbering, the stock snapshot and the stock check, the money rule, how an approval holds a
// requisition, and RFQs to active suppliers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/config.hpp"
#include "tests/modules/procurement/procurement_fixture.hpp"

namespace tavrio {
namespace {

using namespace procurement;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ProcurementFixture;

// Adds small readers to the procurement fixture. Expected numbers, row counts and line ids come
// from these, while products, stock, users and suppliers come from fixture calls inside the tests.
class RequisitionTest : public ProcurementFixture {
 protected:
  // Reads the year from local_today(), the same clock that the date checks below use, so the
  // expected numbers don't go stale when the year changes.
  std::string year() const { return fmt::format("{}", static_cast<int>(local_today().year())); }

  // The table name is joined straight into the SQL, since a placeholder can't stand for a table.
  // Callers pass fixed names such as "rfqs".
  std::int64_t count(const std::string& table) {
    return db().scalar_int64("SELECT COUNT(*) FROM " + table).value_or(0);
  }

  // Keeps the order of the items, so a caller can compare with ElementsAre, which checks order as
  // well as content.
  std::vector<std::int64_t> ids_of(const std::vector<RequisitionItem>& items) {
    std::vector<std::int64_t> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
  }
};

TEST_F(RequisitionTest, WithoutARuleItWaitsForTheStockCheckNumberedForTheWholeBusiness) {
  const auto cement = add_product("Cement");
  const auto first = requisition_of({product_line(cement, "2", 35'000)});
  // A free-text line has no product behind it, yet it draws from the same sequence as the product
  // requisition: 0001 is followed by 0002, with no branch code in between.
  const auto second = requisition_of({free_line("Ladder", "1")});
  EXPECT_EQ(first.status, "pending_stock_check");
  EXPECT_EQ(first.requisition_number, "REQ-" + year() + "-0001");
  EXPECT_EQ(second.requisition_number, "REQ-" + year() + "-0002");
  EXPECT_EQ(first.reason, "roof");
  EXPECT_EQ(first.date, local_today());
}

// User and employee sit at different branches on purpose. Head office has 4 cement and the second
// branch 9, so a snapshot of 9 can only come from the user's branch.
TEST_F(RequisitionTest, AUserOfABranchNumbersAtItAndSnapshotsItsStockBeforeTheEmployees) {
  const auto cement = add_product("Cement");
  stock(cement, head_office_id_, 4);
  stock(cement, second_branch_id_, 9);
  const auto clerk = user_here("clerk", owner_role_id_, second_branch_id_);
  const auto employee = add_employee("Peter", std::nullopt, head_office_id_);
  const auto requisition =
      create_requisition(db(), {.employee_id = employee, .lines = {product_line(cement, "5")}}, clerk);
  // The branch code goes between the prefix and the year, and the sequence starts at 0001.
  EXPECT_EQ(requisition.requisition_number, "REQ-WDG-" + year() + "-0001");
  EXPECT_EQ(requisition_items(db(), requisition.id).at(0).stock_available_at_request, number("9"));
}

TEST_F(RequisitionTest, TheStockCheckFillsALineOnlyFromEnoughSnapshotStock) {
  const auto cement = add_product("Cement");
  const auto nails = add_product("Nails");
  const auto employee = add_employee("Peter", std::nullopt, head_office_id_);
  stock(cement, head_office_id_, 10);
  stock(nails, head_office_id_, 10);
  struct Case {
    std::vector<RequisitionLineInput> lines;
    std::string status;
    std::size_t fillable;
  };
  // Both products have 10 in stock. Asking for exactly 10 is enough, 10.5 is not, and a free-text
  // line can't be filled even when it names cement. With 3 cement and 11 nails one line of two is
  // fillable, which gives the partial status.
  const std::vector<Case> cases = {
      {{product_line(cement, "10")}, "awaiting_stock_issue", 1},
      {{product_line(cement, "10.5")}, "awaiting_rfq", 0},
      {{free_line("Cement, any brand", "1")}, "awaiting_rfq", 0},
      {{product_line(cement, "3"), product_line(nails, "11")}, "partial_stock_issue", 1},
      {{product_line(cement, "3"), product_line(nails, "10")}, "awaiting_stock_issue", 2},
  };
  for (const auto& c : cases) {
    // The cases share one stock of 10 per product. The first asks for all 10 cement, and later
    // ones still find 3 fillable, so neither writing a requisition nor checking it uses up stock.
    const auto requisition = requisition_of(c.lines, employee);
    const auto fillable = check_stock_first(db(), requisition.id);
    EXPECT_EQ(requisition_status(requisition.id), c.status) << c.status << " " << c.lines.size();
    EXPECT_EQ(fillable.size(), c.fillable) << c.status;
  }
  // The unfillable line comes first here, so the returned id has to be that of the second line. A
  // result that merely had the right size would not pass.
  const auto mixed = requisition_of({product_line(nails, "11"), product_line(cement, "1")}, employee);
  const auto lines = requisition_items(db(), mixed.id);
  EXPECT_THAT(ids_of(check_stock_first(db(), mixed.id)), ElementsAre(lines.at(1).id));
}

TEST_F(RequisitionTest, WithoutABranchAnywhereTheSnapshotIsZeroAndNothingIsFillable) {
  const auto cement = add_product("Cement");
  stock(cement, head_office_id_, 50);
  // The employee is added without a branch, so there is no place to read stock from. The 50 at
  // head office must not be used as a fallback: the snapshot is zero, and even a quantity of 1
  // can't be filled.
  const auto requisition = requisition_of({product_line(cement, "1")}, add_employee("Peter"));
  EXPECT_EQ(requisition_items(db(), requisition.id).at(0).stock_available_at_request, Decimal{});
  EXPECT_THAT(check_stock_first(db(), requisition.id), ::testing::IsEmpty());
  // An unknown id is an error, not an empty result, so a caller can tell it from a requisition
  // with nothing to fill.
  EXPECT_THROW((void)check_stock_first(db(), 9999), ValueError);
}

TEST_F(RequisitionTest, RefusedLinesWriteNothingAndUseNoNumber) {
  const auto cement = add_product("Cement");
  struct Case {
    std::vector<RequisitionLineInput> lines;
    std::string sentence;
  };
  auto fractional_cost = product_line(cement, "1");
  fractional_cost.estimated_cost = number("1500.5");
  auto negative_cost = product_line(cement, "1");
  negative_cost.estimated_cost = number("-1");
  // The sentences are compared in full, so rewording a message means changing it here too. The
  // fractional cost sits on the second line, after a good one, to show that a valid first line
  // leaves nothing behind. The last case is one line over MAX_REQUISITION_LINES, and its sentence
  // spells out 1000, so the two must change together.
  const std::vector<Case> cases = {
      {{}, "a requisition requires at least one line"},
      {{product_line(cement, "0")}, "requisition line quantity must be greater than zero"},
      {{product_line(cement, "-2")}, "requisition line quantity must be greater than zero"},
      {{product_line(cement, "1"), fractional_cost}, "procurement money values must be whole UGX"},
      {{negative_cost}, "requisition line estimated cost cannot be negative"},
      {std::vector<RequisitionLineInput>(MAX_REQUISITION_LINES + 1, product_line(cement, "1")),
       "a requisition holds at most 1000 lines"},
  };
  for (const auto& c : cases) {
    try {
      (void)requisition_of(c.lines);
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted: " << c.sentence;
    } catch (const ValueError& refusal) {
      EXPECT_EQ(std::string(refusal.what()), c.sentence);
    }
  }
  EXPECT_EQ(count("requisitions"), 0);
  // Getting 0001 after six refusals proves that a refused attempt gives no number away. The cost
  // of 0 is also the lowest accepted value, next to the refused -1.
  EXPECT_EQ(requisition_of({product_line(cement, "1", 0)}).requisition_number, "REQ-" + year() + "-0001");
}

TEST_F(RequisitionTest, TheEstimatedTotalRoundsEachLineAndTitlesTheApprovalRequest) {
  const auto cement = add_product("Cement");
  (void)add_approver_for("requisition");
  // The approver has to exist before this call, because the request is opened while the
  // requisition is created. The first line comes to 2.5 × 1,001 = 2,502.5 and the second to 1 ×
  // 1,000,000.
  const auto requisition = requisition_of({product_line(cement, "2.5", 1'001), product_line(cement, "1", 1'000'000)});
  const auto request = approvals::latest_request(db(), "requisition", requisition.id).value();
  EXPECT_EQ(request.amount, 2'503 + 1'000'000);  // 2,502.5 rounds half up
  // 2,503 + 1,000,000 gives the 1,002,503 in the title, written with thousands separators, while
  // the amount field holds the plain integer.
  EXPECT_EQ(request.title, fmt::format("Requisition {} — estimated UGX 1,002,503", requisition.requisition_number));
  EXPECT_EQ(request.link, "/procurement/requisitions");
}

TEST_F(RequisitionTest, APendingApprovalHoldsTheRequisitionUntilTheDecision) {
  const auto cement = add_product("Cement");
  const auto employee = add_employee("Peter", std::nullopt, head_office_id_);
  stock(cement, head_office_id_, 10);
  const auto approver = add_approver_for("requisition");
  const auto supplier = add_supplier("Roofings Ltd");
  const auto requisition = requisition_of({product_line(cement, "10", 20'000)}, employee);
  EXPECT_EQ(requisition.status, "awaiting_approval");

  // The check still reports its answer, 10 wanted from 10 in stock, but may not write a status
  // while the decision is open. Moving to awaiting_stock_issue here would let the requisition slip
  // past its approval.
  EXPECT_EQ(check_stock_first(db(), requisition.id).size(), 1U);
  EXPECT_EQ(requisition_status(requisition.id), "awaiting_approval");
  EXPECT_THROW((void)create_rfq(db(), requisition.id, {supplier}, std::nullopt, owner_), approvals::ApprovalRequired);

  const auto request = approvals::latest_request(db(), "requisition", requisition.id).value();
  (void)approvals::approve(db(), request.id, approver);
  EXPECT_EQ(requisition_status(requisition.id), "approved");
  // The decision counts as a change to the requisition itself, so the approver is recorded as its
  // last editor.
  EXPECT_EQ(find_requisition(db(), requisition.id)->updated_by, approver.id);
  (void)check_stock_first(db(), requisition.id);
  // A stock check after the decision leaves the status at approved too, although the line is
  // fillable. What moves it on is the RFQ below.
  EXPECT_EQ(requisition_status(requisition.id), "approved");
  (void)create_rfq(db(), requisition.id, {supplier}, std::nullopt, owner_);
  EXPECT_EQ(requisition_status(requisition.id), "rfq_sent");
}

TEST_F(RequisitionTest, ARejectedRequisitionRefusesRfqsAndAwards) {
  const auto approver = add_approver_for("requisition");
  const auto supplier = add_supplier("Roofings Ltd");
  const auto requisition = requisition_of({free_line("Ladder", "1")});
  const auto request = approvals::latest_request(db(), "requisition", requisition.id).value();
  (void)approvals::reject(db(), request.id, approver, "not this month");
  EXPECT_EQ(requisition_status(requisition.id), "rejected");
  try {
    (void)create_rfq(db(), requisition.id, {supplier}, std::nullopt, owner_);
    ADD_FAILURE() << "an RFQ for a rejected requisition";
  } catch (const approvals::ApprovalRequired& refusal) {
    // The approver's reason is carried into the refusal, so whoever tries to send the RFQ learns
    // why.
    EXPECT_THAT(refusal.what(), HasSubstr("this requisition was rejected: not this month"));
  }
  // This test records no rate, so id 1 is a mere placeholder. The approval refusal is still what
  // comes back, which means the approval is checked ahead of the rate.
  EXPECT_THROW((void)recommend_supplier(db(), requisition.id, 1, "cheapest", {}, owner_), approvals::ApprovalRequired);
  EXPECT_EQ(requisition_status(requisition.id), "rejected");
}

TEST_F(RequisitionTest, AnRfqInvitesEachActiveSupplierOnceInTheOrderListed) {
  const auto requisition = requisition_of({free_line("Ladder", "1")});
  const auto first = add_supplier("Roofings Ltd");
  const auto second = add_supplier("Hardware World");
  // The second supplier is listed first and then repeated. The repeat must be dropped without
  // moving its first place, giving second, first.
  const auto rfq = create_rfq(db(), requisition.id, {second, first, second}, day("2026-02-01"), owner_);
  EXPECT_EQ(rfq.rfq_number, "RFQ-" + year() + "-0001");
  EXPECT_EQ(rfq.status, "sent");
  EXPECT_EQ(rfq.date_sent, local_today());
  EXPECT_EQ(rfq.closing_date, day("2026-02-01"));
  std::vector<std::int64_t> invited;
  // Ordering by id returns the invitations in the order they were inserted, which is what the
  // comparison with ElementsAre relies on.
  auto rows = db().query("SELECT supplier_id, sent_at IS NOT NULL, no_response FROM rfq_suppliers WHERE rfq_id = ? "
                         "ORDER BY id",
                         rfq.id);
  while (rows.next()) {
    invited.push_back(rows.int64(0));
    EXPECT_TRUE(rows.boolean(1));
    EXPECT_FALSE(rows.boolean(2));
  }
  EXPECT_THAT(invited, ElementsAre(second, first));
  EXPECT_EQ(requisition_status(requisition.id), "rfq_sent");
}

TEST_F(RequisitionTest, OneSupplierThatCannotBeAskedRefusesTheWholeRfq) {
  const auto requisition = requisition_of({free_line("Ladder", "1")});
  const auto active = add_supplier("Roofings Ltd");
  // Three ways to be unusable: inactive, owned by another business, and not existing. They share
  // one sentence, so the answer doesn't reveal that another business has such a supplier.
  const std::vector<std::int64_t> refused = {add_supplier("Gone Ltd", false),
                                             add_supplier("Mbale Supplies", true, other_business_id_), 9999};
  for (const auto supplier : refused) {
    try {
      (void)create_rfq(db(), requisition.id, {active, supplier}, std::nullopt, owner_);
      ADD_FAILURE() << "supplier " << supplier << " was invited";
    } catch (const ValueError& refusal) {
      EXPECT_EQ(std::string(refusal.what()), "that supplier is not active and cannot be added to an RFQ");
    }
  }
  EXPECT_EQ(count("rfqs"), 0);
  EXPECT_EQ(count("rfq_suppliers"), 0);
  // The status is part of what must stay untouched: a refused RFQ may not leave the requisition at
  // rfq_sent.
  EXPECT_EQ(requisition_status(requisition.id), "pending_stock_check");
  // An empty supplier list is refused as well, so an RFQ can't exist with nobody invited.
  EXPECT_THROW((void)create_rfq(db(), requisition.id, {}, std::nullopt, owner_), ValueError);
}

TEST_F(RequisitionTest, AnotherBusinessesRequisitionIsRefusedAsAPermissionMatter) {
  const auto requisition = requisition_of({free_line("Ladder", "1")});
  const auto musa = user(other_owner_id_);
  // The supplier belongs to the other owner's own business, so it gives no reason to refuse. What
  // remains is the requisition, which makes the 403 unambiguous.
  const auto theirs = add_supplier("Mbale Supplies", true, other_business_id_);
  try {
    (void)create_rfq(db(), requisition.id, {theirs}, std::nullopt, musa);
    ADD_FAILURE() << "another business's requisition was used";
  } catch (const HttpError& refusal) {
    EXPECT_EQ(refusal.status(), 403);
    EXPECT_EQ(refusal.detail(), "requisition belongs to another business");
  }
  // An id that doesn't exist raises ValueError instead of the 403, so the two cases stay distinct
  // for the caller.
  EXPECT_THROW((void)create_rfq(db(), 9999, {theirs}, std::nullopt, musa), ValueError);
}

}  // namespace
}  // namespace tavrio
