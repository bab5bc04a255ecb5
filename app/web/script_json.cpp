#include "app/web/script_json.hpp"

#include <string_view>

namespace tavrio::web {

namespace {

// U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

// The dumped JSON with the characters that could end the script element or a string escaped. Outside strings
// JSON text holds none of them, so every one is inside a string, where its \u form means the same.
std::string escaped_for_script(std::string_view dumped) {
  std::string out;
  out.reserve(dumped.size() + dumped.size() / 16);
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const char c = dumped[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (dumped.substr(i, 3) == kLineSeparator) {
      out += "\\u2028";
      i += 2;
    } else if (dumped.substr(i, 3) == kParagraphSeparator) {
      out += "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string script_json(const nlohmann::json& value) {
  return escaped_for_script(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string script_json(const nlohmann::ordered_json& value) {
  return escaped_for_script(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tavrio::web
