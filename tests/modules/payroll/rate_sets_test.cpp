// The statutory rate sets: the seed of the published schedules, verifying and approving against the cited source,
// closing forward around the runs that posted on a set, the lock an approved run stamps, the approval guard and the
// append-only trail.
#include "app/modules/payroll/rate_sets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/db/rows.hpp"
#include "app/modules/payroll/rate_rows.hpp"
#include "tests/modules/payroll/payroll_fixture.hpp"
#include "tests/support/refusal.hpp"

namespace tavrio::payroll {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::refusal_sentence;

// Takes statutory rate sets through seeding, creation, verification, approval, closing and locking
// against a migrated SQLite database. A test usually starts from seed() or draft(), calls the
// function in question and then compares the returned set with the stored one, the end dates of
// its rate rows and its trail. Work happens in the fixture's open write transaction, so a loop
// that needs empty rate tables rolls back and begins again between cases. The fixed clock makes
// time stamps exact, and a test moves it forward where a second stamp has to differ from the
// first.
constexpr std::string_view kLegacyLabel = "PAYE — Income Tax Act Cap 340, Third Schedule (to 30 Jun 2026)";
constexpr std::string_view kPayeLabel = "PAYE — Income Tax (Amendment) Act 2026 (from 1 Jul 2026)";
// Holds for a PAYE set whose latest posted run is July 2026. A test that expects it must post a
// run for that month, since the date in the sentence is the end of the run's period.
constexpr std::string_view kLockedSentence =
    "PAYE — Income Tax (Amendment) Act 2026 (from 1 Jul 2026) was applied by a posted payroll run for the period "
    "ending 31 Jul 2026. A replacement can only take effect after that date; to correct a posted run, reverse it and "
    "calculate an amendment run.";

// The helpers read stored state back through the same session, so they see uncommitted work and
// can show a difference between what a function returned and what it wrote.
class RateSets : public PayrollFixture {
 protected:
  // Seeds business 1 in the officer's name. With the defaults both LST schedules are written,
  // giving five sets. A second call in the same transaction is refused, so a looping test has to
  // roll back first.
  std::map<std::string, StatutoryRateSet> seed(const std::optional<std::string>& district = "Kampala",
                                               bool with_fallback = true) {
    return seed_statutory_rates(db(), kShop, &officer_, district, with_fallback);
  }

  // Leaves the status out, so the set starts as a draft, and adds no rate rows of its own. Pass
  // nullopt as the legal source for a set that cites none.
  StatutoryRateSet draft(std::optional<std::string> legal_source = "Income Tax (Amendment) Act 2026",
                         std::string_view kind = KIND_PAYE, const char* from = "2026-07-01") {
    return create_rate_set(db(),
                           {.business_id = kShop,
                            .kind = std::string(kind),
                            .label = "Draft schedule",
                            .effective_from = day(from),
                            .legal_source = std::move(legal_source)},
                           &officer_);
  }

  // The lookup is by business and id together; value() throws if the set is not found there, which
  // fails the test.
  StatutoryRateSet reread(const StatutoryRateSet& set) { return find_rate_set(db(), set.business_id, set.id).value(); }

  // The set's trail, oldest first, as "action" or "action: reason".
  std::vector<std::string> trail_of(const StatutoryRateSet& set) {
    std::vector<std::string> lines;
    const auto trail = amendment_trail(db(), set.business_id);
    // The trail arrives newest first and covers the whole business, so it is walked backwards and
    // entries of other sets are skipped.
    for (auto entry = trail.rbegin(); entry != trail.rend(); ++entry) {
      if (entry->rate_set_id != set.id) continue;
      lines.push_back(entry->reason ? entry->action + ": " + *entry->reason : entry->action);
    }
    return lines;
  }

  // The end dates of the set's rate rows of every table, as stored ("open" for none).
  std::vector<std::string> row_ends(const StatutoryRateSet& set) {
    std::vector<std::string> ends;
    // GROUP BY folds equal dates into one line, so a single element means that all the set's rows
    // share that end. If a close to 30 September missed one row, the list would be "2026-09-30"
    // and "open". A set without rows gives an empty list.
    auto rows = db().query(
        "SELECT ifnull(effective_to, 'open') FROM (SELECT rate_set_id, effective_to FROM paye_brackets "
        "UNION ALL SELECT rate_set_id, effective_to FROM nssf_rates "
        "UNION ALL SELECT rate_set_id, effective_to FROM lst_bands) WHERE rate_set_id = ? GROUP BY 1 ORDER BY 1",
        set.id);
    while (rows.next()) ends.push_back(rows.text(0));
    return ends;
  }

  // How many rate rows of each table belong to the set.
  std::string rows_of_set(const StatutoryRateSet& set) {
    // count() pastes its argument after FROM, which is why a WHERE clause can travel with the
    // table name.
    const auto of_set = [&](const char* table, const char* condition) {
      return count(fmt::format("{} WHERE rate_set_id = {}{}", table, set.id, condition));
    };
    return fmt::format(
        "{} resident, {} non-resident, {} NSSF, {} LST", of_set("paye_brackets", " AND residency = 'resident'"),
        of_set("paye_brackets", " AND residency = 'non_resident'"), of_set("nssf_rates", ""), of_set("lst_bands", ""));
  }

  // Adds up rate rows, sets and trail entries of both businesses. Equal sums before and after a
  // refused call show that it left nothing behind in any of the five tables.
  std::int64_t rate_records() {
    return count("paye_brackets") + count("nssf_rates") + count("lst_bands") + count("statutory_rate_sets") +
           count("statutory_rate_amendments");
  }
};

// --- the seed ---

TEST_F(RateSets, ASeedWritesFiveSetsOfThePublishedSchedulesEachVerifiedAndNoneApproved) {
  const auto sets = seed();
  struct Expected {
    std::string key;
    std::string label;
    std::string status;
    const char* from;
    std::optional<std::string> to;
    std::optional<std::string> district;
    std::string verifier;
    std::string rows;  // as rows_of_set gives them
  };
  // The older PAYE set ends on 30 June 2026 and the current one starts on 1 July, so the two meet
  // with no gap and no shared day. The older set is written as superseded from the outset, with
  // its end date already in place.
  const std::vector<Expected> expected = {
      {"paye_legacy", std::string(kLegacyLabel), "superseded", "2012-07-01", "2026-06-30", std::nullopt,
       "Seeded from the cited URA source", "5 resident, 4 non-resident, 0 NSSF, 0 LST"},
      {"paye", std::string(kPayeLabel), "verified", "2026-07-01", std::nullopt, std::nullopt,
       "Seeded from the cited URA source", "5 resident, 4 non-resident, 0 NSSF, 0 LST"},
      {"nssf", "NSSF — 5% employee / 10% employer of gross monthly wage", "verified", "2012-07-01", std::nullopt,
       std::nullopt, "Seeded from the cited NSSF source", "0 resident, 0 non-resident, 1 NSSF, 0 LST"},
      {"lst", "LST — salaried schedule (Kampala)", "verified", "2008-07-01", std::nullopt, "Kampala",
       "Seeded from the cited KCCA source", "0 resident, 0 non-resident, 0 NSSF, 10 LST"},
      {"lst_fallback", "LST — salaried schedule (statutory schedule, district not confirmed)", "verified", "2008-07-01",
       std::nullopt, std::nullopt, "Seeded from the cited KCCA source", "0 resident, 0 non-resident, 0 NSSF, 10 LST"},
  };
  ASSERT_EQ(sets.size(), expected.size());
  EXPECT_EQ(count("statutory_rate_sets"), 5);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.key);
    // Binding the returned set to a const reference keeps the temporary alive until the end of the
    // loop body. Reading it again checks the stored row, not the copy that seeding handed back.
    const auto& set = reread(sets.at(e.key));
    EXPECT_EQ(set.label, e.label);
    EXPECT_EQ(set.status, e.status);
    EXPECT_EQ(set.effective_from, day(e.from));
    EXPECT_EQ(hr::date_text(set.effective_to), e.to);
    EXPECT_EQ(set.district, e.district);
    EXPECT_EQ(set.verified_by_name, e.verifier);
    EXPECT_EQ(set.verified_by, officer_.id);
    EXPECT_TRUE(set.verified_at);
    EXPECT_TRUE(set.verification_notes && !set.verification_notes->empty());
    EXPECT_TRUE(set.legal_source && !set.legal_source->empty());
    EXPECT_THAT(set.source_url.value_or(""), ::testing::StartsWith("https://"));
    EXPECT_EQ(set.source_retrieved_on, day("2026-09-16"));
    EXPECT_EQ(set.created_by, officer_.id);
    // The seed records a verification but no approval. The two are separate marks, and the guard
    // tested further down still refuses a set that is merely verified.
    EXPECT_FALSE(is_approved(set));
    EXPECT_EQ(set.locked_at, std::nullopt);
    // One entry is written per set, even for those that start as verified or superseded: the
    // starting state is part of the creation, not a further step.
    EXPECT_THAT(trail_of(set), ElementsAre("created"));
    EXPECT_EQ(rows_of_set(set), e.rows);
    EXPECT_THAT(row_ends(set), ElementsAre(e.to.value_or("open"))) << "the rows carry the set's end";
  }
  // Two PAYE sets of 5 resident and 4 non-resident bands make 18 rows, and two LST schedules of
  // ten bands make 20.
  EXPECT_EQ(count("paye_brackets"), 18);
  EXPECT_EQ(count("nssf_rates"), 1);
  EXPECT_EQ(count("lst_bands"), 20);
}

TEST_F(RateSets, TheSeededRowsCarryTheirSetsDatesDistrictMonthsAndDescriptions) {
  const auto sets = seed();
  // Descending order on residency puts "resident" ahead of "non_resident", because r sorts after
  // n; the bands then climb by lower bound.
  const auto paye = db::rows_of<PayeBracket>(
      db(), paye_bracket_from,
      std::string(PAYE_BRACKET_SELECT) + " WHERE rate_set_id = ? ORDER BY residency DESC, lower_bound",
      sets.at("paye").id);
  std::vector<std::string> bands;
  for (const auto& band : paye) {
    bands.push_back(fmt::format("{} {}-{} {} +{} from {} | {}", band.residency, band.lower_bound,
                                band.upper_bound ? std::to_string(*band.upper_bound) : "open", band.rate.to_fixed(2),
                                band.fixed_amount, hr::date_text(band.effective_from).value_or("none"),
                                band.description.value_or("")));
  }
  const std::string resident = fmt::format("{}: resident", kPayeLabel);
  const std::string non_resident = fmt::format("{}: non-resident", kPayeLabel);
  // A PAYE band starts at the very figure where the one below it ends, such as 335000, and the top
  // band has no upper bound. The fixed amount is 0 in all nine bands.
  EXPECT_THAT(bands, ElementsAre("resident 0-335000 0.00 +0 from 2026-07-01 | " + resident,
                                 "resident 335000-410000 20.00 +0 from 2026-07-01 | " + resident,
                                 "resident 410000-485000 25.00 +0 from 2026-07-01 | " + resident,
                                 "resident 485000-10000000 30.00 +0 from 2026-07-01 | " + resident,
                                 "resident 10000000-open 40.00 +0 from 2026-07-01 | " + resident,
                                 "non_resident 0-335000 10.00 +0 from 2026-07-01 | " + non_resident,
                                 "non_resident 335000-410000 20.00 +0 from 2026-07-01 | " + non_resident,
                                 "non_resident 410000-10000000 30.00 +0 from 2026-07-01 | " + non_resident,
                                 "non_resident 10000000-open 40.00 +0 from 2026-07-01 | " + non_resident));

  // The ordering sits in the subquery so that group_concat receives the bands from the lowest
  // upwards.
  const auto legacy_resident = db().scalar_text(
      "SELECT group_concat(lower_bound || ':' || rate, ' ') FROM (SELECT lower_bound, rate FROM paye_brackets "
      "WHERE rate_set_id = ? AND residency = 'resident' ORDER BY lower_bound)",
      sets.at("paye_legacy").id);
  // The older schedule has a 10.00 band from 235000, while the current resident bands stay at 0.00
  // up to 335000. Rows attached to the wrong PAYE set would therefore show here.
  EXPECT_EQ(legacy_resident, "0:0.00 235000:10.00 335000:20.00 410000:30.00 10000000:40.00");

  const auto nssf = db::only_row(
      db::rows_of<NssfRate>(db(), nssf_rate_from, std::string(NSSF_RATE_SELECT) + " WHERE rate_set_id = ?",
                            sets.at("nssf").id),
      "the NSSF rate");
  EXPECT_EQ(nssf.employee_rate.to_fixed(2), "5.00");
  EXPECT_EQ(nssf.employer_rate.to_fixed(2), "10.00");
  EXPECT_EQ(nssf.ceiling, std::nullopt);
  EXPECT_EQ(nssf.effective_from, day("2012-07-01"));
  EXPECT_EQ(nssf.description, "NSSF Act: 5% employee, 10% employer, gross monthly wage");

  struct LstCase {
    std::string key;
    std::optional<std::string> district;
    std::string description;
  };
  // Both schedules hold the same ten bands and the same months. What tells them apart is the
  // district, empty for the fallback, and the description.
  for (const LstCase& c : std::vector<LstCase>{
           {"lst", "Kampala", "LST salaried band (Kampala)"},
           {"lst_fallback", std::nullopt, "LST salaried band (statutory schedule, district not confirmed)"}}) {
    SCOPED_TRACE(c.key);
    // Ordering by id gives the order of insertion, so the expected figures also require the bands
    // to be written from the lowest income upwards.
    const auto lst = db::rows_of<LstBand>(
        db(), lst_band_from, std::string(LST_BAND_SELECT) + " WHERE rate_set_id = ? ORDER BY id", sets.at(c.key).id);
    ASSERT_EQ(lst.size(), 10U);
    std::vector<std::string> figures;
    for (const auto& band : lst) {
      EXPECT_EQ(band.district, c.district);
      EXPECT_EQ(band.deduction_months, (std::vector<unsigned>{7, 8, 9, 10}));
      EXPECT_EQ(band.effective_from, day("2008-07-01"));
      EXPECT_EQ(band.description, c.description);
      figures.push_back(fmt::format("{}-{}:{}", band.income_lower_bound,
                                    band.income_upper_bound ? std::to_string(*band.income_upper_bound) : "open",
                                    band.annual_amount));
    }
    // Unlike the PAYE bands, these do not share a figure: one ends at 200000 and the next starts
    // at 200001. Income of 100000 or less falls below the first band and so matches none.
    EXPECT_THAT(figures,
                ElementsAre("100001-200000:5000", "200001-300000:10000", "300001-400000:20000", "400001-500000:30000",
                            "500001-600000:40000", "600001-700000:60000", "700001-800000:70000", "800001-900000:80000",
                            "900001-1000000:90000", "1000001-open:100000"));
  }
  // The district's name is part of this note, whereas the fallback's note offers its schedule as a
  // starting point.
  EXPECT_EQ(sets.at("lst").verification_notes,
            "Schedule as published by the responsible authority for Kampala. Bands and amounts transcribed from the "
            "KCCA Directorate of Revenue Collection publication; take-home salary definition and July-October "
            "instalments from the same source.");
  EXPECT_THAT(sets.at("lst_fallback").verification_notes.value_or(""),
              ::testing::StartsWith("The Act's schedule, offered as a starting point"));
}

// The district and the fallback flag act independently: a named district adds "lst", the flag adds
// "lst_fallback", and the two PAYE sets and the NSSF set are written in either case.
TEST_F(RateSets, TheSeedWritesTheDistrictsScheduleAndTheFallbackOnlyAsAsked) {
  struct Case {
    std::optional<std::string> district;
    bool with_fallback;
    std::vector<std::string> keys;
    std::optional<std::string> lst_label;
  };
  // Wakiso without the fallback gives four sets, and no district with the fallback also gives
  // four. A district of blanks counts as none, so without the fallback just three sets remain.
  const std::vector<Case> cases = {
      {"Wakiso", false, {"nssf", "paye", "paye_legacy", "lst"}, "LST — salaried schedule (Wakiso)"},
      {std::nullopt, true, {"lst_fallback", "nssf", "paye", "paye_legacy"}, std::nullopt},
      {"  ", false, {"nssf", "paye", "paye_legacy"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.district.value_or("(none)"));
    const auto sets = seed(c.district, c.with_fallback);
    std::vector<std::string> keys;
    for (const auto& [key, set] : sets) keys.push_back(key);
    // The map yields its keys in sorted order, so the comparison ignores order and the cases may
    // list them freely.
    EXPECT_THAT(keys, ::testing::UnorderedElementsAreArray(c.keys));
    if (c.lst_label) {
      EXPECT_EQ(sets.at("lst").label, *c.lst_label);
      EXPECT_EQ(sets.at("lst").district, c.district);
    }
    // Seeding is refused once the business has rates, so each pass has to drop the last one's
    // rows. The businesses and users were committed during set-up and survive the rollback.
    db().rollback();
    db().begin(db::TxMode::Write);
  }
}

TEST_F(RateSets, ReseedingOverAnyRateRowOrSetIsRefusedAndWritesNothing) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
  };
  // One row in any of the three rate tables is enough to block a seed, even a row that belongs to
  // no set, and so is a set that has no rows.
  const std::vector<Case> cases = {
      {"a seed", [&] { (void)seed(); }},
      {"a set", [&] { (void)draft(); }},
      {"a legacy PAYE band", [&] { db().execute("INSERT INTO paye_brackets (business_id, rate) VALUES (1, '0.00')"); }},
      {"a legacy NSSF rate",
       [&] {
         db().execute("INSERT INTO nssf_rates (business_id, employee_rate, employer_rate) VALUES (1, '5.00', '10.00')");
       }},
      {"a legacy LST band",
       [&] { db().execute("INSERT INTO lst_bands (business_id, annual_amount) VALUES (1, 5000)"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // Taken after the case has put its own rows in place, so the comparison below measures the
    // refused seed alone.
    const auto before = rate_records();
    EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)seed(); }),
              "business 1 already has statutory rate rows -- refusing to reseed over them");
    EXPECT_EQ(rate_records(), before);
    db().rollback();
    db().begin(db::TxMode::Write);
  }
}

TEST_F(RateSets, AnotherBusinessesRatesDoNotStopASeed) {
  (void)seed();
  // The check for existing rates is made per business: business 1 is already seeded here, yet
  // business 2 gets its own five sets. District and fallback are left to the function's defaults.
  const auto sets = seed_statutory_rates(db(), kOtherShop, &other_officer_);
  EXPECT_EQ(sets.size(), 5U);
  EXPECT_EQ(count("statutory_rate_sets WHERE business_id = 2"), 5);
}

// --- creating, verifying and approving ---

TEST_F(RateSets, ANewSetIsOfAKnownKindAndStartsAsDraftOrVerified) {
  struct Case {
    std::string kind;
    std::string status;
    std::string outcome;
  };
  // Both the kind and the starting status are checked. Starting as approved is refused so that an
  // approval cannot exist without its own recorded step, and starting as superseded is refused
  // with the same sentence.
  const std::vector<Case> cases = {
      {"paye", "draft", "ok"},
      {"lst", "verified", "ok"},
      {"vat", "draft", "unknown rate set kind: vat"},
      {"nssf", "approved", "a new set is created as draft or verified; approval is a separate, recorded step"},
      {"nssf", "superseded", "a new set is created as draft or verified; approval is a separate, recorded step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.status);
    const auto sets_before = count("statutory_rate_sets");
    const auto outcome = refusal_sentence<ValueError>([&] {
      (void)create_rate_set(db(),
                            {.business_id = kShop,
                             .kind = c.kind,
                             .label = "New",
                             .effective_from = day("2026-08-01"),
                             .status = c.status,
                             .verification_notes = "read it"},
                            &officer_);
    });
    // refusal_sentence answers "no refusal" when nothing was thrown; that is turned into "ok" to
    // match the table.
    EXPECT_EQ(outcome == "no refusal" ? "ok" : outcome, c.outcome);
    // An accepted case adds one set, and a refused one must leave the count as it was.
    EXPECT_EQ(count("statutory_rate_sets"), sets_before + (c.outcome == "ok" ? 1 : 0));
  }
  // Nothing is rolled back between the cases, so the two accepted sets are still there. PAYE is
  // listed before LST, which puts the draft at the front and the verified set at the back.
  const auto created = list_rate_sets(db(), kShop);
  ASSERT_EQ(created.size(), 2U);
  const auto& drafted = created.front();
  EXPECT_EQ(drafted.kind, "paye");
  EXPECT_EQ(drafted.verified_at, std::nullopt);
  EXPECT_EQ(drafted.verification_notes, std::nullopt) << "notes belong to a verification";
  const auto& verified = created.back();
  EXPECT_EQ(verified.verified_by, officer_.id);
  EXPECT_EQ(verified.verified_by_name, "grace") << "the username when no name is typed";
  EXPECT_EQ(verified.verification_notes, "read it");
  // The trail runs the other way: newest first, so the verified LST set, created second, is at the
  // front. The detail keeps the status a set started with, which later steps may change on the set
  // itself.
  const auto trail = amendment_trail(db(), kShop);
  ASSERT_EQ(trail.size(), 2U);
  EXPECT_EQ(trail.front().detail, (nlohmann::json{{"status", "verified"}, {"label", "New"}}));
  EXPECT_EQ(trail.back().detail, (nlohmann::json{{"status", "draft"}, {"label", "New"}}));
  EXPECT_EQ(trail.front().actor_name, "grace");
}

TEST_F(RateSets, ApprovalNeedsAVerifiedSetThatCitesItsLegalSource) {
  struct Case {
    std::string what;
    std::optional<std::string> legal_source;
    bool verify_first;
    std::string refusal;
  };
  // The two cases about the source are verified first, so that the rule on drafts cannot be what
  // refuses them. A source made of blanks counts as no source.
  const std::vector<Case> cases = {
      {"a draft", "Income Tax (Amendment) Act 2026", false,
       "Draft schedule is draft; it must be verified against its legal source before approval"},
      {"no legal source", std::nullopt, true, "Draft schedule cites no legal source and cannot be approved"},
      {"a blank legal source", "   ", true, "Draft schedule cites no legal source and cannot be approved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto set = draft(c.legal_source);
    // The returned set replaces the draft, because the comparison after the refusal needs the copy
    // that already carries the verification.
    if (c.verify_first) set = verify_set(db(), set, officer_, "checked", std::nullopt);
    EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)approve_set(db(), set, officer_, "fine", std::nullopt); }),
              c.refusal);
    EXPECT_EQ(reread(set), set) << "the set is as it was";
    // The trail may hold "created" and "verified: checked", neither of which contains the searched
    // word, so a match could come only from an approval entry.
    EXPECT_THAT(trail_of(set), ::testing::Not(::testing::Contains(HasSubstr("approved"))));
  }
}

TEST_F(RateSets, ApprovingRecordsWhoAndWhyAndASupersededSetStaysSuperseded) {
  const auto sets = seed();
  const auto legacy = approve_set(db(), sets.at("paye_legacy"), officer_, "matches the sector guide", std::nullopt);
  EXPECT_EQ(legacy.status, "superseded");
  // Approval is not a matter of status alone: this set stays superseded and still counts as
  // approved.
  EXPECT_TRUE(is_approved(legacy));
  EXPECT_EQ(legacy.approved_by, officer_.id);
  EXPECT_EQ(legacy.approved_by_name, "grace");
  EXPECT_EQ(legacy.approval_notes, "matches the sector guide");
  EXPECT_EQ(legacy.updated_by, officer_.id);

  // A typed name is stored in place of the username, and with no notes the trail line is the bare
  // action without a reason.
  const auto paye = approve_set(db(), sets.at("paye"), officer_, std::nullopt, "Grace Kato, payroll officer");
  EXPECT_EQ(paye.status, "approved");
  EXPECT_EQ(paye.approved_by_name, "Grace Kato, payroll officer");
  EXPECT_EQ(reread(paye), paye);
  EXPECT_THAT(trail_of(legacy), ElementsAre("created", "approved: matches the sector guide"));
  EXPECT_THAT(trail_of(paye), ElementsAre("created", "approved"));
}

TEST_F(RateSets, VerifyingAnApprovedSetKeepsItsApprovalAndTheGuardStillPasses) {
  const auto approved = approve_set(db(), seed().at("paye"), officer_, std::nullopt, std::nullopt);
  // Moving the clock on a day makes the new verification stamp differ from the seed's, and would
  // expose an approval stamp that had been renewed along with it.
  clock_->set(parse_utc("2026-09-22 10:00:00").value());
  const auto verified = verify_set(db(), approved, officer_, "read again", "A. Reviewer");
  EXPECT_EQ(verified.status, "verified");
  EXPECT_EQ(verified.approved_at, approved.approved_at);
  EXPECT_EQ(verified.verified_at, "2026-09-22 10:00:00.000000");
  EXPECT_EQ(verified.verified_by_name, "A. Reviewer");
  EXPECT_EQ(verified.verification_notes, "read again");
  EXPECT_TRUE(is_approved(verified));
  // The status has gone back to "verified", but the approval stamp still stands, so reading a set
  // again does not stop payroll. The false argument keeps development mode off, in which the guard
  // would pass regardless.
  const std::vector<std::optional<StatutoryRateSet>> needed = {verified};
  EXPECT_NO_THROW(require_approved(needed, false));
}

TEST_F(RateSets, AVerifiersCorrectionReplacesTheSourceAndTheTrailKeepsBeforeAndAfter) {
  struct Case {
    std::string what;
    SourceCorrection correction;
    std::optional<std::string> legal_source;
    std::optional<std::string> source_url;
  };
  // Typed values are trimmed before they are stored. A value that is blank after trimming, or not
  // given, leaves the stored one in place, so a verifier cannot erase a source by clearing the
  // entry.
  const std::vector<Case> cases = {
      {"both corrected, trimmed",
       {.legal_source = "  Income Tax (Amendment) Act 2026, s. 4 ", .source_url = " https://ura.go.ug/paye "},
       "Income Tax (Amendment) Act 2026, s. 4",
       "https://ura.go.ug/paye"},
      {"blank entries keep what is stored", {.legal_source = " ", .source_url = ""}, "Old act", "https://old.example"},
      {"nothing typed", {}, "Old act", "https://old.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sets of earlier passes stay, so by the last pass three NSSF sets share one start date.
    // Creating a set neither closes another of its kind nor is refused because of one.
    auto set = create_rate_set(db(),
                               {.business_id = kShop,
                                .kind = "nssf",
                                .label = "NSSF from August",
                                .effective_from = day("2026-08-01"),
                                .legal_source = "Old act",
                                .source_url = "https://old.example"},
                               &officer_);
    const auto verified = verify_set(db(), set, officer_, "checked", std::nullopt, c.correction);
    EXPECT_EQ(verified.legal_source, c.legal_source);
    EXPECT_EQ(verified.source_url, c.source_url);
    EXPECT_EQ(verified.verified_by_name, "grace");
    // A limit of 1 returns the newest entry, which is the verification just made and not the
    // creation before it.
    const auto entry = amendment_trail(db(), kShop, 1).front();
    EXPECT_EQ(entry.action, "verified");
    EXPECT_EQ(entry.reason, "checked");
    // Both pairs are recorded even when nothing was corrected; before and after are then equal, as
    // with "Old act" on both sides.
    EXPECT_EQ(entry.detail,
              (nlohmann::json{{"legal_source", {{"before", "Old act"}, {"after", *c.legal_source}}},
                              {"source_url", {{"before", "https://old.example"}, {"after", *c.source_url}}}}));
  }
}

TEST_F(RateSets, ASupersededSetCannotBeVerified) {
  // The set is copied out of the temporary map that seed() returns, so it remains valid after this
  // statement. The status rule here differs from approval, which a superseded set can still
  // receive.
  const auto legacy = seed().at("paye_legacy");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)verify_set(db(), legacy, officer_, std::nullopt, std::nullopt); }),
            "a superseded set cannot be verified");
  EXPECT_EQ(reread(legacy), legacy);
}

// --- closing forward ---

TEST_F(RateSets, ASuccessorMustStartAfterTheSetItCloses) {
  const auto paye = seed().at("paye");
  // A set ends the day before its successor starts. A successor on 1 July would end this set on 30
  // June, before its own start on 1 July, so the start date itself is refused as well as earlier
  // ones.
  for (const auto* successor : {"2026-07-01", "2026-06-01"}) {
    SCOPED_TRACE(successor);
    EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)close_set(db(), paye, day(successor), &officer_); }),
              "the new PAYE set must take effect after 01 Jul 2026, the start of the set it replaces");
  }
  EXPECT_EQ(reread(paye), paye);

  // The earliest successor that is accepted: starting on 2 July leaves the closed set a single
  // day, 1 July.
  const auto closed = close_set(db(), paye, day("2026-07-02"), &officer_);
  EXPECT_EQ(closed.effective_to, day("2026-07-01")) << "the set's own start";
  EXPECT_EQ(closed.status, "superseded");
  EXPECT_EQ(closed.updated_by, officer_.id);
  EXPECT_THAT(row_ends(closed), ElementsAre("2026-07-01"));
  // The entry carries the new end date as its detail, and the actor's username is stored beside
  // the id.
  const auto entry = amendment_trail(db(), kShop, 1).front();
  EXPECT_EQ(entry.action, "superseded");
  EXPECT_EQ(entry.actor_name, "grace");
  EXPECT_EQ(entry.detail, (nlohmann::json{{"effective_to", "2026-07-01"}}));
}

TEST_F(RateSets, ClosingEndsEveryRowOfTheSetOfEachKind) {
  const auto sets = seed();
  struct Case {
    std::string key;
    std::string sentence_kind;
  };
  for (const Case& c : std::vector<Case>{{"nssf", "NSSF"}, {"lst", "LST"}}) {
    SCOPED_TRACE(c.key);
    const auto& set = sets.at(c.key);
    // The set's own start serves as the refused boundary date. The expected text stops at "01 Jul
    // 20" because one set starts in 2012 and the other in 2008.
    EXPECT_THAT(refusal_sentence<ValueError>([&] { (void)close_set(db(), set, set.effective_from, nullptr); }),
                ::testing::StartsWith("the new " + c.sentence_kind + " set must take effect after 01 Jul 20"));
    // Closing also works without a user, and the trail entry then has no actor.
    const auto closed = close_set(db(), set, day("2026-10-01"), nullptr);
    // For LST this one date stands for all ten rows, since equal ends are folded together. A
    // successor on 1 October gives 30 September.
    EXPECT_THAT(row_ends(closed), ElementsAre("2026-09-30"));
    EXPECT_EQ(amendment_trail(db(), kShop, 1).front().actor_id, std::nullopt);
  }
  EXPECT_THAT(row_ends(sets.at("lst_fallback")), ElementsAre("open")) << "another district's schedule stays open";
}

TEST_F(RateSets, OnlyApprovedAndPaidRunsLockTheMonthsTheyCovered) {
  struct Case {
    std::string run_status;
    const char* successor;
    std::string outcome;  // the set's new end, or the refusal
  };
  // With a run for July, the period ends on 31 July and the successor must start later. For a paid
  // run 31 July is refused and 1 August accepted; for an approved run 15 July is refused because
  // it cuts into the covered month. Draft and reversed runs do not count, so dates inside July are
  // accepted for them.
  const std::vector<Case> cases = {
      {"paid", "2026-07-31", std::string(kLockedSentence)},
      {"approved", "2026-07-15", std::string(kLockedSentence)},
      {"paid", "2026-08-01", "ends 2026-07-31"},
      {"draft", "2026-07-31", "ends 2026-07-30"},
      {"reversed", "2026-07-02", "ends 2026-07-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_status + " " + c.successor);
    // Seeded afresh in each pass, so no run or closing from an earlier case can influence this
    // one.
    const auto paye = seed().at("paye");
    (void)posted_run({.paye = paye.id}, 2026, 7, c.run_status);
    std::string outcome;
    try {
      // Success and refusal both end up in the same string, so one comparison below covers either
      // result. A successful close has set the end date, which is why it can be dereferenced.
      outcome = "ends " + format_date(*close_set(db(), paye, day(c.successor), &officer_).effective_to);
    } catch (const RateSetLocked& locked) {
      outcome = locked.what();
      // The exception carries the set, the actor and the reason because the trail entry is written
      // later, once the refused work has been rolled back and the exception is what remains of it.
      EXPECT_EQ(locked.rate_set_id(), paye.id);
      EXPECT_EQ(locked.actor_id(), officer_.id);
      EXPECT_EQ(locked.trail_reason(), fmt::format("replacement dated {} would reach back over a posted run ending "
                                                   "2026-07-31",
                                                   c.successor));
      EXPECT_EQ(reread(paye), paye);
      EXPECT_THAT(trail_of(paye), ElementsAre("created")) << "the trail entry is written after the rollback";
    }
    EXPECT_EQ(outcome, c.outcome);
    db().rollback();
    db().begin(db::TxMode::Write);
  }
}

TEST_F(RateSets, TheLatestPostedMonthDecidesAndRunsWithoutAPeriodAreSkipped) {
  // The August run is added before the July one, so taking the run added last would give the wrong
  // month. The December draft has the latest period of all but is not posted.
  const auto nssf = seed().at("nssf");
  (void)posted_run({.nssf = nssf.id}, 2026, 8, "paid");
  (void)posted_run({.nssf = nssf.id}, 2026, 7, "approved");
  (void)posted_run({.nssf = nssf.id}, 2026, 12, "draft");
  // This run is paid but its period columns stay NULL, so there is no month end to derive from it.
  db().execute("INSERT INTO payroll_runs (business_id, status, nssf_rate_set_id) VALUES (1, 'paid', ?)", nssf.id);
  EXPECT_EQ(last_posted_period_end(db(), nssf), day("2026-08-31"));
  // Four runs name this set. August, July and December are returned; the one without a period is
  // left out although it is paid.
  EXPECT_EQ(runs_using(db(), nssf).size(), 3U);
  const std::vector<std::string_view> drafts = {"draft"};
  ASSERT_EQ(runs_using(db(), nssf, drafts).size(), 1U);
  EXPECT_EQ(runs_using(db(), nssf, drafts).front().period_month, 12);
  // The last day covered is itself refused as a start. The close would have ended the set on 30
  // August, a day short of the posted period.
  EXPECT_THAT(refusal_sentence<RateSetLocked>([&] { (void)close_set(db(), nssf, day("2026-08-31"), nullptr); }),
              HasSubstr("for the period ending 31 Aug 2026."));
  // With no posted run there is no period end, and the result is empty rather than some early
  // date.
  EXPECT_EQ(last_posted_period_end(db(), seed_statutory_rates(db(), kOtherShop, nullptr).at("nssf")), std::nullopt);
}

TEST_F(RateSets, ARefusedCloseIsRolledBackWhileItsTrailEntrySurvives) {
  const auto paye = seed().at("paye");
  (void)posted_run({.paye = paye.id}, 2026, 7, "paid");
  // The seed and the run have to be committed first. The rollback after the refusal would
  // otherwise remove them too, and the trail entry would have no set to refer to.
  db().commit_and_continue();

  EXPECT_EQ(
      refusal_sentence<RateSetLocked>([&] {
        // The replacement is created before the close is refused, so the callback has already
        // written something when it throws. Both steps belong to one unit, and the new set must
        // vanish with the failed close.
        keeping_refusals_in_trail(db(), [&] {
          (void)create_rate_set(
              db(),
              {.business_id = kShop, .kind = "paye", .label = "PAYE from 31 July", .effective_from = day("2026-07-31")},
              &officer_);
          (void)close_set(db(), paye, day("2026-07-31"), &officer_);
        });
      }),
      kLockedSentence);
  ASSERT_EQ(db().transaction_mode(), db::TxMode::Write) << "the caller goes on in a new write transaction";
  // Whatever can still be read after this was committed, so the checks below tell the surviving
  // trail entry from one that merely sat in the open transaction.
  db().rollback();  // as the request that was refused

  // What was committed:
  EXPECT_EQ(db().scalar_int64("SELECT count(*) FROM statutory_rate_sets WHERE label = 'PAYE from 31 July'"), 0);
  const auto kept = find_rate_set(db(), kShop, paye.id).value();
  EXPECT_EQ(kept.effective_to, std::nullopt);
  EXPECT_EQ(kept.status, "verified");
  EXPECT_THAT(row_ends(kept), ElementsAre("open"));
  // The entry is built from what the exception carried: its set, its actor and the reason with
  // both dates.
  const auto entry = amendment_trail(db(), kShop, 1).front();
  EXPECT_EQ(entry.action, "edit_refused");
  EXPECT_EQ(entry.rate_set_id, paye.id);
  EXPECT_EQ(entry.actor_id, officer_.id);
  EXPECT_EQ(entry.actor_name, "grace");
  EXPECT_EQ(entry.reason, "replacement dated 2026-07-31 would reach back over a posted run ending 2026-07-31");
}

TEST_F(RateSets, OtherRefusalsPassThroughTheTrailKeeperUntouched) {
  const auto paye = seed().at("paye");
  // These entries are not committed yet, so a rollback by the keeper would bring the count down to
  // zero, and an entry for the refusal would raise it. An unchanged count rules out both.
  const auto entries = count("statutory_rate_amendments");
  EXPECT_THAT(refusal_sentence<ValueError>([&] {
                keeping_refusals_in_trail(db(), [&] { (void)close_set(db(), paye, paye.effective_from, &officer_); });
              }),
              HasSubstr("must take effect after 01 Jul 2026"));
  EXPECT_EQ(count("statutory_rate_amendments"), entries) << "still the same transaction, seed included";
  // Work that is not refused runs through with its normal effect: a successor on 1 October closes
  // the set on 30 September.
  keeping_refusals_in_trail(db(), [&] { (void)close_set(db(), paye, day("2026-10-01"), &officer_); });
  EXPECT_EQ(reread(paye).effective_to, day("2026-09-30"));
}

// --- the lock and the guard ---

TEST_F(RateSets, ApprovingARunLocksItsSetsOnceWithOneStamp) {
  const auto sets = seed();
  const auto first = posted_run({.paye = sets.at("paye").id, .nssf = sets.at("nssf").id}, 2026, 7, "approved");
  // The sets to lock are taken from the run's own row. This run names no LST set, so that one
  // stays unlocked although it belongs to the same business.
  lock_for_run(db(), first);
  const auto stamp = reread(sets.at("paye")).locked_at;
  EXPECT_EQ(stamp, "2026-09-21 09:00:00.000000");
  EXPECT_EQ(reread(sets.at("nssf")).locked_at, stamp);
  EXPECT_EQ(reread(sets.at("lst")).locked_at, std::nullopt);

  // A later time makes a renewed stamp visible on the sets that the first run has already locked.
  clock_->set(parse_utc("2026-10-05 08:00:00").value());
  const auto second = posted_run({.paye = sets.at("paye").id, .nssf = sets.at("nssf").id, .lst = sets.at("lst").id},
                                 2026, 8, "approved");
  lock_for_run(db(), second);
  // Repeating the call for the same run must change nothing; a second stamp or entry would show in
  // the checks below.
  lock_for_run(db(), second);
  EXPECT_EQ(reread(sets.at("paye")).locked_at, stamp) << "the first stamp stays";
  EXPECT_EQ(reread(sets.at("lst")).locked_at, "2026-10-05 08:00:00.000000");
  // The entry names the run that locked the set first. The later run used the same PAYE set but
  // adds no line of its own.
  EXPECT_THAT(trail_of(sets.at("paye")), ElementsAre("created", "locked: payroll run PR-0001 approved"));
  EXPECT_THAT(trail_of(sets.at("lst")), ElementsAre("created", "locked: payroll run PR-0002 approved"));
  // The newest entry is the LST lock made by the second run. A lock records no person, just the
  // run's id in the detail.
  const auto entry = amendment_trail(db(), kShop, 1).front();
  EXPECT_EQ(entry.actor_id, std::nullopt);
  EXPECT_EQ(entry.actor_name, std::nullopt);
  EXPECT_EQ(entry.detail, (nlohmann::json{{"run_id", second}}));
  // PAYE and NSSF were locked by the first run and LST by the second, which makes three entries
  // for three calls and five references.
  EXPECT_EQ(count("statutory_rate_amendments WHERE action = 'locked'"), 3);
}

TEST_F(RateSets, TheGuardNamesEachSetNotApprovedWithItsState) {
  const auto sets = seed();
  const auto drafted = draft();
  const auto approved = approve_set(db(), sets.at("nssf"), officer_, std::nullopt, std::nullopt);
  const auto legacy_approved = approve_set(db(), sets.at("paye_legacy"), officer_, std::nullopt, std::nullopt);
  // Seeding marks this set as verified, so the unverified state is made on a local copy that is
  // not written back. The guard judges the structs it is handed.
  auto legacy_unverified = sets.at("paye_legacy");
  legacy_unverified.verified_at.reset();
  struct Case {
    std::string what;
    std::vector<std::optional<StatutoryRateSet>> sets;
    std::string names;  // empty: passes
  };
  // The wording follows the set's state: a verified one is "verified, not yet approved", a draft
  // is "DRAFT, not verified", and the superseded set without either mark shows its status in
  // capitals. A superseded set that has been approved passes, and an empty list or an empty entry
  // raises nothing.
  const std::vector<Case> cases = {
      {"all approved", {approved, legacy_approved, std::nullopt}, ""},
      {"nothing asked", {}, ""},
      {"a draft", {drafted}, "Draft schedule (DRAFT, not verified)"},
      {"in the order given, approved and empty ones left out",
       {sets.at("lst"), approved, std::nullopt, drafted, sets.at("paye")},
       "LST — salaried schedule (Kampala) (verified, not yet approved), Draft schedule (DRAFT, not verified), " +
           std::string(kPayeLabel) + " (verified, not yet approved)"},
      {"neither approved nor verified", {legacy_unverified}, std::string(kLegacyLabel) + " (SUPERSEDED)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sentence = refusal_sentence<RateSetNotApproved>([&] { require_approved(c.sets, false); });
    // No names means that nothing may be thrown; otherwise the whole sentence is compared, with
    // the names joined by commas in the order given.
    EXPECT_EQ(sentence,
              c.names.empty()
                  ? "no refusal"
                  : "Payroll cannot be run: the following statutory rate sets have not been approved for this "
                    "business: " +
                        c.names +
                        ". Open Payroll > Rates, check each figure against the cited source, and record your "
                        "approval. Nothing is calculated until someone has taken responsibility for the figures.");
    EXPECT_EQ(refusal_sentence<RateSetNotApproved>([&] { require_approved(c.sets, true); }), "no refusal")
        << "development mode passes";
  }
}

// --- finding sets and the trail ---

TEST_F(RateSets, OpenSetsAreTheUnclosedOnesOfTheKindAndForLstOfTheDistrict) {
  const auto sets = seed();
  // Collects labels rather than whole sets, so a mismatch prints something readable. Leaving the
  // district out passes none.
  const auto names = [&](std::string_view kind, const std::optional<std::string>& district = std::nullopt) {
    std::vector<std::string> labels;
    for (const auto& set : open_sets(db(), kShop, kind, district)) labels.push_back(set.label);
    return labels;
  };
  EXPECT_THAT(names(KIND_PAYE), ElementsAre(std::string(kPayeLabel))) << "the superseded legacy set is not open";
  EXPECT_THAT(names(KIND_LST, "Kampala"), ElementsAre("LST — salaried schedule (Kampala)"));
  // Asking without a district finds the schedule that has none, and empty text is treated the same
  // way.
  EXPECT_THAT(names(KIND_LST), ElementsAre("LST — salaried schedule (statutory schedule, district not confirmed)"));
  EXPECT_THAT(names(KIND_LST, ""), ElementsAre("LST — salaried schedule (statutory schedule, district not confirmed)"));
  // A district without its own schedule gets an empty answer; the fallback is not put in its
  // place, so a caller that wants it has to ask without a district.
  EXPECT_THAT(names(KIND_LST, "Wakiso"), ::testing::IsEmpty());
  EXPECT_THAT(names(KIND_NSSF, "Kampala"), ElementsAre(sets.at("nssf").label)) << "only LST is told apart by district";

  (void)close_set(db(), sets.at("paye"), day("2026-10-01"), nullptr);
  // Open means having no end date, not being in force today: the clock stands in September and the
  // set runs until 30 September, yet it is no longer listed.
  EXPECT_THAT(names(KIND_PAYE), ::testing::IsEmpty());
  EXPECT_THAT(open_sets(db(), kOtherShop, KIND_NSSF), ::testing::IsEmpty());
}

TEST_F(RateSets, SetsAreFoundOnlyInTheirOwnBusinessAndListedByKindThenNewestStart) {
  const auto sets = seed();
  const auto later_nssf = create_rate_set(
      db(), {.business_id = kShop, .kind = "nssf", .label = "NSSF later", .effective_from = day("2026-10-01")},
      &officer_);
  const auto other = seed_statutory_rates(db(), kOtherShop, &other_officer_);
  // The id exists, but under the other business, and the lookup answers with nothing rather than
  // that business's set.
  EXPECT_EQ(find_rate_set(db(), kShop, other.at("paye").id), std::nullopt);
  EXPECT_EQ(find_rate_set(db(), kOtherShop, other.at("paye").id), other.at("paye"));

  std::vector<std::string> listed;
  for (const auto& set : list_rate_sets(db(), kShop))
    listed.push_back(set.kind + " " + format_date(set.effective_from));
  // The kinds follow a fixed order of PAYE, NSSF, LST, which is not alphabetical, and within a
  // kind the latest start comes first.
  EXPECT_THAT(listed, ElementsAre("paye 2026-07-01", "paye 2012-07-01", "nssf 2026-10-01", "nssf 2012-07-01",
                                  "lst 2008-07-01", "lst 2008-07-01"));
  // Both LST sets start on the same day, so the id decides. The fallback was written after the
  // district's schedule and is therefore listed first.
  EXPECT_EQ(list_rate_sets(db(), kShop)[4].id, sets.at("lst_fallback").id) << "the higher id first on the same start";
  EXPECT_EQ(list_rate_sets(db(), kShop)[2].id, later_nssf.id);
}

TEST_F(RateSets, TheTrailIsNewestFirstAndOnlyEverAddedTo) {
  const auto paye = seed().at("paye");
  // The approval needs a later stamp than the seed's entries, which share a single instant.
  clock_->set(parse_utc("2026-09-22 09:00:00").value());
  (void)approve_set(db(), paye, officer_, "ok", std::nullopt);
  const auto trail = amendment_trail(db(), kShop);
  // Five creations from the seed and one approval make six.
  ASSERT_EQ(trail.size(), 6U);
  EXPECT_EQ(trail.front().action, "approved");
  EXPECT_EQ(trail.front().at, "2026-09-22 09:00:00.000000");
  // All the seed's entries carry the same time, so time alone cannot order them and the higher id
  // has to come first.
  EXPECT_GT(trail[1].id, trail[2].id) << "the same instant: the later entry first";
  EXPECT_EQ(amendment_trail(db(), kShop, 2).size(), 2U);
  EXPECT_THAT(amendment_trail(db(), kOtherShop), ::testing::IsEmpty());

  // The statements go straight to the table, past the payroll functions, so the refusal has to
  // come from the database itself.
  for (const auto* change :
       {"UPDATE statutory_rate_amendments SET reason = 'rewritten'", "DELETE FROM statutory_rate_amendments"}) {
    SCOPED_TRACE(change);
    std::string failure = "no failure";
    try {
      db().execute(change);
    } catch (const std::exception& refused) {
      failure = refused.what();
    }
    EXPECT_THAT(failure, HasSubstr("the statutory rate trail is append-only"));
  }
  // The failed statements leave the transaction usable and its six entries in place.
  EXPECT_EQ(count("statutory_rate_amendments"), 6);
}

}  // namespace
}  // namespace tavrio::payroll
