#pragma once
// JSON placed inside a <script> element of a page. The HTML parser ends a script element at the first "</script"
// whatever the JSON means, and older script engines end a string at U+2028 or U+2029, so the text is written with
// "<", ">" and "&" as \u003c, \u003e and \u0026 and those two separators as \u2028 and \u2029. The result is still
// JSON that parses back to the same value; it is placed in the page unescaped ({{{...}}}).
//
//   view["sale_data_json"] = web::script_json(sale_data);
//   <script type="application/json" id="sale-data">{{{sale_data_json}}}</script>

#include <string>

#include <nlohmann/json.hpp>

namespace tavrio::web {

[[nodiscard]] std::string script_json(const nlohmann::json& value);
[[nodiscard]] std::string script_json(const nlohmann::ordered_json& value);

}  // namespace tavrio::web
