#pragma once
// The first-run setup wizard: the gate in front of every request until the first user exists, and the four
// resumable steps under "/setup" that create the business, its modules (with the ledger's starting data when
// accounting arrives), the head-office branch and the owner's account with the Owner role.
//
// Each step saves on submission, so a wizard left half-way resumes at the first unfinished step. The step
// services add to the caller's transaction and never commit; the routes commit once per step.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/modules/registry.hpp"
#include "app/web/app.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::setup {

// The plain-text answer to every machine but this computer before setup is complete.
inline constexpr std::string_view NOT_SET_UP_MESSAGE =
    "Tavrio has not been set up yet. Finish setting it up on the computer it is installed on, then sign in from "
    "here.";

// The owner's first password is fixed here; passwords chosen later follow MIN_PASSWORD_LENGTH.
// The financial-year start month when the form names none that exists (July).
inline constexpr int DEFAULT_FINANCIAL_YEAR_START_MONTH = 7;

// The request layer, outermost after the handler of uncaught failures: "/static" passes; until a user
// exists, this computer is sent to "/setup" and every other machine gets 403 with NOT_SET_UP_MESSAGE;
// afterwards every wizard path answers 303 to "/login". Whether setup is complete is remembered in one
// process-wide flag once a user row is seen; building the gate clears it, so that every assembled
// application starts as a freshly started process does.
[[nodiscard]] web::Middleware setup_gate_middleware();

// The wizard's routes under "/setup", behind the CSRF check.
[[nodiscard]] web::Router router();

// Where the wizard goes on: "/login" once a user exists (setup is over, whatever else is missing), else the
// first step whose rows are missing.
[[nodiscard]] std::string next_step_url(db::Session& db);

// ---- Step 1: the business

// The business form as read: name and TIN trimmed, the month resolved, the rest as posted.
struct BusinessAnswers {
  std::string business_name{};
  std::string trading_name{};
  std::string tin_number{};
  std::string vat_registered{};  // "yes" registers the business for VAT
  int financial_year_start_month = DEFAULT_FINANCIAL_YEAR_START_MONTH;
};

// The month a form field names when it holds a whole number from 1 to 12, else July.
[[nodiscard]] int financial_year_month(std::string_view field);

// Updates the installation's business, or adds it when there is none, and answers its id. Refuses an empty
// name and a TIN that is neither empty nor exactly ten digits (ValueError).
std::int64_t save_business(db::Session& db, const BusinessAnswers& answers);

// ---- Step 2: the category and its modules

// Sets the price basis ("inclusive", "exclusive", or the category's usual basis for anything else) and adds
// the modules of the category's preset with everything they need (only `core` for an empty category),
// seeding the ledger when accounting is among the modules added now. Nothing is ever switched off. Answers
// the keys added; refuses a category the presets do not hold (ValueError).
modules::KeySet save_category(db::Session& db, std::int64_t business_id, std::string_view category,
                              std::string_view pricing);

// ---- Step 3: the head office

struct HeadOfficeAnswers {
  std::string branch_name{};
  std::string address{};
  std::string district{};
  std::string phone{};
};

// Adds the head office ("HQ", named "Head Office" unless a name is given) or updates it; answers its id.
std::int64_t save_head_office(db::Session& db, std::int64_t business_id, const HeadOfficeAnswers& answers);

// ---- Step 4: the owner

// The owner form as read: name and username trimmed, the password as typed.
struct OwnerAnswers {
  std::string full_name{};
  std::string phone{};
  std::string email{};
  std::string username{};
  std::string password{};
};

// Refuses an empty name and a password shorter than MIN_PASSWORD_LENGTH characters, the rule of every password a
// person chooses (ValueError).
void check_owner_answers(const OwnerAnswers& answers);

// The username of an owner who typed none: the phone (in its "+256" form when it has one), else the part of
// the e-mail address before its first at sign, else the first name in lower case.
[[nodiscard]] std::string owner_username(const OwnerAnswers& answers, std::string_view first_name);

// Adds the Owner role, holding every permission, and the owner's account, unless a user exists already:
// answers the new user's id, or nothing when some user was there first. Call it inside a write transaction,
// after seeding the permission catalogue, so that the check and the account cannot be separated.
std::optional<std::int64_t> add_owner(db::Session& db, std::int64_t business_id, const OwnerAnswers& answers,
                                      const std::string& password_hash);

// The cookie-session key that carries the new owner's username from the wizard's last step to the sign-in page,
// which shows it once: only the browser that finished setup learns it.
inline constexpr const char* SETUP_OWNER_USERNAME_KEY = "setup_owner_username";

}  // namespace tavrio::setup
