/*
 * Builds the accountant's workbook in two stages: first all figures are read from the database
 * into one struct, then the sheets are written from that struct alone. build_export_pack joins the
 * two, so a refused business, period or ledger length stops the work before a workbook is opened.
 * Each sheet has its own writer function that receives a thin wrapper around the sheet, and these
 * wrappers share one set of cell formats belonging to the workbook. The row count used to refuse
 * an overlong ledger mirrors the layout its writer produces, so the two must change together.
 */
#include "app/modules/accounting/export_pack.hpp"

#include <chrono>
#include <map>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/pattern.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/organisation/business_profile.hpp"
#include "app/core/output/xlsx_writer.hpp"
#include "app/core/ports/aging.hpp"
#include "app/core/reports/reports.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/banking.hpp"
#include "app/modules/accounting/reports.hpp"
#include "app/modules/accounting/screen_support.hpp"

namespace tavrio::accounting {

namespace {

using nlohmann::ordered_json;
using xlsx::CellFormat;
using xlsx::Format;
using xlsx::Sheet;

// ---- what the sheets show ----------------------------------------------------------------------------------------

struct CoverFacts {
  // Its `vat_registered` flag decides both the VAT lines of the cover and whether a VAT summary is
  // read at all.
  BusinessProfile business{};
  // Fetched by a query of its own beside the profile; it serves only as the last part of the
  // address.
  std::optional<std::string> country{};
};

// One row of the Fixed Assets sheet, joined from two reports: the accumulated depreciation comes
// from the schedule, the other values from the register.
struct FixedAssetLine {
  std::optional<std::string> code{};
  std::string name{};
  std::string category{};
  // Nothing when the register's text does not parse as a date; the cell then stays empty.
  std::optional<Date> purchased{};
  Money cost = 0;
  Money accumulated = 0;
  Money book_value = 0;
  std::string status{};
};

// Everything the workbook holds, read before the first cell is written.
struct PackContents {
  CoverFacts cover{};
  ExportPeriod period{};
  LocalTime generated_at{};
  // Read without dates, so unlike the ledger it is not narrowed to the pack's period.
  TrialBalanceReport trial_balance{};
  std::vector<LedgerAccount> ledger{};
  // Both ageings are taken as at the last day of the period, not as at the day the pack is made.
  Aging receivables{};
  Aging payables{};
  std::optional<std::vector<FixedAssetLine>> fixed_assets{};  // nothing when the asset module is not built in
  std::vector<BankReconciliationSummary> banks{};
  std::optional<VatReturnSummary> vat{};  // nothing for a business not registered for VAT
};

// Throws for an unknown id, which makes this the check that the business exists; read_contents
// therefore calls it before its other reads.
CoverFacts cover_facts(db::Session& db, std::int64_t business_id) {
  auto business = load_business_profile(db, business_id);
  if (!business) throw ValueError(fmt::format("unknown business id: {}", business_id));
  return {.business = std::move(*business),
          .country = db.scalar_text("SELECT country FROM businesses WHERE id = ?", business_id)};
}

// Gives an empty string for null or a value of another type, so a gap in a report leaves an empty
// cell instead of a json type error. The row must hold the key, because a const lookup cannot add
// it.
std::string text_of(const ordered_json& row, const char* key) {
  const auto& value = row[key];
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Keeps "no value" apart from an empty text, where text_of folds the two together.
std::optional<std::string> optional_text_of(const ordered_json& row, const char* key) {
  const auto& value = row[key];
  return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

// An absent number (an amount, an id) counts as 0.
std::int64_t whole_number_of(const ordered_json& row, const char* key) {
  // The type test is strict: 1500 is taken as it is, while 1500.0 or "1500" is no integer to the
  // json library and counts as 0.
  const auto& value = row[key];
  return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

// The asset module's register with each asset's accumulated depreciation: the `accumulated` of its latest entry
// in the schedule (the entries come in period order), 0 without one. Matched by the asset's id, since two assets
// may share a code. Nothing when the asset module is not part of the build.
std::optional<std::vector<FixedAssetLine>> fixed_asset_lines(db::Session& db, std::int64_t business_id) {
  ordered_json register_rows;
  ordered_json schedule_rows;
  // Both reports sit in one try block, so the register is never shown without its depreciation: if
  // either is unknown, the result is nothing. Other errors pass through.
  try {
    register_rows = run_report(db, business_id, "asset_register", {});
    schedule_rows = run_report(db, business_id, "depreciation_schedule", {});
  } catch (const UnknownReport&) {
    return std::nullopt;
  }
  std::map<std::int64_t, Money> accumulated;
  // Later entries overwrite earlier ones, so the period order matters: entries of 100, 200 and 300
  // for one asset leave 300.
  for (const auto& entry : schedule_rows)
    accumulated[whole_number_of(entry, "asset_id")] = whole_number_of(entry, "accumulated");
  std::vector<FixedAssetLine> lines;
  for (const auto& asset : register_rows) {
    // Looked up with find rather than [], which would add an entry for each asset that has no
    // depreciation yet.
    const auto latest = accumulated.find(whole_number_of(asset, "asset_id"));
    // The book value is copied from the register, not worked out here as cost less accumulated
    // depreciation.
    lines.push_back({.code = optional_text_of(asset, "asset_code"),
                     .name = text_of(asset, "asset_name"),
                     .category = text_of(asset, "category"),
                     .purchased = parse_date(text_of(asset, "purchase_date")),
                     .cost = whole_number_of(asset, "purchase_cost"),
                     .accumulated = latest == accumulated.end() ? 0 : latest->second,
                     .book_value = whole_number_of(asset, "current_book_value"),
                     .status = text_of(asset, "status")});
  }
  // May be an empty list, which means something other than nothing: the module is there but holds
  // no assets. write_fixed_assets words the two cases differently.
  return lines;
}

// Reduces the ledger to the only thing general_ledger_sheet_rows needs, the number of lines per
// account, in the same order.
std::vector<std::size_t> line_counts(const std::vector<LedgerAccount>& ledger) {
  std::vector<std::size_t> counts;
  counts.reserve(ledger.size());
  for (const auto& account : ledger) counts.push_back(account.lines.size());
  return counts;
}

PackContents read_contents(db::Session& db, std::int64_t business_id, std::optional<Date> date_from,
                           std::optional<Date> date_to, std::optional<LocalTime> generated_at) {
  // Braced initialisers run from left to right, so an unknown business is refused before its
  // financial year is looked up for the period.
  PackContents pack{.cover = cover_facts(db, business_id),
                    .period = export_pack_period(db, business_id, date_from, date_to),
                    .generated_at = generated_at.value_or(computer_local_time(utc_now()))};
  const auto& [first, last] = pack.period;
  // Equal dates pass and give a period of one day.
  if (first > last) throw ValueError("the start of the period cannot be after its end");
  const DateRange range{.from = first, .to = last};
  pack.ledger = general_ledger(db, business_id, range);
  // Checked as soon as the ledger is read, so that a refusal costs none of the reads below. A
  // ledger that fills the sheet to exactly MAX_ROWS is accepted.
  if (general_ledger_sheet_rows(line_counts(pack.ledger)) > xlsx::MAX_ROWS) {
    throw ValueError(std::string(LEDGER_TOO_LONG));
  }
  pack.trial_balance = trial_balance_report(db, business_id);
  pack.receivables = debtors_aging(db, business_id, last);
  pack.payables = creditors_aging(db, business_id, last);
  pack.fixed_assets = fixed_asset_lines(db, business_id);
  pack.banks = bank_reconciliation_summary(db, business_id, last);
  // Left empty for an unregistered business; write_vat_summary turns that into a sentence, so the
  // sheet exists either way.
  if (pack.cover.business.vat_registered) pack.vat = vat_return_summary(db, business_id, range);
  return pack;
}

// ---- how the cells look ------------------------------------------------------------------------------------------

constexpr std::string_view kMoneyFormat = "#,##0;[Red]-#,##0";
constexpr std::string_view kDateFormat = "yyyy-mm-dd";
constexpr std::uint32_t kHeadingFill = 0x1F3864;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kAlertRed = 0xC00000;
constexpr double kTitleSize = 14;

// The cell formats of one workbook, each added once and then shared by the sheets, instead of a
// new one for each cell. They come from `book`, so a set belongs to that workbook alone.
struct PackFormats {
  explicit PackFormats(xlsx::Workbook& book)
      : title(book.add_format({.bold = true, .font_size = kTitleSize})),
        label(book.add_format({.bold = true})),
        heading(book.add_format({.bold = true,
                                 .font_colour = kWhite,
                                 .solid_fill = kHeadingFill,
                                 .wrap = true,
                                 .vertical = xlsx::Vertical::Centre})),
        cover_value(book.add_format({.wrap = true, .vertical = xlsx::Vertical::Top})),
        money(book.add_format({.number_format = std::string(kMoneyFormat)})),
        money_total(
            book.add_format({.bold = true, .number_format = std::string(kMoneyFormat), .thin_top_border = true})),
        money_alert(
            book.add_format({.bold = true, .font_colour = kAlertRed, .number_format = std::string(kMoneyFormat)})),
        date(book.add_format({.number_format = std::string(kDateFormat)})) {}

  Format title;
  Format label;
  Format heading;
  // Wraps and aligns to the top, since the address and the list of sheets can be longer than the
  // column is wide.
  Format cover_value;
  Format money;
  Format money_total;
  // Marks a bank difference that is not 0; ordinary negative amounts are already shown in red by
  // the money format.
  Format money_alert;
  Format date;
};

using Row = std::uint32_t;
using Column = std::uint16_t;
// Column numbers counted from 0 under their spreadsheet letters. Rows count from 0 as well, so row
// 1 in this code is the row a reader sees as 2.
enum : Column { A, B, C, D, E, F, G, H };

// A sheet being written, row after row.
class PackSheet {
 public:
  // Adds the sheet to the workbook at once, so the order in which these objects are made is the
  // order of the sheets.
  PackSheet(xlsx::Workbook& book, const PackFormats& formats, std::string_view name)
      : sheet_(book.add_sheet(name)), formats_(formats) {}

  // The heading row at the top, with the panes frozen below it.
  void headings(std::initializer_list<std::string_view> names) {
    Column column = A;
    for (const auto name : names) sheet_.text(0, column++, name, formats_.heading);
    sheet_.freeze_rows(1);
  }
  void widths(std::initializer_list<double> widths) { sheet_.column_widths(widths); }

  void text(Row row, Column column, std::string_view value) { sheet_.text(row, column, value); }
  void text(Row row, Column column, std::string_view value, Format format) { sheet_.text(row, column, value, format); }
  void label(Row row, Column column, std::string_view value) { sheet_.text(row, column, value, formats_.label); }
  void money(Row row, Column column, Money amount) { sheet_.number(row, column, amount, formats_.money); }
  void money(Row row, Column column, Money amount, Format format) { sheet_.number(row, column, amount, format); }
  // Writes the finished figure as a number, not as a formula, so the caller must bring the sum.
  void total(Row row, Column column, Money amount) { sheet_.number(row, column, amount, formats_.money_total); }
  void count(Row row, Column column, std::int64_t value) { sheet_.number(row, column, value); }
  // An absent date leaves the cell empty and unformatted.
  void date(Row row, Column column, const std::optional<Date>& day) {
    if (day) sheet_.date(row, column, *day, formats_.date);
  }

  [[nodiscard]] const PackFormats& formats() const { return formats_; }

 private:
  Sheet sheet_;
  // Held by reference: the formats must outlive each PackSheet, which write_pack ensures by
  // declaring them first.
  const PackFormats& formats_;
};

// Turns a list index into its row below the heading: index 0 goes to row 1.
Row row_after(std::size_t index) { return static_cast<Row>(index + 1); }

// ---- the sheets ----------------------------------------------------------------------------------------------------

std::string joined_address(const CoverFacts& cover) {
  std::string address;
  // Goes from the narrowest part to the widest. Missing and empty parts are skipped together with
  // their comma, so an address and a country without city or district give "address, country".
  for (const auto& part : {cover.business.address, cover.business.city, cover.business.district, cover.country}) {
    if (!part || part->empty()) continue;
    if (!address.empty()) address += ", ";
    address += *part;
  }
  return address;
}

// Cuts the seconds off rather than rounding, so 14:05:59 is shown as 14:05 and the time is never
// ahead of the clock.
std::string minute_text(LocalTime time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::minutes>(time - day)};
  return fmt::format("{} {:02}:{:02}", format_date(Date{day}), clock.hours().count(), clock.minutes().count());
}

std::string listed_sheets() {
  std::string listed;
  // Skips the first name, the cover itself. Taking the rest from SHEET_NAMES keeps the cover's
  // list in step with the sheets written.
  for (const auto name : std::span(SHEET_NAMES).subspan(1)) {
    if (!listed.empty()) listed += ", ";
    listed += name;
  }
  return listed;
}

void write_cover(PackSheet sheet, const PackContents& pack) {
  const auto& business = pack.cover.business;
  sheet.widths({28, 52});
  sheet.text(0, A, "ACCOUNTANT'S EXPORT PACK", sheet.formats().title);
  // Three outcomes: the number, "Not recorded" when a registered business has none, and "Not
  // registered", which wins even if a number is stored.
  const auto vat_number = business.vat_registered ? business.vat_number.value_or("Not recorded")
                                                  : std::string("Not registered");
  // A pair with an empty label stands for a blank row. A fact with an empty value still shows its
  // label, so the reader sees that it is missing.
  const std::vector<std::pair<std::string_view, std::string>> facts = {
      {"Business", business.business_name},
      {"Trading name", business.trading_name.value_or("")},
      {"TIN", business.tin_number.value_or("Not recorded")},
      {"VAT number", vat_number},
      {"VAT registered", business.vat_registered ? "Yes" : "No"},
      {"Address", joined_address(pack.cover)},
      {"Phone", business.phone.value_or("")},
      {"Email", business.email.value_or("")},
      {"", ""},
      {"Period covered", format_date(pack.period.date_from) + " to " + format_date(pack.period.date_to)},
      {"Generated", minute_text(pack.generated_at)},
      {"Currency", "UGX (integer shillings, no decimals)"},
      {"", ""},
      {"Sheets in this pack", listed_sheets()},
  };
  Row row = 2;  // the third row
  for (const auto& [label, value] : facts) {
    if (!label.empty()) {
      sheet.label(row, A, label);
      sheet.text(row, B, value, sheet.formats().cover_value);
    }
    // Advances for blank pairs too; this is what leaves the gap between the groups.
    ++row;
  }
}

void write_trial_balance(PackSheet sheet, const TrialBalanceReport& report) {
  sheet.widths({14, 40, 18, 18});
  sheet.headings({"Code", "Account", "Debit", "Credit"});
  Row row = 1;
  for (const auto& account : report.rows) {
    sheet.text(row, A, account.account_code.value_or(""));
    sheet.text(row, B, account.account_name);
    sheet.money(row, C, account.debit);
    sheet.money(row, D, account.credit);
    ++row;
  }
  // After the loop `row` is the first free one, so with no accounts the total stands directly
  // below the heading. The totals and the verdict come from the report and are not added up again
  // here.
  sheet.label(row, B, "TOTAL");
  sheet.total(row, C, report.total_debit);
  sheet.total(row, D, report.total_credit);
  sheet.text(row + 1, B, report.balanced ? "Balanced" : "NOT BALANCED — investigate");
}

// The layout here is what general_ledger_sheet_rows counts; a row added or removed must be changed
// there too, or the length check no longer matches the sheet.
void write_general_ledger(PackSheet sheet, const std::vector<LedgerAccount>& ledger) {
  sheet.widths({14, 30, 12, 46, 16, 16, 18});
  sheet.headings({"Code", "Account", "Date", "Description", "Debit", "Credit", "Running balance"});
  Row row = 1;
  for (const auto& account : ledger) {
    const auto code = account.account_code.value_or("");
    for (const auto& line : account.lines) {
      // Code and account name are repeated on every line, so that a row still says where it
      // belongs after filtering or sorting.
      sheet.text(row, A, code);
      sheet.text(row, B, account.account_name);
      sheet.date(row, C, line.entry_date);
      sheet.text(row, D, line.description.value_or(""));
      sheet.money(row, E, line.debit);
      sheet.money(row, F, line.credit);
      sheet.money(row, G, line.running_balance);
      ++row;
    }
    // Written for an account without lines as well, which then takes up just this row and the gap.
    sheet.label(row, D, "Closing balance — " + account.account_name);
    sheet.total(row, G, account.closing_balance);
    row += 2;  // one empty row before the next account
  }
}

// Serves receivables and payables alike; only the heading of the party column differs.
void write_aging(PackSheet sheet, std::string_view party_heading, const Aging& aging) {
  sheet.widths({20, 34, 14, 14, 18, 14});
  sheet.headings({"Invoice", party_heading, "Due date", "Days overdue", "Balance due", "Bucket"});
  Row row = 1;
  for (const auto& invoice : aging.rows) {
    sheet.text(row, A, invoice.invoice_number.value_or(""));
    sheet.text(row, B, invoice.party_name);
    sheet.date(row, C, invoice.due_date);
    sheet.count(row, D, invoice.days_overdue);
    sheet.money(row, E, invoice.balance_due);
    sheet.text(row, F, invoice.bucket);
    ++row;
  }
  sheet.label(row, B, "TOTAL OUTSTANDING");
  sheet.total(row, E, aging.total_outstanding);
  // Leaves one empty row below the total. With two invoices the total is in row 3, the "Aged as
  // at" line in row 5 and the first bucket in row 6.
  row += 2;
  sheet.label(row, A, "Aged as at " + format_date(aging.as_of));
  for (const auto& [bucket, amount] : aging.buckets) {
    // Moves on before writing, since `row` still points at the "Aged as at" line when the loop
    // starts.
    ++row;
    sheet.text(row, A, bucket);
    sheet.money(row, B, amount);
  }
}

void write_fixed_assets(PackSheet sheet, const std::optional<std::vector<FixedAssetLine>>& assets) {
  sheet.widths({16, 34, 22, 14, 18, 24, 18, 14});
  sheet.headings(
      {"Code", "Asset", "Category", "Purchased", "Cost", "Accumulated depreciation", "Book value", "Status"});
  if (!assets || assets->empty()) {
    // Returns before any total is written, so an empty register shows a sentence and not a row of
    // zeros.
    sheet.text(1, A, assets ? "No fixed assets recorded." : "The fixed assets module is not installed.");
    return;
  }
  // Added up here, unlike the trial balance and the ageings, whose reports bring their own totals.
  Money cost = 0;
  Money accumulated = 0;
  Money book_value = 0;
  Row row = 1;
  for (const auto& asset : *assets) {
    sheet.text(row, A, asset.code.value_or(""));
    sheet.text(row, B, asset.name);
    sheet.text(row, C, asset.category);
    sheet.date(row, D, asset.purchased);
    sheet.money(row, E, asset.cost);
    sheet.money(row, F, asset.accumulated);
    sheet.money(row, G, asset.book_value);
    sheet.text(row, H, asset.status);
    cost = bounded_sum(cost, asset.cost);
    accumulated = bounded_sum(accumulated, asset.accumulated);
    book_value = bounded_sum(book_value, asset.book_value);
    ++row;
  }
  sheet.label(row, B, "TOTAL");
  sheet.total(row, E, cost);
  sheet.total(row, F, accumulated);
  sheet.total(row, G, book_value);
}

void write_bank_reconciliation(PackSheet sheet, const std::vector<BankReconciliationSummary>& banks) {
  sheet.widths({28, 22, 20, 18, 18, 16, 18, 18});
  sheet.headings({"Account", "Bank", "Account number", "Ledger balance", "Statement balance", "Difference",
                  "Unreconciled items", "Unreconciled value"});
  if (banks.empty()) {
    sheet.text(1, A, "No bank accounts recorded.");
    return;
  }
  // One row per account and no total row, so the row follows directly from the index.
  for (std::size_t index = 0; index < banks.size(); ++index) {
    const auto& bank = banks[index];
    const auto row = row_after(index);
    sheet.text(row, A, bank.account_name);
    sheet.text(row, B, bank.bank_name);
    sheet.text(row, C, bank.account_number);
    sheet.money(row, D, bank.ledger_balance);
    sheet.money(row, E, bank.statement_balance);
    // Any difference, above or below 0, stands out in bold red; only an exact 0 keeps the plain
    // format.
    sheet.money(row, F, bank.difference, bank.difference == 0 ? sheet.formats().money : sheet.formats().money_alert);
    sheet.count(row, G, bank.unreconciled_count);
    sheet.money(row, H, bank.unreconciled_value);
  }
}

// A form with fixed rows instead of a table, so the cells are addressed by number; rows 1 and 7
// stay empty as spacing.
void write_vat_summary(PackSheet sheet, const std::optional<VatReturnSummary>& vat) {
  sheet.widths({34, 20});
  sheet.text(0, A, "VAT SUMMARY", sheet.formats().title);
  if (!vat) {
    sheet.text(2, A, "This business is not VAT registered.");
    return;
  }
  sheet.label(2, A, "Period from");
  // The dates come from the VAT summary itself, so the sheet states the period its figures were
  // worked out for.
  sheet.date(2, B, vat->date_from);
  sheet.label(3, A, "Period to");
  sheet.date(3, B, vat->date_to);
  sheet.label(4, A, "Output VAT (charged on sales)");
  sheet.money(4, B, vat->vat_output);
  sheet.label(5, A, "Input VAT (paid on purchases)");
  sheet.money(5, B, vat->vat_input);
  sheet.label(6, A, "Net VAT payable to URA");
  sheet.total(6, B, vat->net_payable);
  sheet.text(8, A, "A negative net figure is VAT reclaimable, not payable.");
}

void write_pack(xlsx::Workbook& book, const PackContents& pack) {
  const PackFormats formats(book);
  // Makes a sheet under the name at that index; at() throws for an index outside SHEET_NAMES
  // instead of reading past its end.
  const auto sheet = [&](std::size_t index) { return PackSheet(book, formats, SHEET_NAMES.at(index)); };
  // The calls must stay in index order, because each one adds its sheet as it runs. Reordering
  // SHEET_NAMES without these lines would put a writer under another sheet's name.
  write_cover(sheet(0), pack);
  write_trial_balance(sheet(1), pack.trial_balance);
  write_general_ledger(sheet(2), pack.ledger);
  write_aging(sheet(3), "Customer", pack.receivables);
  write_aging(sheet(4), "Supplier", pack.payables);
  write_fixed_assets(sheet(5), pack.fixed_assets);
  write_bank_reconciliation(sheet(6), pack.banks);
  write_vat_summary(sheet(7), pack.vat);
}

}  // namespace

ExportPeriod export_pack_period(db::Session& db, std::int64_t business_id, std::optional<Date> date_from,
                                std::optional<Date> date_to) {
  // The end is settled first because the default start depends on it: with a financial year
  // starting in July, an end in March gives July of the year before. Dates passed in come back
  // unchanged, so a period already filled in can go through again with the same result.
  const auto last = date_to.value_or(local_today());
  return {.date_from = date_from.value_or(financial_year_start(db, business_id, last)), .date_to = last};
}

std::int64_t general_ledger_sheet_rows(const std::vector<std::size_t>& lines_per_account) {
  std::int64_t rows = 1;  // the heading
  // Each account adds its lines plus two rows, the closing balance and the gap. Accounts of 3 and
  // 0 lines give 1 + 5 + 2 = 8, less the last gap 7, which matches write_general_ledger ending in
  // row 6 counted from 0.
  for (const auto lines : lines_per_account) rows += static_cast<std::int64_t>(lines) + 2;
  // Without accounts no gap was counted, so there is none to take off and only the heading
  // remains.
  return lines_per_account.empty() ? rows : rows - 1;  // no empty row after the last account
}

std::string build_export_pack(db::Session& db, std::int64_t business_id, std::optional<Date> date_from,
                              std::optional<Date> date_to, std::optional<LocalTime> generated_at) {
  // Finished before write_workbook is called, so the callback below needs no database and only
  // lays out what `pack` already holds.
  const auto pack = read_contents(db, business_id, date_from, date_to, generated_at);
  return xlsx::write_workbook(settings().temp_dir(), [&](xlsx::Workbook& book) { write_pack(book, pack); });
}

std::string export_pack_filename(std::string_view business_name, Date date_from, Date date_to) {
  // Static, so the pattern is built on the first call and reused afterwards.
  static const Pattern kept_characters(R"re([\p{L}\p{N} _-]+)re");
  std::string kept;
  for (const auto& [begin, end] : kept_characters.find_all(business_name)) {
    // The pieces are joined with nothing between them, so a dropped character leaves no trace:
    // "A&B" becomes "AB".
    kept.append(business_name.substr(begin, end - begin));
  }
  std::string stem;
  bool in_spaces = false;
  // Going byte by byte is enough for any script, because in UTF-8 the space byte never occurs
  // inside a longer character.
  for (const char c : trim(kept, " ")) {
    if (c == ' ') {
      in_spaces = true;
      continue;
    }
    // The hyphen waits until another character follows, so a run of spaces gives just one: "Shop &
    // Bar" is cut to "Shop  Bar" and becomes "Shop-Bar". Hyphens of the name itself are kept, so
    // "A - B" becomes "A---B".
    if (in_spaces) stem += '-';
    in_spaces = false;
    stem += c;
  }
  // Reached when the name is empty or consists only of dropped characters and spaces; without it
  // the file name would begin with a hyphen.
  if (stem.empty()) stem = "business";
  return fmt::format("{}-accounts-{}-to-{}.xlsx", stem, format_date(date_from), format_date(date_to));
}

}  // namespace tavrio::accounting
