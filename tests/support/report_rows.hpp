#pragma once
// A report's rows as text for comparing in a test: each row as the values of the fields named, in that order and
// apart by spaces, so that a failure shows the whole row.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrio::testing {

inline std::vector<std::string> row_texts(const nlohmann::ordered_json& rows, const std::vector<std::string>& fields) {
  std::vector<std::string> texts;
  for (const auto& row : rows) {
    std::string text;
    for (const auto& field : fields) {
      const auto& value = row.at(field);
      text += (text.empty() ? "" : " ") + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    texts.push_back(text);
  }
  return texts;
}

}  // namespace tavrio::testing
