#pragma once
// The fields of a JSON body a page script posts, read with the platform's validation answer: a field that is
// missing or of the wrong type makes the body malformed (RequestValidationError, answered 422).

#include <cstdint>

#include <nlohmann/json.hpp>

namespace tavrio::web {

// A whole number of the body that fits 64 bits; anything else makes the body malformed.
[[nodiscard]] std::int64_t json_int(const nlohmann::json& object, const char* field);

}  // namespace tavrio::web
