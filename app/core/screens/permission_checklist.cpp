#include "app/core/screens/permission_checklist.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/access/permissions.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/shell/template_engine.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr const char* kChecklistTemplate = "settings/_permission_checklist.html";
// Drawn checklists kept at most; past it they are all dropped and drawn again as asked for.
constexpr std::size_t kKeptChecklists = 64;

std::string module_label(const std::string& module_key) {
  const auto* module = modules::REGISTRY().find(module_key);
  return module ? module->name : module_key;
}

// The catalogue grouped by module, the modules by the label people read, each one's codes by action.
json permissions_by_module(const PermissionRegistry& registry, const std::set<std::string>& ticked) {
  std::map<std::string, std::vector<const PermissionDef*>> by_module;
  for (const auto& def : registry.all()) by_module[def.module].push_back(&def);
  std::vector<std::pair<std::string, std::string>> order;  // label, key
  for (const auto& [key, defs] : by_module) order.emplace_back(module_label(key), key);
  std::ranges::sort(order);
  auto groups = json::array();
  for (const auto& [label, key] : order) {
    auto defs = by_module.at(key);
    std::ranges::sort(defs, {}, [](const PermissionDef* def) -> const std::string& { return def->action; });
    auto permissions = json::array();
    for (const auto* def : defs) {
      permissions.push_back({{"code", def->key()},
                             {"action", def->action},
                             {"description", def->description},
                             {"checked", ticked.contains(def->key())}});
    }
    groups.push_back({{"module", key}, {"name", label}, {"permissions", std::move(permissions)}});
  }
  return groups;
}

// What a drawn checklist depends on besides the catalogue: the templates it was drawn from, and the form's choices.
struct ChecklistKey {
  std::string templates;
  bool system_role = false;
  std::string ticked;  // the ticked codes, in order, each followed by a newline

  auto operator<=>(const ChecklistKey&) const = default;
};

std::string joined_codes(const std::set<std::string>& codes) {
  std::string text;
  for (const auto& code : codes) text.append(code).push_back('\n');
  return text;
}

class KeptChecklists {
 public:
  // The kept drawing for the key, drawn now when the catalogue was replaced since or it was never drawn.
  template <class Draw>
  std::shared_ptr<const std::string> find_or_draw(const std::shared_ptr<const PermissionRegistry>& registry,
                                                  ChecklistKey key, Draw&& draw) {
    {
      const std::lock_guard lock(mutex_);
      if (registry != registry_) {
        drawn_.clear();
        registry_ = registry;
      }
      if (const auto found = drawn_.find(key); found != drawn_.end()) return found->second;
    }
    auto drawing = std::make_shared<const std::string>(draw());
    const std::lock_guard lock(mutex_);
    if (registry != registry_) return drawing;  // replaced meanwhile: answered, not kept
    if (drawn_.size() >= kKeptChecklists) drawn_.clear();
    drawn_.insert_or_assign(std::move(key), drawing);
    return drawing;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const PermissionRegistry> registry_;
  std::map<ChecklistKey, std::shared_ptr<const std::string>> drawn_;
};

KeptChecklists& kept_checklists() {
  static KeptChecklists kept;
  return kept;
}

}  // namespace

std::string permission_checklist(const TemplateEngine& engine, const std::set<std::string>& ticked, bool system_role) {
  const auto registry = PERMISSIONS();
  const auto drawing = kept_checklists().find_or_draw(
      registry, {.templates = engine.folder().string(), .system_role = system_role, .ticked = joined_codes(ticked)},
      [&] {
        return engine.render(
            kChecklistTemplate,
            json{{"permissions_by_module", permissions_by_module(*registry, ticked)}, {"system_role", system_role}});
      });
  return *drawing;
}

}  // namespace tavrio
