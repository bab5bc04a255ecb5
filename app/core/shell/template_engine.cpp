#include "app/core/shell/template_engine.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include "app/base/files.hpp"

namespace tavrio {

namespace mustache_detail {

struct Node {
  enum class Kind { Text, Newline, Variable, RawVariable, Section, InvertedSection, Partial };
  Kind kind = Kind::Text;
  std::string text;               // the text or line break; the name of a value, section or partial
  std::vector<std::string> path;  // a dotted name split at its dots; empty for "." (the current value)
  bool current_value = false;     // the name is "."
  std::uint32_t lookup_slot = 0;  // of a value or section: its place among its template's looked-up names
  std::uint64_t first_part_hash = 0;  // of path's first part, for the objects' key filters
  std::vector<Node> children;     // of a section
  const struct Template* partial = nullptr;
};

struct Template {
  std::string name;
  std::vector<Node> nodes;
  std::uint32_t lookup_slots = 0;  // the names it looks up, each given its slot
};

}  // namespace mustache_detail

namespace {

using mustache_detail::Node;
using mustache_detail::Template;
using nlohmann::json;

bool is_safe_template_name(const std::string& name) {
  return !name.empty() && name.front() != '/' && name.find("..") == std::string::npos &&
         name.find('\\') == std::string::npos;
}

std::string trim_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// "a.b.c" as its parts, the way the names were always read: a trailing dot adds no empty part.
std::vector<std::string> split_name(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < name.size()) {
    const auto dot = name.find('.', start);
    if (dot == std::string::npos) {
      parts.push_back(name.substr(start));
      break;
    }
    parts.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

bool looks_up(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Variable:
    case Node::Kind::RawVariable:
    case Node::Kind::Section:
    case Node::Kind::InvertedSection:
      return true;
    default:
      return false;
  }
}

void number_lookups(std::vector<Node>& nodes, std::uint32_t& next) {
  for (auto& node : nodes) {
    if (looks_up(node)) node.lookup_slot = next++;
    number_lookups(node.children, next);
  }
}

std::uint64_t hash_of_name(std::string_view name) { return std::hash<std::string_view>{}(name); }

// Which names an object holds at its top, as a small Bloom filter over their hashes: a name whose two bits are not
// both set is surely not one of its keys, so its map is not searched for it. Most names of a page are looked up
// past several objects that lack them before the one that has them.
class KeyFilter {
 public:
  explicit KeyFilter(const json& object) {
    if (!object.is_object()) return;
    for (auto it = object.begin(); it != object.end(); ++it) add(hash_of_name(it.key()));
  }

  [[nodiscard]] bool may_hold(std::uint64_t hash) const {
    return has_bit(hash % kBits) && has_bit((hash / kBits) % kBits);
  }

 private:
  static constexpr std::uint64_t kBits = 512;

  void add(std::uint64_t hash) {
    set_bit(hash % kBits);
    set_bit((hash / kBits) % kBits);
  }
  void set_bit(std::uint64_t bit) { words_[bit / 64] |= std::uint64_t{1} << (bit % 64); }
  [[nodiscard]] bool has_bit(std::uint64_t bit) const { return (words_[bit / 64] >> (bit % 64) & 1u) != 0; }

  std::array<std::uint64_t, kBits / 64> words_{};
};

Node named(Node::Kind kind, std::string name) {
  Node node;
  node.kind = kind;
  node.current_value = name == ".";
  if (!node.current_value) node.path = split_name(name);
  if (!node.path.empty()) node.first_part_hash = hash_of_name(node.path.front());
  node.text = std::move(name);
  return node;
}

// Reads a template's text into nodes. Plain text and line breaks stay apart, since a line is what decides
// whether it is kept.
class Parser {
 public:
  Parser(const std::string& name, std::string_view input) : name_(name), input_(input) {}

  std::vector<Node> parse() {
    std::vector<std::vector<Node>*> open{&root_};
    std::vector<std::size_t> open_at;
    std::size_t at = 0;
    while (at < input_.size()) {
      if (input_.compare(at, begin_.size(), begin_) == 0) {
        flush_text(*open.back());
        at = read_tag(at, open, open_at);
        continue;
      }
      if (const auto line_break = line_break_at(at); line_break > 0) {
        flush_text(*open.back());
        Node node;
        node.kind = Node::Kind::Newline;
        node.text = std::string(input_.substr(at, line_break));
        open.back()->push_back(std::move(node));
        at += line_break;
        continue;
      }
      text_ += input_[at++];
    }
    flush_text(*open.back());
    if (open.size() > 1) fail("Unclosed section \"" + open_names_.back() + "\"", open_at.back());
    return std::move(root_);
  }

 private:
  std::size_t line_break_at(std::size_t at) const {
    if (input_.compare(at, 2, "\r\n") == 0) return 2;
    return input_[at] == '\n' || input_[at] == '\r' ? 1 : 0;
  }

  void flush_text(std::vector<Node>& into) {
    if (text_.empty()) return;
    Node node;
    node.text = std::move(text_);
    into.push_back(std::move(node));
    text_.clear();
  }

  std::size_t read_tag(std::size_t start, std::vector<std::vector<Node>*>& open, std::vector<std::size_t>& open_at) {
    const bool braces = begin_ == "{{" && end_ == "}}";
    std::size_t contents_at = start + begin_.size();
    const bool triple = braces && contents_at < input_.size() && input_[contents_at] == '{';
    if (triple) ++contents_at;
    const std::string_view closing = triple ? "}}}" : std::string_view(end_);
    const auto end = input_.find(closing, contents_at);
    if (end == std::string_view::npos) fail("Unclosed tag", start);
    const auto contents = trim_space(input_.substr(contents_at, end - contents_at));
    const auto after = end + closing.size();
    if (!triple && !contents.empty() && contents.front() == '=') {
      set_delimiters(contents, start);
      return after;
    }
    if (triple) {
      open.back()->push_back(named(Node::Kind::RawVariable, contents));
      return after;
    }
    const char sigil = contents.empty() ? '\0' : contents.front();
    const auto rest = [&contents] { return trim_space(std::string_view(contents).substr(1)); };
    switch (sigil) {
      case '#':
      case '^': {
        open.back()->push_back(named(sigil == '#' ? Node::Kind::Section : Node::Kind::InvertedSection, rest()));
        open.push_back(&open.back()->back().children);
        open_names_.push_back(rest());
        open_at.push_back(start);
        break;
      }
      case '/': {
        if (open.size() == 1) fail("Unopened section \"" + rest() + "\"", start);
        if (open_names_.back() != rest()) fail("Unclosed section \"" + open_names_.back() + "\"", open_at.back());
        open.pop_back();
        open_names_.pop_back();
        open_at.pop_back();
        break;
      }
      case '>': {
        Node node;
        node.kind = Node::Kind::Partial;
        node.text = rest();
        open.back()->push_back(std::move(node));
        break;
      }
      case '&':
        open.back()->push_back(named(Node::Kind::RawVariable, rest()));
        break;
      case '!':
        break;  // a comment
      default:
        open.back()->push_back(named(Node::Kind::Variable, contents));
        break;
    }
    return after;
  }

  // "{{=<% %>=}}": other delimiters from here on.
  void set_delimiters(const std::string& contents, std::size_t at) {
    const auto invalid = [](const std::string& delimiter) {
      for (const char c : delimiter) {
        if (c == '=' || std::isspace(static_cast<unsigned char>(c))) return true;
      }
      return false;
    };
    if (contents.size() < 5 || contents.back() != '=') fail("Invalid set delimiter tag", at);
    const auto inner = trim_space(std::string_view(contents).substr(1, contents.size() - 2));
    const auto space = inner.find(' ');
    if (space == std::string::npos) fail("Invalid set delimiter tag", at);
    const auto begin = inner.substr(0, space);
    const auto end = inner.substr(inner.find_first_not_of(' ', space + 1));
    if (invalid(begin) || invalid(end)) fail("Invalid set delimiter tag", at);
    begin_ = begin;
    end_ = end;
  }

  [[noreturn]] void fail(const std::string& what, std::size_t at) const {
    throw TemplateError("Template " + name_ + " does not parse: " + what + " at " + std::to_string(at));
  }

  const std::string& name_;
  std::string_view input_;
  std::string begin_ = "{{";
  std::string end_ = "}}";
  std::string text_;
  std::vector<Node> root_;
  std::vector<std::string> open_names_;
};

// A parsed template whose looked-up names are numbered, for a render to remember where each was found.
Template parsed_template(std::string name, std::string_view text) {
  Template parsed;
  parsed.nodes = Parser(name, text).parse();
  parsed.name = std::move(name);
  number_lookups(parsed.nodes, parsed.lookup_slots);
  return parsed;
}

std::string_view escaped(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return {};
  }
}

// Which bytes `escaped` replaces, as a table read once per character.
constexpr std::array<bool, 256> kEscapedBytes = [] {
  std::array<bool, 256> table{};
  for (const char c : {'&', '<', '>', '"', '\''}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_escaped(char c) { return kEscapedBytes[static_cast<unsigned char>(c)]; }

// Appends the text with the five HTML characters escaped, copying the runs between them whole. One pass over
// the characters: find_first_of would search the set of five once for every character of every value.
void escape_html_into(std::string& out, std::string_view text) {
  std::size_t run_start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!is_escaped(text[at])) continue;
    out.append(text.substr(run_start, at - run_start));
    out.append(escaped(text[at]));
    run_start = at + 1;
  }
  out.append(text.substr(run_start));
}

// A whole number as its JSON text, written in place.
template <class Integer>
void write_integer(std::string& out, Integer value) {
  std::array<char, std::numeric_limits<Integer>::digits10 + 3> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), written.ptr);
}

bool only_blanks_from(const std::string& text, std::size_t from) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                     [](char c) { return c == ' ' || c == '\t'; });
}

bool is_falsy(const json& value) {
  return value.is_null() || (value.is_boolean() && !value.get<bool>()) || (value.is_array() && value.empty());
}

const json* member(const json* value, const std::string& name) {
  if (!value->is_object()) return nullptr;
  const auto it = value->find(name);
  return it == value->end() ? nullptr : &*it;
}

// The value at the whole dotted path inside one object of the stack, if it has it.
const json* at_path(const json* value, const std::vector<std::string>& path) {
  for (const auto& part : path) {
    value = member(value, part);
    if (value == nullptr) return nullptr;
  }
  return value;
}

// Room made at once for a rendered text: a page of the application is some tens of kilobytes.
constexpr std::size_t kExpectedPageBytes = 32u * 1024u;

// How a render writes: pages escape their values and have no bound; a merged document does neither escaping nor
// partials, and is bounded.
struct RenderRules {
  bool escape_values = true;
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// One render: the stack of values the sections entered and the text so far, whose last line is still open.
//
// A name is looked up in the innermost object first, then outwards. The objects below the innermost stay the same
// while a section repeats over a list, so where a name was found below the innermost object is remembered per
// name: as long as the stack below the innermost object is the one of that search, only the innermost object is
// looked at again. Each object entering the stack gets a number of its own, and the number of the object just
// below the innermost one tells that stack apart from every other the render had.
class Renderer {
 public:
  // Writes at the end of `out`, which it leaves as the text so far and the merged text after it.
  Renderer(const ViewFrames& frames, std::string& out, RenderRules rules = {}) : rules_(rules), out_(out) {
    frame_filters_.reserve(frames.size());
    for (const auto* frame : frames) frame_filters_.emplace_back(*frame);
    stack_.reserve(frames.size() + 8);
    for (std::size_t i = 0; i < frames.size(); ++i) push(frames[i], &frame_filters_[i]);
  }

  // Where the value `at` is written, the page is rendered over its own frames instead, straight into the text
  // (a page's HTML in its layout), as if the value were the page's HTML.
  void splice(const json* at, const Template& page, const ViewFrames& page_frames) {
    splice_ = {at, &page, &page_frames};
  }

  void render(const Template& parsed) {
    line_start_ = out_.size();
    render_template(parsed);
    end_line(nullptr);
  }

 private:
  // The objects of the view model come with their key filters; the values sections enter are looked into directly,
  // being looked up in far less often than a filter would take to make.
  struct StackEntry {
    const json* value;
    std::uint32_t number;
    const KeyFilter* filter;
  };
  // Where a name was last found below the innermost object, and below which object that search began.
  struct FoundBelow {
    std::uint32_t searched_below = 0;  // 0: not searched yet
    const json* value = nullptr;
  };

  void push(const json* value, const KeyFilter* filter = nullptr) { stack_.push_back({value, ++pushed_, filter}); }

  static const json* found_in(const StackEntry& entry, const Node& node) {
    if (entry.filter != nullptr && !entry.filter->may_hold(node.first_part_hash)) return nullptr;
    return at_path(entry.value, node.path);
  }

  void render_template(const Template& parsed) {
    auto* const outer = found_below_;
    found_below_ = found_below_of(parsed);
    render_nodes(parsed.nodes);
    found_below_ = outer;
  }

  FoundBelow* found_below_of(const Template& parsed) {
    for (auto& [known, slots] : found_below_by_template_) {
      if (known == &parsed) return slots.data();
    }
    found_below_by_template_.emplace_back(&parsed, std::vector<FoundBelow>(parsed.lookup_slots));
    return found_below_by_template_.back().second.data();
  }

  void render_nodes(const std::vector<Node>& nodes) {
    for (const auto& node : nodes) {
      render_node(node);
      if (out_.size() > rules_.max_bytes) throw TemplateOutputTooLarge("The merged text grew past its bound");
    }
  }

  void render_node(const Node& node) {
    switch (node.kind) {
      case Node::Kind::Text:
        out_ += node.text;
        break;
      case Node::Kind::Newline:
        end_line(&node.text);
        break;
      case Node::Kind::Variable:
      case Node::Kind::RawVariable:
        if (const auto* value = lookup(node)) {
          write_value(*value, rules_.escape_values && node.kind == Node::Kind::Variable);
        }
        break;
      case Node::Kind::Section:
        if (const auto* value = lookup(node); value != nullptr && !is_falsy(*value)) render_section(node, value);
        break;
      case Node::Kind::InvertedSection:
        if (const auto* value = lookup(node); value == nullptr || is_falsy(*value)) render_section(node, value);
        break;
      case Node::Kind::Partial:
        if (node.partial != nullptr) render_template(*node.partial);
        break;
    }
  }

  // Strings and numbers are written; anything else writes nothing.
  void write_value(const json& value, bool escaped) {
    if (&value == splice_.at) {
      write_spliced_page(escaped);
    } else if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (escaped) {
        escape_html_into(out_, text);
      } else {
        out_ += text;
      }
    } else if (value.is_number_integer()) {
      if (value.is_number_unsigned()) {
        write_integer(out_, value.get<std::uint64_t>());
      } else {
        write_integer(out_, value.get<std::int64_t>());
      }
    } else if (value.is_number()) {
      out_ += value.dump();
    }
  }

  void write_spliced_page(bool escaped) {
    if (!escaped) {
      Renderer(*splice_.page_frames, out_).render(*splice_.page);
      return;
    }
    std::string page;
    page.reserve(kExpectedPageBytes);
    Renderer(*splice_.page_frames, page).render(*splice_.page);
    escape_html_into(out_, page);
  }

  void render_section(const Node& node, const json* value) {
    if (value != nullptr && value->is_array() && !value->empty()) {
      for (const auto& item : *value) render_children(node, &item);
    } else {
      render_children(node, value);
    }
  }

  void render_children(const Node& node, const json* value) {
    line_has_section_ = true;
    if (value != nullptr) push(value);
    render_nodes(node.children);
    if (value != nullptr) stack_.pop_back();
    line_has_section_ = true;
  }

  // A line that held a section tag and renders as nothing but blanks is left out, line break and all.
  void end_line(const std::string* line_break) {
    if (line_has_section_ && only_blanks_from(out_, line_start_)) {
      out_.resize(line_start_);
    } else if (line_break != nullptr) {
      out_ += *line_break;
    }
    line_start_ = out_.size();
    line_has_section_ = false;
  }

  const json* lookup(const Node& node) {
    if (node.current_value) return stack_.back().value;
    if (node.path.empty()) return nullptr;
    if (const auto* innermost = found_in(stack_.back(), node)) return innermost;
    if (stack_.size() == 1) return nullptr;
    const auto below = stack_[stack_.size() - 2].number;
    auto& found = found_below_[node.lookup_slot];
    if (found.searched_below != below) found = {below, search_below_innermost(node)};
    return found.value;
  }

  const json* search_below_innermost(const Node& node) const {
    for (auto it = std::next(stack_.rbegin()); it != stack_.rend(); ++it) {
      if (const auto* value = found_in(*it, node)) return value;
    }
    return nullptr;
  }

  struct Splice {
    const json* at = nullptr;
    const Template* page = nullptr;
    const ViewFrames* page_frames = nullptr;
  };

  std::vector<KeyFilter> frame_filters_;
  std::vector<StackEntry> stack_;
  std::uint32_t pushed_ = 0;
  std::vector<std::pair<const Template*, std::vector<FoundBelow>>> found_below_by_template_;
  FoundBelow* found_below_ = nullptr;  // of the template being rendered
  const RenderRules rules_;
  std::string& out_;
  Splice splice_;
  std::size_t line_start_ = 0;  // where the line being written begins in out_
  bool line_has_section_ = false;
};

void collect_partials(const std::vector<Node>& nodes, std::set<std::string>& names) {
  for (const auto& node : nodes) {
    if (node.kind == Node::Kind::Partial) names.insert(node.text);
    collect_partials(node.children, names);
  }
}

template <class Resolve>
void resolve_partials(std::vector<Node>& nodes, const Resolve& resolve) {
  for (auto& node : nodes) {
    if (node.kind == Node::Kind::Partial) node.partial = resolve(node.text + ".html");
    resolve_partials(node.children, resolve);
  }
}

const json& empty_object() {
  static const json empty = json::object();
  return empty;
}

}  // namespace

std::string merge_text(std::string_view text, const nlohmann::json& values, std::size_t max_bytes) {
  const Template parsed = parsed_template("merged text", text);
  const auto& data = values.is_object() ? values : empty_object();
  std::string merged;
  Renderer(ViewFrames{&data}, merged, {.escape_values = false, .max_bytes = max_bytes}).render(parsed);
  return merged;
}

TemplateEngine::TemplateEngine(std::filesystem::path folder) : folder_(std::move(folder)) {}

TemplateEngine::~TemplateEngine() = default;

TemplateEngine::Parsed TemplateEngine::find(const std::string& name) const {
  {
    const std::shared_lock lock(mutex_);
    if (const auto it = parsed_.find(name); it != parsed_.end()) return it->second;
  }
  return load(name);
}

// Reads and parses a template and every partial it can reach, all or nothing, under the write lock.
TemplateEngine::Parsed TemplateEngine::load(const std::string& name) const {
  const std::unique_lock lock(mutex_);
  if (const auto it = parsed_.find(name); it != parsed_.end()) return it->second;
  std::map<std::string, std::shared_ptr<Template>> loading;
  std::vector<std::string> pending{name};
  while (!pending.empty()) {
    const auto next = pending.back();
    pending.pop_back();
    if (loading.contains(next) || parsed_.contains(next)) continue;
    if (!is_safe_template_name(next)) throw TemplateError("Not a template name: " + next);
    const auto text = read_text_file(folder_ / next);
    if (!text) throw TemplateError("Template not found: " + next);
    auto parsed = std::make_shared<Template>(parsed_template(next, *text));
    std::set<std::string> partials;
    collect_partials(parsed->nodes, partials);
    for (const auto& partial : partials) pending.push_back(partial + ".html");
    loading.emplace(next, std::move(parsed));
  }
  const auto resolve = [&](const std::string& partial) -> const Template* {
    if (const auto it = loading.find(partial); it != loading.end()) return it->second.get();
    return parsed_.at(partial).get();
  };
  for (auto& [template_name, parsed] : loading) resolve_partials(parsed->nodes, resolve);
  for (auto& [template_name, parsed] : loading) parsed_.emplace(template_name, std::move(parsed));
  return parsed_.at(name);
}

std::string TemplateEngine::render(const std::string& name, const nlohmann::json& data) const {
  return render(name, ViewFrames{data.is_object() ? &data : &empty_object()});
}

std::string TemplateEngine::render(const std::string& name, const ViewFrames& frames) const {
  const auto page = find(name);
  std::string text;
  text.reserve(kExpectedPageBytes);
  Renderer(frames.empty() ? ViewFrames{&empty_object()} : frames, text).render(*page);
  return text;
}

std::string TemplateEngine::render_in_layout(const std::string& name, const std::string& layout,
                                             const nlohmann::json& data) const {
  return render_in_layout(name, layout, ViewFrames{data.is_object() ? &data : &empty_object()});
}

std::string TemplateEngine::render_in_layout(const std::string& name, const std::string& layout,
                                             const ViewFrames& frames) const {
  return render_in_layout(name, frames, layout, frames);
}

std::string TemplateEngine::render_in_layout(const std::string& name, const ViewFrames& page_frames,
                                             const std::string& layout, ViewFrames layout_frames) const {
  const auto page = find(name);
  const auto frame = find(layout);
  // The layout's `content` stands for the page, which is rendered where the layout writes it.
  const json content = {{"content", ""}};
  if (layout_frames.empty()) layout_frames.push_back(&empty_object());
  layout_frames.push_back(&content);
  const ViewFrames own_page_frames = page_frames.empty() ? ViewFrames{&empty_object()} : page_frames;
  std::string text;
  text.reserve(2 * kExpectedPageBytes);
  Renderer renderer(layout_frames, text);
  renderer.splice(&content.at("content"), *page, own_page_frames);
  renderer.render(*frame);
  return text;
}

}  // namespace tavrio
