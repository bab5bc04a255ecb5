// The statutory rates screen: the PAYE, NSSF and LST rates in force, every rate set with its check against the
// cited source and its approval, the forms that replace a table from a date, the rows of every table and the trail.
// A refusal draws the page again with its sentence, keeping what the refused form held and storing nothing.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/number_text.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/setup/setup_data.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/view_models.hpp"
#include "app/modules/payroll/rate_sets.hpp"
#include "app/modules/payroll/rates_in_force.hpp"
#include "app/modules/payroll/routes.hpp"
#include "app/web/http.hpp"
#include "app/web/router.hpp"

namespace tavrio::payroll {

namespace {

using nlohmann::json;

constexpr const char* kManageRates = "payroll.manage_rates";
constexpr const char* kApprove = "payroll.approve";
constexpr const char* kRatesUrl = "/payroll/rates";
constexpr int kTrailShown = 50;
// The empty band rows each replacement form offers: as many as the longest published schedule has.
constexpr std::size_t kBlankBandRows = 10;
constexpr const char* kFallbackDistrict = "Fallback (no district)";
constexpr const char* kDefaultDeductionMonths = "7,8,9,10";
constexpr const char* kDateRefusal = "Enter the date the new rates apply from.";

// The replacement form a refused post came from, which keeps what was typed; every other form starts empty.
enum class Form { None, Paye, Nssf, Lst };

// ---- How the figures read

std::string rate_words(const Decimal& rate) { return rate.to_fixed(2) + " %"; }

std::string upper_bound_words(const std::optional<Money>& bound) {
  return bound ? format_money(*bound) : std::string("and above");
}

std::string district_words(const std::optional<std::string>& district) {
  return district ? *district : std::string(kFallbackDistrict);
}

std::string kind_words(std::string_view kind) { return ascii_upper(kind); }

// "Jul, Aug, Sep, Oct".
std::string months_words(const std::vector<unsigned>& months) {
  std::vector<std::string_view> names;
  for (const auto month : months) {
    const auto found = std::ranges::find(MONTHS, static_cast<int>(month), &std::pair<int, std::string_view>::first);
    if (found != MONTHS.end()) names.push_back(found->second.substr(0, 3));
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

// The badge a status wears: approved sets are ready, drafts wait for a check, superseded ones are plain.
std::string status_tone(std::string_view status) {
  if (status == SET_APPROVED) return "success";
  if (status == SET_VERIFIED) return "info";
  if (status == SET_DRAFT) return "warning";
  return "";
}

std::string trail_action_words(std::string_view action) {
  return status_words(action, {{"edit_refused", "Change refused"}});
}

// The days a row or set applies: from "1 Jul 2026" until "31 Jul 2026", or "No end date".
json in_force(const std::optional<Date>& from, const std::optional<Date>& to) {
  return {{"from", hr::shown_day(from)}, {"to", to ? hr::shown_day(to) : std::string("No end date")}};
}

json paye_row(const PayeBracket& band) {
  return {{"residency", hr::tax_residency_words(band.residency)},
          {"lower_bound", format_money(band.lower_bound)},
          {"upper_bound", upper_bound_words(band.upper_bound)},
          {"rate", rate_words(band.rate)},
          {"fixed_amount", format_money(band.fixed_amount)},
          {"in_force", in_force(band.effective_from, band.effective_to)}};
}

json nssf_row(const NssfRate& rate) {
  return {{"employee_rate", rate_words(rate.employee_rate)},
          {"employer_rate", rate_words(rate.employer_rate)},
          {"ceiling", rate.ceiling ? format_money(*rate.ceiling) : std::string("No ceiling")},
          {"in_force", in_force(rate.effective_from, rate.effective_to)}};
}

json lst_row(const LstBand& band) {
  return {{"district", district_words(band.district)},
          {"lower_bound", format_money(band.income_lower_bound)},
          {"upper_bound", upper_bound_words(band.income_upper_bound)},
          {"annual_amount", format_money(band.annual_amount)},
          {"months", months_words(band.deduction_months)},
          {"in_force", in_force(band.effective_from, band.effective_to)}};
}

template <class Row>
json rows_json(const std::vector<Row>& rows, json (*shown)(const Row&)) {
  auto shown_rows = json::array();
  for (const auto& row : rows) shown_rows.push_back(shown(row));
  return shown_rows;
}

// Rows grouped under a heading, in the order they come: the PAYE bands by residency, the LST bands by district.
template <class Row, class Key>
json grouped(const std::vector<Row>& rows, Key key, json (*shown)(const Row&)) {
  auto groups = json::array();
  for (const auto& row : rows) {
    const auto heading = key(row);
    if (groups.empty() || groups.back()["heading"] != heading) {
      groups.push_back({{"heading", heading}, {"rows", json::array()}});
    }
    groups.back()["rows"].push_back(shown(row));
  }
  return groups;
}

// The resident bands first: they are the ones most staff are taxed by.
std::vector<PayeBracket> residents_first(std::vector<PayeBracket> bands) {
  std::ranges::stable_partition(bands, [](const PayeBracket& band) { return band.residency == hr::RESIDENT; });
  return bands;
}

json current_json(const CurrentRates& current) {
  return {{"paye", grouped(
                       residents_first(current.paye_brackets),
                       [](const PayeBracket& band) { return hr::tax_residency_words(band.residency); }, paye_row)},
          {"nssf", current.nssf_rate ? nssf_row(*current.nssf_rate) : json(nullptr)},
          {"lst", grouped(
                      current.lst_bands, [](const LstBand& band) { return district_words(band.district); }, lst_row)}};
}

json history_json(const RateHistory& history) {
  return {{"paye", rows_json(history.paye_brackets, paye_row)},
          {"nssf", rows_json(history.nssf_rates, nssf_row)},
          {"lst", rows_json(history.lst_bands, lst_row)}};
}

// ---- The sets and the trail

// Only an http or https address is a link; anything else is shown as the text it is.
bool is_web_address(std::string_view address) {
  const auto lower = ascii_lower(trim(address));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

json stamp(const std::optional<std::string>& name, const std::optional<std::string>& at) {
  if (!at) return nullptr;
  return {{"name", name.value_or("")}, {"at", shown_time(*at)}};
}

json rate_set_row(const StatutoryRateSet& set, bool can_approve) {
  return {{"id", set.id},
          {"label", set.label},
          {"kind", kind_words(set.kind)},
          {"district", set.kind == KIND_LST ? json(district_words(set.district)) : json(nullptr)},
          {"in_force", in_force(set.effective_from, set.effective_to)},
          {"status", status_words(set.status)},
          {"status_tone", status_tone(set.status)},
          {"locked", set.locked_at.has_value()},
          {"legal_source", json_or_null(set.legal_source)},
          {"source_url", json_or_null(set.source_url)},
          {"source_is_link", set.source_url && is_web_address(*set.source_url)},
          {"verified", stamp(set.verified_by_name, set.verified_at)},
          {"approved", stamp(set.approved_by_name, set.approved_at)},
          {"verify_url", fmt::format("{}/sets/{}/verify", kRatesUrl, set.id)},
          {"approve_url", fmt::format("{}/sets/{}/approve", kRatesUrl, set.id)},
          {"can_verify", set.status != SET_SUPERSEDED},
          {"can_approve", can_approve && !set.approved_at && set.status != SET_DRAFT}};
}

std::string detail_value(const json& value) {
  if (value.is_null()) return "none";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string detail_key_words(const std::string& key) { return status_words(key, {{"source_url", "Source address"}}); }

// One thing an entry's detail records, in words; nothing for what the trail's other columns already say (the set's
// label, the run named in the reason).
std::optional<std::string> detail_line(const std::string& key, const json& value) {
  if (key == "label" || key == "run_id") return std::nullopt;
  if (key == "status") return "Status: " + status_words(detail_value(value));
  if (key == "effective_to") {
    const auto day = parse_date(detail_value(value));
    return "Ends " + (day ? shown_date(*day) : detail_value(value));
  }
  if (value.is_object() && value.contains("before") && value.contains("after")) {
    const auto before = detail_value(value["before"]);
    const auto after = detail_value(value["after"]);
    if (before == after) return fmt::format("{}: {} (unchanged)", detail_key_words(key), after);
    return fmt::format("{}: {} \u2192 {}", detail_key_words(key), before, after);
  }
  return fmt::format("{}: {}", detail_key_words(key), detail_value(value));
}

std::vector<std::string> detail_lines(const json& detail) {
  std::vector<std::string> lines;
  if (!detail.is_object()) return lines;
  for (const auto& [key, value] : detail.items()) {
    if (auto line = detail_line(key, value)) lines.push_back(*std::move(line));
  }
  return lines;
}

json trail_json(const std::vector<StatutoryRateAmendment>& trail, const std::vector<StatutoryRateSet>& sets) {
  std::map<std::int64_t, std::string> labels;
  for (const auto& set : sets) labels.emplace(set.id, set.label);
  auto entries = json::array();
  for (const auto& entry : trail) {
    entries.push_back({{"at", shown_time(entry.at)},
                       {"action", trail_action_words(entry.action)},
                       {"refused", entry.action == "edit_refused"},
                       {"set", labels[entry.rate_set_id]},
                       {"actor", entry.actor_name.value_or("")},
                       {"reason", json_or_null(entry.reason)},
                       {"details", detail_lines(entry.detail)}});
  }
  return entries;
}

// ---- The replacement forms

// The single fields of a form (its own, then the date and the source every replacement has): what the refused post
// held when it is the form shown again, else empty (or the field's starting value). `key` names the form's inputs.
json form_fields(const web::Request& request, bool refused_here, const char* key,
                 std::initializer_list<std::pair<const char*, const char*>> names_and_starts) {
  auto fields = json{{"open", refused_here}, {"key", key}};
  const auto keep = [&](const char* name, const char* start) {
    fields[name] = refused_here ? web::form_text(request, name) : std::string(start);
  };
  for (const auto& [name, start] : names_and_starts) keep(name, start);
  for (const auto* name : {"effective_from", "legal_source", "source_url"}) keep(name, "");
  return fields;
}

// The band rows of a form: the refused post's rows by position, then empty ones up to the number offered.
json band_rows(const web::Request& request, bool refused_here, std::initializer_list<const char*> names) {
  std::map<std::string, std::vector<std::string>> posted;
  std::size_t count = kBlankBandRows;
  for (const auto* name : names) {
    posted[name] = refused_here ? web::form_values(request, name) : std::vector<std::string>{};
    count = std::max(count, posted[name].size());
  }
  auto rows = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    auto row = json{{"number", i + 1}};
    for (const auto* name : names) row[name] = i < posted[name].size() ? posted[name][i] : std::string();
    rows.push_back(std::move(row));
  }
  return rows;
}

json paye_form(const web::Request& request, bool refused_here) {
  auto form = form_fields(request, refused_here, "paye", {{"label", ""}});
  auto rows = band_rows(request, refused_here, {"lower_bound", "upper_bound", "rate", "residency"});
  for (auto& row : rows) {
    const auto residency = row["residency"].get<std::string>();
    row["residencies"] = hr::tax_residency_choices(residency.empty() ? hr::RESIDENT : residency);
  }
  form["rows"] = std::move(rows);
  return form;
}

json nssf_form(const web::Request& request, bool refused_here) {
  return form_fields(request, refused_here, "nssf", {{"employee_rate", ""}, {"employer_rate", ""}, {"ceiling", ""}});
}

json lst_form(const web::Request& request, bool refused_here) {
  auto form = form_fields(request, refused_here, "lst",
                          {{"district", ""}, {"deduction_months", kDefaultDeductionMonths}});
  const auto chosen = form["district"].get<std::string>();
  auto districts = json::array();
  for (const auto district : setup::UGANDA_DISTRICTS) {
    districts.push_back({{"name", district}, {"selected", district == chosen}});
  }
  form["districts"] = std::move(districts);
  form["rows"] = band_rows(request, refused_here, {"income_lower_bound", "income_upper_bound", "annual_amount"});
  return form;
}

// ---- The page

json rates_confirmation(const web::Request& request) {
  return confirmation_among(
      request,
      {{"seeded", "The rates are seeded."},
       {"verified", "The rate set is verified."},
       {"approved", "The rate set is approved."},
       {"paye_saved", "The new PAYE schedule is saved as a draft; verify and approve it before payroll uses it."},
       {"nssf_saved", "The new NSSF rate is saved as a draft; verify and approve it before payroll uses it."},
       {"lst_saved", "The new LST schedule is saved as a draft; verify and approve it before payroll uses it."}});
}

bool nothing_in_force(const CurrentRates& current) {
  return current.paye_brackets.empty() && !current.nssf_rate && current.lst_bands.empty();
}

web::Response rates_page(web::Request& request, const User& user, const std::string& error = {},
                         Form refused = Form::None) {
  auto& db = request.db();
  const auto current = current_statutory_rates(db, user.business_id);
  const auto sets = list_rate_sets(db, user.business_id);
  const bool can_approve = has_permission(db, user, kApprove);
  auto shown_sets = json::array();
  for (const auto& set : sets) shown_sets.push_back(rate_set_row(set, can_approve));
  const bool has_error = !error.empty();
  return templates()->render(request, "payroll/rates.html",
                             {{"title", "Statutory rates"},
                              {"current", current_json(current)},
                              {"history", history_json(statutory_rate_history(db, user.business_id))},
                              {"rate_sets", std::move(shown_sets)},
                              {"trail", trail_json(amendment_trail(db, user.business_id, kTrailShown), sets)},
                              {"can_seed", sets.empty() && nothing_in_force(current)},
                              {"can_approve", can_approve},
                              {"paye_form", paye_form(request, refused == Form::Paye)},
                              {"nssf_form", nssf_form(request, refused == Form::Nssf)},
                              {"lst_form", lst_form(request, refused == Form::Lst)},
                              {"error", has_error ? json(error) : json(nullptr)},
                              {"page_confirmation", has_error ? json(nullptr) : rates_confirmation(request)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             has_error ? 400 : 200);
}

web::Response rates_get(web::Request& request) {
  const auto user = require_permission(request, kManageRates);
  return rates_page(request, user);
}

// Runs a rates post's work, then commits and returns to the rates page saying what it did. A refusal, of the
// service or of a value the form could not read, rolls everything back and draws the page again with its sentence;
// a change a posted run's lock refuses is kept in the trail all the same.
web::Response rates_post(web::Request& request, const User& user, Form form, const char* done_flag,
                         const std::function<void()>& work) {
  return answer_form_post(
      request,
      [&] {
        keeping_refusals_in_trail(request.db(), work);
        request.db().commit();
        return web::Response::redirect(with_confirmation(kRatesUrl, done_flag));
      },
      [&](const std::string& error) { return rates_page(request, user, error, form); });
}

// ---- Reading the forms

Money whole_amount(std::string_view typed) {
  const auto amount = parse_money(typed);
  if (!amount) throw ValueError(std::string(AMOUNT_REFUSAL));
  return *amount;
}

std::optional<Money> optional_whole_amount(std::string_view typed) {
  if (trim(typed).empty()) return std::nullopt;
  return whole_amount(typed);
}

// One comma list shared by every band; blank items are left out.
std::vector<unsigned> deduction_months(std::string_view typed) {
  std::vector<unsigned> months;
  for (const auto item : std::views::split(typed, ',')) {
    const auto text = trim(std::string_view(item.begin(), item.end()));
    if (text.empty()) continue;
    const auto month = parse_int64(text);
    if (!month || *month < 0 || *month > std::numeric_limits<unsigned>::max()) {
      throw ValueError(std::string(MONTHS_REFUSAL));
    }
    months.push_back(static_cast<unsigned>(*month));
  }
  return months;
}

Date effective_from(const web::Request& request) {
  const auto day = parse_date(trimmed(web::form_text(request, "effective_from")));
  if (!day) throw ValueError(kDateRefusal);
  return *day;
}

RateSource rate_source(const web::Request& request, bool with_label) {
  return {.label = with_label ? text_or_null(web::form_text(request, "label")) : std::nullopt,
          .legal_source = text_or_null(web::form_text(request, "legal_source")),
          .source_url = text_or_null(web::form_text(request, "source_url"))};
}

// The repeated fields paired by position as far as the shortest list goes.
std::vector<std::vector<std::string>> paired_rows(const web::Request& request,
                                                  std::initializer_list<const char*> names) {
  std::vector<std::vector<std::string>> columns;
  for (const auto* name : names) columns.push_back(web::form_values(request, name));
  const auto count = std::ranges::min(columns, {}, &std::vector<std::string>::size).size();
  std::vector<std::vector<std::string>> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (const auto& column : columns) rows[i].push_back(column[i]);
  }
  return rows;
}

// A row without its lower bound or its rate is a row left empty.
std::vector<PayeBandInput> posted_paye_bands(const web::Request& request) {
  const auto residencies = web::form_values(request, "residency");
  std::vector<PayeBandInput> bands;
  const auto rows = paired_rows(request, {"lower_bound", "upper_bound", "rate"});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (trim(row[0]).empty() || trim(row[2]).empty()) continue;
    const auto residency = i < residencies.size() ? trimmed(residencies[i]) : std::string();
    bands.push_back({.lower_bound = whole_amount(row[0]),
                     .upper_bound = optional_whole_amount(row[1]),
                     .rate = trimmed(row[2]),
                     .residency = residency.empty() ? std::string(hr::RESIDENT) : residency});
  }
  return bands;
}

// A row without its lower bound or its annual amount is a row left empty.
std::vector<LstBandInput> posted_lst_bands(const web::Request& request) {
  const auto months = deduction_months(web::form_text(request, "deduction_months"));
  std::vector<LstBandInput> bands;
  for (const auto& row : paired_rows(request, {"income_lower_bound", "income_upper_bound", "annual_amount"})) {
    if (trim(row[0]).empty() || trim(row[2]).empty()) continue;
    bands.push_back({.income_lower_bound = whole_amount(row[0]),
                     .income_upper_bound = optional_whole_amount(row[1]),
                     .annual_amount = whole_amount(row[2]),
                     .deduction_months = months});
  }
  return bands;
}

// A blank district is the fallback schedule; any other must be one of the country's districts.
std::optional<std::string> posted_district(const web::Request& request) {
  auto district = text_or_null(web::form_text(request, "district"));
  if (district && std::ranges::find(setup::UGANDA_DISTRICTS, *district) == setup::UGANDA_DISTRICTS.end()) {
    throw ValueError("Unknown district: " + *district);
  }
  return district;
}

// ---- The actions

// The set the path names, within the user's business; any other answers 404.
StatutoryRateSet path_rate_set(web::Request& request, const User& user) {
  auto set = find_rate_set(request.db(), user.business_id, web::path_int(request, "set_id"));
  if (!set) throw HttpError(404, "Rate set not found");
  return *std::move(set);
}

web::Response seed_rates(web::Request& request) {
  const auto user = require_permission(request, kManageRates);
  return rates_post(request, user, Form::None, "seeded",
                    [&] { (void)seed_statutory_rates(request.db(), user.business_id, &user); });
}

web::Response verify_rate_set(web::Request& request) {
  const auto user = require_permission(request, kManageRates);
  const auto set = path_rate_set(request, user);
  const SourceCorrection correction{.legal_source = text_or_null(web::form_text(request, "legal_source")),
                                    .source_url = text_or_null(web::form_text(request, "source_url"))};
  return rates_post(request, user, Form::None, "verified", [&] {
    (void)verify_set(request.db(), set, user, text_or_null(web::form_text(request, "notes")), std::nullopt, correction);
  });
}

// Approving asks for the approval code before anything else, so it says nothing about another business's sets.
web::Response approve_rate_set(web::Request& request) {
  (void)require_permission(request, kManageRates);
  const auto user = require_permission(request, kApprove);
  const auto set = path_rate_set(request, user);
  return rates_post(request, user, Form::None, "approved", [&] {
    (void)approve_set(request.db(), set, user, text_or_null(web::form_text(request, "notes")),
                      text_or_null(web::form_text(request, "approved_by_name")));
  });
}

web::Response replace_paye(web::Request& request) {
  const auto user = require_permission(request, kManageRates);
  return rates_post(request, user, Form::Paye, "paye_saved", [&] {
    const auto bands = posted_paye_bands(request);
    const auto from = effective_from(request);
    (void)replace_paye_brackets(request.db(), user.business_id, bands, from, rate_source(request, true), &user);
  });
}

web::Response replace_nssf(web::Request& request) {
  const auto user = require_permission(request, kManageRates);
  return rates_post(request, user, Form::Nssf, "nssf_saved", [&] {
    const auto ceiling = optional_whole_amount(web::form_text(request, "ceiling"));
    const auto from = effective_from(request);
    (void)replace_nssf_rate(request.db(), user.business_id, trimmed(web::form_text(request, "employee_rate")),
                            trimmed(web::form_text(request, "employer_rate")), ceiling, from,
                            rate_source(request, false), &user);
  });
}

web::Response replace_lst(web::Request& request) {
  const auto user = require_permission(request, kManageRates);
  return rates_post(request, user, Form::Lst, "lst_saved", [&] {
    const auto district = posted_district(request);
    const auto bands = posted_lst_bands(request);
    const auto from = effective_from(request);
    (void)replace_lst_bands(request.db(), user.business_id, bands, from, district, rate_source(request, false), &user);
  });
}

}  // namespace

void add_rate_routes(web::Router& router) {
  router.get("/rates", rates_get);
  router.post("/rates/seed", seed_rates);
  router.post("/rates/sets/{set_id:int}/verify", verify_rate_set);
  router.post("/rates/sets/{set_id:int}/approve", approve_rate_set);
  router.post("/rates/paye", replace_paye);
  router.post("/rates/nssf", replace_nssf);
  router.post("/rates/lst", replace_lst);
}

}  // namespace tavrio::payroll
