#pragma once
// The contacts workspace: further contact people of the customers, follow-up tasks and the newest logged
// interactions, across every customer of a business. The writes add and flush; the caller audits and commits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::crm {

inline constexpr std::size_t WORKSPACE_CONTACT_LIMIT = 200;
inline constexpr std::size_t PENDING_FOLLOW_UP_LIMIT = 100;
inline constexpr std::size_t RECENT_NOTE_LIMIT = 12;

// A contact person as the workspace lists it, with the customer's name.
struct WorkspaceContact {
  std::int64_t id = 0;
  std::int64_t customer_id = 0;
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> customer_name;
};

// An open follow-up with its customer's name and its owner's first name.
struct PendingFollowUp {
  std::int64_t id = 0;
  std::int64_t customer_id = 0;
  std::string subject;
  std::string due_date;  // "YYYY-MM-DD"
  std::optional<std::string> customer_name;
  std::optional<std::string> owner_first_name;
};

// A customer note with its customer's name.
struct RecentNote {
  std::int64_t id = 0;
  std::int64_t customer_id = 0;
  std::string note;
  std::string created_at;
  std::optional<std::string> customer_name;
};

// The contact people of the business's customers by name, at most WORKSPACE_CONTACT_LIMIT; with text, only those
// whose name or phone, or whose customer's name, holds it (ASCII letters in any case).
[[nodiscard]] std::vector<WorkspaceContact> workspace_contacts(db::Session& db, std::int64_t business_id,
                                                               const std::string& text);
// The business's open follow-ups by due date, at most PENDING_FOLLOW_UP_LIMIT.
[[nodiscard]] std::vector<PendingFollowUp> pending_follow_ups(db::Session& db, std::int64_t business_id);
// The newest notes of the business's customers, at most RECENT_NOTE_LIMIT.
[[nodiscard]] std::vector<RecentNote> recent_notes(db::Session& db, std::int64_t business_id);

struct ContactCreate {
  std::int64_t customer_id = 0;  // a customer the caller found in the business
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> phone;  // kept as entered
  std::optional<std::string> email;
};
// The new contact's id.
[[nodiscard]] std::int64_t add_contact(db::Session& db, const ContactCreate& contact);

struct FollowUpCreate {
  std::int64_t business_id = 0;
  std::int64_t customer_id = 0;  // a customer the caller found in the business
  std::int64_t owner_id = 0;
  std::string subject;
  std::chrono::year_month_day due_date{};
};
// The new follow-up's id.
[[nodiscard]] std::int64_t add_follow_up(db::Session& db, const FollowUpCreate& follow_up);

// Whether the business has the follow-up.
[[nodiscard]] bool has_follow_up(db::Session& db, std::int64_t business_id, std::int64_t follow_up_id);
// Marks the business's follow-up completed at the instant when it is still open; one already completed keeps its
// first completion. Whether this call completed it.
[[nodiscard]] bool complete_follow_up(db::Session& db, std::int64_t business_id, std::int64_t follow_up_id,
                                      UtcTime at);

}  // namespace tavrio::crm
