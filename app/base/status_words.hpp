#pragma once
// How every screen names a stored status code in words: "pending_approval" reads "Waiting for approval". A code
// whose meaning depends on the record ("partial" is partly paid for an invoice, partly received for an order) is
// named by the caller's own words first.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tavrio {

using StatusWords = std::pair<std::string_view, std::string_view>;

// The words of a status code: the caller's own words for it when given, else the shared words, else the code
// with its underscores as spaces and its first letter capital ("on_hold" reads "On hold").
[[nodiscard]] std::string status_words(std::string_view code, std::initializer_list<StatusWords> own = {});

// "1 line", "2 lines": the count and the noun, its plural made with "s" unless one is given.
[[nodiscard]] std::string counted(long long count, std::string_view singular, std::string_view plural = {});

}  // namespace tavrio
