/*
 * Splits a goods receipt's extra charges over its accepted lines, records the bills that later
 * settle them, and reports both. At receipt, apply_estimates turns the lines into bases, has
 * allocate split each charge, stores charge and allocation rows and writes the landed figures to
 * the lines. When a bill comes, record_actual looks up the open estimate, takes the accrued sum
 * from those allocation rows and posts any difference as variance. report only reads. The three
 * share state through the database, so an estimate must be stored before an actual can name it.
 */
#include "app/modules/purchasing/landed_cost.hpp"

#include <algorithm>
#include <numeric>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/rounding.hpp"
#include "app/base/text.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/purchasing/postings.hpp"

namespace tavrio::purchasing {

namespace {

using accounting::SystemAccount;

bool listed(std::span<const std::string_view> values, std::string_view value) {
  return std::ranges::find(values, value) != values.end();
}

void require_method(std::string_view method) {
  if (!listed(METHODS, method)) throw ValueError(fmt::format("unsupported allocation method: {}", method));
}

// Collects the offending products before refusing, so one error names them all, each once even if
// it is on two lines. A weight of zero or below counts as missing.
void require_weights(const std::vector<LineBasis>& lines) {
  std::set<std::int64_t> missing;
  for (const auto& line : lines) {
    if (!line.weight || *line.weight <= Decimal()) missing.insert(line.product_id);
  }
  if (!missing.empty()) {
    throw ValueError(fmt::format("weight allocation needs a weight on every product; missing for product(s) [{}]",
                                 fmt::join(missing, ", ")));
  }
}

// The line's basis under the method, in millionths.
WideInt basis_of(const LineBasis& line, std::string_view method) {
  if (method == "quantity") return line.quantity.millionths();
  if (method == "value") return static_cast<WideInt>(line.value) * Decimal::kScale;
  // A missing weight counts as 0 here. allocate refuses it for a charge above 0 but lets a zero
  // charge through, and apply_estimates then still stores a basis for each line.
  return line.quantity.multiply(line.weight.value_or(Decimal())).millionths();
}

// The text keeps four decimals for the stored row, while allocate works from the full millionths;
// shares are not computed from this text.
std::string basis_text(const LineBasis& line, std::string_view method) {
  const auto basis = narrow_to_int64(basis_of(line, method), "basis out of range");
  return Decimal::from_millionths(basis).to_fixed(4);
}

// charge_from_row reads these columns by position, so both must change together. The trailing
// space matters because callers append their WHERE clause directly.
constexpr const char* kChargeColumns =
    "SELECT id, business_id, grn_id, kind, description, amount, allocation_method, status, estimate_id, "
    "supplier_id, reference, journal_entry_id FROM landed_cost_charges ";

LandedCostCharge charge_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .grn_id = row.int64(2),
          .kind = row.text(3),
          .description = row.optional_text(4),
          .amount = row.int64(5),
          .allocation_method = row.text(6),
          .status = row.text(7),
          .estimate_id = row.optional_int64(8),
          .supplier_id = row.optional_int64(9),
          .reference = row.optional_text(10),
          .journal_entry_id = row.optional_int64(11)};
}

std::vector<LandedCostCharge> receipt_charges(db::Session& db, std::int64_t grn_id) {
  return db::rows_of<LandedCostCharge>(db, charge_from_row, std::string(kChargeColumns) + "WHERE grn_id = ? ORDER BY id",
                                       grn_id);
}

std::optional<LandedCostCharge> charge_by_id(db::Session& db, std::int64_t charge_id) {
  return db::first_of(
      db::rows_of<LandedCostCharge>(db, charge_from_row, std::string(kChargeColumns) + "WHERE id = ?", charge_id));
}

std::int64_t insert_charge(db::Session& db, const GoodsReceivedNote& receipt, const ChargeInput& charge,
                           std::string_view status, std::optional<std::int64_t> estimate_id, const User& user) {
  db.execute("INSERT INTO landed_cost_charges (business_id, grn_id, kind, description, amount, allocation_method, "
             "status, estimate_id, supplier_id, reference, created_by, created_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             receipt.business_id, receipt.id, charge.kind, charge.description, charge.amount,
             charge.allocation_method, status, estimate_id, charge.supplier_id, charge.reference, user.id,
             format_utc(utc_now()));
  return db.last_insert_rowid();
}

// The estimate an actual reconciles: an estimate of the same receipt that no actual names yet.
LandedCostCharge require_open_estimate(db::Session& db, std::int64_t grn_id, std::int64_t estimate_id) {
  const auto estimate = charge_by_id(db, estimate_id);
  if (!estimate || estimate->grn_id != grn_id || estimate->status != ESTIMATED) {
    throw ValueError("the estimate must be an estimated charge on the same receipt");
  }
  // An estimate is settled once, since a second actual would debit the same accrual again.
  const auto actual = db.scalar_int64("SELECT id FROM landed_cost_charges WHERE estimate_id = ? ORDER BY id LIMIT 1",
                                      estimate_id);
  if (actual) {
    throw ValueError(
        fmt::format("estimate #{} has already been reconciled by actual #{}", estimate_id, *actual));
  }
  return *estimate;
}

// Adds up the allocations rather than reading the charge's amount, so it yields what was really
// put on lines. An estimate made when no line had an accepted quantity has no allocations and
// counts as 0.
Money accrued_for(db::Session& db, const std::optional<LandedCostCharge>& estimate) {
  if (!estimate) return 0;
  return db.scalar_int64("SELECT COALESCE(SUM(amount), 0) FROM landed_cost_allocations WHERE charge_id = ?",
                         estimate->id)
      .value_or(0);
}

std::string bill_text(const std::string& kind, const std::optional<std::string>& reference) {
  return std::string(trimmed(fmt::format("{} bill {}", kind, reference.value_or(""))));
}

// Finds the products through the first line's receipt, so the lines must all belong to one
// receipt.
std::map<std::int64_t, std::string> product_names(db::Session& db, const std::vector<GoodsReceivedItem>& lines) {
  std::map<std::int64_t, std::string> names;
  if (lines.empty()) return names;
  auto row = db.query("SELECT p.id, p.product_name FROM products p WHERE p.id IN "
                      "(SELECT product_id FROM goods_received_items WHERE grn_id = ?)",
                      lines.front().grn_id);
  while (row.next()) names.emplace(row.int64(0), row.text(1));
  return names;
}

// (estimate id, receipt line id) → share, for every allocation of the receipt's estimates.
std::map<std::pair<std::int64_t, std::int64_t>, Money> receipt_allocations(db::Session& db, std::int64_t grn_id) {
  std::map<std::pair<std::int64_t, std::int64_t>, Money> shares;
  auto row = db.query("SELECT a.charge_id, a.grn_item_id, a.amount FROM landed_cost_allocations a "
                      "JOIN landed_cost_charges c ON c.id = a.charge_id WHERE c.grn_id = ?",
                      grn_id);
  while (row.next()) shares[{row.int64(0), row.int64(1)}] = row.int64(2);
  return shares;
}

// Maps each settled estimate to its actual first, then lists the estimates, then the actuals that
// name none. The map holds pointers into charges, so that vector must not change while the map is
// in use.
std::vector<ChargeSummary> charge_summaries(const std::vector<LandedCostCharge>& charges) {
  std::map<std::int64_t, const LandedCostCharge*> actual_of;
  for (const auto& charge : charges) {
    if (charge.status == ACTUAL && charge.estimate_id) actual_of.emplace(*charge.estimate_id, &charge);
  }
  std::vector<ChargeSummary> summaries;
  for (const auto& charge : charges) {
    if (charge.status != ESTIMATED) continue;
    ChargeSummary summary{.charge_id = charge.id,
                          .kind = charge.kind,
                          .method = charge.allocation_method,
                          .estimated = charge.amount,
                          .reference = charge.reference};
    // An estimate of 1,000 billed at 900 shows a variance of -100. Without a bill both optionals
    // stay empty, which differs from a bill of 0.
    if (const auto found = actual_of.find(charge.id); found != actual_of.end()) {
      summary.actual = found->second->amount;
      summary.variance = found->second->amount - charge.amount;
      summary.reference = found->second->reference;
    }
    summaries.push_back(std::move(summary));
  }
  for (const auto& charge : charges) {
    // With no estimate to compare, the whole amount is variance, as in the entry record_actual
    // posts.
    if (charge.status != ACTUAL || charge.estimate_id) continue;
    summaries.push_back({.charge_id = charge.id,
                         .kind = charge.kind,
                         .method = charge.allocation_method,
                         .estimated = 0,
                         .actual = charge.amount,
                         .variance = charge.amount,
                         .reference = charge.reference});
  }
  return summaries;
}

}  // namespace

void _validate(const ChargeInput& charge) {
  if (!listed(KINDS, charge.kind)) throw ValueError(fmt::format("unsupported landed-cost kind: {}", charge.kind));
  require_method(charge.allocation_method);
  if (charge.amount < 0) throw ValueError("a landed-cost charge must be a whole, non-negative UGX amount");
}

// Works in whole numbers by largest remainder. For 100 over bases 1, 2 and 4 (total 7), rounding
// down gives 14, 28 and 57, which is 99. The remainders are 2, 4 and 1, so the shilling left goes
// to the second line: 14, 29 and 57. Line ids must be distinct, because the result is keyed by
// them and a repeat would overwrite a share.
std::map<std::int64_t, Money> allocate(Money amount, const std::vector<LineBasis>& lines, std::string_view method) {
  require_method(method);
  std::map<std::int64_t, Money> shares;
  // A zero charge returns before the weight and total checks, so it is accepted even where no line
  // has a usable basis. With no lines the result is empty.
  if (amount == 0 || lines.empty()) {
    for (const auto& line : lines) shares[line.grn_item_id] = 0;
    return shares;
  }
  if (amount < 0) throw ValueError("a landed-cost charge must be a whole, non-negative UGX amount");
  if (method == "weight") require_weights(lines);

  std::vector<WideInt> bases;
  for (const auto& line : lines) bases.push_back(basis_of(line, method));
  const auto total = std::accumulate(bases.begin(), bases.end(), WideInt{0});
  // Keeps the divisions below from dividing by zero. Splitting by value over lines that all cost 0
  // ends here.
  if (total <= 0) throw ValueError(fmt::format("cannot allocate by {}: the lines have no {}", method, method));

  struct Part {
    std::size_t index;
    WideInt fraction;  // the remainder of amount × basis ÷ total
  };
  std::vector<Part> parts;
  Money allocated = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The product can pass 64 bits: a charge of 10,000,000 times a value basis of 1,000,000
    // shillings, which is 10^12 millionths, is 10^19. Only the quotient is narrowed.
    const auto exact = static_cast<WideInt>(amount) * bases[i];
    const auto share = narrow_to_int64(exact / total, "share out of range");
    shares[lines[i].grn_item_id] = share;
    allocated += share;
    parts.push_back({i, exact % total});
  }
  // The line id settles the last tie, so the split does not depend on the order of the input
  // lines.
  std::ranges::sort(parts, [&](const Part& a, const Part& b) {
    if (a.fraction != b.fraction) return a.fraction > b.fraction;
    if (bases[a.index] != bases[b.index]) return bases[a.index] > bases[b.index];
    return lines[a.index].grn_item_id < lines[b.index].grn_item_id;
  });
  // Each remainder is below total, so rounding down n lines loses fewer than n shillings. left is
  // therefore smaller than the number of parts, and k stays in range.
  for (Money left = amount - allocated, k = 0; left > 0; --left, ++k) {
    ++shares[lines[parts[static_cast<std::size_t>(k)].index].grn_item_id];
  }
  return shares;
}

std::vector<LineBasis> line_bases(db::Session& db, const std::vector<GoodsReceivedItem>& lines) {
  std::map<std::int64_t, std::optional<Decimal>> weights;
  if (!lines.empty()) {
    // The subquery reads the stored receipt lines, so they must be inserted before this runs and
    // all belong to the first line's receipt; otherwise a weight would look missing.
    auto row = db.query("SELECT id, weight_kg FROM products WHERE id IN "
                        "(SELECT product_id FROM goods_received_items WHERE grn_id = ?)",
                        lines.front().grn_id);
    while (row.next()) {
      const auto weight = row.optional_text(1);
      weights.emplace(row.int64(0), weight ? std::optional(stored_decimal(*weight)) : std::nullopt);
    }
  }
  std::vector<LineBasis> bases;
  for (const auto& line : lines) {
    // A line with nothing accepted gets no basis and so no share; apply_estimates still reports a
    // total of 0 for it.
    if (line.quantity_received <= Decimal()) continue;
    const auto weight = weights.find(line.product_id);
    bases.push_back({.grn_item_id = line.id,
                     .product_id = line.product_id,
                     .quantity = line.quantity_received,
                     .value = _round_half_up(line.quantity_received, line.unit_cost),
                     .weight = weight == weights.end() ? std::nullopt : weight->second});
  }
  return bases;
}

// The bases are computed once from the supplier's unit_cost, so one charge does not enter the
// basis of the next. The line figures are overwritten, not added to, so all of a receipt's
// estimates belong in one call. A refusal part way leaves the rows already written for the caller
// to roll back.
std::map<std::int64_t, Money> apply_estimates(db::Session& db, const GoodsReceivedNote& receipt,
                                              std::vector<GoodsReceivedItem>& lines,
                                              const std::vector<ChargeInput>& charges, const User& user) {
  const auto bases = line_bases(db, lines);
  std::map<std::int64_t, Money> totals;
  for (const auto& line : lines) totals[line.id] = 0;
  for (const auto& charge : charges) {
    _validate(charge);
    const auto charge_id = insert_charge(db, receipt, charge, ESTIMATED, std::nullopt, user);
    const auto shares = allocate(charge.amount, bases, charge.allocation_method);
    for (const auto& basis : bases) {
      const auto share = shares.at(basis.grn_item_id);
      db.execute("INSERT INTO landed_cost_allocations (charge_id, grn_item_id, basis, amount) VALUES (?, ?, ?, ?)",
                 charge_id, basis.grn_item_id, basis_text(basis, charge.allocation_method), share);
      totals[basis.grn_item_id] = checked_add(totals[basis.grn_item_id], share);
    }
  }
  for (auto& line : lines) {
    line.landed_cost_total = totals[line.id];
    // 10 accepted at 500 with a share of 1,234 give 500 + 123 = 623 a unit. 10 × 623 is 6,230, not
    // 6,234, so landed_cost_total holds the exact share. The quantity test also avoids dividing by
    // zero.
    line.landed_unit_cost = line.quantity_received > Decimal()
                                ? checked_add(line.unit_cost,
                                              _round_half_up_per_unit(line.landed_cost_total, line.quantity_received))
                                : line.unit_cost;
    db.execute("UPDATE goods_received_items SET landed_cost_total = ?, landed_unit_cost = ? WHERE id = ?",
               line.landed_cost_total, line.landed_unit_cost, line.id);
  }
  return totals;
}

LandedCostCharge record_actual(db::Session& db, std::int64_t grn_id, const ActualInput& actual, const User& user) {
  const auto receipt = receipt_by_id(db, grn_id);
  if (!receipt) throw ValueError(fmt::format("unknown grn_id: {}", grn_id));
  _validate({.kind = actual.kind, .amount = actual.amount});
  // This must come before the insert below, or the new row would itself name the estimate and the
  // lookup would refuse it.
  const auto estimate =
      actual.estimate_id ? std::optional(require_open_estimate(db, grn_id, *actual.estimate_id)) : std::nullopt;

  // The row goes in before posting because the journal entry needs its id as source_id. An actual
  // is not split over lines; its method is only carried over for the record.
  const auto actual_id = insert_charge(db, *receipt,
                                       {.kind = actual.kind,
                                        .amount = actual.amount,
                                        .allocation_method = estimate ? estimate->allocation_method : "value",
                                        .description = actual.description,
                                        .supplier_id = actual.supplier_id,
                                        .reference = actual.reference},
                                       ACTUAL, actual.estimate_id, user);

  const auto accrued = accrued_for(db, estimate);
  // With 1,000 accrued, a bill of 1,200 debits the accrual 1,000 and variance 200 and credits
  // payables 1,200; a bill of 900 passes -100 to signed_debit instead. Without an estimate accrued
  // is 0 and the whole bill is variance. The entry balances because accrued plus variance is the
  // billed amount.
  const auto variance = actual.amount - accrued;
  PostingLines lines(db, receipt->business_id);
  if (accrued != 0) lines.debit(SystemAccount::LANDED_COST_ACCRUAL, accrued, "Clear accrued " + actual.kind);
  if (variance != 0) {
    lines.signed_debit(SystemAccount::PURCHASE_PRICE_VARIANCE, variance,
                       fmt::format("{} {} estimate", actual.kind, variance > 0 ? "above" : "below"));
  }
  if (actual.amount != 0) {
    lines.credit(SystemAccount::ACCOUNTS_PAYABLE, actual.amount, bill_text(actual.kind, actual.reference));
  }
  // A bill of 0 with nothing accrued produces no lines, so no entry is posted or linked.
  if (!lines.empty()) {
    const auto entry = accounting::post(db, lines.lines(),
                                        {.source_module = std::string(SOURCE_MODULE),
                                         .source_id = actual_id,
                                         .date = accounting::computer_today(),
                                         .description = fmt::format("Landed cost ({}) for {}", actual.kind,
                                                                    receipt->label()),
                                         .branch_id = receipt->branch_id,
                                         .user_id = user.id,
                                         .source_type = "landed_cost_actual"});
    db.execute("UPDATE landed_cost_charges SET journal_entry_id = ? WHERE id = ?", entry.id, actual_id);
  }
  return *charge_by_id(db, actual_id);
}

LandedCostReport report(db::Session& db, std::int64_t grn_id) {
  const auto receipt = receipt_by_id(db, grn_id);
  if (!receipt) throw ValueError(fmt::format("unknown grn_id: {}", grn_id));
  LandedCostReport result{.grn_id = grn_id, .charges = charge_summaries(receipt_charges(db, grn_id))};
  // An open estimate adds to total_estimated but nothing to the other two totals. A lone open
  // estimate of 1,000 gives 1,000, 0 and 0, so total_variance is not simply actual less estimated.
  for (const auto& summary : result.charges) {
    result.total_estimated = checked_add(result.total_estimated, summary.estimated);
    result.total_actual = checked_add(result.total_actual, summary.actual.value_or(0));
    result.total_variance = checked_add(result.total_variance, summary.variance.value_or(0));
  }

  const auto lines = receipt_items(db, grn_id);
  const auto names = product_names(db, lines);
  const auto shares = receipt_allocations(db, grn_id);
  for (const auto& line : lines) {
    const auto name = names.find(line.product_id);
    ReportLine report_line{.grn_item_id = line.id,
                           .product_id = line.product_id,
                           .product_name = name != names.end() ? name->second
                                                               : fmt::format("product #{}", line.product_id),
                           .quantity = line.quantity_received,
                           .supplier_cost = _round_half_up(line.quantity_received, line.unit_cost),
                           .landed_cost = line.landed_cost_total,
                           .landed_unit_cost = line.landed_unit_cost};
    for (const auto& [key, amount] : shares) {
      if (key.second == line.id) report_line.by_charge[key.first] = amount;
    }
    result.lines.push_back(std::move(report_line));
  }
  return result;
}

}  // namespace tavrio::purchasing
