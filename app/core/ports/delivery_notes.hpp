#pragma once
// Supplied by the core itself, over the delivery-note tables the deliveries module will own; called by the
// quotations module when an accepted quotation is delivered.
//
// Delivery notes as the quotation screens need them: the one note an accepted quotation is delivered by, and the
// note made from a quotation. The delivery screens, proof of delivery and the stock issue build on these tables.
//
// Writes in the caller's transaction and never commits; refusals are ValueErrors.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/access/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio {

struct DeliveryNote {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> customer_id{};
  std::optional<std::int64_t> quotation_id{};
  std::string delivery_number{};
  std::optional<std::string> delivery_location{};
  std::optional<std::string> stock_moved_at{};
  std::string created_at{};
};

// A note for the user's business's accepted quotation, numbered from "delivery_note" at the user's branch, with one
// item per line that names a product (product and quantity, in line order); it moves no stock. Refuses "quotation not
// found" (another business's too), a quotation that is not accepted, one that already has a note and one without
// product lines.
DeliveryNote create_delivery_note_from_quotation(db::Session& db, std::int64_t quotation_id,
                                                 const std::string& location, const User& user);

// The note made from the quotation, or nothing.
[[nodiscard]] std::optional<DeliveryNote> delivery_note_for_quotation(db::Session& db, std::int64_t business_id,
                                                                      std::int64_t quotation_id);

}  // namespace tavrio
