#pragma once
// The business's profile as its owner keeps it up to date: names, tax registration and whether its prices include
// VAT, address and the month its financial year starts in, and the logo's file. Services of the profile screen: they write in the caller's
// transaction with the audit row of what changed, and never commit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrio {

namespace db {
class Session;
}

inline constexpr const char* BUSINESS_NAME_REQUIRED = "Business name is required.";

// Exactly ten decimal digits: the form of a URA tax identification number.
[[nodiscard]] bool is_valid_tin(std::string_view tin);

struct BusinessProfile {
  std::string business_name;
  std::optional<std::string> trading_name;
  std::optional<std::string> tin_number;
  bool vat_registered = false;
  std::optional<std::string> vat_number;
  // The price basis: the prices the business sells at include VAT (the shelf price is what the customer pays), or
  // VAT is added on top of them. Each sale reads it when it is made, so a change applies to later sales only.
  bool prices_include_vat = false;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> district;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  int financial_year_start_month = 0;
};

// The profile form as posted.
struct ProfileAnswers {
  std::string business_name{};
  std::string trading_name{};
  std::string tin_number{};
  std::string vat_registered{};  // "yes" registers the business for VAT
  std::string vat_number{};
  std::string prices_include_vat{};  // "inclusive" or "exclusive"
  std::string address{};
  std::string city{};
  std::string district{};
  std::string phone{};
  std::string email{};
  std::string financial_year_start_month{};
};

// The business's profile, or nothing when there is no such business.
[[nodiscard]] std::optional<BusinessProfile> load_business_profile(db::Session& db, std::int64_t business_id);

// The name the business trades under, as receipts and printed summaries head it: its trading name when it has one,
// else its business name.
[[nodiscard]] std::string trading_or_business_name(const BusinessProfile& profile);

// The profile the answers describe, unchecked: texts trimmed (blank optional ones nothing), VAT registration only
// for "yes", the price basis posted when it is "inclusive" or "exclusive", and the month posted when it is a whole
// number from 1 to 12; a basis or a month not posted as one keeps the stored profile's.
[[nodiscard]] BusinessProfile profile_from_answers(const ProfileAnswers& answers, const BusinessProfile& stored);

// Refuses an empty name and a TIN that is neither blank nor ten digits (ValueError); otherwise writes the fields
// that differ from the stored profile, with one audit row of them by the user. Answers whether anything changed.
bool update_business_profile(db::Session& db, std::int64_t business_id, const ProfileAnswers& answers,
                             std::int64_t user_id);

// The first day of the business's financial year that holds the day: the first of its start month in the day's
// year, or in the year before while that month is still to come. A missing business or a month outside 1 to 12
// counts as a year starting in January.
[[nodiscard]] std::chrono::year_month_day financial_year_start(db::Session& db, std::int64_t business_id,
                                                               std::chrono::year_month_day day);

// The stored path of the business's logo file (NULL: no logo).
[[nodiscard]] std::optional<std::string> business_logo_path(db::Session& db, std::int64_t business_id);

// Points the business at its new logo file, audited as a change of `logo_path` from "***" to the new path.
void set_business_logo(db::Session& db, std::int64_t business_id, const std::filesystem::path& logo_file,
                       std::int64_t user_id);

}  // namespace tavrio
