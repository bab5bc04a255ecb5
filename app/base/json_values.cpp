/*
 * Reads loosely typed JSON values without throwing on a wrong type and writes JSON in a spaced
 * one-line layout. whole_number picks a converter by the stored type, each answering nothing when
 * the value does not fit a long long, and whole_number_between narrows its result to an int.
 * to_spaced_json walks the value recursively into one string. read_json_object_file takes its text
 * from read_text_file and turns read and parse errors into a warning and no value.
 */
#include "app/base/json_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "app/base/text.hpp"

namespace tavrio {

namespace {

std::optional<long long> whole_number_of_text(std::string_view text) {
  text = trim(text);
  // "+5" becomes "5", but "+-5" keeps its plus and fails below; stripped, it would pass as -5.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);  // from_chars takes only "-"
  long long number = 0;
  const auto* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // stop must reach the end, or "12abc" would count as 12. Digits beyond the range of long long
  // come back as an error.
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

std::optional<long long> whole_number_of_fraction(double number) {
  if (!std::isfinite(number)) return std::nullopt;
  // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
  const double whole = std::trunc(number);
  // -2^63 and 2^63 are exact as doubles: the whole part fits exactly when it lies in [-2^63, 2^63).
  constexpr auto lowest = static_cast<double>(std::numeric_limits<long long>::min());
  // The upper bound is written as -lowest because the largest long long is not exact as a double:
  // it rounds up to 2^63, which no longer fits.
  if (whole < lowest || whole >= -lowest) return std::nullopt;
  return static_cast<long long>(whole);
}

std::optional<long long> whole_number_of_unsigned(std::uint64_t number) {
  if (number > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
  return static_cast<long long>(number);
}

// dump() without indentation puts no spaces after colons and commas, so containers are walked here
// and only keys and plain values go to dump(). {"a":[1,2]} comes out as {"a": [1, 2]}, and an
// empty object as {}.
void append_spaced_json(const nlohmann::ordered_json& value, bool ascii_only, std::string& out) {
  const auto append_separated = [&out](const auto& items, const auto& append_item) {
    bool first = true;
    for (const auto& item : items) {
      if (!first) out += ", ";
      first = false;
      append_item(item);
    }
  };
  if (value.is_object()) {
    out += '{';
    append_separated(value.items(), [&out, ascii_only](const auto& member) {
      // The key is wrapped as a JSON string so that dump() adds its quotes and escapes.
      out += nlohmann::ordered_json(member.key()).dump(-1, ' ', ascii_only);
      out += ": ";
      append_spaced_json(member.value(), ascii_only, out);
    });
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    append_separated(value, [&out, ascii_only](const auto& element) { append_spaced_json(element, ascii_only, out); });
    out += ']';
  } else {
    out += value.dump(-1, ' ', ascii_only);
  }
}

void warn_unreadable(const std::filesystem::path& file, const std::exception& error, std::string_view consequence) {
  log::get("tavrio.core")->warn("Could not read {} ({}); {}", file.string(), error.what(), consequence);
}

}  // namespace

bool counts_as_true(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
      return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
      // Only the length counts, so the texts "0" and "false" are true.
      return !value.get_ref<const std::string&>().empty();  // empty() is false for every non-container value
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return !value.empty();
    case nlohmann::json::value_t::binary:
      return !value.get_binary().empty();
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return false;
  }
  return false;
}

std::optional<long long> whole_number(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    // The parser stores non-negative integers as unsigned, so an ordinary 5 read from a file
    // arrives here.
    case nlohmann::json::value_t::number_unsigned:
      return whole_number_of_unsigned(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return whole_number_of_fraction(value.get<double>());
    case nlohmann::json::value_t::string:
      return whole_number_of_text(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<int> whole_number_between(const nlohmann::json& value, int low, int high) {
  const auto number = whole_number(value);
  // Compared as a long long before the cast: 4294967297 is refused here, whereas narrowed first it
  // would typically turn into 1.
  if (!number || *number < low || *number > high) return std::nullopt;
  return static_cast<int>(*number);
}

nlohmann::json json_text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

const nlohmann::json& member_or_null(const nlohmann::json& object, const std::string& key) {
  // Static, so the reference returned for a missing key outlives the call. For a found key the
  // reference points into the object and is valid only as long as that member is.
  static const nlohmann::json null_value;
  const auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

std::string to_spaced_json(const nlohmann::ordered_json& value, bool ascii_only) {
  std::string out;
  append_spaced_json(value, ascii_only, out);
  return out;
}

std::optional<nlohmann::json> read_json_object_file(const std::filesystem::path& file,
                                                    std::string_view consequence) {
  try {
    const auto text = read_text_file(file);
    if (!text) return std::nullopt;
    auto value = nlohmann::json::parse(*text);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const std::filesystem::filesystem_error& error) {
    warn_unreadable(file, error, consequence);
  } catch (const nlohmann::json::parse_error& error) {
    warn_unreadable(file, error, consequence);
  }
  return std::nullopt;
}

}  // namespace tavrio
