#include "app/core/modules/service.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/organisation/frame_version.hpp"
#include "app/db/session.hpp"

namespace tavrio::modules {

namespace {

// The audit rows of switching have no single row of their own: record id 0, what changed inside.
constexpr const char* AUDIT_TABLE = "enabled_modules";
constexpr std::int64_t NO_RECORD = 0;

// One switch: the session's write transaction (when the caller holds another kind, that one is paused and
// resumed afterwards: a read snapshot is ended, never upgraded), with a savepoint so that a failure midway
// leaves nothing of the switch.
class SwitchTransaction {
 public:
  explicit SwitchTransaction(db::Session& db)
      : db_(db), outside_(pause_unless_writing(db)), savepoint_(writing_savepoint(db)) {}
  ~SwitchTransaction() {
    if (committed_) return;
    try {
      savepoint_.rollback();
    } catch (...) {
      // The session's own destructor rolls back whatever is left.
    }
  }
  SwitchTransaction(const SwitchTransaction&) = delete;
  SwitchTransaction& operator=(const SwitchTransaction&) = delete;

  // Switching commits on its own; the caller's session then goes on as it was, in a transaction of its kind.
  void commit() {
    savepoint_.release();
    committed_ = true;
    if (outside_) {
      db_.commit();
      outside_.reset();
    } else {
      db_.commit_and_continue();
    }
  }

 private:
  static std::optional<db::TransactionPause> pause_unless_writing(db::Session& db) {
    if (db.transaction_mode() == db::TxMode::Write) return std::nullopt;
    return std::optional<db::TransactionPause>(std::in_place, db);
  }

  static db::Savepoint writing_savepoint(db::Session& db) {
    if (db.transaction_mode() != db::TxMode::Write) db.begin(db::TxMode::Write);
    return db.savepoint();
  }

  db::Session& db_;
  std::optional<db::TransactionPause> outside_;
  db::Savepoint savepoint_;
  bool committed_ = false;
};

nlohmann::json key_list(const KeySet& keys) {
  return nlohmann::json(std::vector<std::string>(keys.begin(), keys.end()));
}

void audit_switch(db::Session& db, const User& actor, const std::string& field, nlohmann::json before,
                  nlohmann::json after) {
  auto change = nlohmann::json::object();
  change[field] = nlohmann::json::array({std::move(before), std::move(after)});
  _audit(db, AUDIT_TABLE, NO_RECORD, "update", change, actor.id);
}

KeySet stored_keys(db::Session& db, std::int64_t business_id) {
  KeySet keys;
  auto rows = db.query("SELECT key FROM enabled_modules WHERE business_id = ?", business_id);
  while (rows.next()) keys.insert(rows.text(0));
  return keys;
}

// The hooks of the modules switched on, registered once by the assembly and read by every switch.
struct HookTable {
  std::mutex mutex;
  std::multimap<std::string, ModuleEnabledHook, std::less<>> by_key;
};

HookTable& hook_table() {
  static HookTable table;
  return table;
}

// The keys with every module a key depends on placed before it, so that a hook can rely on the work of
// the hooks of the modules its module needs.
void place_after_dependencies(const std::string& key, const KeySet& keys, KeySet& placed,
                              std::vector<std::string>& order) {
  if (!keys.contains(key) || !placed.insert(key).second) return;
  for (const auto& dependency : REGISTRY().at(key).depends_on) {
    place_after_dependencies(dependency, keys, placed, order);
  }
  order.push_back(key);
}

std::vector<ModuleEnabledHook> hooks_in_dependency_order(const KeySet& keys) {
  KeySet placed;
  std::vector<std::string> order;
  for (const auto& key : keys) place_after_dependencies(key, keys, placed, order);
  auto& table = hook_table();
  const std::lock_guard lock(table.mutex);
  std::vector<ModuleEnabledHook> hooks;
  for (const auto& key : order) {
    const auto [first, last] = table.by_key.equal_range(key);
    for (auto it = first; it != last; ++it) hooks.push_back(it->second);
  }
  return hooks;
}

// Adds a row for each key of the closure not stored yet (by the actor, or by nobody), then runs the hooks of
// those keys; answers them.
KeySet switch_on(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> actor_id,
                 const KeySet& closure) {
  const auto stored = stored_keys(db, business_id);
  KeySet added;
  for (const auto& key : closure) {
    if (stored.contains(key)) continue;
    db.execute("INSERT INTO enabled_modules (business_id, key, enabled_by) VALUES (?, ?, ?)", business_id, key,
               actor_id);
    added.insert(key);
  }
  for (const auto& hook : hooks_in_dependency_order(added)) hook(db, business_id);
  return added;
}

void switch_on(db::Session& db, const User& actor, const KeySet& closure) {
  (void)switch_on(db, actor.business_id, actor.id, closure);
}

KeySet minus(const KeySet& keys, const KeySet& taken_away) {
  KeySet rest;
  for (const auto& key : keys) {
    if (!taken_away.contains(key)) rest.insert(key);
  }
  return rest;
}

// The signed-in user's business (the cookie is resolved here when no user guard ran yet: the switch guard runs
// first on a module's router), else the installation's.
std::optional<std::int64_t> request_business(web::Request& request) {
  if (!request.user_marker.resolved) (void)get_current_user_optional(request);
  if (const auto& user = request.user_marker.user) return user->business_id;
  return installation_business(request.db());
}

bool holds_code_of(const std::set<std::string>& granted, const std::string& module_key) {
  const auto prefix = module_key + ".";
  const auto it = granted.lower_bound(prefix);
  return it != granted.end() && it->starts_with(prefix);
}

KeySet catalogue_owners() {
  KeySet owners;
  const auto registry = PERMISSIONS();
  for (const auto& def : registry->all()) owners.insert(def.module);
  return owners;
}

bool is_visible(const Module& module, const std::set<std::string>& granted, const KeySet& owners) {
  if (module.navigation_permission) return granted.contains(*module.navigation_permission);
  return !owners.contains(module.key) || holds_code_of(granted, module.key);
}

}  // namespace

NoBusinessError::NoBusinessError() : std::runtime_error("no business exists yet — run the setup wizard first") {}

std::optional<std::int64_t> installation_business(db::Session& db) {
  return db.scalar_int64("SELECT id FROM businesses ORDER BY id LIMIT 1");
}

KeySet enabled_keys(db::Session& db) {
  const auto business = installation_business(db);
  if (!business) throw NoBusinessError();
  return enabled_keys(db, *business);
}

namespace {

KeySet read_enabled_keys(db::Session& db, std::int64_t business_id) {
  auto keys = stored_keys(db, business_id);
  for (const auto& module : REGISTRY()) {
    if (module.always_enabled()) keys.insert(module.key);
  }
  return keys;
}

// Businesses whose sets are kept at most; beyond that every kept set goes.
constexpr std::size_t kMaxKeptBusinesses = 256;

// The business's keys, kept per version of its frame: every guarded request asks.
std::shared_ptr<const KeySet> kept_enabled_keys(db::Session& db, std::int64_t business_id) {
  static KeptValues<FrameVersionKey, KeySet> kept(kMaxKeptBusinesses);
  return kept_per_frame_version(kept, db, business_id, [&] { return read_enabled_keys(db, business_id); });
}

}  // namespace

KeySet enabled_keys(db::Session& db, std::int64_t business_id) { return *kept_enabled_keys(db, business_id); }

web::Guard module_enabled(std::string key) {
  if (REGISTRY().at(key).always_enabled()) return [](web::Request&) {};
  return [key = std::move(key)](web::Request& request) {
    const auto business = request_business(request);
    if (!business || !kept_enabled_keys(request.db(), *business)->contains(key)) throw HttpError(404, "Not Found");
  };
}

KeySet enable(db::Session& db, std::string_view key, const User& actor) {
  const auto closure = resolve({std::string(key)});
  SwitchTransaction transaction(db);
  switch_on(db, actor, closure);
  audit_switch(db, actor, "enabled", nullptr, key_list(closure));
  transaction.commit();
  return closure;
}

KeySet disable(db::Session& db, std::string_view key, const User& actor) {
  const auto& module = REGISTRY().at(key);
  if (module.core) throw ValueError("core is always enabled and cannot be disabled");
  if (module.always_on) {
    throw ValueError(module.key + " is shared infrastructure other modules call directly and cannot be disabled");
  }
  SwitchTransaction transaction(db);
  auto blockers = dependents(key, enabled_keys(db, actor.business_id));
  if (!blockers.empty()) return blockers;
  db.execute("DELETE FROM enabled_modules WHERE business_id = ? AND key = ?", actor.business_id, module.key);
  audit_switch(db, actor, "disabled", module.key, nullptr);
  transaction.commit();
  return {};
}

KeySet apply_preset(db::Session& db, std::string_view category, const User& actor) {
  const auto preset = PRESETS.find(category);
  if (preset == PRESETS.end()) throw ValueError("unknown business category: " + std::string(category));
  const auto closure = resolve(preset->second);
  SwitchTransaction transaction(db);
  const auto before = enabled_keys(db, actor.business_id);
  switch_on(db, actor, closure);
  audit_switch(db, actor, "preset_applied", preset->first, key_list(minus(closure, before)));
  transaction.commit();
  return closure;
}

KeySet enable_for_new_business(db::Session& db, std::int64_t business_id, const KeySet& keys) {
  return switch_on(db, business_id, std::nullopt, resolve(keys));
}

void on_module_enabled(std::string key, ModuleEnabledHook hook) {
  (void)REGISTRY().at(key);
  auto& table = hook_table();
  const std::lock_guard lock(table.mutex);
  table.by_key.emplace(std::move(key), std::move(hook));
}

void clear_module_enabled_hooks() {
  auto& table = hook_table();
  const std::lock_guard lock(table.mutex);
  table.by_key.clear();
}

KeySet visible_modules(const KeySet& enabled, const std::set<std::string>& granted) {
  const auto owners = catalogue_owners();
  KeySet visible;
  for (const auto& module : REGISTRY()) {
    if (module.core || !enabled.contains(module.key)) continue;
    if (is_visible(module, granted, owners)) visible.insert(module.key);
  }
  return visible;
}

KeySet visible_module_keys(db::Session& db, const User& user) {
  return visible_module_keys(db, user, enabled_keys(db, user.business_id));
}

KeySet visible_module_keys(db::Session& db, const User& user, const KeySet& enabled) {
  return visible_modules(enabled, held_codes(db, user.role_id)->granted);
}

}  // namespace tavrio::modules
