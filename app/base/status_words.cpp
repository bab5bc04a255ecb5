/*
 * Turns status codes and counts into words for display. A code is looked up in the caller's list,
 * then in the shared table, and is spelled out from its own letters if neither has it, so an
 * unknown code still gets readable text. Both lookups compare the code exactly, case included.
 */
#include "app/base/status_words.hpp"

#include <array>
#include <string>

#include "app/base/text.hpp"

namespace tavrio {

namespace {

// The words shared by every kind of record; a code not listed is shown by its own letters (see status_words).
constexpr std::array<StatusWords, 17> kSharedWords = {{
    {"pending_approval", "Waiting for approval"},
    {"awaiting_approval", "Waiting for approval"},
    {"pending", "Waiting"},
    {"in_transit", "In transit"},
    {"in_progress", "In progress"},
    {"acknowledgement_pending", "Waiting for acknowledgement"},
    {"pending_stock_check", "Waiting for a stock check"},
    {"awaiting_stock_issue", "Waiting for stock to be issued"},
    {"partial_stock_issue", "Partly issued from stock"},
    {"awaiting_rfq", "Waiting for a request for quotation"},
    {"rfq_sent", "Request for quotation sent"},
    {"partial", "Partly paid"},
    {"unpaid", "Unpaid"},
    {"overpaid", "Overpaid"},
    {"submitted", "Sent"},
    {"failed", "Failed"},
    {"not_required", "Not needed"},
}};

std::string spelled_out(std::string_view code) {
  std::string words(code);
  for (auto& c : words) {
    if (c == '_') c = ' ';
  }
  // The check keeps an empty code from being indexed; it comes back as an empty string.
  if (!words.empty()) words[0] = ascii_upper(words[0]);
  return words;
}

}  // namespace

std::string status_words(std::string_view code, std::initializer_list<StatusWords> own) {
  // Searched first, so a caller's "partial" replaces the shared "Partly paid".
  for (const auto& [known, words] : own) {
    if (known == code) return std::string(words);
  }
  for (const auto& [known, words] : kSharedWords) {
    if (known == code) return std::string(words);
  }
  return spelled_out(code);
}

std::string counted(long long count, std::string_view singular, std::string_view plural) {
  // Minus one also takes the singular: -1 gives "-1 line", while 0 gives "0 lines".
  const bool one = count == 1 || count == -1;
  std::string noun(one ? singular : plural);
  if (!one && plural.empty()) noun = std::string(singular) + "s";
  return std::to_string(count) + " " + noun;
}

}  // namespace tavrio
