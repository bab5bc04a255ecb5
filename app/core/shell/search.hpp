#pragma once
// The page frame's one search box: screens of the user's rail whose names (or a word of them) start with the
// typed text, and records whose names or numbers start with it, each kind only while its module is enabled
// and the user may open it. Every condition is a prefix match and every group is capped in the query.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/access/tables.hpp"
#include "app/core/shell/search_target.hpp"

namespace tavrio {

namespace db {
class Session;
}

inline constexpr std::string_view SCREENS_GROUP = "Screens";
inline constexpr std::size_t SEARCH_GROUP_LIMIT = 5;
inline constexpr std::size_t SEARCH_SINGLE_GROUP_LIMIT = 100;

// The record kinds the modules declared, in SEARCH_TARGET_ORDER; installed once by the assembly before serving.
void install_search_targets(std::vector<SearchTarget> targets);

struct SearchResult {
  std::optional<std::int64_t> id;  // nothing for a screen
  std::string type;                // the group's name
  std::string label;
  std::optional<std::string> secondary;
  std::string url;
  std::string icon;
  std::string kind;  // the singular name shown beside a hit

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

struct SearchGroup {
  std::string type;
  std::vector<SearchResult> results;
};

// Screens first, then the record groups in their fixed order, each only when it has hits. An empty term
// answers nothing; asking for one group (`group`) raises its limit and leaves the others out, and a group
// that does not exist gives nothing.
[[nodiscard]] std::vector<SearchGroup> search(db::Session& db, const User& user, std::string_view term,
                                              const std::optional<std::string>& group = std::nullopt);

[[nodiscard]] nlohmann::json to_json(const SearchGroup& group);

}  // namespace tavrio
