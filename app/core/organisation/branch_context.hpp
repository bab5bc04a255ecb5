#pragma once
// Which branches a user may look at, and which one a page shows now.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/access/tables.hpp"
#include "app/web/http.hpp"

namespace tavrio {

namespace db {
class Session;
}

inline constexpr const char* ACTIVE_BRANCH_SESSION_KEY = "active_branch_id";

struct Branch {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string branch_code;
  std::string branch_name;
  bool is_head_office = false;
  bool is_active = true;
};

// Tied to no branch, or the role holds a row for "reports.view_all_branches" (rows only: no implication,
// no Owner shortcut).
[[nodiscard]] bool has_multi_branch_access(db::Session& db, const User& user);
[[nodiscard]] std::vector<Branch> accessible_branches(db::Session& db, const User& user);
// Every branch of the business, by name.
[[nodiscard]] std::vector<Branch> business_branches(db::Session& db, std::int64_t business_id);
// The branches as a form's choices: each one's id, name and whether it is the one selected.
[[nodiscard]] nlohmann::json branch_choices(const std::vector<Branch>& branches, std::optional<std::int64_t> selected);
[[nodiscard]] std::optional<Branch> default_branch(db::Session& db, const User& user,
                                                   const std::optional<std::vector<Branch>>& branches = std::nullopt);
[[nodiscard]] std::optional<Branch> get_active_branch(db::Session& db, const web::Request& request, const User& user,
                                                      const std::optional<std::vector<Branch>>& branches = std::nullopt);
void set_active_branch(web::Request& request, std::int64_t branch_id);

}  // namespace tavrio
