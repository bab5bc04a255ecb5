// The pay set-up screens: the active employees with the salary each is paid today, one employee's salary history,
// allowances, deductions and staff loans with the forms that change them, the business's allowance and deduction
// types, and every staff loan of the business. A refusal draws the page again with its sentence, keeping what the
// refused form held and storing nothing; every other form starts empty.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/route_support.hpp"
#include "app/modules/hr/view_models.hpp"
#include "app/modules/payroll/loans.hpp"
#include "app/modules/payroll/pay_setup.hpp"
#include "app/modules/payroll/routes.hpp"
#include "app/web/form_dates.hpp"
#include "app/web/http.hpp"
#include "app/web/router.hpp"

namespace tavrio::payroll {

namespace {

using nlohmann::json;

// Every handler below asks for this permission before it reads a path id or a form field, so
// looking at the pay set-up and changing it need the same right.
constexpr const char* kManageStructures = "payroll.manage_structures";
// Links, form actions and redirects are built on these two addresses, while add_pay_setup_routes
// registers its paths without the "/payroll" in front. A path renamed in one place has to be
// renamed in the other.
constexpr const char* kEmployeesUrl = "/payroll/employees";
constexpr const char* kPayComponentsUrl = "/payroll/pay-components";

// The fields of each form, as posted and as drawn again after a refusal.
using FieldNames = std::span<const char* const>;
// Each name is both the key read from the post and the key the template gets back after a refusal.
// The handlers read the same names as literals, so a renamed field has to change in both. The
// arrays have static storage because Component keeps spans over two of them.
constexpr std::array kSalaryFields{"basic_salary", "pay_frequency", "effective_from"};
constexpr std::array kAllowanceFields{"allowance_type_id", "amount"};
constexpr std::array kDeductionFields{"deduction_type_id", "amount"};
constexpr std::array kLoanFields{"principal", "monthly_deduction", "start_date"};
// The taxable checkbox is not listed, because it is a true or false value and not typed text.
// type_post and types_card add it for allowances themselves.
constexpr std::array kTypeFields{"name", "default_amount"};

std::string employee_url(std::int64_t employee_id) { return fmt::format("{}/{}", kEmployeesUrl, employee_id); }

// The template gets null, not an empty string, when there is nothing to report.
json error_or_null(const std::string& error) { return error.empty() ? json(nullptr) : json(error); }

// ---- Reading the forms

// A form's fields as the person typed them, or all empty for a form that starts empty.
json typed_fields(const web::Request& request, FieldNames names) {
  // The text is kept exactly as posted and is not parsed, so an amount that could not be read,
  // such as "25o,000", comes back for the person to correct.
  auto fields = json::object();
  for (const auto* name : names) fields[name] = web::form_text(request, name);
  return fields;
}

// Every name is present with an empty string, so a fresh form has the same keys as a refused one.
// with_type_choices and employee_page read some of these values as strings, and a missing key
// would make nlohmann throw there.
json empty_fields(FieldNames names) {
  auto fields = json::object();
  for (const auto* name : names) fields[name] = "";
  return fields;
}

// An amount typed with or without thousands separators ("250,000"); a blank one is `when_blank` when the form may
// leave it out. Anything else is refused with a sentence naming the field.
Money posted_amount(const web::Request& request, const char* name, std::string_view what,
                    std::optional<Money> when_blank = std::nullopt) {
  const auto typed = web::form_text(request, name);
  // Spaces alone count as blank. With `when_blank` of 0, "  " gives 0; without a `when_blank`,
  // blank text goes on to parse_money like any other.
  if (trim(typed).empty() && when_blank) return *when_blank;
  const auto amount = parse_money(typed);
  // `what` completes the sentence: "the basic salary" gives "Enter the basic salary as a whole
  // number of shillings, such as 250,000." Only the reading is checked here; the limits on
  // salaries, usual amounts and assigned amounts are kept by the services that store them.
  if (!amount) throw ValueError(fmt::format("Enter {} as a whole number of shillings, such as 250,000.", what));
  return *amount;
}

// The caller passes the whole sentence to show, and it is thrown as a ValueError like the refusals
// of the services, so a missing day redraws the form in the same way.
Date posted_day(const web::Request& request, const char* name, std::string_view refusal) {
  const auto day = web::optional_form_date(request, name);
  if (!day) throw ValueError(std::string(refusal));
  return *day;
}

// ---- How the records read

std::string frequency_words(const std::optional<std::string>& frequency) {
  // A structure stored without a frequency reads as monthly. salary_words falls back in the same
  // way, so the history and the employee list agree.
  return status_words(frequency.value_or(std::string(MONTHLY)));
}

// "250,000 a month".
std::string salary_words(const SalaryStructure& structure) {
  // Only daily and weekly are told apart, and anything else reads as a month. A basic salary of
  // 250000 with "weekly" gives "250,000 a week".
  const auto frequency = structure.pay_frequency.value_or(std::string(MONTHLY));
  const auto unit = frequency == DAILY ? "day" : frequency == WEEKLY ? "week" : "month";
  return fmt::format("{} a {}", format_money(structure.basic_salary), unit);
}

// A structure without an end is the open one, which runs until create_salary_structure closes it,
// so its last column says "Until changed" where the others show a day.
json salary_row(const SalaryStructure& structure) {
  return {{"basic_salary", format_money(structure.basic_salary)},
          {"frequency", frequency_words(structure.pay_frequency)},
          {"from", hr::shown_day(structure.effective_from)},
          {"to", structure.effective_to ? hr::shown_day(structure.effective_to) : std::string("Until changed")}};
}

// A form that starts empty has "" as its frequency, and monthly is then preselected. After a
// refusal the posted frequency is passed on and stays selected.
json frequency_choices(std::string_view selected) {
  std::vector<std::pair<std::string, std::string>> frequencies;
  for (const auto frequency : PAY_FREQUENCIES) frequencies.emplace_back(frequency, status_words(frequency));
  return hr::code_choices(frequencies, selected.empty() ? MONTHLY : selected);
}

// The form a refused post came from, with what it held; every other form of the page starts empty.
struct RefusedForm {
  // Holds "salary", "loan", "allowance" or "deduction", the name the handler gave to
  // employee_post. It is empty when nothing was refused; no form has that name, so all of them
  // start empty.
  std::string form{};
  json fields = json::object();
  std::string error{};

  // The page asks this for each of its forms by name, and at most one gets the typed values. After
  // a refused loan, "loan" returns the typed principal, repayment and day, while "salary" returns
  // blanks.
  [[nodiscard]] json fields_of(std::string_view name, FieldNames names) const {
    return form == name ? fields : empty_fields(names);
  }
};

// What the screens call one kind of pay component: its form fields and addresses, and the words of its cards.
struct ComponentWords {
  // More than a label: "allowance" also makes the path part "allowances", the field
  // "allowance_type_id", the confirmation "allowance_removed" and the name of the refused form.
  // Changing it means changing the routes, the field arrays and the confirmation keys with it.
  std::string_view kind;  // "allowance" or "deduction"
  std::string_view title;
  std::string_view type;
  std::string_view note;  // under the title, or none
  std::string_view choose;
  std::string_view none_given;
  std::string_view give;
  std::string_view give_hint;
  // The type comes first and the employee second. The sentence is formatted at run time, so the
  // compiler does not check it: a third placeholder would throw when the card is drawn.
  std::string_view stop;  // the question before taking it away: "Stop paying {type} to {employee}?"
  std::string_view no_types;
  std::string_view add_type;
  std::string_view examples;
};

constexpr ComponentWords kAllowanceWords{
    .kind = "allowance",
    .title = "Allowances",
    .type = "Allowance",
    .note = "",
    .choose = "Choose an allowance",
    .none_given = "No allowances.",
    .give = "Give an allowance",
    .give_hint = "Giving an allowance the employee already has replaces its amount.",
    .stop = "Stop paying {} to {}? Payslips already calculated keep it.",
    .no_types = "No allowance types yet.",
    .add_type = "Add an allowance type",
    .examples = "As the payslip shows it: \"Transport\", \"Housing\"."};

// The note accounts for the statutory types, which list_deduction_types and employee_deductions
// both leave out of this card.
constexpr ComponentWords kDeductionWords{
    .kind = "deduction",
    .title = "Deductions",
    .type = "Deduction",
    .note = "PAYE, NSSF and LST are worked out from the statutory rates and are not listed here.",
    .choose = "Choose a deduction",
    .none_given = "No deductions.",
    .give = "Add a deduction",
    .give_hint = "Adding a deduction the employee already has replaces its amount.",
    .stop = "Stop deducting {} from {}? Payslips already calculated keep it.",
    .no_types = "No deduction types yet.",
    .add_type = "Add a deduction type",
    .examples = "As the payslip shows it: \"SACCO\", \"Salary advance\"."};

// One kind of pay component: its words, the fields of its assignment form and the services that keep it.
template <class Type>
struct Component;

// The shared cards and handlers call the services through these member names, so both
// specializations must offer the same names with matching arguments. The primary template has no
// body, so using any other type fails to compile.
template <>
struct Component<AllowanceType> {
  static constexpr const ComponentWords& words = kAllowanceWords;
  static constexpr FieldNames fields = kAllowanceFields;
  // `auto` takes the function's address here, which works only while the service has a single
  // overload. A second one of the same name would need the pointer type written out.
  static constexpr auto find = find_allowance_type;
  static constexpr auto list = list_allowance_types;
  static constexpr auto assigned = employee_allowances;
  static constexpr auto assign = assign_allowance;
  static constexpr auto remove = remove_allowance;
};

template <>
struct Component<DeductionType> {
  static constexpr const ComponentWords& words = kDeductionWords;
  static constexpr FieldNames fields = kDeductionFields;
  static constexpr auto find = find_deduction_type;
  static constexpr auto list = list_deduction_types;
  static constexpr auto assigned = employee_deductions;
  static constexpr auto assign = assign_deduction;
  static constexpr auto remove = remove_deduction;
};

// Allowances are taxable or not; deductions have no such choice.
template <class Type>
constexpr bool kTaxed = std::is_same_v<Type, AllowanceType>;
template <class Type>
constexpr const ComponentWords& kWords = Component<Type>::words;

std::string taxable_words(bool is_taxable) { return is_taxable ? "Taxable" : "Not taxable"; }

// What every card of a kind holds: its name in the fields and addresses, whether it is taxed, and its words, the
// page's own among them.
template <class Type>
json card_of(json page_words) {
  // The shared words are written into the caller's own object, so "title", "note" and "type" would
  // replace page words of the same name. The caller then adds its rows and forms to the returned
  // card.
  const auto& words = kWords<Type>;
  page_words["title"] = words.title;
  page_words["note"] = words.note;
  page_words["type"] = words.type;
  return {{"kind", words.kind}, {"with_tax", kTaxed<Type>}, {"words", std::move(page_words)}};
}

// The assignment form with the choices of its type select, each with the amount the type usually has, the one the
// form names selected.
template <class Type>
json with_type_choices(json form, const std::vector<Type>& types) {
  // The selection is compared as text, because the form holds what was posted. An empty form
  // selects no type, and a refused one with "7" selects the type whose id is 7. The form must
  // already hold the id field as a string, which both typed_fields and empty_fields see to.
  const auto selected = form[fmt::format("{}_type_id", kWords<Type>.kind)].template get<std::string>();
  auto choices = json::array();
  for (const auto& type : types) {
    // A usual amount of 0 means none was given, as a blank one is stored as 0, so the choice
    // carries null and not "0".
    choices.push_back({{"id", type.id},
                       {"name", type.name},
                       {"default_amount", type.default_amount != 0 ? json(format_money(type.default_amount)) : json()},
                       {"selected", std::to_string(type.id) == selected}});
  }
  form["has_types"] = !types.empty();
  form["types"] = std::move(choices);
  return form;
}

// The card of the employee's allowances or deductions, with the form that gives another.
template <class Type>
json assignments_card(db::Session& db, const hr::Employee& employee, const RefusedForm& refused) {
  const auto& words = kWords<Type>;
  const auto assigned = Component<Type>::assigned(db, employee.id);
  const auto name = hr::full_name(employee);
  auto rows = json::array();
  for (const auto& [assignment, type] : assigned) {
    // The remove address has to match its route: employee 12 and allowance type 3 give
    // "/payroll/employees/12/allowances/3/remove".
    json row{{"name", type.name},
             {"amount", format_money(assignment.amount)},
             {"since", hr::shown_day(assignment.effective_from)},
             {"remove_url", fmt::format("{}/{}s/{}/remove", employee_url(employee.id), words.kind, type.id)},
             {"remove_question", fmt::format(fmt::runtime(words.stop), type.name, name)}};
    // This has to be `if constexpr`, because DeductionType has no is_taxable and a plain `if`
    // would not compile for it.
    if constexpr (kTaxed<Type>) row["taxable_text"] = taxable_words(type.is_taxable);
    rows.push_back(std::move(row));
  }
  // The kind is also the name assign_post gives its form, which is how a refused assignment finds
  // its way back to this card. The choices include types the employee already has, since giving
  // one again replaces its amount.
  auto form = with_type_choices(refused.fields_of(words.kind, Component<Type>::fields),
                                Component<Type>::list(db, employee.business_id));
  form["action"] = fmt::format("{}/{}s/assign", employee_url(employee.id), words.kind);
  auto card = card_of<Type>(
      {{"choose", words.choose}, {"none", words.none_given}, {"add", words.give}, {"add_hint", words.give_hint}});
  card["rows"] = std::move(rows);
  card["form"] = std::move(form);
  return card;
}

// One row serves the employee's loans, the active loan and the business's whole list. A closed
// loan reads "Repaid" in place of its stored status word.
json loan_row(const Loan& loan) {
  return {{"id", loan.id},
          {"principal", format_money(loan.principal)},
          {"balance", format_money(loan.balance)},
          {"monthly_deduction", format_money(loan.monthly_deduction)},
          {"start_date", hr::shown_day(loan.start_date)},
          {"status_text", status_words(loan.status, {{LOAN_CLOSED, "Repaid"}})},
          {"is_active", loan.status == LOAN_ACTIVE}};
}

// ---- The employee list

std::string salary_words(const std::map<std::int64_t, SalaryStructure>& in_force, std::int64_t employee_id) {
  // An employee who is not in the map has no structure in force on the day, which includes one
  // whose first salary starts later.
  const auto structure = in_force.find(employee_id);
  return structure == in_force.end() ? std::string("Not set") : salary_words(structure->second);
}

web::Response employees_page(web::Request& request) {
  const auto user = require_permission(request, kManageStructures);
  auto& db = request.db();
  // All salaries come from one query and each employee is then looked up in the map, so the number
  // of queries does not grow with the staff. A raise from 1 June closes the old structure on 31
  // May, so on 31 May the list still shows the old salary.
  const auto salaries = salary_structures_in_force(db, user.business_id, local_today());
  auto employees = json::array();
  for (const auto& employee : hr::active_employees(db, user.business_id)) {
    employees.push_back({{"name", fmt::format("{}, {}", employee.fields.last_name, employee.fields.first_name)},
                         {"employee_number", employee.employee_number.value_or("")},
                         {"employment_type_text", hr::employment_type_words(employee.fields.employment_type)},
                         {"salary", salary_words(salaries, employee.id)},
                         {"url", employee_url(employee.id)}});
  }
  return templates()->render(request, "payroll/employees_list.html",
                             {{"title", "Pay set-up"}, {"employees", std::move(employees)}});
}

// ---- One employee's pay set-up

json employee_confirmation(const web::Request& request) {
  // The keys are the flags the redirects carry: the form name from employee_post, or the kind with
  // "_removed" from remove_post. A new form on this page needs its name added here.
  return confirmation_among(request, {{"salary", "The salary is saved."},
                                      {"allowance", "The allowance is saved."},
                                      {"allowance_removed", "The allowance is removed."},
                                      {"deduction", "The deduction is saved."},
                                      {"deduction_removed", "The deduction is removed."},
                                      {"loan", "The loan is issued."}});
}

// Draws the page both for a plain visit and, with status 400, after a refusal. The caller has
// already checked the permission and found the employee. Apart from the refused form, everything
// is read from the database again, so the cards show what is stored.
web::Response employee_page(web::Request& request, const User& user, const hr::Employee& employee,
                            const RefusedForm& refused = {}, int status = 200) {
  auto& db = request.db();
  auto history = json::array();
  for (const auto& structure : salary_structure_history(db, employee.id)) history.push_back(salary_row(structure));
  auto loans = json::array();
  for (const auto& entry : list_loans(db, user.business_id, employee.id)) loans.push_back(loan_row(entry.loan));
  const auto active = active_loan(db, employee.id);

  // The choices are built from the form's own frequency, so a refused post keeps the person's
  // choice and an empty form gets monthly.
  auto salary_form = refused.fields_of("salary", kSalaryFields);
  salary_form["frequencies"] = frequency_choices(salary_form["pay_frequency"].get<std::string>());

  const auto url = employee_url(employee.id);
  return templates()->render(request, "payroll/employee_detail.html",
                             {{"title", "Pay set-up: " + hr::full_name(employee)},
                              {"employee", hr::employee_json(employee, false)},
                              {"can_view_profile", has_permission(db, user, hr::HR_VIEW)},
                              {"salary_history", std::move(history)},
                              {"allowances", assignments_card<AllowanceType>(db, employee, refused)},
                              {"deductions", assignments_card<DeductionType>(db, employee, refused)},
                              {"loans", std::move(loans)},
                              {"active_loan", active ? loan_row(*active) : json(nullptr)},
                              {"salary_form", std::move(salary_form)},
                              {"loan_form", refused.fields_of("loan", kLoanFields)},
                              {"salary_action", url + "/salary"},
                              {"loan_action", url + "/loans/new"},
                              {"error", error_or_null(refused.error)},
                              {"page_confirmation", employee_confirmation(request)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             status);
}

web::Response employee_detail(web::Request& request) {
  const auto user = require_permission(request, kManageStructures);
  return employee_page(request, user, hr::path_employee(request, user));
}

// Runs an employee form's work, which stores what the form asks; then back to the page saying so, or the page again
// with the refusal and what the refused form held.
web::Response employee_post(web::Request& request, const User& user, const hr::Employee& employee,
                            std::string_view form, FieldNames fields, const std::function<void()>& work) {
  return answer_form_post(
      request,
      [&] {
        // The services add without committing, so nothing is kept until the commit here. A refusal
        // thrown by the work leaves before that line, and the commit comes before the redirect, so
        // the confirmation is only sent for a stored change.
        work();
        request.db().commit();
        return web::Response::redirect(with_confirmation(employee_url(employee.id), form));
      },
      [&](const std::string& error) {
        // The fields are read from the request again under this form's own names, and the form
        // name tells employee_page which form they belong to.
        return employee_page(request, user, employee,
                             {.form = std::string(form), .fields = typed_fields(request, fields), .error = error}, 400);
      });
}

web::Response set_salary(web::Request& request) {
  const auto user = require_permission(request, kManageStructures);
  const auto employee = hr::path_employee(request, user);
  return employee_post(request, user, employee, "salary", kSalaryFields, [&] {
    // The fields are read inside the work, so one that cannot be read redraws the page like a
    // refusal from the service. The first problem ends the work: with both the salary and the day
    // blank, only the salary's sentence is shown.
    const auto basic_salary = posted_amount(request, "basic_salary", "the basic salary");
    const auto frequency = web::form_text(request, "pay_frequency");
    // The service checks this day against the open structure. If that one starts on 1 March, a new
    // start of 1 March is refused, while 2 March is accepted and closes the old one on 1 March. A
    // blank frequency is passed to it as monthly.
    const auto from = posted_day(request, "effective_from", "Enter the day the salary takes effect.");
    (void)create_salary_structure(request.db(), employee.id, basic_salary, frequency.empty() ? MONTHLY : frequency,
                                  from);
  });
}

// The type the id names among the business's; any other id answers 404.
template <class Type>
Type type_or_404(db::Session& db, const User& user, std::int64_t type_id) {
  // The lookup is limited to the user's business, so another business's type id gets the same 404
  // as an id that does not exist.
  auto type = Component<Type>::find(db, user.business_id, type_id);
  if (!type) throw HttpError(404, fmt::format("{} type not found", kWords<Type>.type));
  // The move is needed to avoid a copy, since `*type` is not itself a local variable that the
  // return would move from.
  return std::move(*type);
}

// A type the employee's page offers: statutory deductions are worked out from the rates, never given by hand.
template <class Type>
Type assignable_type_or_404(db::Session& db, const User& user, std::int64_t type_id) {
  // A statutory type gets the same answer as a missing one. Only giving a type goes through this
  // check; removing and editing use type_or_404.
  auto type = type_or_404<Type>(db, user, type_id);
  if constexpr (!kTaxed<Type>) {
    if (type.is_statutory) throw HttpError(404, fmt::format("{} type not found", kWords<Type>.type));
  }
  return type;
}

template <class Type>
web::Response assign_post(web::Request& request) {
  const auto& words = kWords<Type>;
  const auto user = require_permission(request, kManageStructures);
  const auto employee = hr::path_employee(request, user);
  const auto type_field = fmt::format("{}_type_id", words.kind);
  // The type is looked up before employee_post, so an unknown id ends in a 404 and not in a
  // redrawn form. Only the amount is read inside the work, where a mistake in it can be corrected
  // on the page.
  const auto type = assignable_type_or_404<Type>(request.db(), user, web::required_form_int(request, type_field));
  return employee_post(request, user, employee, words.kind, Component<Type>::fields, [&] {
    (void)Component<Type>::assign(request.db(), employee.id, type.id, posted_amount(request, "amount", "the amount"));
  });
}

template <class Type>
web::Response remove_post(web::Request& request) {
  const auto& words = kWords<Type>;
  const auto user = require_permission(request, kManageStructures);
  const auto employee = hr::path_employee(request, user);
  const auto type = type_or_404<Type>(request.db(), user,
                                      web::path_int(request, fmt::format("{}_type_id", words.kind)));
  // There is no typed form to draw again, so this handler commits and redirects itself without
  // employee_post. The service accepts a type the employee does not have, so pressing remove twice
  // gives the same confirmation both times.
  Component<Type>::remove(request.db(), employee.id, type.id);
  request.db().commit();
  return web::Response::redirect(with_confirmation(employee_url(employee.id), fmt::format("{}_removed", words.kind)));
}

web::Response issue_loan_post(web::Request& request) {
  const auto user = require_permission(request, kManageStructures);
  const auto employee = hr::path_employee(request, user);
  return employee_post(request, user, employee, "loan", kLoanFields, [&] {
    // Both amounts and the day are read before issue_loan is called, so a field that cannot be
    // read stops the loan before the service is reached.
    const auto principal = posted_amount(request, "principal", "the amount lent");
    const auto instalment = posted_amount(request, "monthly_deduction", "the monthly repayment");
    const auto start = posted_day(request, "start_date", "Enter the day the loan is given.");
    (void)issue_loan(request.db(), employee.id, principal, instalment, start);
  });
}

// ---- Allowance and deduction types

// Which type form a refused post came from: a new type's, or the edit form of the type with the id.
struct RefusedTypeForm {
  std::string kind{};  // "allowance" or "deduction"
  // None for the form of a new type. By default the kind is empty too, and so matches neither
  // card.
  std::optional<std::int64_t> type_id{};
  json fields = json::object();
  std::string error{};

  // Two empty ids compare equal, and an empty one never equals a real id. After a refused edit of
  // allowance type 7, only ("allowance", 7) matches: not the new allowance form, and not a
  // deduction type with id 7.
  [[nodiscard]] bool is(std::string_view other_kind, std::optional<std::int64_t> other_id) const {
    return kind == other_kind && type_id == other_id;
  }
};

// The card of the business's allowance or deduction types, each with its edit form, and the form of a new one.
template <class Type>
json types_card(db::Session& db, std::int64_t business_id, const RefusedTypeForm& refused) {
  const auto& words = kWords<Type>;
  auto rows = json::array();
  for (const auto& type : Component<Type>::list(db, business_id)) {
    const bool was_refused = refused.is(words.kind, type.id);
    // The edit form gets plain digits, "250000", where the row shows "250,000"; posted_amount
    // reads both. An amount of 0 is left blank, and saving the blank stores 0 again, so an
    // untouched form changes nothing.
    json stored{{"name", type.name},
                {"default_amount", type.default_amount != 0 ? std::to_string(type.default_amount) : std::string()}};
    json row{{"id", type.id},
             {"name", type.name},
             {"default_amount", format_money(type.default_amount)},
             {"edit_url", fmt::format("{}/{}-types/{}/edit", kPayComponentsUrl, words.kind, type.id)},
             {"open", was_refused}};
    if constexpr (kTaxed<Type>) {
      row["taxable_text"] = taxable_words(type.is_taxable);
      stored["is_taxable"] = type.is_taxable;
    }
    // Only the fields of the refused edit form hold the typed values. The row's own name and
    // amount stay as stored, so the person sees both.
    row["fields"] = was_refused ? refused.fields : std::move(stored);
    rows.push_back(std::move(row));
  }
  auto new_type = refused.is(words.kind, std::nullopt) ? refused.fields : empty_fields(kTypeFields);
  // A refused form already carries the tick as posted, and it is kept. A fresh form has no such
  // key and gets false, so the box starts unticked.
  if constexpr (kTaxed<Type>) new_type["is_taxable"] = new_type.value("is_taxable", false);
  auto card = card_of<Type>({{"none", words.no_types}, {"add", words.add_type}, {"examples", words.examples}});
  card["types"] = std::move(rows);
  card["new_type"] = std::move(new_type);
  card["new_action"] = fmt::format("{}/{}-types/new", kPayComponentsUrl, words.kind);
  return card;
}

// The keys are the kind with "_added" or "_saved", as type_post builds them.
json pay_components_confirmation(const web::Request& request) {
  return confirmation_among(request, {{"allowance_added", "The allowance type is added."},
                                      {"allowance_saved", "The allowance type is saved."},
                                      {"deduction_added", "The deduction type is added."},
                                      {"deduction_saved", "The deduction type is saved."}});
}

web::Response pay_components_page(web::Request& request, const User& user, const RefusedTypeForm& refused = {},
                                  int status = 200) {
  auto& db = request.db();
  return templates()->render(request, "payroll/pay_components.html",
                             {{"title", "Allowances and deductions"},
                              {"allowance_types", types_card<AllowanceType>(db, user.business_id, refused)},
                              {"deduction_types", types_card<DeductionType>(db, user.business_id, refused)},
                              {"error", error_or_null(refused.error)},
                              {"page_confirmation", pay_components_confirmation(request)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             status);
}

web::Response pay_components(web::Request& request) {
  return pay_components_page(request, require_permission(request, kManageStructures));
}

// Runs a type form's work; then back to the types saying so, or the page again with the refusal and the typed form.
web::Response type_post(web::Request& request, const User& user, std::string_view kind,
                        std::optional<std::int64_t> type_id, const std::function<void()>& work) {
  return answer_form_post(
      request,
      [&] {
        work();
        request.db().commit();
        // A type id means an existing type was edited. An allowance gives "allowance_saved" with
        // one and "allowance_added" without.
        const auto flag = fmt::format("{}_{}", kind, type_id ? "saved" : "added");
        return web::Response::redirect(with_confirmation(kPayComponentsUrl, flag));
      },
      [&](const std::string& error) {
        auto fields = typed_fields(request, kTypeFields);
        // typed_fields reads only text, so the tick is added here as a boolean, the form in which
        // types_card passes it to the template. Deductions have no such box.
        if (kind == "allowance") fields["is_taxable"] = web::form_checkbox(request, "is_taxable");
        return pay_components_page(
            request, user, {.kind = std::string(kind), .type_id = type_id, .fields = std::move(fields), .error = error},
            400);
      });
}

// The usual amount may be left out, and a blank one becomes 0, which the type choices and the edit
// form show as no amount.
Money posted_default_amount(const web::Request& request) {
  return posted_amount(request, "default_amount", "the usual amount", 0);
}

web::Response new_allowance_type(web::Request& request) {
  const auto user = require_permission(request, kManageStructures);
  // The amount is read as an argument, before the service starts its own checks. With a blank name
  // and an unreadable amount, the person is told about the amount first.
  return type_post(request, user, "allowance", std::nullopt, [&] {
    (void)create_allowance_type(request.db(), user.business_id, web::form_text(request, "name"),
                                web::form_checkbox(request, "is_taxable"), posted_default_amount(request), user);
  });
}

web::Response edit_allowance_type(web::Request& request) {
  const auto user = require_permission(request, kManageStructures);
  // The type is found before the form is handled, so an unknown id is a 404. Its id then goes to
  // type_post, which uses it to reopen this type's edit form after a refusal and to confirm a save
  // and not an addition.
  const auto type = type_or_404<AllowanceType>(request.db(), user, web::path_int(request, "allowance_type_id"));
  return type_post(request, user, "allowance", type.id, [&] {
    (void)update_allowance_type(request.db(), type.id, web::form_text(request, "name"),
                                web::form_checkbox(request, "is_taxable"), posted_default_amount(request), user);
  });
}

web::Response new_deduction_type(web::Request& request) {
  const auto user = require_permission(request, kManageStructures);
  // No tick is read here, and the new type is never statutory, so it appears among the types an
  // employee can be given.
  return type_post(request, user, "deduction", std::nullopt, [&] {
    (void)create_deduction_type(request.db(), user.business_id, web::form_text(request, "name"),
                                posted_default_amount(request), user);
  });
}

web::Response edit_deduction_type(web::Request& request) {
  const auto user = require_permission(request, kManageStructures);
  const auto type = type_or_404<DeductionType>(request.db(), user, web::path_int(request, "deduction_type_id"));
  return type_post(request, user, "deduction", type.id, [&] {
    (void)update_deduction_type(request.db(), type.id, web::form_text(request, "name"), posted_default_amount(request),
                                user);
  });
}

// ---- Staff loans

web::Response loans_page(web::Request& request) {
  const auto user = require_permission(request, kManageStructures);
  auto loans = json::array();
  // Without an employee id, list_loans returns the loans of the whole business, each with its
  // borrower, so the names need no further query. The row is the one the employee's page shows,
  // with the borrower's name and link added.
  for (const auto& [loan, borrower] : list_loans(request.db(), user.business_id)) {
    auto row = loan_row(loan);
    row["employee"] = {{"name", hr::full_name(borrower)}, {"url", employee_url(borrower.id)}};
    loans.push_back(std::move(row));
  }
  return templates()->render(request, "payroll/loans.html", {{"title", "Staff loans"}, {"loans", std::move(loans)}});
}

}  // namespace

// The path parts "allowances" and "deductions" and the parameters "allowance_type_id" and
// "deduction_type_id" must stay in step with ComponentWords::kind, because assignments_card builds
// its addresses from it and remove_post builds the parameter name it reads.
void add_pay_setup_routes(web::Router& router) {
  router.get("/employees", employees_page);
  router.get("/employees/{employee_id:int}", employee_detail);
  router.post("/employees/{employee_id:int}/salary", set_salary);
  router.post("/employees/{employee_id:int}/allowances/assign", assign_post<AllowanceType>);
  router.post("/employees/{employee_id:int}/allowances/{allowance_type_id:int}/remove", remove_post<AllowanceType>);
  router.post("/employees/{employee_id:int}/deductions/assign", assign_post<DeductionType>);
  router.post("/employees/{employee_id:int}/deductions/{deduction_type_id:int}/remove", remove_post<DeductionType>);
  router.post("/employees/{employee_id:int}/loans/new", issue_loan_post);
  router.get("/pay-components", pay_components);
  router.post("/pay-components/allowance-types/new", new_allowance_type);
  router.post("/pay-components/allowance-types/{allowance_type_id:int}/edit", edit_allowance_type);
  router.post("/pay-components/deduction-types/new", new_deduction_type);
  router.post("/pay-components/deduction-types/{deduction_type_id:int}/edit", edit_deduction_type);
  router.get("/loans", loans_page);
}

}  // namespace tavrio::payroll
