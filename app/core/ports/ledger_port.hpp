#pragma once
// Supplied by the accounting module (its manifest's role poster); called by modules that post to the ledger
// without depending on accounting (inventory's stock corrections).
//
// The ledger as a module reaches it that keeps its own records without depending on accounting: the inventory
// module posts the value of its stock corrections, yet a shop may run its stock with the books never set up. Lines
// name their accounts by the value of an account role ("inventory", "stock_gain"); the accounting module supplies
// the one poster behind this (from its manifest, modules::Registrar::role_poster), which finds the business's
// account for each role and posts through its engine.
//
//   const auto entry = ledger_port::post_by_role(db, {.business_id = business, .lines = {...},
//                                                     .source_module = "inventory", .source_type = "stock_take",
//                                                     .source_id = id, .date = today, .description = "..."});
//
// Runs in the caller's write transaction and never commits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/money.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::ledger_port {

// One line: whole shillings on one side of the account of a role.
struct RoleLine {
  std::string role{};  // the role's value, "inventory"
  Money debit = 0;
  Money credit = 0;
  std::string description{};
};

// One entry, as `post` of the accounting module takes it, with the business whose accounts the roles name.
struct RolePosting {
  std::int64_t business_id = 0;
  std::vector<RoleLine> lines{};
  std::string source_module{};
  std::string source_type{};
  std::int64_t source_id = 0;
  std::chrono::year_month_day date{};
  std::string description{};
  std::optional<std::int64_t> branch_id{};
  std::optional<std::int64_t> user_id{};
};

// Posts the entry and answers its id when the business has an account for every role named; posts nothing and
// answers nothing when it lacks one (its books are not set up). The ledger's own refusals (a closed period, an
// unbalanced entry: ModuleRefusal) reach the caller; a role value no role has is a programming error
// (std::logic_error).
// A class rather than an alias, so that the registrar's light header can name it without the calendar types.
struct RolePoster : std::function<std::optional<std::int64_t>(db::Session& db, const RolePosting& posting)> {
  using function::function;
};

// Installed once by the assembly, before serving; an empty poster takes the installed one away.
void install_role_poster(RolePoster poster);

// Through the installed poster. Without one the application holds no ledger: nothing is posted.
std::optional<std::int64_t> post_by_role(db::Session& db, const RolePosting& posting);

}  // namespace tavrio::ledger_port
