/*
 * Holds the constant figures and citations that seed_statutory_rates turns into rate sets and
 * their rows. A Schedule supplies the head of a set, and the band arrays and NSSF rates supply the
 * rows under it; the two are joined only in the seeding code, so a changed figure has to be
 * changed in the matching label and notes by hand. The two PAYE schedules follow one another in
 * time and share their non-resident bands, while one LST schedule serves both a named district and
 * the fallback.
 */
#pragma once
// The published schedules a business's statutory rates are seeded from (seed_statutory_rates of rate_sets.hpp):
// the sources cited, who is named as having checked them and how, and the figures. Monthly amounts in shillings,
// rates in percent; an upper bound of none is the open-ended top band. Nothing is fetched: the addresses are where a
// reviewer reads the schedules again.

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "app/base/money.hpp"
#include "app/modules/payroll/statutory.hpp"

namespace tavrio::payroll::seed {

using std::chrono::July;
using std::chrono::June;
using std::chrono::September;

// Copied field by field into a NewRateSet by seeded_set, with status verified. Approval is not
// part of it and stays a step for a person.
struct Schedule {
  // Has to be one of RATE_SET_KINDS, or create_rate_set refuses the set and the seeding stops.
  std::string_view kind;
  std::string_view label;  // LST: the start of the label, the district's suffix follows
  Date effective_from;
  std::string_view legal_source;
  std::string_view source_url;
  // Recorded as the verifier's name in place of the acting user's username; the id recorded beside
  // it is still that user's, when there is one.
  std::string_view verifier_name;
  std::string_view verification_notes;  // LST: given per schedule, below
};

// The bounds are those of the published table, where one band's upper bound is also the next one's
// lower bound.
struct PayeBand {
  Money lower_bound = 0;
  std::optional<Money> upper_bound;
  // Decimal text, parsed exactly when the band is added; text that does not parse fails the
  // seeding.
  std::string_view rate;
};

// annual_amount is for the whole year, not a month: 100,000 in four equal instalments is 25,000 in
// each of the LST_MONTHS.
struct LstBandFigures {
  Money lower_bound = 0;
  std::optional<Money> upper_bound;
  Money annual_amount = 0;
};

// Stored on every seeded set as its source_retrieved_on. Move it on only when all the cited
// schedules have been read again.
inline constexpr Date SOURCES_RETRIEVED_ON = std::chrono::year{2026} / September / 16;
// Must stay the day before PAYE.effective_from. Seeding ends the older set on this day directly,
// without close_set's checks, so a gap or an overlap between the two would go unnoticed.
inline constexpr Date LEGACY_PAYE_END = std::chrono::year{2026} / June / 30;

// Seeded first and ended at once, so it serves periods up to LEGACY_PAYE_END and is stored as
// superseded.
inline constexpr Schedule LEGACY_PAYE = {
    .kind = "paye",
    .label = "PAYE — Income Tax Act Cap 340, Third Schedule (to 30 Jun 2026)",
    .effective_from = std::chrono::year{2012} / July / 1,
    .legal_source =
        "Income Tax Act Cap 340, Third Schedule Part I (resident) and Part II (non-resident), monthly rates",
    .source_url = "https://www.ura.go.ug/en/publications/sector-guides/",
    .verifier_name = "Seeded from the cited URA source",
    .verification_notes =
        "Bands and rates transcribed from the URA sector guide table (Oct 2022) and cross-checked against the "
        "cumulative amounts URA prints: 10,000 at 335,000 and 25,000 at 410,000.",
};

// Seeded without a last day, so its effective_to stays empty and open_sets finds it as the PAYE
// set in force.
inline constexpr Schedule PAYE = {
    .kind = "paye",
    .label = "PAYE — Income Tax (Amendment) Act 2026 (from 1 Jul 2026)",
    .effective_from = std::chrono::year{2026} / July / 1,
    .legal_source = "Income Tax (Amendment) Act 2026, effective 1 July 2026; URA notice of 7 September 2026 and URA "
                    "PAYE rates page",
    .source_url = "https://www.ura.go.ug/en/domestic-taxes/pay-as-you-earn-paye/",
    .verifier_name = "Seeded from the cited URA source",
    .verification_notes =
        "Resident bands read from two URA pages that agree, the PAYE rates page and the notice on the 2026 return "
        "form, and cross-checked: 20% x 75,000 = 15,000 and 15,000 + 25% x 75,000 = 33,750, the cumulative amounts "
        "URA prints. Non-resident bands from the URA PAYE rates page, cross-checked: 33,500 = 10% x 335,000 and "
        "48,500 = 33,500 + 20% x 75,000. URA advises amending the July and August 2026 returns filed on the previous "
        "schedule. Second source: the URA notice of 7 September 2026.",
};

// The percentages in these texts are plain words for the reader; the rates stored come from
// NSSF_EMPLOYEE_RATE and NSSF_EMPLOYER_RATE.
inline constexpr Schedule NSSF = {
    .kind = "nssf",
    .label = "NSSF — 5% employee / 10% employer of gross monthly wage",
    .effective_from = std::chrono::year{2012} / July / 1,
    .legal_source = "National Social Security Fund Act (as amended 2022): 5% employee deduction and 10% employer "
                    "contribution on total gross monthly wage; payable by the 15th of the following month; employees "
                    "aged 16-55 registered",
    .source_url = "https://www.nssfug.org/membership/",
    .verifier_name = "Seeded from the cited NSSF source",
    .verification_notes =
        "Rates, base (total gross monthly wage, no ceiling) and the deadline of the 15th of the following month read "
        "from the fund's own site. The upload format of the contribution schedule is not published there and "
        "remains unverified.",
};

// Incomplete on its own: seed_lst_set adds the suffix to the label, sets the district and replaces
// the empty notes.
inline constexpr Schedule LST = {
    .kind = "lst",
    .label = "LST — salaried schedule",
    .effective_from = std::chrono::year{2008} / July / 1,
    .legal_source = "Local Governments (Amendment) (No. 2) Act 2008: local service tax on persons in gainful "
                    "employment, assessed on monthly take-home salary (gross after PAYE), four equal instalments in "
                    "the first four months of the financial year",
    .source_url = "https://www.kcca.go.ug/local-service-tax-faqs",
    .verifier_name = "Seeded from the cited KCCA source",
    .verification_notes = "",
};

// The district's name goes in place of the braces.
inline constexpr std::string_view LST_DISTRICT_NOTES =
    "Schedule as published by the responsible authority for {}. Bands and amounts transcribed from the KCCA "
    "Directorate of Revenue Collection publication; take-home salary definition and July-October instalments from "
    "the same source.";
// Copied as it stands, not run through fmt, so unlike the district notes it has no place for a
// name.
inline constexpr std::string_view LST_FALLBACK_NOTES =
    "The Act's schedule, offered as a starting point for districts with no confirmed local schedule. LST is adopted "
    "district by district: a reviewer must confirm the branch's own council schedule before approving this fallback "
    "for real use.";
// Stands where a district's name in brackets would, both in the set's label and in the description
// of each of its bands.
inline constexpr std::string_view LST_FALLBACK_SUFFIX = "(statutory schedule, district not confirmed)";

// Each rate applies to the part of pay inside its band. Pay of 500,000 gives 15,000 + 18,750 =
// 33,750 up to 485,000, then 30% of the last 15,000, or 4,500: 38,250 in all.
inline constexpr std::array<PayeBand, 5> RESIDENT_BANDS = {{
    {0, 335'000, "0.00"},
    {335'000, 410'000, "20.00"},
    {410'000, 485'000, "25.00"},
    {485'000, 10'000'000, "30.00"},
    {10'000'000, std::nullopt, "40.00"},
}};

// For comparison, pay of 400,000 gives 10% of 100,000 plus 20% of 65,000, or 23,000, here, and
// 13,000 under RESIDENT_BANDS.
inline constexpr std::array<PayeBand, 5> LEGACY_RESIDENT_BANDS = {{
    {0, 235'000, "0.00"},
    {235'000, 335'000, "10.00"},
    {335'000, 410'000, "20.00"},
    {410'000, 10'000'000, "30.00"},
    {10'000'000, std::nullopt, "40.00"},
}};

// Of both PAYE schedules.
inline constexpr std::array<PayeBand, 4> NON_RESIDENT_BANDS = {{
    {0, 335'000, "10.00"},
    {335'000, 410'000, "20.00"},
    {410'000, 10'000'000, "30.00"},
    {10'000'000, std::nullopt, "40.00"},
}};

// Percent, not a fraction: "5.00" is five per cent of the wage.
inline constexpr std::string_view NSSF_EMPLOYEE_RATE = "5.00";
inline constexpr std::string_view NSSF_EMPLOYER_RATE = "10.00";
// Shown on the rate row itself and repeats both rates in words, so it changes with them.
inline constexpr std::string_view NSSF_DESCRIPTION = "NSSF Act: 5% employee, 10% employer, gross monthly wage";

// Monthly take-home pay, both bounds inclusive; 100,000 or less is in no band. Of both LST schedules.
inline constexpr std::array<LstBandFigures, 10> LST_BANDS = {{
    {100'001, 200'000, 5'000},
    {200'001, 300'000, 10'000},
    {300'001, 400'000, 20'000},
    {400'001, 500'000, 30'000},
    {500'001, 600'000, 40'000},
    {600'001, 700'000, 60'000},
    {700'001, 800'000, 70'000},
    {800'001, 900'000, 80'000},
    {900'001, 1'000'000, 90'000},
    {1'000'001, std::nullopt, 100'000},
}};
// July to October, the first four months of the financial year.
inline constexpr std::array<unsigned, 4> LST_MONTHS = {7, 8, 9, 10};

}  // namespace tavrio::payroll::seed
