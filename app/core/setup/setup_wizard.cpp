/*
 * Takes a new installation from an empty database to an owner who can sign in. The gate looks at
 * each request first and lets the wizard's routes run only while no user exists. A submitted step
 * reads its form, calls its save function inside the request's transaction, commits and redirects
 * to the next step; a refused business, category or owner form is shown again with the reason. No
 * progress is stored as such: next_step_url works it out from which rows exist. The steps share
 * the business row, so those after the first send the browser back when it is absent.
 */
#include "app/core/setup/setup_wizard.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/phone.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/passwords.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/organisation/business_profile.hpp"
#include "app/core/setup/setup_data.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/web/limits.hpp"

namespace tavrio::setup {

namespace {

constexpr std::string_view kStaticPrefix = "/static";
// The redirects and the router's prefix come from this constant, but is_wizard_path spells
// "/setup/" out itself, so the two must change together.
constexpr std::string_view kSetupUrl = "/setup";
constexpr const char* kLoginUrl = "/login";

constexpr const char* kTinRule = "TIN must be exactly 10 digits — or leave it blank and fill it in later.";
constexpr const char* kUnknownCategory = "Choose one of the categories below, or skip.";
constexpr const char* kOwnerNameRequired = "Owner name is required.";

constexpr const char* kDefaultCountry = "Uganda";
constexpr const char* kHeadOfficeCode = "HQ";
constexpr const char* kHeadOfficeName = "Head Office";
constexpr const char* kOwnerRoleName = "Owner";
constexpr const char* kOwnerRoleDescription = "The business owner: holds every permission.";
constexpr std::string_view kPayrollModule = "payroll";

// ---- The steps, in the order the wizard walks them

enum class Step : std::size_t { Business, Category, Branch, Owner };

struct StepInfo {
  std::string_view slug;   // the step's path under "/setup" and its template's name
  std::string_view label;  // in the step indicator
  std::string_view title;  // of the page
};

// Entries stand in the order of Step, because info_of uses the enum's value as the index. A slug
// also appears as a path in router(), so renaming one means changing the route as well.
constexpr std::array<StepInfo, 4> kSteps{{
    {"business", "Business", "Your business"},
    {"category", "Category", "Kind of business"},
    {"branch", "Head office", "Head office"},
    {"owner", "Owner", "Owner account"},
}};

const StepInfo& info_of(Step step) { return kSteps[static_cast<std::size_t>(step)]; }

std::string step_url(Step step) { return std::string(kSetupUrl) + "/" + std::string(info_of(step).slug); }

// ---- Whether setup is complete: one process-wide flag that only ever goes from false to true

std::atomic<bool> g_setup_complete{false};

// The query gives 1 for a table with rows and nothing for an empty one. It does not filter on
// is_active, so a deactivated user also counts as setup being over.
bool any_user_exists(db::Session& db) { return db.scalar_int64("SELECT 1 FROM users LIMIT 1").has_value(); }

// Asks the database, on a short session of its own, until the first time a user row is there.
bool setup_is_complete(db::Engine& engine) {
  // Once the flag is set, requests are answered here without opening a session.
  if (g_setup_complete.load()) return true;
  db::Session session(engine);
  session.begin(db::TxMode::Read);
  if (!any_user_exists(session)) return false;
  // Two requests may both get this far at once; both store true, so the order does not matter.
  g_setup_complete.store(true);
  return true;
}

// Matches "/setup" itself and what lies below it, so a path such as "/setup-help" is not taken for
// the wizard.
bool is_wizard_path(std::string_view path) { return path == kSetupUrl || path.starts_with("/setup/"); }

// ---- Text of the forms

using web::form_text;
using web::required_form_text;

// ---- Rows the steps look at

std::optional<std::int64_t> head_office_id(db::Session& db, std::int64_t business_id) {
  // If several branches are marked as head office, the lowest id wins, so repeated calls settle on
  // the same branch.
  return db.scalar_int64("SELECT id FROM branches WHERE business_id = ? AND is_head_office = 1 ORDER BY id LIMIT 1",
                         business_id);
}

// One row is enough to count the category step as done. Skipping the category still adds `core`,
// so a skipped step is not offered again.
bool has_module_rows(db::Session& db, std::int64_t business_id) {
  return db.scalar_int64("SELECT 1 FROM enabled_modules WHERE business_id = ? LIMIT 1", business_id).has_value();
}

// Turns the stored row back into the shape of the posted form, so that one page function serves
// both. NULL texts become empty strings, the reverse of what save_business does, and the VAT flag
// becomes "yes" or "no".
std::optional<BusinessAnswers> stored_business(db::Session& db) {
  const auto business_id = modules::installation_business(db);
  if (!business_id) return std::nullopt;
  auto row = db.query("SELECT business_name, ifnull(trading_name, ''), ifnull(tin_number, ''), vat_registered, "
                      "financial_year_start_month FROM businesses WHERE id = ?",
                      *business_id);
  if (!row.next()) return std::nullopt;
  return BusinessAnswers{.business_name = row.text(0),
                         .trading_name = row.text(1),
                         .tin_number = row.text(2),
                         .vat_registered = row.boolean(3) ? "yes" : "no",
                         .financial_year_start_month = static_cast<int>(row.int64(4))};
}

// Nothing means the branch form opens blank; otherwise NULL columns come back as empty strings for
// the form fields.
std::optional<HeadOfficeAnswers> stored_head_office(db::Session& db, std::int64_t business_id) {
  const auto branch_id = head_office_id(db, business_id);
  if (!branch_id) return std::nullopt;
  auto row = db.query("SELECT branch_name, ifnull(address, ''), ifnull(district, ''), ifnull(phone, '') "
                      "FROM branches WHERE id = ?",
                      *branch_id);
  if (!row.next()) return std::nullopt;
  return HeadOfficeAnswers{
      .branch_name = row.text(0), .address = row.text(1), .district = row.text(2), .phone = row.text(3)};
}

// ---- What the category step writes

bool prices_include_vat(std::string_view pricing, std::string_view category) {
  // An explicit choice beats the category. With no choice, "retail" gives true and a skipped
  // category gives false.
  if (pricing == "inclusive") return true;
  if (pricing == "exclusive") return false;
  return is_vat_inclusive_category(category);
}

// The preset's modules; for no category, none (the closure then holds `core` alone).
modules::KeySet category_modules(std::string_view category) {
  // A skipped category has to be answered before the lookup below, which expects a real preset
  // key.
  if (category.empty()) return {};
  // The result of find is used unchecked, so the key must exist: save_category refuses unknown
  // ones first, and the cards bring their own keys.
  return modules::PRESETS.find(category)->second;
}

// ---- What the owner step writes

struct PersonName {
  std::string first;
  std::string last;
};

// At the first space: the word before it and the rest; one word is both names.
PersonName split_full_name(const std::string& full_name) {
  // "Jane Mary Doe" becomes "Jane" and "Mary Doe". The text must arrive trimmed, since a leading
  // space would make the first name empty; extra spaces after the first word are trimmed from the
  // rest.
  const auto space = full_name.find(' ');
  if (space == std::string::npos) return {full_name, full_name};
  return {full_name.substr(0, space), trimmed(std::string_view(full_name).substr(space + 1))};
}

// The Owner role of the business, made the system role and linked to every permission. A role of that name
// left behind without any user (a restored database, say) is taken over rather than duplicated.
std::int64_t add_owner_role(db::Session& db, std::int64_t business_id) {
  // DO UPDATE makes RETURNING give the id for an existing role too, where DO NOTHING would return
  // no row and leave nothing to dereference below. A role taken over keeps its old description.
  const auto role_id = db.scalar_int64(
      "INSERT INTO roles (business_id, role_name, description, is_system_role) VALUES (?, ?, ?, 1) "
      "ON CONFLICT (business_id, role_name) DO UPDATE SET is_system_role = 1, updated_at = ? RETURNING id",
      business_id, kOwnerRoleName, kOwnerRoleDescription, format_utc(utc_now()));
  // Links whatever the permissions table holds at this moment, so the catalogue must be seeded
  // first; an empty table would leave the role without permissions. OR IGNORE passes over links
  // that a taken-over role already has.
  db.execute("INSERT OR IGNORE INTO role_permissions (role_id, permission_id) SELECT ?, id FROM permissions",
             *role_id);
  return *role_id;
}

// ---- Pages

nlohmann::json step_indicator(Step current) {
  auto items = nlohmann::json::array();
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    const auto step = static_cast<Step>(i);
    // The state comes from position alone, not from stored rows: on the branch step, numbers 1 and
    // 2 are done and 3 is current, even if a step was passed over by typing its address.
    items.push_back({{"number", i + 1},
                     {"label", std::string(kSteps[i].label)},
                     {"href", step_url(step)},
                     {"done", step < current},
                     {"current", step == current}});
  }
  return items;
}

// A step's page; with a refusal, the refusal's sentence as `error` and status 400.
web::Response step_page(web::Request& request, Step step, nlohmann::json context,
                        const std::optional<std::string>& error = std::nullopt) {
  // The shared entries are written after the step's own, so a step that used one of these keys
  // would lose its value.
  const auto& info = info_of(step);
  context["title"] = std::string(info.title);
  context["steps"] = step_indicator(step);
  context["step_number"] = static_cast<std::size_t>(step) + 1;
  context["step_count"] = kSteps.size();
  // The forms post back to routes guarded by verify_csrf, so each page needs the token.
  context["csrf_token"] = get_or_issue_csrf_token(request);
  if (error) context["error"] = *error;
  return templates()->render(request, "setup/" + std::string(info.slug) + ".html", std::move(context),
                            error ? 400 : 200);
}

web::Response business_page(web::Request& request, const std::optional<BusinessAnswers>& answers,
                            const std::optional<std::string>& error = std::nullopt) {
  // Before a business is stored the month is 7; after a refusal or on a return visit it is the
  // month from the answers.
  const int month = answers ? answers->financial_year_start_month : DEFAULT_FINANCIAL_YEAR_START_MONTH;
  nlohmann::json context = {{"months", month_options(month)}, {"financial_year_start_month", month}};
  if (answers) {
    context["business_name"] = answers->business_name;
    context["trading_name"] = answers->trading_name;
    context["tin_number"] = answers->tin_number;
    context["vat_registered"] = answers->vat_registered;
    context["vat_registered_yes"] = answers->vat_registered == "yes";
  }
  return step_page(request, Step::Business, std::move(context), error);
}

// What choosing the category switches on: its preset with everything the preset's modules need, and the modules
// that are always on.
modules::KeySet switched_on_by(std::string_view category) {
  // This set only describes the card. save_category hands the bare preset to
  // enable_for_new_business, so a change here does not alter what gets enabled.
  auto keys = modules::resolve(category_modules(category));
  for (const auto& module : modules::REGISTRY()) {
    if (module.always_enabled()) keys.insert(module.key);
  }
  return keys;
}

// A category as its card shows it: what it switches on, by name.
nlohmann::json category_card(const CategoryCard& card) {
  const auto keys = switched_on_by(card.key);
  std::vector<std::string> names;
  for (const auto& key : keys) {
    // `core` is left out of the names because it comes with any choice and tells the cards apart
    // in no way.
    if (key != modules::CORE_MODULE) names.push_back(modules::REGISTRY().at(key).name);
  }
  // The set is ordered by key at best, so the display names need a sort of their own.
  std::ranges::sort(names);
  // Payroll is looked for in the full set, so a category also counts when payroll comes in only as
  // a requirement of another module.
  return {{"key", std::string(card.key)},
          {"name", std::string(card.title)},
          {"description", std::string(card.description)},
          {"modules", names},
          {"includes_payroll", keys.contains(kPayrollModule)},
          {"vat_inclusive_default", is_vat_inclusive_category(card.key)}};
}

// Takes no stored answers, so coming back to this step shows the cards without marking an earlier
// choice.
web::Response category_page(web::Request& request, const std::optional<std::string>& error = std::nullopt) {
  auto cards = nlohmann::json::array();
  for (const auto& card : CATEGORY_CARDS) cards.push_back(category_card(card));
  return step_page(request, Step::Category, {{"cards", std::move(cards)}}, error);
}

// Has no error parameter, unlike the other pages, because save_head_office refuses no input of its
// own: blank fields become NULL or a default.
web::Response branch_page(web::Request& request, const std::optional<HeadOfficeAnswers>& head_office) {
  nlohmann::json context = {{"districts", std::vector<std::string>(UGANDA_DISTRICTS.begin(), UGANDA_DISTRICTS.end())}};
  if (head_office) {
    context["branch_name"] = head_office->branch_name;
    context["address"] = head_office->address;
    context["district"] = head_office->district;
    context["phone"] = head_office->phone;
  }
  return step_page(request, Step::Branch, std::move(context));
}

// A first visit passes no answers and leaves the fields out; a refused submission passes what was
// typed, so only the password has to be entered again.
web::Response owner_page(web::Request& request, const std::optional<OwnerAnswers>& answers,
                         const std::optional<std::string>& error = std::nullopt) {
  auto context = nlohmann::json{{"min_length", settings().MIN_PASSWORD_LENGTH}};
  if (answers) {  // the password is never sent back
    context["full_name"] = answers->full_name;
    context["phone"] = answers->phone;
    context["email"] = answers->email;
    context["username"] = answers->username;
  }
  return step_page(request, Step::Owner, std::move(context), error);
}

// ---- Handlers

// Runs a step that works on the business, or sends the person back to the first step when there is none.
template <class StepHandler>
web::Response with_business(web::Request& request, StepHandler&& handle_step) {
  // Guards form and submit handlers alike. A post that arrives before a business exists is
  // redirected without being saved.
  const auto business_id = modules::installation_business(request.db());
  if (!business_id) return web::Response::redirect(step_url(Step::Business));
  return handle_step(*business_id);
}

// This is how a half-finished wizard resumes: opening "/setup" leads to the first step still
// lacking rows.
web::Response setup_root(web::Request& request) { return web::Response::redirect(next_step_url(request.db())); }

web::Response business_form(web::Request& request) { return business_page(request, stored_business(request.db())); }

BusinessAnswers read_business_answers(const web::Request& request) {
  return {.business_name = trimmed(required_form_text(request, "business_name")),
          .trading_name = form_text(request, "trading_name"),
          .tin_number = trimmed(form_text(request, "tin_number")),
          .vat_registered = form_text(request, "vat_registered"),
          .financial_year_start_month = financial_year_month(form_text(request, "financial_year_start_month"))};
}

// The answers are read before answer_form_post so that both callbacks share them: one saves them,
// the other shows the form again with the typed values instead of the stored ones.
web::Response business_submit(web::Request& request) {
  const auto answers = read_business_answers(request);
  return answer_form_post(
      request,
      [&] {
        (void)save_business(request.db(), answers);
        // The commit comes before the redirect, so the request that follows finds the business and
        // is not sent back here.
        request.db().commit();
        return web::Response::redirect(step_url(Step::Category));
      },
      [&](const std::string& error) { return business_page(request, answers, error); });
}

web::Response category_form(web::Request& request) {
  return with_business(request, [&](std::int64_t) { return category_page(request); });
}

web::Response category_submit(web::Request& request) {
  return with_business(request, [&](std::int64_t business_id) {
    // Any non-empty "skip" field wins, even over a selected card: "skip" with "retail" is saved as
    // no category. The pricing field is still read, so an explicit "inclusive" holds for a skipped
    // category too.
    const bool skipped = !form_text(request, "skip").empty();
    const auto category = skipped ? std::string() : form_text(request, "category");
    return answer_form_post(
        request,
        [&] {
          (void)save_category(request.db(), business_id, category, form_text(request, "pricing"));
          request.db().commit();
          return web::Response::redirect(step_url(Step::Branch));
        },
        [&](const std::string& error) { return category_page(request, error); });
  });
}

web::Response branch_form(web::Request& request) {
  return with_business(request, [&](std::int64_t business_id) {
    return branch_page(request, stored_head_office(request.db(), business_id));
  });
}

// Runs without answer_form_post, as there is no refusal to show; an all-blank form still creates
// the head office under its default name.
web::Response branch_submit(web::Request& request) {
  return with_business(request, [&](std::int64_t business_id) {
    (void)save_head_office(request.db(), business_id,
                           {.branch_name = form_text(request, "branch_name"),
                            .address = form_text(request, "address"),
                            .district = form_text(request, "district"),
                            .phone = form_text(request, "phone")});
    request.db().commit();
    return web::Response::redirect(step_url(Step::Owner));
  });
}

web::Response owner_form(web::Request& request) {
  // Opens blank, because there is no owner to read back while the gate still lets this page
  // through.
  return with_business(request, [&](std::int64_t) { return owner_page(request, std::nullopt); });
}

OwnerAnswers read_owner_answers(const web::Request& request) {
  return {.full_name = trimmed(required_form_text(request, "full_name")),
          .phone = form_text(request, "phone"),
          .email = form_text(request, "email"),
          .username = trimmed(form_text(request, "username")),
          .password = required_form_text(request, "password")};
}

// The owner step's work once the answers are read: the account, then the next page. The browser keeps the new
// username in its session for the sign-in page.
web::Response add_owner_account(web::Request& request, std::int64_t business_id, const OwnerAnswers& answers) {
  auto& db = request.db();
  // Comes before the slow hash, so a blank name or short password is refused cheaply.
  check_owner_answers(answers);
  std::string password_hash;
  {
    // The slow hash holds no lock, and the catalogue commits in a transaction of its own. The account then has
    // one more, in which add_owner checks again that nobody finished setup meanwhile.
    const db::TransactionPause unlocked(db);
    password_hash = hash_password(answers.password);
    seed_permissions(db);
  }
  // The username is read back from the new row because add_owner may have derived it from the
  // phone, e-mail or first name. When another user was there first, nothing is put in the session.
  if (const auto owner = add_owner(db, business_id, answers, password_hash)) {
    request.session.set(SETUP_OWNER_USERNAME_KEY, db.scalar_text("SELECT username FROM users WHERE id = ?", *owner).value_or(""));
  }
  // Asked on the same session before the commit, so it sees the new user and gives "/login"; it
  // gives the same when somebody else finished setup first.
  const auto next = next_step_url(db);
  db.commit();
  return web::Response::redirect(next);
}

web::Response owner_submit(web::Request& request) {
  return with_business(request, [&](std::int64_t business_id) {
    const auto answers = read_owner_answers(request);
    return answer_form_post(
        request, [&] { return add_owner_account(request, business_id, answers); },
        [&](const std::string& error) { return owner_page(request, answers, error); });
  });
}

}  // namespace

// The order of the checks matters. Static files pass without a database query; finished setup is
// tested before the machine is, so other computers get in once a user exists. Until then another
// computer gets 403 even for wizard paths, while on this one "/setup/branch" passes and "/login"
// is redirected to "/setup".
web::Middleware setup_gate_middleware() {
  g_setup_complete.store(false);
  return [](web::Request& request, const web::Next& next) -> web::Response {
    if (request.path.starts_with(kStaticPrefix)) return next(request);
    const bool wizard = is_wizard_path(request.path);
    if (setup_is_complete(request.engine())) return wizard ? web::Response::redirect(kLoginUrl) : next(request);
    if (!is_local_request(request)) return web::Response::text(std::string(NOT_SET_UP_MESSAGE), 403);
    return wizard ? next(request) : web::Response::redirect(std::string(kSetupUrl));
  };
}

// The paths repeat the slugs in kSteps, to which the redirects and the step indicator point. Each
// posting route gets the small-form body limit, which a new step would have to set for itself.
web::Router router() {
  web::Router wizard{std::string(kSetupUrl)};
  wizard.guard(verify_csrf);
  wizard.get("/", setup_root);
  wizard.get("/business", business_form);
  wizard.post("/business", business_submit).body_limit(web::limits::kSmallFormBodyBytes);
  wizard.get("/category", category_form);
  wizard.post("/category", category_submit).body_limit(web::limits::kSmallFormBodyBytes);
  wizard.get("/branch", branch_form);
  wizard.post("/branch", branch_submit).body_limit(web::limits::kSmallFormBodyBytes);
  wizard.get("/owner", owner_form);
  wizard.post("/owner", owner_submit).body_limit(web::limits::kSmallFormBodyBytes);
  return wizard;
}

// Tests run in step order and the first gap decides: a business with modules but no head office
// gives "/setup/branch". The user test comes first, so a finished installation is never led back
// into a step. Rows the caller has written but not yet committed count.
std::string next_step_url(db::Session& db) {
  if (any_user_exists(db)) return kLoginUrl;
  const auto business_id = modules::installation_business(db);
  if (!business_id) return step_url(Step::Business);
  if (!has_module_rows(db, *business_id)) return step_url(Step::Category);
  if (!head_office_id(db, *business_id)) return step_url(Step::Branch);
  return step_url(Step::Owner);
}

// The text is wrapped as a JSON string because whole_number_between takes a JSON value. "3" gives
// 3, while "13" and an empty field give 7.
int financial_year_month(std::string_view field) {
  return whole_number_between(nlohmann::json(std::string(field)), 1, 12).value_or(DEFAULT_FINANCIAL_YEAR_START_MONTH);
}

// Expects name and TIN already trimmed: a name made only of spaces would pass the empty test. Both
// checks run before any write, so a refusal leaves the stored row as it was.
std::int64_t save_business(db::Session& db, const BusinessAnswers& answers) {
  if (answers.business_name.empty()) throw ValueError(BUSINESS_NAME_REQUIRED);
  if (!answers.tin_number.empty() && !is_valid_tin(answers.tin_number)) throw ValueError(kTinRule);
  const auto trading_name = text_or_null(answers.trading_name);
  const auto tin_number = text_or_null(answers.tin_number);
  // Only the exact text "yes" registers for VAT; an absent field or any other text means no.
  const bool vat_registered = answers.vat_registered == "yes";
  // Going back to this step updates the same row instead of adding a second business. The country
  // is set only on insert, so an update leaves it alone.
  if (const auto business_id = modules::installation_business(db)) {
    db.execute("UPDATE businesses SET business_name = ?, trading_name = ?, tin_number = ?, vat_registered = ?, "
               "financial_year_start_month = ?, updated_at = ? WHERE id = ?",
               answers.business_name, trading_name, tin_number, vat_registered, answers.financial_year_start_month,
               format_utc(utc_now()), *business_id);
    return *business_id;
  }
  db.execute("INSERT INTO businesses (business_name, trading_name, tin_number, vat_registered, "
             "financial_year_start_month, country) VALUES (?, ?, ?, ?, ?, ?)",
             answers.business_name, trading_name, tin_number, vat_registered, answers.financial_year_start_month,
             kDefaultCountry);
  return db.last_insert_rowid();
}

modules::KeySet save_category(db::Session& db, std::int64_t business_id, std::string_view category,
                              std::string_view pricing) {
  // Must come first: it keeps a refused category from changing the price basis, and
  // category_modules below relies on the key being known.
  if (!category.empty() && !modules::PRESETS.contains(category)) throw ValueError(kUnknownCategory);
  db.execute("UPDATE businesses SET prices_include_vat = ?, updated_at = ? WHERE id = ?",
             prices_include_vat(pricing, category), format_utc(utc_now()), business_id);
  return modules::enable_for_new_business(db, business_id, category_modules(category));
}

std::int64_t save_head_office(db::Session& db, std::int64_t business_id, const HeadOfficeAnswers& answers) {
  const auto name = text_or_null(answers.branch_name);
  const auto address = text_or_null(answers.address);
  const auto district = text_or_null(answers.district);
  const auto phone = text_or_null(answers.phone);
  if (const auto branch_id = head_office_id(db, business_id)) {
    // A blank name keeps the stored one, while a blank address, district or phone clears its
    // column. Resubmitting with only the phone filled in therefore keeps the name and empties the
    // other two.
    db.execute("UPDATE branches SET branch_name = ifnull(?, branch_name), address = ?, district = ?, phone = ?, "
               "updated_at = ? WHERE id = ?",
               name, address, district, phone, format_utc(utc_now()), *branch_id);
    return *branch_id;
  }
  db.execute("INSERT INTO branches (business_id, branch_code, branch_name, address, district, phone, is_head_office) "
             "VALUES (?, ?, ?, ?, ?, ?, 1)",
             business_id, kHeadOfficeCode, name.value_or(kHeadOfficeName), address, district, phone);
  return db.last_insert_rowid();
}

// Trims the name itself, so a caller that passes raw text is still refused when it holds only
// spaces. A refused password brings its own sentence.
void check_owner_answers(const OwnerAnswers& answers) {
  if (trimmed(answers.full_name).empty()) throw ValueError(kOwnerNameRequired);
  if (const auto refusal = validate_password(answers.password)) throw ValueError(*refusal);
}

// Falls through from the typed name to phone, e-mail and first name, stopping at the first that
// gives text. An e-mail without an at sign is used whole, and one that starts with it gives
// nothing and falls through. At the end, "Jane" becomes "jane".
std::string owner_username(const OwnerAnswers& answers, std::string_view first_name) {
  if (auto typed = trimmed(answers.username); !typed.empty()) return typed;
  if (auto phone = stored_phone(answers.phone)) return std::move(*phone);
  if (const auto email = trimmed(answers.email); !email.empty()) {
    auto local_part = email.substr(0, email.find('@'));
    if (!local_part.empty()) return local_part;
  }
  return ascii_lower(first_name);
}

std::optional<std::int64_t> add_owner(db::Session& db, std::int64_t business_id, const OwnerAnswers& answers,
                                      const std::string& password_hash) {
  // Checked before the role is touched, so losing the race to another user writes nothing.
  if (any_user_exists(db)) return std::nullopt;
  const auto role_id = add_owner_role(db, business_id);
  const auto name = split_full_name(trimmed(answers.full_name));
  // The account is active at once and need not change its password, since the owner has just
  // chosen it. Without a head office, branch_id gets no value. The phone column and a username
  // taken from the phone both use stored_phone, so they hold the same form.
  db.execute("INSERT INTO users (business_id, branch_id, first_name, last_name, username, phone, email, "
             "password_hash, role_id, is_active, must_change_password) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0)",
             business_id, head_office_id(db, business_id), name.first, name.last, owner_username(answers, name.first),
             stored_phone(answers.phone), text_or_null(answers.email), password_hash, role_id);
  return db.last_insert_rowid();
}

}  // namespace tavrio::setup
