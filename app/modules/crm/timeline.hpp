#pragma once
// Everything that happened with one customer, gathered newest first from where each record lives: invoices,
// payments and returns, quotations, delivery notes, follow-ups and notes. Reads only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::crm {

// One thing that happened. A record that carries only a date (a follow-up's due date) happens at that
// business-local day's midnight, so that it sorts among the instants.
struct TimelineEvent {
  UtcTime at{};
  std::string kind{};  // "sale", "payment", "return", "quotation", "delivery", "follow_up" or "note"
  std::string title{};
  std::optional<Money> amount{};
  std::optional<std::string> link{};  // a page of this application
  std::optional<std::string> detail{};
  bool operator==(const TimelineEvent&) const = default;
};

inline constexpr std::size_t TIMELINE_LIMIT = 100;

// The customer's events, newest first, at most `limit`; each source is read newest id first and at most `limit`
// rows deep. Events at one instant keep the order of the sources above, and within a source newest id first. A
// customer of another business has none. Voided invoices are listed with " (voided)" after their title; voided
// payments are not listed.
[[nodiscard]] std::vector<TimelineEvent> customer_timeline(db::Session& db, std::int64_t business_id,
                                                           std::int64_t customer_id,
                                                           std::size_t limit = TIMELINE_LIMIT);

}  // namespace tavrio::crm
