// Stock reserved for jobs and material issued to them: availability, consumption oldest first, the branch an issue
// comes from, acknowledgement by the receiving person, and the cached reserved quantity after every step.
#include "app/modules/inventory/reservations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/base/errors.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"
#include "tests/modules/inventory/stock_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::MatchesRegex;

// Every test starts from ten units of one product at the head office, two jobs competing for them
// and a fitter who receives the material. The reserved quantity is kept twice, as a cached number
// on the position and as the reservations themselves, and the teardown compares the two after each
// test. A step that changes a reservation without updating the cache therefore fails whichever
// test runs it, even one that does not look at the cache.
class Reservations : public testing::StockFixture {
 protected:
  void SetUp() override {
    StockFixture::SetUp();
    product_ = add_product("Copper pipe", 2'000);
    (void)move(product_, head_office_id_, "adjustment", 10, 2'000);  // the opening stock
    job_a_ = add_job("JOB-A");
    job_b_ = add_job("JOB-B");
    // The fitter has no user account yet, so nobody can acknowledge an issue until a test links
    // one.
    fitter_ = add_employee(head_office_id_, std::nullopt);
  }
  void TearDown() override {
    // The comparison needs the session, so it runs ahead of the base teardown and is skipped when
    // there is no session.
    if (db_) {
      EXPECT_EQ(reserved_cache(), inventory::_active_reserved_quantity(*db_, product_, head_office_id_))
          << "the position's reserved quantity is the outstanding sum";
    }
    StockFixture::TearDown();
  }

  std::int64_t add_job(const std::string& number, std::optional<std::int64_t> business = std::nullopt) {
    db_->execute("INSERT INTO jobs (business_id, job_number) VALUES (?, ?)", business.value_or(business_id_), number);
    return db_->last_insert_rowid();
  }
  // Either link may be missing. An employee without a branch cannot supply one for an issue, and
  // one without a user cannot be matched to the person acknowledging.
  std::int64_t add_employee(std::optional<std::int64_t> branch, std::optional<std::int64_t> user_id) {
    db_->execute("INSERT INTO employees (business_id, branch_id, first_name, last_name, user_id) "
                 "VALUES (?, ?, 'Okello', 'Fitter', ?)",
                 business_id_, branch, user_id);
    return db_->last_insert_rowid();
  }
  // A person of the business, written in the test's own transaction.
  User add_person(const std::string& username, std::optional<std::int64_t> branch = std::nullopt) {
    db_->execute("INSERT INTO users (business_id, branch_id, first_name, last_name, username, password_hash, role_id) "
                 "VALUES (?, ?, 'Test', 'Person', ?, 'x', ?)",
                 business_id_, branch, username, owner_role_id_);
    // Just the id, business and branch are filled in by hand; the remaining fields keep their
    // defaults, so this object does not mirror the whole row.
    User person;
    person.id = db_->last_insert_rowid();
    person.business_id = business_id_;
    person.branch_id = branch;
    return person;
  }
  // Reads the stored number itself, not a sum over reservations, so that it can be compared with
  // one. No position at all counts as 0.
  std::int64_t reserved_cache() {
    return db_
        ->scalar_int64("SELECT reserved_quantity FROM inventory WHERE product_id = ? AND branch_id = ?", product_,
                       head_office_id_)
        .value_or(0);
  }
  inventory::StockReservation reserve(std::int64_t quantity, std::int64_t job) {
    return inventory::reserve_stock(*db_, product_, head_office_id_, quantity, job, owner_);
  }
  // No branch is passed: issue_material finds it from the user or the employee. That makes `by`
  // matter for where the stock is taken, not just for who is recorded.
  inventory::MaterialIssue issue(std::int64_t quantity, std::int64_t job, const User& by) {
    return inventory::issue_material(*db_, product_, quantity, job, fitter_, "Kitchen plumbing", by);
  }
  // Reads the row again, because an issue changes reservations that the test got back earlier by
  // value. Just the two fields read here are meaningful in the result.
  inventory::StockReservation reservation(std::int64_t id) {
    auto row = db_->query("SELECT consumed_quantity, status FROM stock_reservations WHERE id = ?", id);
    EXPECT_TRUE(row.next());
    inventory::StockReservation r;
    r.consumed_quantity = row.int64(0);
    r.status = row.text(1);
    return r;
  }
  // The sentence of a refusal, "permission: " before a permission refusal's.
  std::string refusal(const std::function<void()>& work) {
    // Turns a refusal into text, so that one comparison checks the sentence and the kind of
    // exception together. Any other exception passes through and fails the test.
    try {
      work();
    } catch (const ValueError& refused) {
      return refused.what();
    } catch (const inventory::PermissionRefused& refused) {
      return std::string("permission: ") + refused.what();
    }
    // Work that wrongly succeeds yields a text that matches no expected sentence.
    return "(not refused)";
  }

  std::int64_t product_ = 0;
  std::int64_t job_a_ = 0;
  std::int64_t job_b_ = 0;
  std::int64_t fitter_ = 0;
};

// Availability is stock less what is reserved: 10 - 6 = 4. Another job can have exactly those 4
// but not 5, after which all ten are reserved while the stock itself still stands at 10.
TEST_F(Reservations, AnotherJobCanReserveOnlyWhatIsStillAvailable) {
  (void)reserve(6, job_a_);
  EXPECT_EQ(reserved_cache(), 6);
  EXPECT_EQ(inventory::available_stock(*db_, product_, head_office_id_), 4);
  EXPECT_EQ(refusal([&] { (void)reserve(5, job_b_); }), "insufficient available stock for this reservation");
  EXPECT_EQ(refusal([&] { (void)reserve(0, job_b_); }), "reservation quantity must be positive");
  // A job of another business gets the same answer as one that does not exist, so the refusal does
  // not reveal that it does.
  const auto their_job = add_job("THEIRS", other_business_id_);
  EXPECT_EQ(refusal([&] { (void)inventory::reserve_stock(*db_, product_, head_office_id_, 1, their_job, owner_); }),
            "job " + std::to_string(their_job) + " not found")
      << "another business's job is not one";
  (void)reserve(4, job_b_);
  EXPECT_EQ(reserved_cache(), 10);
  EXPECT_EQ(inventory::current_stock(*db_, product_, head_office_id_), 10) << "a reservation moves no stock";
}

// With six of ten units held for job A, job B can draw on the other four. Five are refused
// outright instead of being cut down to four. The four go out on a line without a reservation, and
// the six left in stock are exactly the ones held.
TEST_F(Reservations, AnIssueNeverEatsIntoAnotherJobsReservation) {
  const auto held = reserve(6, job_a_);
  EXPECT_EQ(refusal([&] { (void)issue(5, job_b_, owner_); }), "requested material is reserved for a different job");
  const auto for_b = issue(4, job_b_, owner_);
  EXPECT_EQ(db_->scalar_int64("SELECT COUNT(*) FROM material_issue_items WHERE issue_id = ? AND reservation_id IS "
                              "NULL AND quantity = 4",
                              for_b.id),
            1);
  EXPECT_EQ(reservation(held.id).consumed_quantity, 0);
  EXPECT_EQ(reserved_cache(), 6);
  // The refused attempt before it used up no number, so the first issue that succeeds is 0001.
  EXPECT_THAT(for_b.issue_number, MatchesRegex("MAT-HQ-[0-9]{4}-0001"));
  EXPECT_EQ(for_b.status, "acknowledgement_pending");
  EXPECT_EQ(inventory::current_stock(*db_, product_, head_office_id_), 6);
}

// Job A holds six and is issued eight. The issue splits into a line of six tied to the reservation
// and a line of two without one, yet the stock falls in a single movement of -8. The two extra
// units come from what no job has reserved.
TEST_F(Reservations, AnIssueForTheJobConsumesItsReservationAndTakesTheRestUnreserved) {
  const auto held = reserve(6, job_a_);
  const auto issued = issue(8, job_a_, owner_);
  EXPECT_EQ(reservation(held.id).status, "consumed");
  EXPECT_EQ(reservation(held.id).consumed_quantity, 6);
  EXPECT_EQ(reserved_cache(), 0);
  auto items = db_->query("SELECT quantity, reservation_id, stock_movement_id FROM material_issue_items "
                          "WHERE issue_id = ? ORDER BY id",
                          issued.id);
  ASSERT_TRUE(items.next());
  EXPECT_EQ(items.int64(0), 6);
  EXPECT_EQ(items.optional_int64(1), held.id);
  const auto movement = items.int64(2);
  ASSERT_TRUE(items.next());
  EXPECT_EQ(items.int64(0), 2);
  EXPECT_FALSE(items.optional_int64(1));
  EXPECT_EQ(items.int64(2), movement) << "one movement for the whole issue";
  EXPECT_FALSE(items.next());

  auto row = db_->query("SELECT movement_type, quantity_change, unit_cost, reference_module, reference_id, reason "
                        "FROM stock_movements WHERE id = ?",
                        movement);
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.text(0), "job_issue");
  EXPECT_EQ(row.int64(1), -8);
  EXPECT_EQ(row.int64(2), 2'000);
  EXPECT_EQ(row.text(3), "jobs");
  // The reference id is that of the material issue although the module reads "jobs". The job's own
  // id appears in the reason text.
  EXPECT_EQ(row.int64(4), issued.id);
  EXPECT_EQ(row.text(5),
            "Material issue " + issued.issue_number + " for job " + std::to_string(job_a_) + ": Kitchen plumbing");
}

// An issue of four uses up the older reservation of three and takes the last unit from the newer
// one, which stays active with 1 of 5 consumed. Of the eight units reserved, four remain, and each
// reservation touched has its own line.
TEST_F(Reservations, TheOldestReservationIsConsumedFirst) {
  const auto older = reserve(3, job_a_);
  const auto newer = reserve(5, job_a_);
  const auto issued = issue(4, job_a_, owner_);
  EXPECT_EQ(reservation(older.id).status, "consumed");
  EXPECT_EQ(reservation(newer.id).status, "active");
  EXPECT_EQ(reservation(newer.id).consumed_quantity, 1);
  EXPECT_EQ(reserved_cache(), 4);
  EXPECT_EQ(db_->scalar_int64("SELECT COUNT(*) FROM material_issue_items WHERE issue_id = ?", issued.id), 2);
}

// A reservation ends by being released or by being consumed, and neither can be undone by a
// release. Releasing three of the five reserved units leaves 2 in the cache at once.
TEST_F(Reservations, OnlyAnActiveReservationCanBeReleased) {
  const auto released = reserve(3, job_a_);
  const auto consumed = reserve(2, job_b_);
  const auto done = inventory::release_reservation(*db_, released.id, owner_);
  EXPECT_EQ(done.status, "released");
  EXPECT_EQ(done.released_by, owner_id_);
  EXPECT_TRUE(done.released_at);
  EXPECT_EQ(reserved_cache(), 2) << "lowered at once";
  (void)issue(2, job_b_, owner_);
  const auto theirs = user(other_owner_id_);
  for (const auto id : {released.id, consumed.id}) {
    EXPECT_EQ(refusal([&] { (void)inventory::release_reservation(*db_, id, owner_); }),
              "only active reservations can be released");
  }
  EXPECT_EQ(refusal([&] { (void)inventory::release_reservation(*db_, released.id + 100, owner_); }),
            "stock reservation not found");
  // This reservation has already been released, yet the answer is about the business: ownership is
  // checked before the status, so an outsider learns nothing about its state.
  EXPECT_EQ(refusal([&] { (void)inventory::release_reservation(*db_, released.id, theirs); }),
            "permission: stock reservation belongs to another business");
}

// Each call gets one thing wrong and is otherwise valid, so the sentence shows which check refused
// it. A purpose of blanks and a tab counts as none.
TEST_F(Reservations, AnIssueIsRefusedWithoutQuantityPurposeOrBranch) {
  for (const auto quantity : {0, -3}) {
    EXPECT_EQ(refusal([&] { (void)issue(quantity, job_a_, owner_); }), "issue quantity must be positive");
  }
  EXPECT_EQ(refusal([&] { (void)inventory::issue_material(*db_, product_, 1, job_a_, fitter_, "  \t ", owner_); }),
            "a material issue requires a purpose");
  // Neither the owner nor this employee is tied to a branch, so there is nowhere to take the stock
  // from.
  const auto nowhere = add_employee(std::nullopt, std::nullopt);
  EXPECT_EQ(refusal([&] { (void)inventory::issue_material(*db_, product_, 1, job_a_, nowhere, "Pipes", owner_); }),
            "a branch is required to issue job material");
  // The refusals must leave no issue behind, not even one without lines.
  EXPECT_EQ(db_->scalar_int64("SELECT COUNT(*) FROM material_issues"), 0);
}

// The user's own branch wins, even when the employee works elsewhere; the employee's branch is
// used when the user has none.
TEST_F(Reservations, TheIssuingBranchIsTheUsersOwnElseTheEmployees) {
  const auto tied = add_person("storekeeper", second_branch_id_);
  const auto employee_elsewhere = add_employee(head_office_id_, std::nullopt);
  EXPECT_EQ(inventory::_issue_branch_id(*db_, tied, employee_elsewhere), second_branch_id_);
  EXPECT_EQ(inventory::_issue_branch_id(*db_, owner_, employee_elsewhere), head_office_id_);
  const auto issued = issue(1, job_a_, owner_);
  EXPECT_EQ(issued.branch_id, head_office_id_);
  // The same sentence covers a branch with no stock at all. The ten units at the head office do
  // not help, because the issue looks at the storekeeper's branch alone.
  EXPECT_EQ(refusal([&] { (void)issue(1, job_a_, tied); }), "requested material is reserved for a different job")
      << "nothing is stocked at the storekeeper's own branch";
}

// The receiving person is the user linked to the employee on the issue. Being an employee of the
// same business is not enough, and neither is being its owner.
TEST_F(Reservations, OnlyTheReceivingPersonAcknowledgesAndOnlyOnce) {
  const auto receiver = add_person("fitter");
  const auto bystander = add_person("bystander");
  // Linking the account makes this user the fitter whom issue() names as the receiver.
  db_->execute("UPDATE employees SET user_id = ? WHERE id = ?", receiver.id, fitter_);
  (void)add_employee(head_office_id_, bystander.id);
  const auto issued = issue(2, job_a_, owner_);

  EXPECT_EQ(refusal([&] { (void)inventory::acknowledge_issue(*db_, issued.id, owner_); }),
            "permission: only the receiving person can acknowledge this issue")
      << "a user with no employee record";
  EXPECT_EQ(refusal([&] { (void)inventory::acknowledge_issue(*db_, issued.id, bystander); }),
            "permission: only the receiving person can acknowledge this issue");
  // The business is checked before the person, so an outsider is told about the business and not
  // about the receiver.
  EXPECT_EQ(refusal([&] { (void)inventory::acknowledge_issue(*db_, issued.id, user(other_owner_id_)); }),
            "permission: material issue belongs to another business");
  EXPECT_EQ(refusal([&] { (void)inventory::acknowledge_issue(*db_, issued.id + 1, owner_); }),
            "material issue not found");

  const auto acknowledged = inventory::acknowledge_issue(*db_, issued.id, receiver);
  EXPECT_EQ(acknowledged.status, "acknowledged");
  EXPECT_EQ(acknowledged.acknowledged_by, receiver.id);
  EXPECT_TRUE(acknowledged.acknowledged_at);
  // The right person is refused as well the second time, so the first acknowledgement stands.
  EXPECT_EQ(refusal([&] { (void)inventory::acknowledge_issue(*db_, issued.id, receiver); }),
            "material issue is already acknowledged");
  EXPECT_EQ(inventory::current_stock(*db_, product_, head_office_id_), 8) << "acknowledgement moves nothing";
}

}  // namespace
}  // namespace tavrio
