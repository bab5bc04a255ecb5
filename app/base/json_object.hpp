#pragma once
// A JSON object built field by field, each value placed straight into it. A braced list of pairs builds every
// field as a two-element array first and then copies it over, which counts in the view models built once per row
// of a list.
//
//   return JsonObject().with("id", row.id).with("title", row.title).take();

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavrio {

class JsonObject {
 public:
  // The field, replacing one of the same name.
  template <class Value>
  JsonObject& with(std::string_view key, Value&& value) & {
    fields().insert_or_assign(std::string(key), nlohmann::json(std::forward<Value>(value)));
    return *this;
  }
  template <class Value>
  JsonObject&& with(std::string_view key, Value&& value) && {
    return std::move(with(key, std::forward<Value>(value)));
  }

  [[nodiscard]] nlohmann::json take() && { return std::move(object_); }

 private:
  nlohmann::json::object_t& fields() { return object_.get_ref<nlohmann::json::object_t&>(); }

  nlohmann::json object_ = nlohmann::json::object();
};

}  // namespace tavrio
