#pragma once
// Which modules are on for the business, the router guard that hides a switched-off module, and the
// switching itself: enable (with everything it needs), disable (refused while something needs it) and
// the category presets.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/core/access/tables.hpp"
#include "app/core/modules/enabled_hook.hpp"
#include "app/core/modules/registry.hpp"
#include "app/web/router.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::modules {

// There is no business row yet: the setup wizard has not run. An internal failure, not a refusal.
class NoBusinessError : public std::runtime_error {
 public:
  NoBusinessError();
};

// The installation's business (its first row), or nothing before the setup wizard created it.
[[nodiscard]] std::optional<std::int64_t> installation_business(db::Session& db);

// The enabled keys: the stored rows (stale keys included) plus `core` and the always-on modules.
// Without a business id: the installation's business, refusing with NoBusinessError when there is none.
[[nodiscard]] KeySet enabled_keys(db::Session& db);
[[nodiscard]] KeySet enabled_keys(db::Session& db, std::int64_t business_id);

// A router guard answering 404 (the ordinary not-found answer) to every request while the module is off
// for the business: the signed-in user's when the request already knows the user, else the
// installation's. Before any business exists only `core` and the always-on modules pass. Apply it once per
// module router. Refuses a key the registry does not hold at once, when the router is built.
[[nodiscard]] web::Guard module_enabled(std::string key);

// Switching works on the acting user's business, records the acting user in `enabled_by` and in one
// audit row, and commits on its own: whatever the caller had pending in the session commits with it.

// Switches the module and its whole closure on; answers the closure (not only the newly added keys).
// Refuses an unknown key with "unknown module: {key}".
KeySet enable(db::Session& db, std::string_view key, const User& actor);
// Switches the module off and answers nothing, or answers the enabled modules that need it and changes
// nothing. Refuses an unknown key, `core` and the always-on modules. Never cascades.
KeySet disable(db::Session& db, std::string_view key, const User& actor);
// Switches on the closure of a business category's preset and answers it; refuses a category the
// presets do not hold with "unknown business category: {category}". Never switches anything off.
KeySet apply_preset(db::Session& db, std::string_view category, const User& actor);

// Switches the keys' closure on for a business nobody has signed in to yet (the setup wizard's category step):
// the rows it lacks, without `enabled_by` and without an audit row, in the caller's write transaction (nothing
// commits here), then the switch-on hooks of the modules newly on; answers those keys.
KeySet enable_for_new_business(db::Session& db, std::int64_t business_id, const KeySet& keys);

// Work a module needs done inside the switching transaction when it is newly switched on for a business
// (the ledger's starting data when accounting arrives, say). Registered once by the assembly, before
// serving (from the modules' manifests); a hook that throws undoes the whole switch.
void on_module_enabled(std::string key, ModuleEnabledHook hook);
// Forgets every hook (a fresh assembly registers its own).
void clear_module_enabled_hooks();

// The enabled modules, `core` left out, a role holding these codes can see: one with a navigation
// permission exactly when the role holds it; otherwise one owning no code of the permission catalogue, or
// one of whose codes the role holds at least one.
[[nodiscard]] KeySet visible_modules(const KeySet& enabled, const std::set<std::string>& granted);
// The same for a user's role, over the enabled modules handed in or, without them, those of the user's
// business.
[[nodiscard]] KeySet visible_module_keys(db::Session& db, const User& user);
[[nodiscard]] KeySet visible_module_keys(db::Session& db, const User& user, const KeySet& enabled);

}  // namespace tavrio::modules
