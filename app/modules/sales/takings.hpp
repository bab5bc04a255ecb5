#pragma once
// What came in and went out between two instants, read one way for the daily sales summary (a business day) and
// for the till close (the time since the branch's last close): the payments per method, the returns, the voids,
// and the cash a till should hold after cash refunds and the owner's cash drawings. Reads only.
//
//   const auto takings = takings_between(db, {.business_id = 1, .branch_id = 1, .from = start, .before = now});
//   const auto in_drawer = takings.cash.expected();

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

// The instants [from, before) of one business, of one branch when given.
struct InstantWindow {
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id{};
  UtcTime from{};
  UtcTime before{};
};

struct PaymentMethodTotal {
  std::string method{};
  std::string label{};
  Money amount = 0;
  std::int64_t count = 0;
};

// The cash a till should hold: what it took in cash less what it paid out in cash. May be negative.
struct TillCash {
  Money received = 0;  // cash payments
  Money refunded = 0;  // returns refunded in cash
  Money drawings = 0;  // the owner's drawings paid in cash
  [[nodiscard]] Money expected() const;
  friend bool operator==(const TillCash&, const TillCash&) = default;
};

struct WindowTakings {
  std::vector<PaymentMethodTotal> by_method{};  // payments not voided, largest amount first, then by code
  Money transaction_fees = 0;                   // of those payments, an empty fee counting as 0
  std::int64_t returns_count = 0;
  Money returns_amount = 0;      // whatever the refund method
  std::int64_t voids_count = 0;  // invoices voided in the window, whenever they were made
  Money voids_amount = 0;
  TillCash cash{};
};

// An instant as the text a stored instant is compared with: the application stores six fraction digits and the
// database clock none, so a whole second is written without a fraction, which every stored form of that second
// compares at or after.
[[nodiscard]] std::string bound_text(UtcTime instant);

// The window's payments (by received_at), returns (by created_at), cash drawings (by drawn_at) and voids (by
// voided_at), read together in one query.
[[nodiscard]] WindowTakings takings_between(db::Session& db, const InstantWindow& window);

}  // namespace tavrio::sales
