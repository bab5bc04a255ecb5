// The onboarding and offboarding lists over a real database: opened once, tasks appended after the defaults,
// ticks that record who and when, the summary, and the warning about a leaver who can still sign in.

#include "app/modules/hr/checklists.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "tests/modules/hr/hr_fixture.hpp"
#include "tests/support/refusal.hpp"

namespace tavrio::hr {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::refusal_sentence;

// Keeps the order of the rows, so comparing two results checks that they hold the same rows in the
// same order.
std::vector<std::int64_t> ids_of(const std::vector<EmployeeChecklistItem>& items) {
  std::vector<std::int64_t> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

class Checklists : public HrFixture {};

TEST_F(Checklists, OpeningAgainReturnsTheSameEightRowsAndWritesNothing) {
  const auto employee = hire();
  // hire() has already opened the onboarding list, which makes the open_checklist() call below the
  // second opening.
  const auto first = items_for(db(), employee.id, ONBOARDING);
  // The loop below uses the row index to read ONBOARDING_TASKS, so a wrong size has to stop the
  // test here.
  ASSERT_EQ(first.size(), 8U);
  EXPECT_EQ(ids_of(open_checklist(db(), employee, ONBOARDING)), ids_of(first));
  // Counts the whole table: a second set of defaults would make it 16 even if the returned ids
  // looked right.
  EXPECT_EQ(count("employee_checklist_items"), 8);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].sequence, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(first[i].task, ONBOARDING_TASKS[i]);
    EXPECT_EQ(first[i].business_id, kShop);
    EXPECT_EQ(first[i].done_at, std::nullopt);
  }
}

TEST_F(Checklists, AnAddedTaskComesAfterTheDefaultsAndABlankOneOrAnUnknownKindIsRefused) {
  const auto employee = hire();
  (void)terminate_employee(db(), employee.id, today(), "resignation", officer_);
  // Terminating opened the offboarding list with sequences 1 to 8, so the next free one is 9. The
  // employee passed here is still the copy read before the termination.
  const auto added = add_task(db(), employee, OFFBOARDING, "  Collect the shop keys from Jinja ");
  EXPECT_EQ(added.sequence, 9);
  EXPECT_EQ(added.task, "Collect the shop keys from Jinja");
  EXPECT_EQ(added.kind, "offboarding");
  EXPECT_EQ(items_for(db(), employee.id, OFFBOARDING).back().id, added.id);

  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)add_task(db(), employee, OFFBOARDING, " \t "); }),
            "A task needs a description.");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)add_task(db(), employee, "exit", "Keys"); }),
            "unknown checklist kind: exit");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)open_checklist(db(), employee, "exit"); }),
            "unknown checklist kind: exit");
  // 8 onboarding rows, 8 offboarding rows and the one added task make 17, so none of the three
  // refused calls left a row behind.
  EXPECT_EQ(count("employee_checklist_items"), 17);
}

TEST_F(Checklists, ATickRecordsWhoAndWhenAndUntickingClearsBoth) {
  const auto employee = hire();
  const auto task = items_for(db(), employee.id, ONBOARDING).front();
  const auto ticked = set_done(db(), task, true, officer_, std::string(" Copy in the file "));
  // The stored time is text with six decimals, and an exact match is possible only because the
  // clock stands still during the test.
  EXPECT_EQ(ticked.done_at, "2026-06-15 09:00:00.000000");
  EXPECT_EQ(ticked.done_by, officer_.id);
  EXPECT_EQ(ticked.note, "Copy in the file");

  const auto unticked = set_done(db(), ticked, false, officer_);
  EXPECT_EQ(unticked.done_at, std::nullopt);
  EXPECT_EQ(unticked.done_by, std::nullopt);
  EXPECT_EQ(unticked.note, "Copy in the file") << "no note given: the stored one stays";

  // The note argument has three meanings: left out it keeps the stored note, blank it clears it,
  // and other text replaces it after trimming.
  EXPECT_EQ(set_done(db(), unticked, true, officer_, std::string("  ")).note, std::nullopt)
      << "an empty note clears it";
}

TEST_F(Checklists, TheSummaryCountsDoneAndOpenRowsAndIsCompleteOnlyWithRowsAllDone) {
  const auto employee = hire();
  // Nobody has been terminated, so this list was never opened. Done equals total here (0 and 0),
  // yet an empty list must not pass for a complete one.
  const auto nothing = summary(db(), employee.id, OFFBOARDING);
  EXPECT_EQ(nothing.kind, "offboarding");
  EXPECT_EQ(nothing.total, 0);
  EXPECT_EQ(nothing.done, 0);
  EXPECT_EQ(nothing.open, 0);
  EXPECT_FALSE(nothing.complete);

  auto tasks = items_for(db(), employee.id, ONBOARDING);
  (void)set_done(db(), tasks[0], true, officer_);
  (void)set_done(db(), tasks[1], true, officer_);
  const auto partly = summary(db(), employee.id, ONBOARDING);
  EXPECT_EQ(partly.total, 8);
  EXPECT_EQ(partly.done, 2);
  EXPECT_EQ(partly.open, 6);
  EXPECT_FALSE(partly.complete);

  // These rows were read before the first two ticks, so the loop ticks those two again from
  // outdated copies, which set_done() has to accept.
  for (const auto& task : tasks) (void)set_done(db(), task, true, officer_);
  EXPECT_TRUE(summary(db(), employee.id, ONBOARDING).complete);
}

TEST_F(Checklists, ALeaverWhoseLinkedUserIsActiveIsWarnedAboutUntilTheUserIsDeactivated) {
  const auto employee = hire();
  EXPECT_THAT(offboarding_warnings(db(), employee), IsEmpty()) << "no user linked";
  const auto user = add_user("peter");
  (void)link_employee_to_user(db(), employee.id, user);
  // The link is made before the termination, so the returned record carries the user id that the
  // warning depends on.
  const auto leaver = terminate_employee(db(), employee.id, today(), "resignation", officer_);
  EXPECT_THAT(offboarding_warnings(db(), leaver),
              ElementsAre("The linked user account is still active: it can still sign in."));
  // Only the user's row changes, and the same leaver value is passed again: the warning must come
  // from the users table as it is now.
  db().execute("UPDATE users SET is_active = 0 WHERE id = ?", user);
  EXPECT_THAT(offboarding_warnings(db(), leaver), IsEmpty());
}

}  // namespace
}  // namespace tavrio::hr
