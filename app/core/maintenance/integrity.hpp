#pragma once
// The data-integrity checks: read-only comparisons of the cached and derived figures (the ledger's daily roll-up,
// stock values) with the records they come from. Each module that owns such figures declares its checks through
// the registrar; the integrity screen and the period-close checklist read their results. A check never writes:
// the repairs are separate rebuilds, which a check's offences name as their fix.
//
// The checks run in one fixed order, CHECK_SLOTS; the start-up run takes only the cheap ones, the full run all.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/maintenance/integrity_check.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::integrity {

// A field of an offence: nothing, a whole number, a text, or amounts by name (the accounts a figure was
// compared with).
using NamedAmounts = std::vector<std::pair<std::string, std::int64_t>>;
using OffenceValue = std::variant<std::monostate, std::int64_t, std::string, NamedAmounts>;

struct OffenceField {
  std::string name;
  OffenceValue value;
};

// One offending record, its fields in the order they are shown.
using Offence = std::vector<OffenceField>;

// What one check found.
// Every member has a default, so a designated initializer may leave any of them out.
struct CheckResult {
  std::string key{};
  std::string name{};         // shown to people
  std::string description{};  // what must hold, one sentence
  bool passed = true;
  std::int64_t checked_count = 0;  // how many records the check looked at
  std::vector<Offence> offenses{};
  bool sampled = false;
  std::optional<std::string> error{};  // why the check could not run or was skipped
};


// One place in the order of the checks.
struct CheckSlot {
  std::string_view key;
  std::string_view operation;      // the check's name in code, which a run reports for a check that failed to run
  bool at_startup;                 // cheap enough for the start-up run
  std::string_view rebuild;        // its rebuild's path segment, "/core/integrity/rebuild-{rebuild}"; "" for none
  std::string_view rebuild_label;  // the rebuild's button
};

// Every check in the order a run lists them. A module declares the check of a slot; a slot nobody declared is
// left out of every run.
extern const std::array<CheckSlot, 5> CHECK_SLOTS;

// The slot of a key, or nothing.
[[nodiscard]] const CheckSlot* check_slot(std::string_view key);

struct DeclaredCheck {
  IntegrityCheck check;
  IntegrityRebuild rebuild;  // empty when the slot has none
};

// Slot key → what a module declared for it.
using DeclaredChecks = std::map<std::string, DeclaredCheck, std::less<>>;

// The checks the modules declared, installed once by the assembly before serving.
void install_checks(DeclaredChecks checks);
[[nodiscard]] std::shared_ptr<const DeclaredChecks> installed_checks();

enum class Run {
  Startup,  // the slots marked at_startup
  Full,     // every slot
};

// Runs the declared checks of the run in slot order on the caller's session. A check that throws does not stop
// the run: it is reported failed under its operation name (key and name alike), with the failure's message as
// its error.
[[nodiscard]] std::vector<CheckResult> run_checks(db::Session& db, std::int64_t business_id, Run run,
                                                  const DeclaredChecks& checks);

// The number of offences.
[[nodiscard]] inline std::int64_t offense_count(const CheckResult& result) {
  return static_cast<std::int64_t>(result.offenses.size());
}

}  // namespace tavrio::integrity
