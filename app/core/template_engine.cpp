#include "app/core/template_engine.hpp"

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

#include <mustache.hpp>

namespace tavrio {

namespace mustache = kainjow::mustache;

namespace {

bool is_safe_template_name(const std::string& name) {
  return !name.empty() && name.front() != '/' && name.find("..") == std::string::npos &&
         name.find('\\') == std::string::npos;
}

mustache::data to_data(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      mustache::data object{mustache::data::type::object};
      for (const auto& [key, item] : value.items()) object.set(key, to_data(item));
      return object;
    }
    case nlohmann::json::value_t::array: {
      mustache::data list{mustache::data::type::list};
      for (const auto& item : value) list.push_back(to_data(item));
      return list;
    }
    case nlohmann::json::value_t::string:
      return {value.get_ref<const std::string&>()};
    case nlohmann::json::value_t::boolean:
      return {value.get<bool>()};
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return {false};
    default:
      return {value.dump()};  // numbers, already formatted by the view model where it matters
  }
}

// The names of the partials a template text refers to ("{{> name}}").
std::set<std::string> partial_names(const std::string& text) {
  std::set<std::string> names;
  std::size_t at = 0;
  while ((at = text.find("{{>", at)) != std::string::npos) {
    const auto end = text.find("}}", at);
    if (end == std::string::npos) break;
    std::string name = text.substr(at + 3, end - at - 3);
    const auto first = name.find_first_not_of(' ');
    const auto last = name.find_last_not_of(' ');
    if (first != std::string::npos) names.insert(name.substr(first, last - first + 1));
    at = end;
  }
  return names;
}

}  // namespace

namespace {

std::atomic<std::uint64_t> g_next_engine_id{1};

// Parsed templates, per thread: a parsed template is not safe to render from two threads at once, and
// parsing on every render would cost more than the render itself.
mustache::mustache& parsed(std::uint64_t engine_id, const std::string& name, const std::string& text) {
  thread_local std::map<std::pair<std::uint64_t, std::string>, std::unique_ptr<mustache::mustache>> cache;
  auto& slot = cache[{engine_id, name}];
  if (!slot || !slot->is_valid()) slot = std::make_unique<mustache::mustache>(text);  // a failed render is not kept
  return *slot;
}

}  // namespace

TemplateEngine::TemplateEngine(std::filesystem::path folder) : folder_(std::move(folder)), id_(g_next_engine_id++) {}

std::string TemplateEngine::text_of(const std::string& name) const {
  if (!is_safe_template_name(name)) throw TemplateError("Not a template name: " + name);
  const std::lock_guard lock(mutex_);
  if (const auto it = texts_.find(name); it != texts_.end()) return it->second;
  std::ifstream in(folder_ / name, std::ios::binary);
  if (!in) throw TemplateError("Template not found: " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return texts_.emplace(name, text.str()).first->second;
}

std::string TemplateEngine::render(const std::string& name, const nlohmann::json& data) const {
  const std::string text = text_of(name);
  mustache::data root = to_data(data.is_object() ? data : nlohmann::json::object());

  // Partials are handed to the engine as data; load every one reachable from this template.
  std::set<std::string> pending = partial_names(text);
  std::set<std::string> loaded;
  while (!pending.empty()) {
    const auto partial_name = *pending.begin();
    pending.erase(pending.begin());
    if (!loaded.insert(partial_name).second) continue;
    const std::string partial_text = text_of(partial_name + ".html");
    for (const auto& nested : partial_names(partial_text)) pending.insert(nested);
    root.set(partial_name, mustache::partial([partial_text] { return partial_text; }));
  }

  auto& engine = parsed(id_, name, text);
  if (!engine.is_valid()) throw TemplateError("Template " + name + " does not parse: " + engine.error_message());
  std::string out = engine.render(root);
  if (!engine.is_valid()) throw TemplateError("Template " + name + " failed to render: " + engine.error_message());
  return out;
}

}  // namespace tavrio
