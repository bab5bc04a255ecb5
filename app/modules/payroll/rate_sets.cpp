/*
 * Keeps statutory rate sets through their life: created as draft or verified, verified against a
 * source, approved, closed when a successor takes over, and locked once a payroll run has used
 * them. Each of these steps writes its row and then an entry in the amendment trail, so both
 * belong in one transaction of the caller's. A closing that would reach back over a posted run
 * throws RateSetLocked, and keeping_refusals_in_trail records that refusal after undoing the
 * change. Seeding builds a business's first sets through the same create_rate_set, and
 * require_approved is the gate before a payroll calculation.
 */
#include "app/modules/payroll/rate_sets.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/text.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/tables.hpp"
#include "app/modules/payroll/rate_rows.hpp"
#include "app/modules/payroll/rate_seed.hpp"

namespace tavrio::payroll {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// set_from reads these by position, 0 for id to 23 for updated_at, and every statement that
// returns a set uses this list. A column put in the middle shifts all the indexes after it.
constexpr std::string_view kSetColumns =
    "id, business_id, kind, label, district, effective_from, effective_to, legal_source, source_url, "
    "source_retrieved_on, status, verified_by, verified_by_name, verified_at, verification_notes, approved_by, "
    "approved_by_name, approved_at, approval_notes, locked_at, created_by, updated_by, created_at, updated_at";
// The order amendment_from reads by, 0 to 8.
constexpr std::string_view kAmendmentColumns =
    "id, business_id, rate_set_id, action, actor_id, actor_name, at, reason, detail";

// Sixteen columns from fifteen values: the fifteenth placeholder is created_at, and ?15 uses it
// again for updated_at, so a new set carries one and the same time in both.
const std::string kInsertSet = fmt::format(
    "INSERT INTO statutory_rate_sets (business_id, kind, label, district, effective_from, legal_source, source_url, "
    "source_retrieved_on, status, verified_by, verified_by_name, verified_at, verification_notes, created_by, "
    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?15) RETURNING {}",
    kSetColumns);
// A bare ? takes the number after the highest used so far. Here verified_at is ?5, the notes
// become 6, updated_by 7, updated_at reuses 5, and the id is 8. Values are bound in that order,
// with the time given once.
const std::string kVerifySet = fmt::format(
    "UPDATE statutory_rate_sets SET legal_source = ?, source_url = ?, status = 'verified', verified_by = ?, "
    "verified_by_name = ?, verified_at = ?5, verification_notes = ?, updated_by = ?, updated_at = ?5 WHERE id = ? "
    "RETURNING {}",
    kSetColumns);
// Numbered the same way, with the time at ?4 and the id at 7. The status is bound because a
// superseded set must keep its own.
const std::string kApproveSet = fmt::format(
    "UPDATE statutory_rate_sets SET status = ?, approved_by = ?, approved_by_name = ?, approved_at = ?4, "
    "approval_notes = ?, updated_by = ?, updated_at = ?4 WHERE id = ? RETURNING {}",
    kSetColumns);
// Takes day, user, time and set id, the same order as the statements in kEndRows.
const std::string kEndSet = fmt::format(
    "UPDATE statutory_rate_sets SET effective_to = ?, status = 'superseded', updated_by = ?, updated_at = ? "
    "WHERE id = ? RETURNING {}",
    kSetColumns);
// The rows of a set end with it; the table names are this fixed list.
const std::array<std::string, 3> kEndRows = [] {
  // Table names cannot be bound as parameters, so one statement is built per table, once, at
  // start-up.
  std::array<std::string, 3> statements;
  std::ranges::transform(std::array<std::string_view, 3>{"paye_brackets", "nssf_rates", "lst_bands"},
                         statements.begin(), [](std::string_view table) {
                           return fmt::format(
                               "UPDATE {} SET effective_to = ?, updated_by = ?, updated_at = ? WHERE rate_set_id = ?",
                               table);
                         });
  return statements;
}();
// The test on locked_at keeps the time of the first lock: a later run cannot move it.
constexpr std::string_view kLockSet =
    "UPDATE statutory_rate_sets SET locked_at = ?1, updated_at = ?1 WHERE id = ? AND locked_at IS NULL";
// Looks in all businesses, and serves only the refusal entry, whose set id comes from the
// exception and not from a request.
const std::string kSetById = fmt::format("SELECT {} FROM statutory_rate_sets WHERE id = ?", kSetColumns);
// The business is part of the condition, so an id belonging to another business finds nothing.
const std::string kSetOfBusiness = fmt::format("SELECT {} FROM statutory_rate_sets WHERE business_id = ? AND id = ?",
                                               kSetColumns);
// PAYE first, then NSSF, then the rest, each with its newest start on top; the id settles equal
// dates.
const std::string kSetsOfBusiness = fmt::format(
    "SELECT {} FROM statutory_rate_sets WHERE business_id = ? "
    "ORDER BY CASE kind WHEN 'paye' THEN 0 WHEN 'nssf' THEN 1 ELSE 2 END, effective_from DESC, id DESC",
    kSetColumns);
// An empty district is the fallback schedule, stored or asked for; only LST sets are told apart by it.
const std::string kOpenSets = fmt::format(
    "SELECT {} FROM statutory_rate_sets WHERE business_id = ?1 AND kind = ?2 AND effective_to IS NULL "
    "AND status <> 'superseded' AND (?2 <> 'lst' OR ifnull(district, '') = ifnull(?3, '')) "
    "ORDER BY effective_from, id",
    kSetColumns);
// The statuses are bound as one JSON list.
constexpr std::string_view kRunsUsing =
    "SELECT id, run_number, status, period_month, period_year FROM payroll_runs WHERE business_id = ?1 "
    "AND ?2 IN (paye_rate_set_id, nssf_rate_set_id, lst_rate_set_id) "
    "AND status IN (SELECT value FROM json_each(?3)) ORDER BY period_year, period_month, id";
// The column order run_to_lock reads: business, number, then the three set ids.
constexpr std::string_view kRunSets =
    "SELECT business_id, run_number, paye_rate_set_id, nssf_rate_set_id, lst_rate_set_id FROM payroll_runs "
    "WHERE id = ?";
const std::string kInsertAmendment = fmt::format(
    "INSERT INTO statutory_rate_amendments (business_id, rate_set_id, action, actor_id, actor_name, at, reason, "
    "detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    kAmendmentColumns);
// SQLite takes a negative LIMIT as no limit, so a NULL bound here returns the whole trail. The id
// breaks ties between entries of the same time, newest first.
const std::string kTrail = fmt::format(
    "SELECT {} FROM statutory_rate_amendments WHERE business_id = ? ORDER BY at DESC, id DESC LIMIT ifnull(?, -1)",
    kAmendmentColumns);
// The three rate tables are asked as well as the sets, because a rate row may exist with no rate
// set: its rate_set_id is optional.
constexpr std::string_view kAnyRateRecord = "SELECT EXISTS (SELECT 1 FROM paye_brackets WHERE business_id = ?1) "
                                            "OR EXISTS (SELECT 1 FROM nssf_rates WHERE business_id = ?1) "
                                            "OR EXISTS (SELECT 1 FROM lst_bands WHERE business_id = ?1) "
                                            "OR EXISTS (SELECT 1 FROM statutory_rate_sets WHERE business_id = ?1)";

std::string now_text() { return format_utc(utc_now()); }

// With no user, as in a lock made by the system, the column becomes NULL.
std::optional<std::int64_t> id_of(const User* user) {
  return user ? std::optional<std::int64_t>(user->id) : std::nullopt;
}

// The name recorded for the person acting: the one typed when there is one, else the user's username.
std::optional<std::string> recorded_name(const User* user, const std::optional<std::string>& given) {
  // A typed name that comes out empty falls through to the username. With neither a name nor a
  // user, nothing is recorded.
  if (given) {
    if (auto name = text_or_null(*given)) return name;
  }
  return user ? std::optional<std::string>(user->username) : std::nullopt;
}

// A date column the table requires.
Date required_date(const db::Query& row, int column) {
  // Throws on a missing date, since set comparisons and closings all rely on effective_from being
  // there.
  const auto date = hr::date_column(row, column);
  if (!date) throw std::runtime_error(fmt::format("a rate set has no date in its column {}", row.column_name(column)));
  return *date;
}

StatutoryRateSet set_from(const db::Query& row) {
  // The indexes are positions in kSetColumns; change the two together.
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .kind = row.text(2),
          .label = row.text(3),
          .district = row.optional_text(4),
          .effective_from = required_date(row, 5),
          .effective_to = hr::date_column(row, 6),
          .legal_source = row.optional_text(7),
          .source_url = row.optional_text(8),
          .source_retrieved_on = hr::date_column(row, 9),
          .status = row.text(10),
          .verified_by = row.optional_int64(11),
          .verified_by_name = row.optional_text(12),
          .verified_at = row.optional_text(13),
          .verification_notes = row.optional_text(14),
          .approved_by = row.optional_int64(15),
          .approved_by_name = row.optional_text(16),
          .approved_at = row.optional_text(17),
          .approval_notes = row.optional_text(18),
          .locked_at = row.optional_text(19),
          .created_by = row.optional_int64(20),
          .updated_by = row.optional_int64(21),
          .created_at = row.text(22),
          .updated_at = row.text(23)};
}

StatutoryRateAmendment amendment_from(const db::Query& row) {
  // A NULL detail becomes JSON null, the reverse of what record_amendment does on writing. Text
  // that is not JSON throws here.
  const auto detail = row.optional_text(8);
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .rate_set_id = row.int64(2),
          .action = row.text(3),
          .actor_id = row.optional_int64(4),
          .actor_name = row.optional_text(5),
          .at = row.text(6),
          .reason = row.optional_text(7),
          .detail = detail ? nlohmann::json::parse(*detail) : nlohmann::json(nullptr)};
}

RunUsingSet run_from(const db::Query& row) {
  // A run may lack its period; last_posted_period_end then leaves it out.
  const auto month = row.optional_int64(3);
  const auto year = row.optional_int64(4);
  return {.id = row.int64(0),
          .run_number = row.optional_text(1),
          .status = row.text(2),
          .period_month = month ? std::optional<int>(static_cast<int>(*month)) : std::nullopt,
          .period_year = year ? std::optional<int>(static_cast<int>(*year)) : std::nullopt};
}

StatutoryRateSet one_set(std::vector<StatutoryRateSet> rows) {
  return db::only_row(std::move(rows), "a rate set write");
}

// Stops a misspelt kind before anything is written; open_sets looks sets up by the exact kind and
// would not find it.
void refuse_unknown_kind(std::string_view kind) {
  if (std::ranges::find(RATE_SET_KINDS, kind) == RATE_SET_KINDS.end()) {
    throw ValueError(fmt::format("unknown rate set kind: {}", kind));
  }
}

void refuse_approved_from_the_start(std::string_view status) {
  // create_rate_set writes no approval columns, so a set created as approved would carry the
  // status with nobody's name or time behind it.
  if (status != SET_DRAFT && status != SET_VERIFIED) {
    throw ValueError("a new set is created as draft or verified; approval is a separate, recorded step");
  }
}

// Missing, empty and only spaces all count as blank.
bool is_blank(const std::optional<std::string>& text) { return !text || trim(*text).empty(); }

// The value typed to replace a stored one, trimmed; a blank entry keeps the stored value.
std::optional<std::string> corrected(const std::optional<std::string>& stored,
                                     const std::optional<std::string>& typed) {
  // It follows that a stored source can be replaced this way but not cleared.
  return is_blank(typed) ? stored : std::optional<std::string>(trimmed(*typed));
}

// Both values are kept even when they are equal, so the trail shows that the source was confirmed
// unchanged; a missing one is stored as null.
nlohmann::json before_and_after(const std::optional<std::string>& before, const std::optional<std::string>& after) {
  const auto value = [](const std::optional<std::string>& text) { return text ? nlohmann::json(*text) : nullptr; };
  return {{"before", value(before)}, {"after", value(after)}};
}

// Ends the set on the day and its rate rows with it, as "superseded".
StatutoryRateSet end_set(db::Session& db, const StatutoryRateSet& set, const Date& last_day, const User* user) {
  // One day and one time go to the set and to its rows, so they end together. All three tables are
  // updated without asking the kind: where the set has no rows, the UPDATE changes nothing. No
  // trail entry is written here; close_set adds its own.
  const auto day_text = format_date(last_day);
  const auto now = now_text();
  for (const auto& statement : kEndRows) db.execute(statement, day_text, id_of(user), now, set.id);
  return one_set(db::rows_of<StatutoryRateSet>(db, set_from, kEndSet, day_text, id_of(user), now, set.id));
}

void refuse_successor_not_after_start(const StatutoryRateSet& set, const Date& successor_from) {
  // The old set ends the day before the successor starts. With both starting on 1 July it would
  // end on 30 June, before its own start, so an equal date is refused as well.
  if (sys_days{successor_from} <= sys_days{set.effective_from}) {
    throw ValueError(fmt::format("the new {} set must take effect after {}, the start of the set it replaces",
                                 ascii_upper(set.kind), shown_date_two_digit_day(set.effective_from)));
  }
}

void refuse_reaching_back_over_posted_run(db::Session& db, const StatutoryRateSet& set, const Date& successor_from,
                                          const User* user) {
  // A successor must start after the last posted period. If that ended on 31 August, 31 August is
  // refused and 1 September goes through. With no posted run, any date passes this check.
  const auto period_end = last_posted_period_end(db, set);
  if (!period_end || sys_days{successor_from} > sys_days{*period_end}) return;
  // Carries the set's id, a reason worded for the trail and the actor's id, because the entry is
  // written only after the transaction, and what was done in it, has been rolled back.
  throw RateSetLocked(
      fmt::format("{} was applied by a posted payroll run for the period ending {}. A replacement can only take "
                  "effect after that date; to correct a posted run, reverse it and calculate an amendment run.",
                  set.label, shown_date_two_digit_day(*period_end)),
      set.id,
      fmt::format("replacement dated {} would reach back over a posted run ending {}", format_date(successor_from),
                  format_date(*period_end)),
      id_of(user));
}

// How the approval guard names a set that is not approved.
std::string unapproved_state(const StatutoryRateSet& set) {
  // The draft test comes first. A superseded set that was verified but never approved reads as
  // "verified, not yet approved"; one never verified falls to its status, "SUPERSEDED".
  if (set.status == SET_DRAFT) return "DRAFT, not verified";
  if (set.verified_at) return "verified, not yet approved";
  return ascii_upper(set.status);
}

// What the lock reads of a run: whose it is, its number, and its PAYE, NSSF and LST sets.
struct RunToLock {
  std::int64_t business_id = 0;
  std::string run_number;
  std::array<std::optional<std::int64_t>, 3> set_ids;
};

RunToLock run_to_lock(db::Session& db, std::int64_t run_id) {
  auto run = db.query(kRunSets, run_id);
  // An unknown run is a caller's mistake and not a user's, hence no ValueError.
  if (!run.next()) throw std::invalid_argument(fmt::format("there is no payroll run {}", run_id));
  // A run without a number is named by its id in the trail, so run 42 appears as "#42".
  return {.business_id = run.int64(0),
          .run_number = run.optional_text(1).value_or(fmt::format("#{}", run_id)),
          .set_ids = {run.optional_int64(2), run.optional_int64(3), run.optional_int64(4)}};
}

// Leap years come out right: February 2028 gives the 29th.
Date last_day_of(int year, int month) {
  return Date{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} / std::chrono::last};
}

// The refused change's trail entry, in a short write transaction of its own.
void record_refusal_apart(db::Session& db, const RateSetLocked& refusal) {
  // Needs the earlier transaction to be closed already, as it begins one of its own.
  db.begin(db::TxMode::Write);
  // A set created inside the rolled-back change is gone by now. Then there is nothing to attach an
  // entry to, and the commit just closes the transaction.
  const auto set = db::first_of(db::rows_of<StatutoryRateSet>(db, set_from, kSetById, refusal.rate_set_id()));
  if (set) {
    // The user is loaded again from the id for the name; if none is found, the entry is written
    // without an actor.
    const auto actor = refusal.actor_id() ? load_user(db, *refusal.actor_id()) : std::nullopt;
    record_amendment(db, *set, "edit_refused", actor ? &*actor : nullptr, refusal.trail_reason());
  }
  db.commit();
}

void refuse_reseeding(db::Session& db, std::int64_t business_id) {
  // One row of any kind is enough to refuse, so seeding never mixes with rates entered by hand.
  if (db.scalar_int64(kAnyRateRecord, business_id).value_or(0) != 0) {
    throw ValueError(
        fmt::format("business {} already has statutory rate rows -- refusing to reseed over them", business_id));
  }
}

// Leaves the district unset; seed_lst_set fills it in. The texts are copied into strings the set
// owns.
NewRateSet seeded_set(std::int64_t business_id, const seed::Schedule& schedule) {
  return {.business_id = business_id,
          .kind = std::string(schedule.kind),
          .label = std::string(schedule.label),
          .effective_from = schedule.effective_from,
          .legal_source = std::string(schedule.legal_source),
          .source_url = std::string(schedule.source_url),
          .source_retrieved_on = seed::SOURCES_RETRIEVED_ON,
          .status = std::string(SET_VERIFIED),
          .verification_notes = std::string(schedule.verification_notes),
          .verifier_name = std::string(schedule.verifier_name)};
}

// Adds one row per band under an existing set. Business, set id and both dates are taken from the
// set, so it has to be passed as it stands after any ending.
void add_paye_bands(db::Session& db, const StatutoryRateSet& set, std::string_view residency,
                    std::span<const seed::PayeBand> bands, std::string_view residency_words, const User* user) {
  for (const auto& figures : bands) {
    PayeBracket band;
    band.business_id = set.business_id;
    band.rate_set_id = set.id;
    band.residency = std::string(residency);
    band.lower_bound = figures.lower_bound;
    band.upper_bound = figures.upper_bound;
    band.rate = Decimal::parse(figures.rate).value();
    band.effective_from = set.effective_from;
    band.effective_to = set.effective_to;
    band.description = fmt::format("{}: {}", set.label, residency_words);
    (void)insert_paye_bracket(db, band, id_of(user));
  }
}

StatutoryRateSet seed_paye_set(db::Session& db, const NewRateSet& set, std::span<const seed::PayeBand> resident,
                               const User* user, const std::optional<Date>& last_day = std::nullopt) {
  // The set comes first because its id goes into each band. It is also ended first: end_set finds
  // no rows to update yet, and the bands take their last day from the returned set, which is why
  // created is reassigned.
  auto created = create_rate_set(db, set, user);
  if (last_day) created = end_set(db, created, *last_day, user);
  add_paye_bands(db, created, hr::RESIDENT, resident, "resident", user);
  // The same non-resident bands go into both the older and the newer PAYE set.
  add_paye_bands(db, created, hr::NON_RESIDENT, seed::NON_RESIDENT_BANDS, "non-resident", user);
  return created;
}

// Assigns no ceiling, in keeping with the seeded notes, which state that the fund sets none.
StatutoryRateSet seed_nssf_set(db::Session& db, const NewRateSet& set, const User* user) {
  const auto created = create_rate_set(db, set, user);
  NssfRate rate;
  rate.business_id = created.business_id;
  rate.rate_set_id = created.id;
  rate.employee_rate = Decimal::parse(seed::NSSF_EMPLOYEE_RATE).value();
  rate.employer_rate = Decimal::parse(seed::NSSF_EMPLOYER_RATE).value();
  rate.effective_from = created.effective_from;
  rate.description = std::string(seed::NSSF_DESCRIPTION);
  (void)insert_nssf_rate(db, rate, id_of(user));
  return created;
}

// The district's schedule, or with no district the fallback one.
StatutoryRateSet seed_lst_set(db::Session& db, std::int64_t business_id, const std::optional<std::string>& district,
                              const User* user) {
  // Used in the label and again in each band's description. For a district named Gulu it is
  // "(Gulu)".
  const auto suffix = district ? fmt::format("({})", *district) : std::string(seed::LST_FALLBACK_SUFFIX);
  auto set = seeded_set(business_id, seed::LST);
  set.label = fmt::format("{} {}", seed::LST.label, suffix);
  set.district = district;
  // The district is passed as an argument and not as part of the format, so braces typed in a name
  // stay plain text. The notes themselves must hold exactly one pair of braces, or fmt throws or
  // drops the name.
  set.verification_notes = district ? fmt::format(fmt::runtime(seed::LST_DISTRICT_NOTES), *district)
                                    : std::string(seed::LST_FALLBACK_NOTES);
  const auto created = create_rate_set(db, set, user);
  for (const auto& figures : seed::LST_BANDS) {
    LstBand band;
    band.business_id = created.business_id;
    band.rate_set_id = created.id;
    // The fallback leaves this empty on the set and its bands alike, and kOpenSets treats an empty
    // district as the fallback.
    band.district = created.district;
    band.income_lower_bound = figures.lower_bound;
    band.income_upper_bound = figures.upper_bound;
    band.annual_amount = figures.annual_amount;
    band.deduction_months.assign(seed::LST_MONTHS.begin(), seed::LST_MONTHS.end());
    band.effective_from = created.effective_from;
    band.description = fmt::format("LST salaried band {}", suffix);
    (void)insert_lst_band(db, band, id_of(user));
  }
  return created;
}

}  // namespace

// Being a ValueError, it reaches the user as a plain sentence wherever those are handled. The
// separate trail reason and the ids are plain values, so they outlive the rollback.
RateSetLocked::RateSetLocked(std::string sentence, std::int64_t rate_set_id, std::string trail_reason,
                             std::optional<std::int64_t> actor_id)
    : ValueError(std::move(sentence)),
      rate_set_id_(rate_set_id),
      trail_reason_(std::move(trail_reason)),
      actor_id_(actor_id) {}

StatutoryRateSet create_rate_set(db::Session& db, const NewRateSet& set, const User* user) {
  // Both checks run before the insert, so a refusal leaves no row.
  refuse_unknown_kind(set.kind);
  refuse_approved_from_the_start(set.status);
  // A draft stores no verifier, time or notes, even when the caller supplied them.
  const bool verified = set.status == SET_VERIFIED;
  const auto now = now_text();
  const auto created = one_set(db::rows_of<StatutoryRateSet>(
      db, set_from, kInsertSet, set.business_id, set.kind, set.label, set.district, format_date(set.effective_from),
      set.legal_source, set.source_url, hr::date_text(set.source_retrieved_on), set.status,
      verified ? id_of(user) : std::nullopt, verified ? recorded_name(user, set.verifier_name) : std::nullopt,
      verified ? std::optional<std::string>(now) : std::nullopt, verified ? set.verification_notes : std::nullopt,
      id_of(user), now));
  (void)record_amendment(db, created, "created", user, std::nullopt,
                         {{"status", created.status}, {"label", created.label}});
  return created;
}

// Confirms a set against its source, with corrections to the citation applied in the same step.
// The set passed in is the state before the change, and the trail compares it with the new values,
// so it should be freshly read.
StatutoryRateSet verify_set(db::Session& db, const StatutoryRateSet& set, const User& user,
                            const std::optional<std::string>& notes, const std::optional<std::string>& verifier_name,
                            const SourceCorrection& correction) {
  if (set.status == SET_SUPERSEDED) throw ValueError("a superseded set cannot be verified");
  // Worked out before the UPDATE, because the same two values are written to the row and to the
  // trail.
  const auto legal_source = corrected(set.legal_source, correction.legal_source);
  const auto source_url = corrected(set.source_url, correction.source_url);
  const auto verified = one_set(db::rows_of<StatutoryRateSet>(db, set_from, kVerifySet, legal_source, source_url,
                                                              user.id, recorded_name(&user, verifier_name), now_text(),
                                                              notes, user.id, set.id));
  (void)record_amendment(db, verified, "verified", &user, notes,
                         {{"legal_source", before_and_after(set.legal_source, legal_source)},
                          {"source_url", before_and_after(set.source_url, source_url)}});
  return verified;
}

// Records who takes responsibility for the figures. Approval needs an earlier verification and a
// cited source; the checks look at the set as passed in, not at the table.
StatutoryRateSet approve_set(db::Session& db, const StatutoryRateSet& set, const User& user,
                             const std::optional<std::string>& notes, const std::optional<std::string>& approver_name) {
  // The status alone would not do: a draft closed by a successor is superseded, yet it has no
  // verified_at and is refused here.
  if (!set.verified_at || set.status == SET_DRAFT) {
    throw ValueError(
        fmt::format("{} is {}; it must be verified against its legal source before approval", set.label, set.status));
  }
  // Verification can leave the source blank when none was stored or typed, so it is tested again
  // before approval.
  if (is_blank(set.legal_source)) {
    throw ValueError(fmt::format("{} cites no legal source and cannot be approved", set.label));
  }
  // A set already replaced can still be approved for the periods it covered; giving it the
  // approved status would hide that it has ended.
  const auto status = set.status == SET_SUPERSEDED ? SET_SUPERSEDED : SET_APPROVED;
  const auto approved = one_set(db::rows_of<StatutoryRateSet>(db, set_from, kApproveSet, status, user.id,
                                                              recorded_name(&user, approver_name), now_text(), notes,
                                                              user.id, set.id));
  (void)record_amendment(db, approved, "approved", &user, notes);
  return approved;
}

// Ends a set because a successor starts on the given day. Creating the successor is left to the
// caller. Both refusals come before any write, and the second may throw RateSetLocked, so call
// this inside keeping_refusals_in_trail if the refusal should be kept.
StatutoryRateSet close_set(db::Session& db, const StatutoryRateSet& set, const Date& successor_from, const User* user) {
  refuse_successor_not_after_start(set, successor_from);
  refuse_reaching_back_over_posted_run(db, set, successor_from, user);
  // A successor from 1 July 2026 gives 30 June 2026; going through sys_days carries the step over
  // month and year ends.
  const auto closed = end_set(db, set, Date{sys_days{successor_from} - days{1}}, user);
  (void)record_amendment(db, closed, "superseded", user, std::nullopt,
                         {{"effective_to", format_date(*closed.effective_to)}});
  return closed;
}

// Marks the sets an approved run was calculated with. It can be repeated: a set locked before
// keeps its first time and gets no second entry.
void lock_for_run(db::Session& db, std::int64_t run_id) {
  const auto run = run_to_lock(db, run_id);
  const auto reason = fmt::format("payroll run {} approved", run.run_number);
  const auto now = now_text();
  for (const auto& set_id : run.set_ids) {
    // A run need not name a set of each kind.
    if (!set_id) continue;
    // Read afresh on each turn and within the run's own business, so a set named twice by the run
    // is seen as locked the second time.
    const auto set = find_rate_set(db, run.business_id, *set_id);
    if (!set || set->locked_at) continue;
    // No user is given to the trail, so the entry has no actor; the reason and the run's id say
    // where the lock came from.
    db.execute(kLockSet, now, set->id);
    (void)record_amendment(db, *set, "locked", nullptr, reason, {{"run_id", run_id}});
  }
}

// Goes by the recorded approval and not by the status, so an approved set that has since been
// superseded still counts for the periods it covered.
bool is_approved(const StatutoryRateSet& set) { return set.approved_at.has_value(); }

// Throws unless each set given has been approved. An empty entry is passed over: whether a kind
// has a set at all is not decided here, so the caller must check that.
void require_approved(std::span<const std::optional<StatutoryRateSet>> sets, bool dev_mode) {
  // In development mode nothing is checked, not even drafts.
  if (dev_mode) return;
  std::vector<std::string> names;
  for (const auto& set : sets) {
    // All unapproved sets are gathered before throwing, so one message names them all, each with
    // its state.
    if (set && !is_approved(*set)) names.push_back(fmt::format("{} ({})", set->label, unapproved_state(*set)));
  }
  if (names.empty()) return;
  throw RateSetNotApproved(fmt::format(
      "Payroll cannot be run: the following statutory rate sets have not been approved for this business: {}. Open "
      "Payroll > Rates, check each figure against the cited source, and record your approval. Nothing is calculated "
      "until someone has taken responsibility for the figures.",
      fmt::join(names, ", ")));
}

// Returns every open set of the kind, earliest start first, as there may be more than one. The
// district matters only for LST; none or an empty one asks for the fallback.
std::vector<StatutoryRateSet> open_sets(db::Session& db, std::int64_t business_id, std::string_view kind,
                                        const std::optional<std::string>& district) {
  return db::rows_of<StatutoryRateSet>(db, set_from, kOpenSets, business_id, kind, district);
}

std::vector<RunUsingSet> runs_using(db::Session& db, const StatutoryRateSet& set,
                                    std::span<const std::string_view> statuses) {
  // Parentheses matter here, since braces could wrap the list in a second one. An empty span gives
  // "[]", which matches no run.
  const nlohmann::json status_list(std::vector<std::string>(statuses.begin(), statuses.end()));
  return db::rows_of<RunUsingSet>(db, run_from, std::string(kRunsUsing), set.business_id, set.id, status_list.dump());
}

// Answers none when no posted run used the set, or when none of them has a full period.
std::optional<Date> last_posted_period_end(db::Session& db, const StatutoryRateSet& set) {
  std::optional<Date> latest;
  for (const auto& run : runs_using(db, set)) {
    if (!run.period_year || !run.period_month) continue;
    const auto end = last_day_of(*run.period_year, *run.period_month);
    // Compared as days because a run's place in the list is not relied on; a run for August 2026
    // counts as 31 August.
    if (!latest || sys_days{end} > sys_days{*latest}) latest = end;
  }
  return latest;
}

// The single way into the trail for every step here. The name stored is the user's username, not a
// verifier's or approver's typed name, which stays on the set.
StatutoryRateAmendment record_amendment(db::Session& db, const StatutoryRateSet& set, std::string_view action,
                                        const User* user, const std::optional<std::string>& reason,
                                        const nlohmann::json& detail) {
  // A JSON null is stored as SQL NULL and not as the text "null".
  const auto detail_text = detail.is_null() ? std::nullopt : std::optional<std::string>(detail.dump());
  return db::only_row(db::rows_of<StatutoryRateAmendment>(db, amendment_from, kInsertAmendment, set.business_id, set.id,
                                                          action, id_of(user), recorded_name(user, std::nullopt),
                                                          now_text(), reason, detail_text),
                      "a rate trail insert");
}

std::vector<StatutoryRateAmendment> amendment_trail(db::Session& db, std::int64_t business_id,
                                                    std::optional<int> limit) {
  // No limit returns the whole trail.
  return db::rows_of<StatutoryRateAmendment>(db, amendment_from, kTrail, business_id, limit);
}

// Answers none both for an unknown id and for a set of another business, so the caller cannot tell
// the two apart.
std::optional<StatutoryRateSet> find_rate_set(db::Session& db, std::int64_t business_id, std::int64_t set_id) {
  return db::first_of(db::rows_of<StatutoryRateSet>(db, set_from, kSetOfBusiness, business_id, set_id));
}

std::vector<StatutoryRateSet> list_rate_sets(db::Session& db, std::int64_t business_id) {
  return db::rows_of<StatutoryRateSet>(db, set_from, kSetsOfBusiness, business_id);
}

// Creates the older and the current PAYE sets, the NSSF set and, as asked, LST sets, and returns
// them by key. Call it within one transaction: rows left by a failure halfway would make
// refuse_reseeding turn down the next attempt.
std::map<std::string, StatutoryRateSet> seed_statutory_rates(db::Session& db, std::int64_t business_id,
                                                             const User* user,
                                                             const std::optional<std::string>& lst_district,
                                                             bool with_fallback) {
  refuse_reseeding(db, business_id);
  std::map<std::string, StatutoryRateSet> seeded;
  // Comes back ended and superseded; the "paye" set that follows starts the day after.
  seeded.emplace("paye_legacy", seed_paye_set(db, seeded_set(business_id, seed::LEGACY_PAYE),
                                              seed::LEGACY_RESIDENT_BANDS, user, seed::LEGACY_PAYE_END));
  seeded.emplace("paye", seed_paye_set(db, seeded_set(business_id, seed::PAYE), seed::RESIDENT_BANDS, user));
  seeded.emplace("nssf", seed_nssf_set(db, seeded_set(business_id, seed::NSSF), user));
  // A blank district adds no "lst" entry, and the fallback depends on its own flag, so the map
  // holds three to five sets and a caller must not assume either LST key.
  if (!is_blank(lst_district)) {
    seeded.emplace("lst", seed_lst_set(db, business_id, trimmed(*lst_district), user));
  }
  if (with_fallback) seeded.emplace("lst_fallback", seed_lst_set(db, business_id, std::nullopt, user));
  return seeded;
}

// Runs the change inside a write transaction the caller has already begun. Only RateSetLocked is
// handled; any other exception passes through with the transaction as it was.
void keeping_refusals_in_trail(db::Session& db, const std::function<void()>& change) {
  try {
    change();
  } catch (const RateSetLocked& refusal) {
    // The order is fixed: undo the change, write the entry in its own committed transaction, then
    // begin a new one so the caller still has a transaction open to end when the refusal reaches
    // it. An entry written before the rollback would be lost with it.
    db.rollback();
    record_refusal_apart(db, refusal);
    db.begin(db::TxMode::Write);
    throw;
  }
}

}  // namespace tavrio::payroll
