/*
 * Finds the delivery note of a quotation and creates one from an accepted quotation. Creation runs
 * all its refusals first, then takes a number, inserts the note, copies the product lines and
 * reads the note back through the same lookup that checked for an existing one. The steps rely on
 * the caller's transaction to stand or fall together.
 */
#include "app/core/ports/delivery_notes.hpp"

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// note_from_row reads these by position, so the two must change together.
constexpr const char* kColumns =
    "id, business_id, customer_id, quotation_id, COALESCE(delivery_number, ''), delivery_location, stock_moved_at, "
    "created_at";

DeliveryNote note_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .customer_id = row.optional_int64(2),
          .quotation_id = row.optional_int64(3),
          .delivery_number = row.text(4),
          .delivery_location = row.optional_text(5),
          .stock_moved_at = row.optional_text(6),
          .created_at = row.text(7)};
}

}  // namespace

// Should several notes match, the ORDER BY makes the lowest id the answer.
std::optional<DeliveryNote> delivery_note_for_quotation(db::Session& db, std::int64_t business_id,
                                                        std::int64_t quotation_id) {
  return db::first_of(db::rows_of<DeliveryNote>(
      db, note_from_row,
      fmt::format("SELECT {} FROM delivery_notes WHERE business_id = ? AND quotation_id = ? ORDER BY id", kColumns),
      business_id, quotation_id));
}

DeliveryNote create_delivery_note_from_quotation(db::Session& db, std::int64_t quotation_id,
                                                 const std::string& location, const User& user) {
  // Filtering on the user's business makes another business's quotation look the same as a missing
  // one.
  auto quotation = db.query(
      "SELECT quotation_number, status, customer_id FROM quotations WHERE id = ? AND business_id = ?", quotation_id,
      user.business_id);
  if (!quotation.next()) throw ValueError("quotation not found");
  const auto number = quotation.text(0);
  const auto status = quotation.text(1);
  const auto customer_id = quotation.optional_int64(2);
  if (status != "accepted") {
    throw ValueError(fmt::format("quotation {} is {}; only an accepted quotation can be delivered", number, status));
  }
  if (delivery_note_for_quotation(db, user.business_id, quotation_id)) {
    throw ValueError(fmt::format("quotation {} already has a delivery note", number));
  }
  // Only the presence of a row counts here, not its value. The condition matches the copy below,
  // so a note that passes gets at least one item.
  if (!db.scalar_int64("SELECT 1 FROM quotation_items WHERE quotation_id = ? AND product_id IS NOT NULL LIMIT 1",
                       quotation_id)) {
    throw ValueError("the quotation has no product lines to deliver");
  }
  // Asked for only after every refusal above, so a refused request never reaches the numbering.
  const auto delivery_number = next_number(db, "delivery_note", user.branch_id);
  db.execute(
      "INSERT INTO delivery_notes (business_id, branch_id, customer_id, quotation_id, delivery_number, "
      "delivery_location, delivered_by, created_by, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      user.business_id, user.branch_id, customer_id, quotation_id, delivery_number, text_or_null(location), user.id,
      user.id, user.id);
  // Must be read before the items are inserted, as that insert would change the last row id.
  const auto note_id = db.last_insert_rowid();
  db.execute("INSERT INTO delivery_items (delivery_note_id, product_id, quantity) SELECT ?, product_id, quantity "
             "FROM quotation_items WHERE quotation_id = ? AND product_id IS NOT NULL ORDER BY id",
             note_id, quotation_id);
  // Reading back supplies columns the insert did not set, such as created_at. The dereference
  // relies on the note just inserted for this business and quotation.
  return *delivery_note_for_quotation(db, user.business_id, quotation_id);
}

}  // namespace tavrio
