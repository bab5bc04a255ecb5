#pragma once
// What the inbox page and the bell's dropdown show of one person's inbox, read and drawn once and kept between
// requests while it stands: under the person's inbox version (raised by the database in the transaction of every change to
// the person's rows, see the migration that adds it), the data's generation (a restore starts a new one) and the
// business's zone the times are shown in and the templates drawn with, and only until the soonest snoozed row
// comes back. Outside a read
// transaction (where a change of the request's own may yet be rolled back) it is read afresh and not kept.

#include <cstdint>
#include <memory>
#include <string>

namespace tavrio {
class TemplateEngine;
}

namespace tavrio::db {
class Session;
}

namespace tavrio::notifications {

// The rows are kept drawn, each list as the HTML its template gives for the person's rows and the session's form
// token; the key names both, so one person's two sessions never see each other's forms.
struct InboxScreens {
  std::int64_t unread_count = 0;
  bool has_snoozed = false;
  std::string rows_html;            // the inbox page's rows ("notifications/_inbox_rows.html")
  std::string snoozed_html;         // the page's snoozed rows ("notifications/_snoozed_rows.html")
  std::string dropdown_rows_html;   // the dropdown's rows by their headlines ("notifications/_dropdown_rows.html")
};

[[nodiscard]] std::shared_ptr<const InboxScreens> inbox_screens(db::Session& db, const TemplateEngine& engine,
                                                                std::int64_t user_id, const std::string& csrf_token);

}  // namespace tavrio::notifications
