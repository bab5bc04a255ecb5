// Purchase orders: their totals worked per line, the refusals of lines out of range, the passage through the
// approval engine (directly, through the queue, rejected and withdrawn), orders raised from supplier awards and the
// last purchase cost.
#include "app/modules/purchasing/orders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "app/core/approvals/engine.hpp"
#include "tests/modules/purchasing/purchasing_fixture.hpp"

namespace tavrio {
namespace {

using purchasing::approve_po;
using purchasing::reject_po;
using ::testing::HasSubstr;

// Covers orders raised by hand, from creation through approval or rejection, and the cost lookup
// that reads their receipts.
class PurchaseOrders : public testing::PurchasingFixture {
 protected:
  std::int64_t next_po_number() {
    // MAX over no rows still returns one row holding NULL, which COALESCE turns into 1. A sequence
    // nobody has used therefore reads as 1 and the value() call has something to return.
    return db_->scalar_int64("SELECT COALESCE(MAX(next_number), 1) FROM document_sequences WHERE key = 'purchase_order'")
        .value();
  }
};

TEST_F(PurchaseOrders, TotalsAreWorkedPerLineAndRoundedHalfUpBeforeSumming) {
  const auto cement = add_product("Cement");
  struct Case {
    const char* name;
    std::vector<Line> lines;
    Money subtotal, vat, total;
  };
  // 18 % of 3,003 is 540.54, which rounds to 541. 1.5 x 333 is 499.5, which rounds to 500. In the
  // last case each line's VAT is 0.5 and rounds to 1, giving 2, whereas rounding the summed VAT
  // would give 1.
  const std::vector<Case> cases = {
      {"18 % on 3 x 1,001", {{cement, "3", 1'001, "18"}}, 3'003, 541, 3'544},
      {"1.5 x 333 rounds up", {{cement, "1.5", 333}}, 500, 0, 500},
      {"a zero VAT rate", {{cement, "1.5", 333, "0"}}, 500, 0, 500},
      {"two halves of VAT round each", {{cement, "1", 5, "10"}, {cement, "1", 5, "10"}}, 10, 2, 12},
  };
  for (const auto& c : cases) {
    const auto po = order(c.lines);
    EXPECT_EQ(po.subtotal, c.subtotal) << c.name;
    EXPECT_EQ(po.vat_amount, c.vat) << c.name;
    EXPECT_EQ(po.total, c.total) << c.name;
    EXPECT_EQ(po.status, "pending_approval") << c.name;
  }
  const auto po = order({{cement, "3", 1'001, "18"}});
  // The line total includes VAT: 3,003 + 541.
  EXPECT_EQ(items(po.id).at(0).line_total, 3'544);
  // The four cases above took the first four numbers, so adding or removing a case changes the
  // number expected here.
  EXPECT_EQ(po.po_number, "PO-HQ-2026-0005");
  // The date comes from the fixture's fixed clock.
  EXPECT_EQ(po.order_date, "2026-07-15");
}

TEST_F(PurchaseOrders, LinesOutOfRangeAreRefusedBeforeANumberIsTaken) {
  const auto cement = add_product("Cement");
  struct Case {
    Line line;
    const char* message;
  };
  // Both ends of the VAT range are passed, and 2.0005 has a fourth decimal, which is refused
  // rather than rounded.
  const std::vector<Case> cases = {
      {{cement, "0", 100}, "purchase order quantities must be greater than zero"},
      {{cement, "-2", 100}, "purchase order quantities must be greater than zero"},
      {{cement, "2", -1}, "unit costs cannot be negative"},
      {{cement, "2", 100, "150"}, "a VAT rate must lie between 0 and 100"},
      {{cement, "2", 100, "-1"}, "a VAT rate must lie between 0 and 100"},
      {{cement, "2.0005", 100}, "quantities have at most three decimals"},
  };
  for (const auto& c : cases) {
    // EXPECT_THROW would check only the type. Catching the error lets the exact message be
    // compared, and ADD_FAILURE is reached only if nothing was thrown.
    try {
      (void)order({c.line});
      ADD_FAILURE() << c.message;
    } catch (const ValueError& refusal) {
      EXPECT_STREQ(refusal.what(), c.message);
    }
  }
  EXPECT_EQ(count("purchase_orders"), 0);
  // A refusal that came after numbering would leave a gap in the order numbers.
  EXPECT_EQ(next_po_number(), 1);
  // An order without lines is refused as well.
  EXPECT_THROW((void)purchasing::create_purchase_order(*db_, supplier_, head_office_id_, {}, owner_), ValueError);
}

TEST_F(PurchaseOrders, WithoutARuleAHolderApprovesDirectlyAndTheTitleNamesSupplierAndTotal) {
  const auto cement = add_product("Cement");
  const auto po = order({{cement, "1000", 1'250}});
  // With no rule in force, creating the order opens no request in the approval engine, so
  // approve_po can decide alone.
  EXPECT_FALSE(approvals::latest_request(*db_, "purchase_order", po.id));
  EXPECT_EQ(status_of(po.id), "pending_approval");

  const auto approved = approve_po(*db_, po.id, owner_);
  EXPECT_EQ(approved.status, "approved");
  EXPECT_EQ(approved.approved_by, owner_.id);
  EXPECT_TRUE(approved.approved_at);
  // Approval is not repeatable. The second call is refused, and its message names the order and
  // its present status.
  try {
    (void)approve_po(*db_, po.id, owner_);
    ADD_FAILURE();
  } catch (const ValueError& refusal) {
    EXPECT_EQ(std::string(refusal.what()), "purchase order PO-HQ-2026-0001 is approved, not waiting for approval");
  }
  EXPECT_THROW((void)approve_po(*db_, 9'999, owner_), ValueError);
}

TEST_F(PurchaseOrders, UnderARuleOnlyTheQueueApprovesAndItsApproverNeedsThePermission) {
  const auto cement = add_product("Cement");
  // The approver's role can create but not approve, so it satisfies the rule while lacking the
  // permission the order itself asks for.
  const auto approver = member_of("Queue approvers", {"purchasing.create"});
  require_sign_off_above(100'000, approver);
  // 1,000 x 1,250 is 1,250,000, well above the threshold of 100,000, so creating the order also
  // opens a request.
  const auto po = order({{cement, "1000", 1'250}});
  const auto request = approvals::latest_request(*db_, "purchase_order", po.id).value();
  EXPECT_EQ(request.title, "PO PO-HQ-2026-0001 — Mukwano Traders — UGX 1,250,000");
  EXPECT_EQ(request.link, "/purchasing/orders/" + std::to_string(po.id));
  EXPECT_EQ(request.amount, 1'250'000);

  // Even the owner, who could approve directly without a rule, is turned away and pointed to the
  // waiting request by its number.
  try {
    (void)approve_po(*db_, po.id, owner_);
    ADD_FAILURE();
  } catch (const approvals::ApprovalRequired& refusal) {
    EXPECT_THAT(refusal.what(), HasSubstr("(request #" + std::to_string(request.id) + ")"));
  }
  EXPECT_EQ(status_of(po.id), "pending_approval");

  // The rule's role without the purchasing code cannot complete the decision: the hook refuses it whole.
  {
    // The refused decision runs inside its own savepoint, which ends with the block. The checks
    // that follow then read the state left behind: neither the order nor the request has moved.
    auto savepoint = db_->savepoint();
    EXPECT_THROW((void)approvals::approve(*db_, request.id, approver), approvals::ApprovalForbidden);
  }
  EXPECT_EQ(status_of(po.id), "pending_approval");
  EXPECT_EQ(approvals::latest_request(*db_, "purchase_order", po.id)->status, "pending");

  // The approver value is not loaded again after this grant, so the next decision succeeds only if
  // permissions are looked up through the role at that moment.
  db_->execute("INSERT INTO role_permissions (role_id, permission_id) SELECT ?, id FROM permissions "
               "WHERE module = 'purchasing' AND action = 'approve'",
               approver.role_id.value());
  (void)approvals::approve(*db_, request.id, approver);
  EXPECT_EQ(status_of(po.id), "approved");
}

TEST_F(PurchaseOrders, RejectionCancelsWhateverTheStatusAndWithdrawsAPendingRequest) {
  const auto cement = add_product("Cement");
  const auto approver = member_of("Buyers' managers", {"purchasing.create", "purchasing.approve"});
  // With a threshold of 0, any order with a positive total needs sign-off, including the 2,000
  // here.
  require_sign_off_above(0, approver);
  const auto pending = order({{cement, "2", 1'000}});
  // A rejection must give a reason, and an empty one leaves the order pending for the next call.
  EXPECT_THROW((void)reject_po(*db_, pending.id, "", owner_), ValueError);
  const auto rejected = reject_po(*db_, pending.id, "Price too high", owner_);
  EXPECT_EQ(rejected.status, "cancelled");
  EXPECT_EQ(rejected.notes, "Rejected: Price too high");
  // Rejecting the order directly closes its request as cancelled, so nothing is left waiting in
  // the queue for an order that is gone.
  EXPECT_EQ(approvals::latest_request(*db_, "purchase_order", pending.id)->status, "cancelled");

  // approved_order() approves directly, which an active rule would refuse, so the rules are
  // switched off first.
  db_->execute("UPDATE approval_rules SET is_active = 0");
  const auto received = approved_order({{cement, "2", 1'000}});
  const auto grn = receive(received.id, {"2"});
  EXPECT_EQ(status_of(received.id), "received");
  (void)reject_po(*db_, received.id, "Supplier closed", owner_);
  // Rejection does not depend on the order still being pending: a fully received one is cancelled
  // too.
  EXPECT_EQ(status_of(received.id), "cancelled");
  // Cancelling does not undo the receipt. Its line and the 2 units in stock stay.
  EXPECT_EQ(count("goods_received_items WHERE grn_id = " + std::to_string(grn.id)), 1);
  EXPECT_EQ(stock(cement), 2);

  const auto clerk = member_of("Clerks", {"purchasing.create"});
  // The order is already cancelled, yet the clerk gets the permission error both times, so the
  // permission is checked ahead of the status.
  EXPECT_THROW((void)reject_po(*db_, received.id, "No", clerk), approvals::ApprovalForbidden);
  EXPECT_THROW((void)approve_po(*db_, received.id, clerk), approvals::ApprovalForbidden);
}

// Here the decision is taken on the request, and the engine has to carry it through to the order,
// with the reason written to the notes in the same form as reject_po writes it.
TEST_F(PurchaseOrders, TheQueuesRejectionCancelsOnlyAPendingOrder) {
  const auto cement = add_product("Cement");
  const auto approver = member_of("Buyers' managers", {"purchasing.create", "purchasing.approve"});
  require_sign_off_above(0, approver);
  const auto po = order({{cement, "2", 1'000}});
  const auto request = approvals::latest_request(*db_, "purchase_order", po.id).value();
  (void)approvals::reject(*db_, request.id, approver, "Not this month");
  EXPECT_EQ(status_of(po.id), "cancelled");
  EXPECT_EQ(db_->scalar_text("SELECT notes FROM purchase_orders WHERE id = ?", po.id), "Rejected: Not this month");
}

// The award rows are inserted directly, so each test controls the approval, the product and the
// VAT treatment without going through the requisition workflow.
class OrdersFromAwards : public testing::PurchasingFixture {
 protected:
  // An approved award of a rate for the product (or none) with the VAT treatment.
  std::int64_t award(std::optional<std::int64_t> product, const std::string& treatment, bool approved = true) {
    db_->execute("INSERT INTO requisitions (business_id, requisition_number, date, status) "
                 "VALUES (?, 'REQ-HQ-2026-0007', '2026-07-01', 'approved')",
                 business_id_);
    const auto requisition = db_->last_insert_rowid();
    // A quantity of 4 at 2,500 gives the subtotal of 10,000 that the tests expect.
    db_->execute("INSERT INTO supplier_rates (supplier_id, product_id, quantity, rate, vat_treatment, "
                 "evaluated_rate, quotation_date) VALUES (?, ?, '4', 2500, ?, 2500, '2026-07-01')",
                 supplier_, product, treatment);
    const auto rate = db_->last_insert_rowid();
    // A NULL approved_at is what makes an award unapproved. The id returned below is the
    // selection's, not the rate's.
    db_->execute("INSERT INTO supplier_selections (requisition_id, supplier_rate_id, approved_at) VALUES (?, ?, ?)",
                 requisition, rate, approved ? std::optional<std::string>("2026-07-02 09:00:00") : std::nullopt);
    return db_->last_insert_rowid();
  }
  void default_vat(const std::string& rate) {
    db_->execute("INSERT INTO tax_rates (business_id, tax_name, rate, tax_type, is_default) VALUES (?, 'VAT', ?, "
                 "'vat', 1)",
                 business_id_, rate);
  }
};

TEST_F(OrdersFromAwards, AnAwardBecomesOneOrderWithTheDefaultVatOnlyForTheExactTreatments) {
  const auto cement = add_product("Cement");
  default_vat("18.00");
  const auto selection = award(cement, "inclusive");
  const auto po = purchasing::create_po_from_award(*db_, selection, head_office_id_, owner_);
  EXPECT_EQ(po.supplier_selection_id, selection);
  EXPECT_EQ(po.notes, "From requisition REQ-HQ-2026-0007, award #" + std::to_string(selection));
  EXPECT_EQ(po.subtotal, 10'000);
  // 18 % of 10,000, from the business's default tax rate, as the award carries only a treatment
  // and no rate.
  EXPECT_EQ(po.vat_amount, 1'800);
  EXPECT_EQ(db_->scalar_text("SELECT status FROM requisitions WHERE id = ?", po.requisition_id.value()), "ordered");
  // An award can be converted once. The second attempt names the order that already came from it.
  try {
    (void)purchasing::create_po_from_award(*db_, selection, head_office_id_, owner_);
    ADD_FAILURE();
  } catch (const ValueError& refusal) {
    EXPECT_EQ(std::string(refusal.what()),
              "award #" + std::to_string(selection) + " already became purchase order PO-HQ-2026-0001");
  }

  // The treatment is compared with its case, so "Inclusive" is not recognised and the order
  // carries no VAT.
  const auto capitalised = purchasing::create_po_from_award(*db_, award(cement, "Inclusive"), head_office_id_, owner_);
  EXPECT_EQ(capitalised.vat_amount, 0);
}

TEST_F(OrdersFromAwards, AwardsThatCannotBecomeOrdersAreRefused) {
  const auto cement = add_product("Cement");
  EXPECT_THROW((void)purchasing::create_po_from_award(*db_, 9'999, head_office_id_, owner_), ValueError);
  EXPECT_THROW((void)purchasing::create_po_from_award(*db_, award(cement, "exclusive", false), head_office_id_, owner_),
               ValueError);
  EXPECT_THROW((void)purchasing::create_po_from_award(*db_, award(std::nullopt, "exclusive"), head_office_id_, owner_),
               ValueError);
  // The award belongs to a business only through its requisition, so moving that row is enough to
  // make it foreign. The refusal is then one of permission, not of value.
  const auto foreign = award(cement, "exclusive");
  db_->execute("UPDATE requisitions SET business_id = ? WHERE id = (SELECT requisition_id FROM supplier_selections "
               "WHERE id = ?)",
               other_business_id_, foreign);
  EXPECT_THROW((void)purchasing::create_po_from_award(*db_, foreign, head_office_id_, owner_),
               approvals::ApprovalForbidden);
  // None of the four refusals may leave an order behind.
  EXPECT_EQ(count("purchase_orders"), 0);
}

TEST_F(PurchaseOrders, TheLastPurchaseCostIsTheSuppliersPriceOnTheNewestReceiptLine) {
  const auto cement = add_product("Cement");
  EXPECT_FALSE(purchasing::last_purchase_cost(*db_, business_id_, cement));
  (void)receive(approved_order({{cement, "1", 1'000}}).id, {"1"});
  // Without this step both receipts would bear the same time, and the newest could not be told by
  // its date.
  clock_->set(clock_->now() + std::chrono::minutes(5));
  (void)receive(approved_order({{cement, "1", 1'200}, {cement, "1", 1'300}}).id, {"1", "1"},
                {{.kind = "freight", .amount = 500}});
  // The newest receipt has two cement lines, and the later one, at 1,300, wins. The freight of 500
  // is not part of the supplier's price and must not raise it.
  EXPECT_EQ(purchasing::last_purchase_cost(*db_, business_id_, cement), 1'300);
  EXPECT_FALSE(purchasing::last_purchase_cost(*db_, other_business_id_, cement));
}

}  // namespace
}  // namespace tavrio
