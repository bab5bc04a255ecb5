#pragma once
// Small pieces every module's reports build their results from.

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrio {

// The value, or null when there is none.
template <class T>
[[nodiscard]] nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A JSON list of the items, each turned into JSON by `to_json`.
template <class T, class ToJson>
[[nodiscard]] nlohmann::ordered_json list_json(const std::vector<T>& items, ToJson to_json) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

}  // namespace tavrio
