// Document numbers over a real database: counters per key, year and branch, the prefix a new counter takes,
// the business's calendar year, rollback without gaps, and allocations from many connections at once.

#include "app/core/organisation/sequences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::December;
using std::chrono::June;

// Numbers are taken through next_number or next_business_number on a migrated database with a
// fixed clock, and the counter rows are then read back in separate sessions. The year in a number
// comes from that clock seen in the business's time zone, so moving the clock is how a test
// reaches another year. A counter row is created by the first number taken for it and holds the
// next number to hand out, so after 0001 it stores 2. Taking a number needs an open write
// transaction, and the number is used up only once that transaction commits.
UtcTime utc(std::chrono::year_month_day day, std::chrono::hours hour) { return std::chrono::sys_days{day} + hour; }

constexpr std::int64_t kHeadOffice = 1;   // code "HQ"
constexpr std::int64_t kJinja = 2;        // code "JNJ"
constexpr std::int64_t kSpaced = 3;       // code "h-q 1"
constexpr std::int64_t kPunctuation = 4;  // code "-/."
// No seeded branch has this id, so its segment falls back to the id while a counter for it is
// refused by the database.
constexpr std::int64_t kNoSuchBranch = 99;
constexpr std::int64_t kKatoHardware = 1;
constexpr std::int64_t kNileTraders = 2;

// The ids are written out because the constants above refer to them. The two odd codes test the
// segment rules: "h-q 1" keeps some characters, and "-/." keeps none.
constexpr const char* kSeed = R"sql(
  INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware'), (2, 'Nile Traders');
  INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) VALUES
    (1, 1, 'HQ', 'Head office', 1),
    (2, 1, 'JNJ', 'Jinja', 0),
    (3, 1, 'h-q 1', 'Kampala road', 0),
    (4, 1, '-/.', 'Market stall', 0);
)sql";

// Fixture for the tests that need the database, the fixed clock and the seeded branches. The pure
// functions further down are tested without it.
class Sequences : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any number is taken, since the expected numbers contain the year 2026 or another
    // year the test picks.
    set_clock(clock_);
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    db::run_migrations(*engine_, fs::path(TAVRIO_SOURCE_DIR) / "migrations");
    run_sql(kSeed);
  }
  // The clock is global to the process, so it is put back for the tests that run after this one.
  void TearDown() override { set_clock(nullptr); }

  void run_sql(const std::string& sql) {
    db::Session s(*engine_);
    s.execute_script(sql);
  }

  // One number taken in a transaction of its own and committed.
  std::string committed_number(const std::string& key, std::optional<std::int64_t> branch_id = std::nullopt) {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    auto number = next_number(s, key, branch_id);
    s.commit();
    return number;
  }

  // One number taken in a transaction that then rolls back.
  std::string rolled_back_number(const std::string& key, std::optional<std::int64_t> branch_id = std::nullopt) {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    // Returning without a commit is what rolls back: the session is destroyed with its transaction
    // still open, after the number has been copied out as the result.
    return next_number(s, key, branch_id);
  }

  // The stored next number of a counter; nothing when the counter does not exist.
  std::optional<std::int64_t> stored_next(const std::string& key, int year, std::optional<std::int64_t> branch_id) {
    db::Session s(*engine_);
    // IS and not = for the branch, because a business-wide counter stores NULL there and = never
    // matches NULL. The query does not look at the business, so it suits keys that have no counter
    // per business.
    return s.scalar_int64(
        "SELECT next_number FROM document_sequences WHERE key = ? AND year = ? AND branch_id IS ?", key, year,
        branch_id);
  }

  std::int64_t counter_count(const std::string& key) {
    db::Session s(*engine_);
    // Counts the rows of the key over all years, branches and businesses. The -1 keeps a missing
    // result from passing as a count of 0.
    return s.scalar_int64("SELECT count(*) FROM document_sequences WHERE key = ?", key).value_or(-1);
  }

  // Numbers of one key and branch taken by many connections at once, each in its own write transaction; sorted.
  std::vector<std::string> numbers_taken_concurrently(int allocations, std::optional<std::int64_t> branch_id) {
    std::vector<std::future<std::string>> pending;
    for (int i = 0; i < allocations; ++i) {
      // launch::async makes the calls really run on threads of their own; the default policy could
      // run them one after another inside get().
      pending.push_back(std::async(std::launch::async, [this, branch_id] {
        return committed_number("sales_invoice", branch_id);
      }));
    }
    std::vector<std::string> numbers;
    // get() rethrows an exception from its thread, so a single failed allocation fails the test.
    for (auto& number : pending) numbers.push_back(number.get());
    // Threads finish in any order. Sorting as text matches the numeric order as long as the digits
    // are padded to one width, which holds up to 9999.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  // The computer's clock on UTC while the business is in Kampala (UTC+3, the default BUSINESS_TZ): the business's
  // date differs from the computer's from 21:00 UTC on, and the business's is the one that counts.
  testing::ScopedTimeZone zone_{"UTC0"};
  // The engine is declared after this and is therefore destroyed first.
  testing::TempHome home_;
  // 09:00 UTC is noon in Kampala, so both have the same date unless a test moves the clock.
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(utc(2026y / June / 15, 9h));
  std::unique_ptr<db::Engine> engine_;
};

TEST_F(Sequences, TheFirstInvoiceOfTheYearCreatesTheCounterAtTwoAndTheSecondContinuesIt) {
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0001");
  EXPECT_EQ(stored_next("sales_invoice", 2026, kHeadOffice), 2);
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0002");
  EXPECT_EQ(stored_next("sales_invoice", 2026, kHeadOffice), 3);
}

TEST_F(Sequences, EachBranchCountsOnItsOwnWithItsCodeInTheNumber) {
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0001");
  EXPECT_EQ(committed_number("sales_invoice", kJinja), "INV-JNJ-2026-0001");
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0002");
  EXPECT_EQ(counter_count("sales_invoice"), 2);
}

TEST_F(Sequences, ABusinessWideSequenceHasOneCounterAndNoBranchCode) {
  EXPECT_EQ(committed_number("employee"), "EMP-2026-0001");
  EXPECT_EQ(committed_number("employee"), "EMP-2026-0002");
  EXPECT_EQ(counter_count("employee"), 1);
  EXPECT_EQ(stored_next("employee", 2026, std::nullopt), 3);
}

TEST_F(Sequences, BusinessWideAndBranchCountersOfOneKeyStandSideBySide) {
  EXPECT_EQ(committed_number("quotation"), "QUO-2026-0001");
  EXPECT_EQ(committed_number("quotation", kHeadOffice), "QUO-HQ-2026-0001");
  EXPECT_EQ(committed_number("quotation"), "QUO-2026-0002");
  // One row has no branch and the other has branch 1. The quotation numbers 1 and 2 without a
  // branch were not disturbed by the branch's own 1.
  EXPECT_EQ(counter_count("quotation"), 2);
}

TEST_F(Sequences, EachBusinessOfAnInstallationCountsItsOwnBusinessWideNumbers) {
  const auto business_number = [this](std::int64_t business_id) {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    auto number = next_business_number(s, "supplier_payment", business_id);
    s.commit();
    return number;
  };
  EXPECT_EQ(business_number(kKatoHardware), "SPAY-2026-0001");
  EXPECT_EQ(business_number(kNileTraders), "SPAY-2026-0001");
  EXPECT_EQ(business_number(kKatoHardware), "SPAY-2026-0002");
  EXPECT_EQ(business_number(kNileTraders), "SPAY-2026-0002");
  // next_number without a branch uses a counter that names no business. It starts at 1 although
  // both businesses have already reached 2, which makes three counters for the key.
  EXPECT_EQ(committed_number("supplier_payment"), "SPAY-2026-0001") << "the installation's counter stands apart";
  EXPECT_EQ(counter_count("supplier_payment"), 3);

  db::Session s(*engine_);
  const auto nile = find_counter(s, kNileTraders, "supplier_payment", 2026, std::nullopt);
  ASSERT_TRUE(nile.has_value());
  EXPECT_EQ(nile->business_id, kNileTraders);
  EXPECT_EQ(nile->next_number, 3);
}

TEST(SequencesDefaultPrefix, AKnownKeyTakesItsPrefixAndAnyOtherItsFirstThreeLettersUpperCased) {
  struct Case {
    const char* key;
    const char* prefix;
  };
  // The first four have prefixes of their own: the three-letter rule would give SAL, SUP, TIL and
  // PRO. The others come out as their first three letters, upper-cased.
  for (const auto& [key, prefix] : {Case{"sales_invoice", "INV"}, Case{"supplier_payment", "SPAY"},
                                    Case{"till_close", "EOD"}, Case{"production_order", "MFG"},
                                    Case{"job", "JOB"}, Case{"quotation", "QUO"}, Case{"delivery_note", "DEL"}}) {
    EXPECT_EQ(default_prefix(key), prefix) << key;
  }
}

TEST_F(Sequences, ABranchSegmentKeepsTheCodesLettersAndDigitsOrFallsBackToTheBranchId) {
  struct Case {
    std::optional<std::int64_t> branch_id;
    const char* segment;
  };
  db::Session s(*engine_);
  // "h-q 1" loses its dash and space and is upper-cased to HQ1. "-/." has nothing left, so branch
  // 4 becomes B4. A branch that does not exist gives B99 and no error, and no branch gives an
  // empty segment.
  for (const auto& [branch_id, segment] :
       {Case{std::nullopt, ""}, Case{kHeadOffice, "HQ"}, Case{kSpaced, "HQ1"}, Case{kPunctuation, "B4"},
        Case{kNoSuchBranch, "B99"}}) {
    EXPECT_EQ(branch_segment(s, branch_id), segment) << branch_id.value_or(0);
  }
}

TEST_F(Sequences, ANewCounterJoinsTheKeysPrefixAndTheBranchSegment) {
  struct Case {
    const char* key;
    std::optional<std::int64_t> branch_id;
    const char* first_number;
  };
  // A segment is joined with a dash. Without a branch there is no segment and no extra dash, hence
  // SPAY-2026-0001.
  for (const auto& [key, branch_id, first_number] :
       {Case{"job", kJinja, "JOB-JNJ-2026-0001"}, Case{"supplier_payment", std::nullopt, "SPAY-2026-0001"},
        Case{"sales_invoice", kSpaced, "INV-HQ1-2026-0001"}, Case{"receipt", kPunctuation, "RCT-B4-2026-0001"}}) {
    EXPECT_EQ(committed_number(key, branch_id), first_number) << key;
  }
}

TEST_F(Sequences, TheFirstNumberAfterTheBusinesssNewYearStartsANewCounterAndLeavesLastYearsAlone) {
  clock_->set(utc(2025y / December / 31, 20h));  // 23:00 on 31 December in Kampala
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2025-0001");
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2025-0002");

  clock_->set(utc(2025y / December / 31, 21h) + 30min);  // still 31 December on the computer, 00:30 on 1 January in Kampala
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0001");
  // Two numbers were taken in 2025, so that counter still stands at 3. The new year has a row of
  // its own.
  EXPECT_EQ(stored_next("sales_invoice", 2025, kHeadOffice), 3);
  EXPECT_EQ(stored_next("sales_invoice", 2026, kHeadOffice), 2);
}

TEST_F(Sequences, ARolledBackDocumentLeavesNoGap) {
  EXPECT_EQ(rolled_back_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0001");
  // The first number also created the counter, so the rollback removes the whole row and not just
  // the increment.
  EXPECT_EQ(stored_next("sales_invoice", 2026, kHeadOffice), std::nullopt);
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0001");

  EXPECT_EQ(rolled_back_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0002");
  // Here the counter already existed. The rollback puts it back to 2, and 0002 is handed out
  // again.
  EXPECT_EQ(stored_next("sales_invoice", 2026, kHeadOffice), 2);
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0002");
}

TEST_F(Sequences, TheNumberHasAtLeastFourDigitsAndIsNeverCut) {
  struct Case {
    std::int64_t stored_next;
    const char* number;
  };
  // Creates the row that the updates below change. It is the only counter in the table, so they
  // need no WHERE.
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0001");
  // Padding is a minimum and not a limit: 42 becomes 0042, and 10000 keeps its five digits.
  for (const auto& [next, number] :
       {Case{42, "INV-HQ-2026-0042"}, Case{9999, "INV-HQ-2026-9999"}, Case{10000, "INV-HQ-2026-10000"}}) {
    run_sql(fmt::format("UPDATE document_sequences SET next_number = {}", next));
    EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), number);
  }
}

TEST_F(Sequences, TheStoredPrefixOutlivesAChangeOfBranchCodeUntilTheNextYear) {
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0001");
  run_sql("UPDATE branches SET branch_code = 'MAIN' WHERE id = 1");
  // The prefix was stored when the counter was created and is not worked out again from the branch
  // code.
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-HQ-2026-0002");

  clock_->set(utc(2027y / June / 15, 9h));
  // The new year needs a new counter, and that is when the changed code is read.
  EXPECT_EQ(committed_number("sales_invoice", kHeadOffice), "INV-MAIN-2027-0001");
}

TEST_F(Sequences, AnEditedPrefixTakesEffectAtTheNextNumber) {
  EXPECT_EQ(committed_number("employee"), "EMP-2026-0001");
  run_sql("UPDATE document_sequences SET prefix = 'STAFF' WHERE key = 'employee'");
  // Only the prefix changes; the count runs on from 1 to 2.
  EXPECT_EQ(committed_number("employee"), "STAFF-2026-0002");
}

TEST_F(Sequences, ARefusedCounterForAMissingBranchLeavesTheCallersTransactionUsable) {
  db::Session s(*engine_);
  s.begin(db::TxMode::Write);
  EXPECT_EQ(next_number(s, "sales_invoice", kHeadOffice), "INV-HQ-2026-0001");
  try {
    (void)next_number(s, "sales_invoice", kNoSuchBranch);
    // Records a failure without throwing, so the handler below does not run in that case.
    ADD_FAILURE() << "a counter for a branch that does not exist was created";
  } catch (const std::exception& error) {
    EXPECT_TRUE(db::is_constraint_violation(error)) << error.what();
  }
  // The same transaction goes on with 0002: the refused call neither ended it nor used up a
  // number. The commit then stores both numbers and a single counter.
  EXPECT_EQ(next_number(s, "sales_invoice", kHeadOffice), "INV-HQ-2026-0002");
  s.commit();
  EXPECT_EQ(stored_next("sales_invoice", 2026, kHeadOffice), 3);
  EXPECT_EQ(counter_count("sales_invoice"), 1);
}

TEST_F(Sequences, ANumberIsTakenOnlyInsideAWriteTransaction) {
  db::Session s(*engine_);
  EXPECT_THROW((void)next_number(s, "employee"), std::logic_error);
  s.begin(db::TxMode::Read);
  // A read transaction is refused just like no transaction at all. Both are reported as errors in
  // the calling code.
  EXPECT_THROW((void)next_number(s, "employee"), std::logic_error);
  s.rollback();
  EXPECT_EQ(counter_count("employee"), 0);
}

// The numbers 1 to count in ascending order. Comparing a sorted result with this list checks at
// once that none is repeated, skipped or extra.
std::vector<std::string> invoice_numbers(const char* prefix, int count) {
  std::vector<std::string> numbers;
  for (int n = 1; n <= count; ++n) numbers.push_back(fmt::format("{}-2026-{:04}", prefix, n));
  return numbers;
}

TEST_F(Sequences, ConcurrentAllocationsOnAnExistingCounterAreDistinctAndGapless) {
  // next_number is left to the column's default, and the expected list shows that it starts at 1.
  run_sql("INSERT INTO document_sequences (key, year, branch_id, prefix) "
          "VALUES ('sales_invoice', 2026, 2, 'INV-JNJ')");
  EXPECT_EQ(numbers_taken_concurrently(50, kJinja), invoice_numbers("INV-JNJ", 50));
  EXPECT_EQ(stored_next("sales_invoice", 2026, kJinja), 51);
}

TEST_F(Sequences, ConcurrentFirstAllocationsCreateOneCounterAndAreDistinctAndGapless) {
  // No row exists yet, so the connections compete to create it as well as to count. Had two of
  // them each made a counter, 0001 would appear twice.
  EXPECT_EQ(numbers_taken_concurrently(50, kJinja), invoice_numbers("INV-JNJ", 50));
  EXPECT_EQ(counter_count("sales_invoice"), 1);
  EXPECT_EQ(stored_next("sales_invoice", 2026, kJinja), 51);
}

// A branch whose segment a stored prefix carries would number documents as that prefix's counter does: the
// segment must be a whole part after the first, not a piece of one, nor the document kind's own part.
TEST(PrefixSegments, APrefixCarriesASegmentOnlyAsAWholePartAfterTheFirst) {
  struct Case {
    const char* prefix;
    const char* segment;
    bool carries;
  };
  // The prefix is taken part by part between dashes. INV-HQ1 and INV-HHQ merely contain HQ, and
  // INVHQ has one part only. In HQ and HQ-INV the match is the first part, which stands for the
  // kind of document. A trailing dash does no harm, and lower-case hq does not match.
  for (const auto& c : std::vector<Case>{{"INV-HQ", "HQ", true},
                                         {"INV-X-HQ", "HQ", true},
                                         {"INV-HQ-", "HQ", true},
                                         {"INV-HQ1", "HQ", false},
                                         {"INV-HHQ", "HQ", false},
                                         {"INVHQ", "HQ", false},
                                         {"HQ", "HQ", false},
                                         {"HQ-INV", "HQ", false},
                                         {"INV-hq", "HQ", false}}) {
    EXPECT_EQ(prefix_carries_segment(c.prefix, c.segment), c.carries) << c.prefix << " / " << c.segment;
  }
}

}  // namespace
}  // namespace tavrio
