#pragma once
// The document kinds that may need sign-off. A module registers each of its kinds once (from its manifest, see
// modules::Registrar::approval_entity); the assembly fills the registry before serving and it is only read
// afterwards. A decision hook runs inside the deciding transaction, after the request carries its final status and
// before the requester is told; it refuses by raising ApprovalForbidden (a permission refusal) or a ValueError, and
// the caller then undoes the whole decision.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/access/tables.hpp"
#include "app/core/approvals/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::approvals {

using ApprovedHook = std::function<void(db::Session& db, const ApprovalRequest& request, const User& user)>;
using RejectedHook =
    std::function<void(db::Session& db, const ApprovalRequest& request, const User& user, const std::string& reason)>;
using ExpiredHook = std::function<void(db::Session& db, const ApprovalRequest& request)>;

inline constexpr std::string_view DEFAULT_AMOUNT_HINT = "Amount in UGX";

struct EntityHandler {
  std::string entity_type;
  std::string label;
  ApprovedHook on_approved = {};
  RejectedHook on_rejected = {};
  ExpiredHook on_expired = {};
  std::string amount_hint = std::string(DEFAULT_AMOUNT_HINT);
};

// Registering a type again replaces its handler.
void register_entity(EntityHandler handler);
// The registry, by entity type.
[[nodiscard]] std::map<std::string, EntityHandler, std::less<>> entity_types();
[[nodiscard]] std::optional<EntityHandler> entity_handler(std::string_view entity_type);
// The registered label, or for an unregistered type the type with underscores as blanks, its first letter upper
// case and the rest lower case ("purchase_order" gives "Purchase order").
[[nodiscard]] std::string entity_label(std::string_view entity_type);

}  // namespace tavrio::approvals
