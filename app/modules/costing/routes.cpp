/*
 * Renders the cost calculator and turns its posted form into one stored costing. A submission is
 * read and the records it names are checked first. Then the landed cost is stored, the price and
 * margin are worked out from it, the margin is judged by policy and the pricing is written to the
 * same row. All of this runs in the request's transaction, which the submit handler commits once
 * at the end.
 */
#include "app/modules/costing/routes.hpp"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/workflow_choices.hpp"
#include "app/core/ports/margin_policies.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"

namespace tavrio::costing {

namespace {

using nlohmann::json;

// Codes are matched exactly against the role's own list, so a role with kView alone can open the
// calculator but not submit it.
constexpr const char* kView = "costing.view";
constexpr const char* kCreate = "costing.create";

// The signed-in user, whose role lists the route's code as its own (no implied codes), else 403.
User open_screen(web::Request& request, const char* code) {
  auto user = get_current_user(request);
  if (!held_codes(request.db(), user.role_id)->own.contains(code)) throw HttpError(403, fmt::format("Missing permission: {}", code));
  return user;
}

json choices_json(const std::vector<WorkflowChoice>& choices) {
  auto rows = json::array();
  for (const auto& choice : choices) rows.push_back({{"id", choice.id}, {"label", choice.label}});
  return rows;
}

// The JSON parser marks a non-negative integer as unsigned, so negatives take the first branch and
// the rest the second: -500 passes as it is. 9223372036854775808 is one above the 64-bit signed
// limit and is refused rather than wrapped to a negative. 1500.0 and "1500" are not JSON integers
// and are refused too.
Money whole_shillings(const nlohmann::ordered_json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<Money>(value.get<std::uint64_t>());
  }
  throw ValueError(std::string(WHOLE_UGX_REFUSAL));
}

Decimal required_form_decimal(const web::Request& request, const std::string& name) {
  const auto text = trimmed(web::form_text(request, name));
  if (text.empty()) throw RequestValidationError({{"form", name, "field required"}});
  const auto value = Decimal::parse(text);
  if (!value) throw RequestValidationError({{"form", name, "not a valid number"}});
  return *value;
}

// A chosen quotation line must be one of the business's, and of the chosen quotation when there is one.
void require_quotation_item(db::Session& db, const User& user, std::optional<std::int64_t> item_id,
                            std::optional<std::int64_t> quotation_id) {
  if (!item_id) return;
  // Without a chosen quotation ?3 is NULL and only the business is tested. With quotation 8
  // chosen, a line of quotation 7 gets the same 404 as a line that does not exist.
  const auto found = db.scalar_int64(
      "SELECT 1 FROM quotation_items i JOIN quotations q ON q.id = i.quotation_id WHERE i.id = ?1 AND "
      "q.business_id = ?2 AND (?3 IS NULL OR q.id = ?3)",
      *item_id, user.business_id, quotation_id);
  if (!found) throw HttpError(404, "Quotation item not found in selected quotation");
}

json costing_json(const JobCosting& costing) {
  json view{{"id", costing.id},
            {"job_id", costing.job_id},
            {"landed_cost", costing.landed_cost},
            {"landed_cost_text", format_money(costing.landed_cost)},
            {"markup_percent", costing.markup_percent.to_fixed(2)},
            {"selling_price", costing.selling_price},
            {"selling_price_text", format_money(costing.selling_price)},
            {"margin_percent", costing.margin_percent.to_fixed(2)}};
  auto components = json::array();
  // components is indexed by COMPONENT_COLUMNS, so the same i must pick both the name and the
  // amount.
  for (std::size_t i = 0; i < COMPONENT_COLUMNS.size(); ++i) {
    components.push_back({{"name", COMPONENT_COLUMNS.at(i)}, {"amount_text", format_money(costing.components.at(i))}});
  }
  view["components"] = std::move(components);
  return view;
}

web::Response calculator_page(web::Request& request) {
  const auto user = open_screen(request, kView);
  auto lists = workflow_choices(request.db(), user,
                                {JOB_CHOICES, QUOTATION_CHOICES, QUOTATION_ITEM_CHOICES, CATEGORY_CHOICES});
  auto components = json::array();
  for (const auto& field : COMPONENT_FIELDS) {
    // "other" fills the same column, so skipping this key turns the thirteen keys into twelve
    // inputs.
    if (field.key != "other_costs") components.push_back({{"key", field.key}});
  }
  return templates()->render(request, "costing/calculator.html",
                             {{"title", "Cost calculator"},
                              {"jobs", choices_json(lists.at(std::string(JOB_CHOICES)))},
                              {"quotations", choices_json(lists.at(std::string(QUOTATION_CHOICES)))},
                              {"quotation_items", choices_json(lists.at(std::string(QUOTATION_ITEM_CHOICES)))},
                              {"categories", choices_json(lists.at(std::string(CATEGORY_CHOICES)))},
                              {"components", std::move(components)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response calculate_submit(web::Request& request) {
  const auto user = open_screen(request, kCreate);
  auto& db = request.db();
  const auto job_id = web::required_form_int(request, "job_id");
  const auto item_id = web::optional_form_int(request, "quotation_item_id");
  const auto quotation_id = web::optional_form_int(request, "quotation_id");
  const auto category_id = web::optional_form_int(request, "category_id");
  const auto markup = required_form_decimal(request, "markup_percent");
  const auto components_text = web::required_form_text(request, "components_json");
  require_workflow_record(db, user, JOB_CHOICES, job_id);
  require_workflow_record(db, user, QUOTATION_CHOICES, quotation_id);
  require_workflow_record(db, user, CATEGORY_CHOICES, category_id);
  require_quotation_item(db, user, item_id, quotation_id);
  return refused_with_400([&] {
    // This already writes the row, with mark-up 0 and the price equal to the landed cost. The
    // lines below fill in the local copy, and store_pricing brings the row up to date. A landed
    // cost of 100000 at mark-up 25 gives a price of 125000 and a margin of 25000 / 125000 = 20
    // percent.
    auto costing = calculate_landed_cost(db, job_id, item_id, parse_components_json(components_text));
    costing.markup_percent = markup;
    costing.selling_price = apply_markup(costing.landed_cost, markup);
    costing.margin_percent = margin_from_price(costing.landed_cost, costing.selling_price);
    // The policy judges the six-place margin, while store_pricing keeps two places. A cost of
    // 100000 sold at 150000 is judged at 33.333333 and stored as 33.33.
    const auto verdict = check_margin_policy(db, user.business_id, category_id, costing.margin_percent);
    store_pricing(db, costing.id, markup, costing.selling_price, costing.margin_percent);
    // The request is raised on a quotation, so without one nothing is opened, though the result
    // page still shows that approval is needed.
    if (verdict == MARGIN_NEEDS_APPROVAL && quotation_id) {
      (void)request_below_margin_approval(db, *quotation_id, category_id, costing.landed_cost, costing.selling_price,
                                          user);
    }
    // The costing, its pricing and any approval request are committed together; an exception
    // thrown above skips this line.
    db.commit();
    return templates()->render(request, "costing/result.html",
                               {{"title", "Costing"},
                                {"costing", costing_json(costing)},
                                {"markup_percent", markup.to_string()},
                                {"margin_percent", costing.margin_percent.to_string()},
                                {"policy_result", verdict},
                                {"needs_approval", verdict == MARGIN_NEEDS_APPROVAL}});
  });
}

}  // namespace

Components parse_components_json(const std::string& text) {
  // With the last argument false, malformed text gives a discarded value instead of a parser
  // exception, so it gets the same refusal as a non-object. ordered_json keeps the written order,
  // which decides between "other" and "other_costs": 500 then 700 ends as 700.
  const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw ValueError("cost components must be a JSON object");
  Components components;
  for (const auto& [key, value] : parsed.items()) components.emplace_back(key, whole_shillings(value));
  return components;
}

web::Router router() {
  web::Router router;
  router.get("/", calculator_page);  // "/costing" itself
  router.post("/calculate", calculate_submit);
  return router;
}

}  // namespace tavrio::costing
