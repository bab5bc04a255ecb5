#pragma once
// What the inbox page and the bell's dropdown show of one person's inbox, read once and kept between requests
// while it stands: under the person's inbox version (raised by the database in the transaction of every change to
// the person's rows, see the migration that adds it), the data's generation (a restore starts a new one) and the
// business's zone the times are shown in, and only until the soonest snoozed row comes back. Outside a read
// transaction (where a change of the request's own may yet be rolled back) it is read afresh and not kept.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

namespace tavrio::db {
class Session;
}

namespace tavrio::notifications {

struct InboxScreens {
  std::int64_t unread_count = 0;
  nlohmann::json rows;       // the inbox page's rows
  nlohmann::json snoozed;    // the page's snoozed rows
  nlohmann::json headlines;  // the dropdown's rows: the page's, by their headlines
};

[[nodiscard]] std::shared_ptr<const InboxScreens> inbox_screens(db::Session& db, std::int64_t user_id);

}  // namespace tavrio::notifications
