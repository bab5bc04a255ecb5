#pragma once
// Statutory rate sets: one versioned, sourced schedule of one kind (PAYE, NSSF, or one district's LST) over the
// rate rows of statutory.hpp, with who checked it against its source, who accepted paying people on it, when it
// stopped applying and when an approved payroll run locked it. Every event goes into an append-only trail.
// Writers add in the caller's write transaction and never commit; a refusal is a ValueError carrying the sentence
// the rates screen shows. Instants are UTC from the system clock.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/hr/tables.hpp"
#include "app/modules/payroll/statutory.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::payroll {

inline constexpr std::string_view KIND_PAYE = "paye";
inline constexpr std::string_view KIND_NSSF = "nssf";
inline constexpr std::string_view KIND_LST = "lst";
inline constexpr std::array<std::string_view, 3> RATE_SET_KINDS = {KIND_PAYE, KIND_NSSF, KIND_LST};

inline constexpr std::string_view SET_DRAFT = "draft";
inline constexpr std::string_view SET_VERIFIED = "verified";
inline constexpr std::string_view SET_APPROVED = "approved";
inline constexpr std::string_view SET_SUPERSEDED = "superseded";
inline constexpr std::array<std::string_view, 4> RATE_SET_STATUSES = {SET_DRAFT, SET_VERIFIED, SET_APPROVED,
                                                                      SET_SUPERSEDED};

// The residencies of PAYE bands, those of the employee record.
inline constexpr std::array<std::string_view, 2> RESIDENCIES = {hr::RESIDENT, hr::NON_RESIDENT};

// The run statuses that bind a set: its figures stay as they are once such a run used them.
inline constexpr std::array<std::string_view, 2> POSTED_RUN_STATUSES = {"approved", "paid"};

// A replacement that would reach back over a period a posted run applied the set to. It carries what the trail's
// "edit_refused" entry records, which keeping_refusals_in_trail writes after the change is rolled back.
class RateSetLocked : public ValueError {
 public:
  RateSetLocked(std::string sentence, std::int64_t rate_set_id, std::string trail_reason,
                std::optional<std::int64_t> actor_id);
  [[nodiscard]] std::int64_t rate_set_id() const noexcept { return rate_set_id_; }
  [[nodiscard]] const std::string& trail_reason() const noexcept { return trail_reason_; }
  [[nodiscard]] std::optional<std::int64_t> actor_id() const noexcept { return actor_id_; }

 private:
  std::int64_t rate_set_id_;
  std::string trail_reason_;
  std::optional<std::int64_t> actor_id_;
};

// A payroll run asked for on sets nobody has approved.
class RateSetNotApproved : public ValueError {
 public:
  using ValueError::ValueError;
};

struct StatutoryRateSet {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string kind;
  std::string label;
  std::optional<std::string> district;  // LST only; none: the fallback schedule
  Date effective_from;
  std::optional<Date> effective_to;  // none while open
  std::optional<std::string> legal_source;
  std::optional<std::string> source_url;
  std::optional<Date> source_retrieved_on;
  std::string status;
  std::optional<std::int64_t> verified_by;
  std::optional<std::string> verified_by_name;
  std::optional<std::string> verified_at;
  std::optional<std::string> verification_notes;
  std::optional<std::int64_t> approved_by;
  std::optional<std::string> approved_by_name;
  std::optional<std::string> approved_at;
  std::optional<std::string> approval_notes;
  std::optional<std::string> locked_at;
  std::optional<std::int64_t> created_by;
  std::optional<std::int64_t> updated_by;
  std::string created_at;
  std::string updated_at;

  bool operator==(const StatutoryRateSet&) const = default;
};

// One entry of the trail: "created", "verified", "approved", "superseded", "locked" or "edit_refused".
struct StatutoryRateAmendment {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t rate_set_id = 0;
  std::string action;
  std::optional<std::int64_t> actor_id;
  std::optional<std::string> actor_name;
  std::string at;
  std::optional<std::string> reason;
  nlohmann::json detail;  // an object, or null
};

struct NewRateSet {
  std::int64_t business_id = 0;
  std::string kind;
  std::string label;
  Date effective_from;
  std::optional<std::string> district{};
  std::optional<std::string> legal_source{};
  std::optional<std::string> source_url{};
  std::optional<Date> source_retrieved_on{};
  std::string status{SET_DRAFT};  // "draft" or "verified"; approval is always a step of its own
  std::optional<std::string> verification_notes{};
  std::optional<std::string> verifier_name{};  // else the user's username
};

// A run that references a set, as the lock reads it.
struct RunUsingSet {
  std::int64_t id = 0;
  std::optional<std::string> run_number;
  std::string status;
  std::optional<int> period_month;
  std::optional<int> period_year;
};

// Inserts a set and its "created" entry. A new set is "draft" or "verified" (then verified now by the user).
StatutoryRateSet create_rate_set(db::Session& db, const NewRateSet& set, const User* user);

// What the verifier typed besides notes: a legal source or address that replaces the set's own when not blank.
struct SourceCorrection {
  std::optional<std::string> legal_source{};
  std::optional<std::string> source_url{};
};

// Records the check against the cited source: the corrected source first, then status "verified" (an approved
// set keeps its approval stamp), the verifier, now, and the notes. The "verified" entry's detail keeps the legal
// source and address before and after. A superseded set is refused.
StatutoryRateSet verify_set(db::Session& db, const StatutoryRateSet& set, const User& user,
                            const std::optional<std::string>& notes, const std::optional<std::string>& verifier_name,
                            const SourceCorrection& correction = {});

// Records the decision that payroll may run on the set: refused for a set not yet verified and for one citing no
// legal source; a superseded set stays superseded, its approval recorded.
StatutoryRateSet approve_set(db::Session& db, const StatutoryRateSet& set, const User& user,
                             const std::optional<std::string>& notes, const std::optional<std::string>& approver_name);

// Closes the set the day before its successor starts: the set and every rate row of it end then, and the set is
// "superseded". Refused when the successor does not start after the set's own start, and with RateSetLocked when
// it starts on or before the end of the last period a posted run applied the set to.
StatutoryRateSet close_set(db::Session& db, const StatutoryRateSet& set, const Date& successor_from, const User* user);

// Stamps one common instant as `locked_at` on each set the run references that is not yet locked, each with a
// "locked" entry; a set already locked keeps its first stamp.
void lock_for_run(db::Session& db, std::int64_t run_id);

[[nodiscard]] bool is_approved(const StatutoryRateSet& set);

// Refuses with RateSetNotApproved unless each given set is approved, naming the others in order with their
// state; empty entries are ignored. Development mode passes.
void require_approved(std::span<const std::optional<StatutoryRateSet>> sets, bool dev_mode);

// The sets of the kind with no end and a status other than "superseded"; for "lst" only those of the district
// (none: only the fallback sets).
[[nodiscard]] std::vector<StatutoryRateSet> open_sets(db::Session& db, std::int64_t business_id, std::string_view kind,
                                                      const std::optional<std::string>& district = std::nullopt);

// The runs with one of the statuses whose PAYE, NSSF or LST reference is the set.
[[nodiscard]] std::vector<RunUsingSet> runs_using(db::Session& db, const StatutoryRateSet& set,
                                                  std::span<const std::string_view> statuses = POSTED_RUN_STATUSES);

// The last day of the latest period month among the posted runs using the set; none when there is none.
[[nodiscard]] std::optional<Date> last_posted_period_end(db::Session& db, const StatutoryRateSet& set);

// Adds one trail row: the business from the set, the actor from the user, `at` now.
StatutoryRateAmendment record_amendment(db::Session& db, const StatutoryRateSet& set, std::string_view action,
                                        const User* user, const std::optional<std::string>& reason = std::nullopt,
                                        const nlohmann::json& detail = nullptr);

// The business's trail, newest first (by `at`, then by id); at most `limit` entries when given.
[[nodiscard]] std::vector<StatutoryRateAmendment> amendment_trail(db::Session& db, std::int64_t business_id,
                                                                  std::optional<int> limit = std::nullopt);

// The set of the business with this id, or none.
[[nodiscard]] std::optional<StatutoryRateSet> find_rate_set(db::Session& db, std::int64_t business_id,
                                                            std::int64_t set_id);

// Every set of the business by kind, then newest start first, then highest id first.
[[nodiscard]] std::vector<StatutoryRateSet> list_rate_sets(db::Session& db, std::int64_t business_id);

// Writes the published schedules (legacy PAYE to 30 June 2026, PAYE from 1 July 2026, NSSF, the district's LST
// and, when asked, the fallback LST), each verified and none approved, and answers them by key: "paye_legacy",
// "paye", "nssf", "lst", "lst_fallback". Refused when the business has any rate row or set already.
std::map<std::string, StatutoryRateSet> seed_statutory_rates(db::Session& db, std::int64_t business_id,
                                                             const User* user,
                                                             const std::optional<std::string>& lst_district = "Kampala",
                                                             bool with_fallback = true);

// Runs a change of the rate tables inside the session's open write transaction. When a posted run's lock refuses
// it, the change is rolled back, the refusal's "edit_refused" entry is written in a short write transaction of
// its own (so the trail keeps refused changes), a new write transaction is opened for the caller, and the
// refusal goes on.
void keeping_refusals_in_trail(db::Session& db, const std::function<void()>& change);

}  // namespace tavrio::payroll
