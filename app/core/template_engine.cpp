#include "app/core/template_engine.hpp"

#include <atomic>
#include <functional>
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

// A scalar as the engine's data, or an empty object or list to be filled in place.
mustache::data shallow_data(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      return mustache::data{mustache::data::type::object};
    case nlohmann::json::value_t::array:
      return mustache::data{mustache::data::type::list};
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

// The engine's data only takes members and items by copy, and a copy is deep: built bottom-up, every level of a
// page's context would be copied once per level above it. So each member goes in while still empty and is then
// filled where it stands. The engine hands back only const access to what it holds, but holds it as its own
// non-const objects, so writing through that access is sound.
void fill_data(mustache::data& target, const nlohmann::json& value) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      target.set(key, shallow_data(item));
      if (item.is_structured()) fill_data(*const_cast<mustache::data*>(target.get(key)), item);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      target.push_back(shallow_data(item));
      if (item.is_structured()) fill_data(const_cast<mustache::data&>(target.list_value().back()), item);
    }
  }
}

mustache::data to_data(const nlohmann::json& value) {
  auto data = shallow_data(value);
  fill_data(data, value);
  return data;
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

namespace {

// Renders one template over data already in the engine's form; `text_of` reads a template's text by name.
std::string render_over(std::uint64_t engine_id, const std::string& name, mustache::data& root,
                        const std::function<std::string(const std::string&)>& text_of) {
  const std::string text = text_of(name);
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

  auto& engine = parsed(engine_id, name, text);
  if (!engine.is_valid()) throw TemplateError("Template " + name + " does not parse: " + engine.error_message());
  std::string out = engine.render(root);
  if (!engine.is_valid()) throw TemplateError("Template " + name + " failed to render: " + engine.error_message());
  return out;
}

mustache::data root_data(const nlohmann::json& data) {
  return to_data(data.is_object() ? data : nlohmann::json::object());
}

}  // namespace

std::string TemplateEngine::render(const std::string& name, const nlohmann::json& data) const {
  auto root = root_data(data);
  return render_over(id_, name, root, [this](const std::string& template_name) { return text_of(template_name); });
}

std::string TemplateEngine::render_in_layout(const std::string& name, const std::string& layout,
                                             const nlohmann::json& data) const {
  auto root = root_data(data);
  const auto read = [this](const std::string& template_name) { return text_of(template_name); };
  auto content = render_over(id_, name, root, read);
  root.set("content", mustache::data{std::move(content)});
  return render_over(id_, layout, root, read);
}

}  // namespace tavrio
