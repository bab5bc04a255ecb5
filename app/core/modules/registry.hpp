#pragma once
// The one place that knows the system's modules: each module's key, label, rail group, the modules it
// cannot work without and its two flags, declared once in registration order; the business-category
// presets; and the dependency closure that switching walks.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::modules {

// A set of module keys (sorted, so it prints and audits the same way every time).
using KeySet = std::set<std::string, std::less<>>;

// The module that is always enabled and can never be switched off.
inline constexpr std::string_view CORE_MODULE = "core";

struct Module {
  std::string key;        // screens live under "/{key}", permission codes begin with "{key}."
  std::string name;       // the label people see
  std::string nav_group;  // "System", "Sales", "Stock", "Finance", "People", "Work" or "Settings"
  std::vector<std::string> depends_on{};
  bool core = false;
  std::string icon{};
  // When set, the module counts as visible to a role only if the role holds this code.
  std::optional<std::string> navigation_permission{};
  // Shared infrastructure other modules call directly: always enabled, never switched off.
  bool always_on = false;

  // Whether the module is on for every business, with or without a stored row.
  [[nodiscard]] bool always_enabled() const { return core || always_on; }
};

// Modules by key, kept in registration order; everything that walks the registry walks it in this order.
class ModuleRegistry {
 public:
  // Adds a module at the end; refuses a key already present with "duplicate module key: {key}".
  void register_module(Module module);

  // The module of a key, or nothing.
  [[nodiscard]] const Module* find(std::string_view key) const;
  // The module of a key; refuses one the registry does not hold with "unknown module: {key}".
  [[nodiscard]] const Module& at(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }

  [[nodiscard]] const std::vector<Module>& modules() const { return modules_; }
  [[nodiscard]] auto begin() const { return modules_.begin(); }
  [[nodiscard]] auto end() const { return modules_.end(); }
  [[nodiscard]] std::size_t size() const { return modules_.size(); }

 private:
  std::vector<Module> modules_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// The system's modules, registered on first use and only read afterwards (safe to read from any thread).
[[nodiscard]] const ModuleRegistry& REGISTRY();

// The name people read for a module key ("Customers" for "crm"); a key the registry does not hold is its own name.
[[nodiscard]] std::string module_name(std::string_view key);

// Business category → the module keys its preset lists (the closure adds what they depend on).
extern const std::map<std::string, KeySet, std::less<>> PRESETS;

// The keys the given keys need, themselves and `core` included; refuses a key the registry does not hold
// with "unknown module: {key}".
[[nodiscard]] KeySet resolve(const KeySet& keys);

// The enabled keys, other than `key` itself, whose closure contains `key`. Enabled keys the registry does
// not know (a stale row) are passed over: they can block nothing.
[[nodiscard]] KeySet dependents(std::string_view key, const KeySet& enabled);

}  // namespace tavrio::modules
