/*
 * Loads, edits and audits the profile held in a business's row, and works out where its financial
 * year begins. An update loads the stored profile, builds a complete new one from the answers,
 * checks it, compares the two and only then writes the row and its audit entry. A blank name or
 * malformed TIN is refused with ValueError, while an unusable price basis or month falls back to
 * the stored value. No transaction is begun or committed here, so a caller who needs row and audit
 * entry to stand or fall together must hold one.
 */
#include "app/core/organisation/business_profile.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/text.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr const char* kTinRule = "TIN must be exactly 10 digits — or leave it blank.";
constexpr std::size_t kTinDigits = 10;
constexpr int kFirstMonth = 1;
constexpr int kLastMonth = 12;

// A plain comparison accepts only ASCII digits, and unlike std::isdigit it is well defined for
// negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The profile's fields by column, as the audit row records them.
json profile_fields(const BusinessProfile& profile) {
  // update_business_profile compares two of these objects, so a field left out would not count as
  // a change: edited alone, it would be neither stored nor audited. The logo path is absent
  // because set_business_logo writes and audits it separately.
  return {{"business_name", profile.business_name},
          {"trading_name", json_text_or_null(profile.trading_name)},
          {"tin_number", json_text_or_null(profile.tin_number)},
          {"vat_registered", profile.vat_registered},
          {"vat_number", json_text_or_null(profile.vat_number)},
          {"prices_include_vat", profile.prices_include_vat},
          {"address", json_text_or_null(profile.address)},
          {"city", json_text_or_null(profile.city)},
          {"district", json_text_or_null(profile.district)},
          {"phone", json_text_or_null(profile.phone)},
          {"email", json_text_or_null(profile.email)},
          {"financial_year_start_month", profile.financial_year_start_month}};
}

void check_profile(const BusinessProfile& profile) {
  // The name was trimmed by profile_from_answers, so one made only of spaces is refused too. An
  // absent TIN passes.
  if (profile.business_name.empty()) throw ValueError(BUSINESS_NAME_REQUIRED);
  if (profile.tin_number && !is_valid_tin(*profile.tin_number)) throw ValueError(kTinRule);
}

void store_profile(db::Session& db, std::int64_t business_id, const BusinessProfile& profile) {
  // Writes the full set of profile columns, changed or not, so `profile` must be complete. Values
  // bind by position and must keep the order of the column list.
  db.execute("UPDATE businesses SET business_name = ?, trading_name = ?, tin_number = ?, vat_registered = ?, "
             "vat_number = ?, prices_include_vat = ?, address = ?, city = ?, district = ?, phone = ?, email = ?, "
             "financial_year_start_month = ?, updated_at = ? WHERE id = ?",
             profile.business_name, profile.trading_name, profile.tin_number, profile.vat_registered,
             profile.vat_number, profile.prices_include_vat, profile.address, profile.city, profile.district,
             profile.phone, profile.email, profile.financial_year_start_month, format_utc(utc_now()), business_id);
}

// The price basis the answer names, or the stored one when it names neither.
bool price_basis_of(std::string_view answer, bool stored) {
  if (answer == "inclusive") return true;
  if (answer == "exclusive") return false;
  return stored;
}

}  // namespace

// "1000123456" passes; "1000 12345" also has ten characters but fails on the space.
bool is_valid_tin(std::string_view tin) { return tin.size() == kTinDigits && std::ranges::all_of(tin, is_digit); }

std::string trading_or_business_name(const BusinessProfile& profile) {
  // An empty trading name counts as none, since a stored row may hold empty text rather than null.
  return profile.trading_name && !profile.trading_name->empty() ? *profile.trading_name : profile.business_name;
}

std::optional<BusinessProfile> load_business_profile(db::Session& db, std::int64_t business_id) {
  auto q = db.query("SELECT business_name, trading_name, tin_number, vat_registered, vat_number, address, city, "
                    "district, phone, email, financial_year_start_month, prices_include_vat FROM businesses "
                    "WHERE id = ?",
                    business_id);
  if (!q.next()) return std::nullopt;
  // The initialisers must follow the order of the struct's members, while prices_include_vat is
  // selected last, hence index 11 in the middle. A new column is easiest to add at the end of the
  // SELECT, where it shifts no index.
  return BusinessProfile{.business_name = q.text(0),
                         .trading_name = q.optional_text(1),
                         .tin_number = q.optional_text(2),
                         .vat_registered = q.boolean(3),
                         .vat_number = q.optional_text(4),
                         .prices_include_vat = q.boolean(11),
                         .address = q.optional_text(5),
                         .city = q.optional_text(6),
                         .district = q.optional_text(7),
                         .phone = q.optional_text(8),
                         .email = q.optional_text(9),
                         .financial_year_start_month = static_cast<int>(q.int64(10))};
}

// Missing answers are treated differently by field. Anything but "yes" makes the business not VAT
// registered, and a blank text field clears the stored one, but the price basis and the month keep
// their stored values when the answer is unusable, such as month 13. The VAT number is kept as
// answered whatever the registration answer says.
BusinessProfile profile_from_answers(const ProfileAnswers& answers, const BusinessProfile& stored) {
  return {.business_name = trimmed(answers.business_name),
          .trading_name = text_or_null(answers.trading_name),
          .tin_number = text_or_null(answers.tin_number),
          .vat_registered = answers.vat_registered == "yes",
          .vat_number = text_or_null(answers.vat_number),
          .prices_include_vat = price_basis_of(answers.prices_include_vat, stored.prices_include_vat),
          .address = text_or_null(answers.address),
          .city = text_or_null(answers.city),
          .district = text_or_null(answers.district),
          .phone = text_or_null(answers.phone),
          .email = text_or_null(answers.email),
          .financial_year_start_month = whole_number_between(json(answers.financial_year_start_month), kFirstMonth,
                                                             kLastMonth)
                                            .value_or(stored.financial_year_start_month)};
}

bool update_business_profile(db::Session& db, std::int64_t business_id, const ProfileAnswers& answers,
                             std::int64_t user_id) {
  const auto stored = load_business_profile(db, business_id);
  // A missing row is a broken state rather than a wrong answer from the user, so it is not a
  // ValueError.
  if (!stored) throw std::logic_error("the signed-in user's business has no row");
  const auto updated = profile_from_answers(answers, *stored);
  check_profile(updated);
  const auto changes = changed_fields(profile_fields(*stored), profile_fields(updated));
  // Saving an unchanged form leaves updated_at alone and adds no audit row.
  if (changes.empty()) return false;
  store_profile(db, business_id, updated);
  _audit(db, "businesses", business_id, "update", changes, user_id);
  return true;
}

std::chrono::year_month_day financial_year_start(db::Session& db, std::int64_t business_id,
                                                 std::chrono::year_month_day day) {
  constexpr std::int64_t kDecember = 12;
  const auto stored = db.scalar_int64("SELECT financial_year_start_month FROM businesses WHERE id = ?", business_id);
  // A missing row, a null or a number outside 1 to 12 makes the year start in January.
  const bool is_month = stored && *stored >= 1 && *stored <= kDecember;
  const std::chrono::month start{is_month ? static_cast<unsigned>(*stored) : 1U};
  // With a July start, 15 March 2024 comes before July and belongs to the year begun on 1 July
  // 2023, while 1 July 2024 itself opens a new one. With a January start the year is never moved
  // back.
  const auto year = day.month() >= start ? day.year() : day.year() - std::chrono::years{1};
  // The slashes build a calendar date, the first day of the start month; nothing is divided.
  return year / start / 1;
}

// The text is answered as stored; stored_logo_file turns it into a file that may be served.
std::optional<std::string> business_logo_path(db::Session& db, std::int64_t business_id) {
  return db.scalar_text("SELECT logo_path FROM businesses WHERE id = ?", business_id);
}

// Records the path only, so the file should already have been written with write_logo_file.
void set_business_logo(db::Session& db, std::int64_t business_id, const std::filesystem::path& logo_file,
                       std::int64_t user_id) {
  const auto path = logo_file.string();
  db.execute("UPDATE businesses SET logo_path = ?, updated_at = ? WHERE id = ?", path, format_utc(utc_now()),
             business_id);
  // The old side is a fixed mark, as the previous path is not read. No comparison is made either:
  // replacing a logo with one of the same kind keeps the path the same, and the change is still
  // audited.
  _audit(db, "businesses", business_id, "update", json{{"logo_path", json::array({"***", path})}}, user_id);
}

}  // namespace tavrio
