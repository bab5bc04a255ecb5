// The EFRIS queue's retries: the backoff, the due test and scan, the attempt history, re-queueing and the counts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/modules/sales/efris_fixture.hpp"

namespace tavrio::efris {
namespace {

using namespace std::chrono_literals;

// Checks the retry rules against fixed times passed in as "now", so due moments can be tested to
// the second. The mark functions and requeue change an entry object in memory; save_entry writes
// it to the table, where the scan and the counts read. The backoff case uses plain functions,
// while the others sell through the fixture to get real queue entries.
UtcTime at(std::string_view text) { return parse_utc(text).value(); }

class EfrisRetries : public EfrisFixture {
 protected:
  // A pending entry of a new sale, written as if attempted `count` times, last at `last`, next due at `next`.
  EfrisQueueEntry attempted(std::int64_t count, std::optional<UtcTime> last, std::optional<UtcTime> next) {
    // The sale has already queued its own entry, so this one is fetched and rewritten, not
    // inserted. Each call sells again, which keeps the entries independent.
    auto entry = entry_of(sell_cement().id);
    entry.attempt_count = count;
    entry.last_attempt_at = last ? std::optional(format_utc(*last)) : std::nullopt;
    entry.next_attempt_at = next ? std::optional(format_utc(*next)) : std::nullopt;
    save_entry(db(), entry);
    return entry;
  }
};

TEST(EfrisBackoff, DoublesFromOneMinuteUpToTheHourWithAFifthOfJitter) {
  // The index is the attempt count: 3 gives 4 minutes and 6 gives 32, while 7 would give 64 and is
  // held at 60.
  const std::vector<std::int64_t> expected = {0, 1, 2, 4, 8, 16, 32, 60, 60};
  for (std::int64_t count = 0; count < 9; ++count) {
    EXPECT_EQ(backoff_minutes(count), expected[static_cast<std::size_t>(count)]) << count;
  }
  // A negative count acts like zero, and a huge one must stay at the cap, where unchecked doubling
  // would overflow.
  EXPECT_EQ(backoff_minutes(-3), 0);
  EXPECT_EQ(backoff_minutes(1'000'000), 60);

  // Jitter scales the backoff and only adds to it: zero stays zero, a draw of 0.0 leaves the plain
  // 4 minutes, and a draw just under 1 keeps 60 below 60 x 1.2 = 72.
  EXPECT_EQ(backoff_with_jitter(0, [] { return 0.99; }), 0.0);
  EXPECT_EQ(backoff_with_jitter(3, [] { return 0.0; }), 4.0);
  EXPECT_LT(backoff_with_jitter(9, [] { return 0.999999; }), 72.0);
  for (int draw = 0; draw < 200; ++draw) {
    const auto minutes = backoff_with_jitter(7);
    EXPECT_GE(minutes, 60.0);
    EXPECT_LT(minutes, 72.0);
  }
}

TEST_F(EfrisRetries, ARetryAfterOneEarlierAttemptFallsDueTwoToTwoPointFourMinutesLater) {
  const auto now = at("2026-06-15 09:00:00");
  // mark_retry is given no draw function here, so the loop samples its jitter and checks a range.
  for (int retry = 0; retry < 50; ++retry) {
    auto entry = attempted(1, now - 1min, std::nullopt);
    // The count rises to 2 before the delay is worked out, so the base is 2 minutes and the upper
    // bound 2 x 1.2 = 2.4 minutes, or 144 seconds.
    mark_retry(entry, "URA 99: busy", now);
    EXPECT_EQ(entry.attempt_count, 2);
    EXPECT_EQ(entry.status, "pending");
    EXPECT_EQ(entry.error_class, "temporary");
    const auto next = parse_utc(entry.next_attempt_at.value()).value();
    EXPECT_GE(next, now + 2min);
    EXPECT_LT(next, now + 144s);
    EXPECT_FALSE(is_due(entry, next - 1s));
    // The bound is inclusive: an entry is due at the very second stored, and not one second
    // earlier.
    EXPECT_TRUE(is_due(entry, next));
  }
}

TEST_F(EfrisRetries, AReQueuedEntryIsDueOnePlainBackoffAfterItsLastAttempt) {
  const auto last = at("2026-06-15 08:00:00");
  auto entry = attempted(8, last - 70min, last);
  // This failure is the ninth attempt, so the later backoff is the capped 60 minutes. It also
  // clears the next attempt time.
  mark_failed(entry, "URA 2124: rejected", last);
  EXPECT_EQ(entry.attempt_count, 9);
  EXPECT_EQ(entry.status, "failed");
  EXPECT_EQ(entry.next_attempt_at, std::nullopt);
  requeue(entry);
  EXPECT_EQ(entry.status, "pending");
  EXPECT_EQ(entry.error_class, std::nullopt);
  EXPECT_EQ(entry.error_message, std::nullopt);
  // Due time is counted from the last attempt at 08:00, not from the re-queueing: still waiting at
  // 08:59:59, due at 09:00:00, with no jitter added.
  EXPECT_FALSE(is_due(entry, last + 59min + 59s));
  EXPECT_TRUE(is_due(entry, last + 60min));

  EXPECT_TRUE(is_due(attempted(0, std::nullopt, std::nullopt), last)) << "never attempted: due at once";
}

TEST_F(EfrisRetries, OnlyAFailedEntryCanBeReQueued) {
  auto entry = entry_of(sell_cement().id);
  EXPECT_EQ(testing::refusal_sentence<ValueError>([&] { requeue(entry); }),
            "only a failed entry can be re-queued; this one is pending");
  mark_submitted(entry, {.fiscal_number = "F1"});
  EXPECT_EQ(testing::refusal_sentence<ValueError>([&] { requeue(entry); }),
            "only a failed entry can be re-queued; this one is submitted");
  // The refusal must leave the entry as it was.
  EXPECT_EQ(entry.status, "submitted");
}

TEST_F(EfrisRetries, TheScanFindsTheFewDueEntriesBehindAThousandWaitingOnes) {
  const auto now = at("2026-06-15 12:00:00");
  const auto invoice = sell_cement().id;
  // The sale queued a never-attempted entry that would head the scan, so the table is emptied. The
  // invoice stays, since the rows below refer to it.
  db().execute("DELETE FROM efris_queue");
  // 990 entries waiting for their next attempt, then 10 due ones, in the scan's order (oldest attempt first).
  for (int i = 0; i < 1'000; ++i) {
    // Row 0 was last tried at 02:00:00 and waits until 12:30; row 990 was tried at 02:16:30 and
    // fell due at 11:59. The waiting rows are older, so a limit applied before the due test would
    // fill up with them. With three attempts the plain 4-minute backoff is long over, so the
    // stored next time has to decide.
    const bool due = i >= 990;
    db().execute("INSERT INTO efris_queue (invoice_id, kind, idempotency_key, attempt_count, last_attempt_at, "
                 "next_attempt_at) VALUES (?, 'invoice', ?, 3, ?, ?)",
                 invoice, "scan:" + std::to_string(i), format_utc(now - 10h + std::chrono::seconds(i)),
                 format_utc(due ? now - 1min : now + 30min));
  }
  // Tried at 01:00, before all the others, this row would come first if the scan ignored status.
  db().execute("INSERT INTO efris_queue (invoice_id, kind, idempotency_key, status, last_attempt_at) "
               "VALUES (?, 'invoice', 'submitted:1', 'submitted', ?)",
               invoice, format_utc(now - 11h));
  const auto due = due_entries(db(), now, 200);
  ASSERT_EQ(due.size(), 10U);
  EXPECT_EQ(due.front().idempotency_key, "scan:990");
  EXPECT_EQ(due.back().idempotency_key, "scan:999");
  EXPECT_EQ(due_entries(db(), now).size(), 10U);
  ASSERT_EQ(due_entries(db(), now, 3).size(), 3U);
  // A limit keeps the oldest due entries: 990, 991 and 992.
  EXPECT_EQ(due_entries(db(), now, 3).back().idempotency_key, "scan:992");

  // A document never attempted comes before every attempted one.
  db().execute("INSERT INTO efris_queue (invoice_id, kind, idempotency_key) VALUES (?, 'invoice', 'fresh')", invoice);
  EXPECT_EQ(due_entries(db(), now, 1).front().idempotency_key, "fresh");
}

TEST_F(EfrisRetries, AnAttemptRowKeepsFiveHundredCharactersOfItsSummaryAndNoEmptyOne) {
  const auto entry = entry_of(sell_cement().id);
  // These are 600 characters, with the two-byte "é" as the 500th. A cut at 500 bytes would split
  // it; a cut at 500 characters keeps it whole.
  const std::string long_summary = std::string(499, 'x') + "éyz" + std::string(98, 'w');
  const auto kept = record_attempt(db(), entry,
                                   {.environment = "sandbox",
                                    .interface_code = "T109",
                                    .request_digest = "abc",
                                    .outcome = "temporary_error",
                                    .response_summary = long_summary});
  EXPECT_EQ(kept.response_summary, std::string(499, 'x') + "é");
  const auto empty = record_attempt(db(), entry,
                                    {.environment = "sandbox",
                                     .interface_code = "-",
                                     .request_digest = "-",
                                     .outcome = "requeued",
                                     .response_summary = ""});
  EXPECT_EQ(empty.response_summary, std::nullopt);
  ASSERT_EQ(entry_attempts(db(), entry.id).size(), 2U);
  EXPECT_EQ(entry_attempts(db(), entry.id).front().id, empty.id) << "newest first";
}

TEST_F(EfrisRetries, CountsGroupTheBusinessesEntriesThroughTheirInvoices) {
  EXPECT_EQ(counts(db(), sales::kShop).total, 0);
  // A status without entries is absent from the map, not listed with zero.
  EXPECT_TRUE(counts(db(), sales::kShop).by_status.empty());

  // Two sales queue two invoices, and the return of one unit from the second queues a credit note:
  // three entries.
  const auto first = sell_cement();
  const auto second = sell_cement();
  (void)sales::create_return(db(), second.id,
                             {{.invoice_item_id = sales::invoice_items(db(), second.id).at(0).id,
                               .product_id = cement_,
                               .quantity = dec("1"),
                               .unit_price = 10'000}},
                             "cash", grace());
  auto failed = entry_of(first.id);
  mark_failed(failed, "URA 2124: rejected");
  // counts reads the table, so without this save the first invoice would still be counted as
  // pending.
  save_entry(db(), failed);
  const auto counted = counts(db(), sales::kShop);
  EXPECT_EQ(counted.total, 3);
  // The failed one is the first invoice; the second invoice and the credit note are the two
  // pending ones.
  EXPECT_EQ(counted.by_status, (std::map<std::string, std::int64_t, std::less<>>{{"failed", 1}, {"pending", 2}}));
  EXPECT_EQ(counted.by_kind, (std::map<std::string, std::int64_t, std::less<>>{{"credit_note", 1}, {"invoice", 2}}));
  EXPECT_EQ(counts(db(), sales::kOtherShop).total, 0);
  // Without a business the count covers the whole queue.
  EXPECT_EQ(counts(db()).total, 3);
}

}  // namespace
}  // namespace tavrio::efris
