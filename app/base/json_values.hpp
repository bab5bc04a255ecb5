#pragma once
// The small JSON state files we keep in the data folder (quiet hours, sharing): reading their loosely typed
// values, reading the files themselves, and the one layout they are written in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrio {

// Whether a value counts as true: true, a non-zero number, a non-empty text, list or object.
// Null, false, 0, "", [] and {} do not.
[[nodiscard]] bool counts_as_true(const nlohmann::json& value);

// The whole number a value holds: a number with its fraction dropped, or a text holding a whole number
// (an optional sign and digits, white space around them allowed). Nothing for anything else, or for a number
// too large to hold.
[[nodiscard]] std::optional<long long> whole_number(const nlohmann::json& value);

// The whole number of a value when it lies within [low, high]; nothing otherwise.
[[nodiscard]] std::optional<int> whole_number_between(const nlohmann::json& value, int low, int high);

// The text as a JSON string, or null when there is none (as an audit row records a NULL column).
[[nodiscard]] nlohmann::json json_text_or_null(const std::optional<std::string>& text);
// The value, or null for nothing.
template <class T>
[[nodiscard]] nlohmann::json json_or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The value under a key of an object, or null when the object has no such key (so that a missing key counts
// as false and holds no number).
[[nodiscard]] const nlohmann::json& member_or_null(const nlohmann::json& object, const std::string& key);

// The text, or the true or false, under a key of an object; nothing when the key is missing or holds a value of
// another kind. For both JSON types, so that files whose member order matters read the same way.
template <class Json>
[[nodiscard]] std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->template get<std::string>();
}
template <class Json>
[[nodiscard]] std::optional<bool> boolean_member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->template get<bool>();
}

// The value as JSON text on one line with a space after each colon and comma: {"enabled": true, "port": 8770}.
// With `ascii_only`, every character outside ASCII is written as a \u escape.
[[nodiscard]] std::string to_spaced_json(const nlohmann::ordered_json& value, bool ascii_only = false);

// The JSON object a state file holds. Nothing, silently, when the file does not exist or holds a JSON value
// that is not an object. Nothing as well when the file cannot be read or is not valid JSON (a half-written
// file among them), after logging the warning "Could not read {path} ({error}); " followed by the consequence.
[[nodiscard]] std::optional<nlohmann::json> read_json_object_file(const std::filesystem::path& file,
                                                                 std::string_view consequence);

}  // namespace tavrio
