// The accountant's export pack, read back by an independent reader (openpyxl): the sheets and their order, the cell
// conventions, the cover, what each sheet takes from the ledger, the banks and the asset register, the refusals and
// the download's name; then the download itself through real HTTP.

#include "app/modules/accounting/export_pack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/fair_queue.hpp"
#include "app/base/scope_exit.hpp"
#include "app/core/output/xlsx_writer.hpp"
#include "app/core/ports/aging.hpp"
#include "app/core/reports/reports.hpp"
#include "app/modules/accounting/banking.hpp"
#include "app/modules/accounting/export_pack_routes.hpp"
#include "app/modules/accounting/reports.hpp"
#include "app/modules/assets/reports.hpp"
#include "tests/modules/accounting/screen_fixture.hpp"
#include "tests/modules/assets/assets_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/xlsx_reader.hpp"

namespace tavrio::accounting {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using std::chrono::January;
using std::chrono::July;
using std::chrono::June;
using std::chrono::March;
using std::chrono::May;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds export packs from a small ledger and checks the finished workbook cell by cell, then
// fetches the same pack over HTTP. The first fixture calls the builder directly: a test posts
// entries or inserts rows, pack() builds and reads the workbook into JSON, and cells are looked up
// by sheet and address. The second goes through the download route, covering default dates,
// permissions, file names and the line that limits how many packs are built at once. The installed
// reports and that line are shared by the whole process, so tests that change them must put them
// back.
constexpr std::string_view kMoney = "#,##0;[Red]-#,##0";
// Both days belong to the period. It is the default for pack(), so tests that give no dates expect
// figures as at 30 June 2026.
const ExportPeriod kFirstHalf{.date_from = 2026y / January / 1, .date_to = 2026y / June / 30};

// Starts from the assets fixture because the pack also draws on the asset register, and adds what
// is needed to build a pack, read it back and post simple sales.
class ExportPack : public assets::AssetsFixture {
 protected:
  // The pack finds the asset figures through the installed reports, so they must be in place
  // before a test builds one.
  void SetUp() override {
    AssetsFixture::SetUp();
    install_reports(all_module_reports());
  }
  // Clears the list before the base fixture goes, including any shorter list a test installed
  // itself, so nothing carries over to the next test.
  void TearDown() override {
    install_reports({});
    AssetsFixture::TearDown();
  }

  // Works on a copy of accounting's own list, so adding the asset reports leaves the shared
  // constant as it was for the test that installs it alone.
  static std::vector<ReportSpec> all_module_reports() {
    auto reports = MODULE_REPORTS;
    reports.insert(reports.end(), assets::MODULE_REPORTS.begin(), assets::MODULE_REPORTS.end());
    return reports;
  }

  // The moment of generation is fixed at 15 June 2026 09:30, which makes the cover's text
  // predictable. It lies inside the default period, showing that the period's end and not this
  // moment dates the figures.
  json pack(const ExportPeriod& period = kFirstHalf, std::int64_t business_id = kShop) {
    const LocalTime generated{std::chrono::local_days{2026y / June / 15} + 9h + 30min};
    return testing::read_workbook(build_export_pack(db(), business_id, period.date_from, period.date_to, generated));
  }

  // Posts the smallest balanced entry, cash debited and sales credited with the same amount. On
  // the ledger sheet cash therefore comes out positive and sales negative.
  void post_sale(Date day, Money amount, const std::string& description = "Sale") {
    // Cash comes first and sales second, and with no other entries the same two accounts fill the
    // first rows of the trial balance.
    const std::vector<JournalLineEntry> lines{{.account_id = account(SystemAccount::CASH), .debit = amount},
                                              {.account_id = account(SystemAccount::SALES_REVENUE), .credit = amount}};
    (void)post(db(), lines,
               {.source_module = "sales", .source_id = ++source_id_, .date = day, .description = description});
  }

  // Gives null for an empty cell, so a test can expect emptiness without failing on the lookup.
  // The sheet itself must exist: only the cell is checked, and indexing constant JSON with a
  // missing key is undefined.
  static json value(const json& book, const std::string& sheet, const std::string& cell) {
    const auto& cells = book["cells"][sheet];
    return cells.contains(cell) ? cells[cell]["value"] : json();
  }

  // Raised before each sale, so every posted entry has a source id of its own.
  std::int64_t source_id_ = 0;
};

TEST_F(ExportPack, EightSheetsInOrderWithTheCoverAsListed) {
  // The district is set to NULL so that the address has a gap: the cover must join the other parts
  // without a stray comma.
  db().execute(
      "UPDATE businesses SET trading_name = 'Kato Tools', tin_number = '1000123456', address = 'Plot 4 Kampala Rd', "
      "city = 'Kampala', district = NULL, country = 'Uganda', phone = '+256772000111', email = 'kato@example.ug' "
      "WHERE id = 1");
  const auto book = pack();
  EXPECT_EQ(book["sheets"], json(std::vector<std::string>(SHEET_NAMES.begin(), SHEET_NAMES.end())));

  const auto& cover = book["cells"]["Cover"];
  EXPECT_EQ(cover["A1"]["value"], "ACCOUNTANT'S EXPORT PACK");
  EXPECT_TRUE(cover["A1"]["bold"]);
  EXPECT_EQ(cover["A1"]["size"], 14);
  // Listed in sheet order from row 3, with empty pairs for the blank rows. Position matters beyond
  // this test: the period is the tenth pair, hence B12, which the download tests read.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Business", "Kato Hardware"},
      {"Trading name", "Kato Tools"},
      {"TIN", "1000123456"},
      {"VAT number", "Not registered"},
      {"VAT registered", "No"},
      {"Address", "Plot 4 Kampala Rd, Kampala, Uganda"},
      {"Phone", "+256772000111"},
      {"Email", "kato@example.ug"},
      {"", ""},
      {"Period covered", "2026-01-01 to 2026-06-30"},
      {"Generated", "2026-06-15 09:30"},
      {"Currency", "UGX (integer shillings, no decimals)"},
      {"", ""},
      {"Sheets in this pack", "Trial Balance, General Ledger, Aged Receivables, Aged Payables, Fixed Assets, "
                              "Bank Reconciliation, VAT Summary"},
  };
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const auto row = std::to_string(index + 3);
    const auto& [label, shown] = rows[index];
    // An empty label or value must be a truly empty cell, not one holding an empty string, so it
    // is compared with null.
    EXPECT_EQ(value(book, "Cover", "A" + row), label.empty() ? json() : json(label)) << "row " << row;
    EXPECT_EQ(value(book, "Cover", "B" + row), shown.empty() ? json() : json(shown)) << "row " << row;
  }
  EXPECT_TRUE(cover["A3"]["bold"]);
  EXPECT_TRUE(cover["B3"]["wrap"]);
  EXPECT_EQ(cover["B3"]["vertical"], "top");
}

TEST_F(ExportPack, HeadingsMoneyAndDatesFollowTheCellConventions) {
  post_sale(2026y / March / 10, 1'250'000);
  const auto book = pack();
  // The VAT sheet is left out because it opens with a title instead of a row of column headings.
  for (const auto* sheet : {"Trial Balance", "General Ledger", "Aged Receivables", "Aged Payables", "Fixed Assets",
                            "Bank Reconciliation"}) {
    const auto& heading = book["cells"][sheet]["A1"];
    EXPECT_EQ(heading["fill"], "1F3864") << sheet;
    EXPECT_EQ(heading["font_colour"], "FFFFFF") << sheet;
    EXPECT_TRUE(heading["bold"]) << sheet;
    EXPECT_TRUE(heading["wrap"]) << sheet;
    EXPECT_EQ(heading["vertical"], "center") << sheet;
    // Freezing at A2 keeps row 1 in view while the rest scrolls.
    EXPECT_EQ(book["freeze"][sheet], "A2") << sheet;
  }
  EXPECT_EQ(book["freeze"]["Cover"], json());

  // One sale gives two accounts of one line each: heading in row 1, cash in 2, its closing balance
  // in 3, a gap in 4, sales in 5 and its closing balance in 6.
  const auto& ledger = book["cells"]["General Ledger"];
  EXPECT_EQ(ledger["C2"]["value"], "2026-03-10");
  // A real date cell, not text that looks like one, so a spreadsheet can sort and calculate with
  // it.
  EXPECT_EQ(ledger["C2"]["type"], "d");
  EXPECT_EQ(ledger["C2"]["format"], "yyyy-mm-dd");
  // Money must arrive as a whole number; a value stored as text or with a fraction would fail here
  // even if it looked the same.
  EXPECT_TRUE(ledger["E2"]["value"].is_number_integer());
  EXPECT_EQ(ledger["E2"]["value"], 1'250'000);
  EXPECT_EQ(ledger["E2"]["format"], kMoney);
  EXPECT_EQ(ledger["D3"]["value"], "Closing balance — Cash");
  EXPECT_TRUE(ledger["D3"]["bold"]);
  EXPECT_EQ(ledger["G3"]["top_border"], "thin");
  EXPECT_TRUE(ledger["G3"]["bold"]);
  EXPECT_EQ(ledger["G3"]["format"], kMoney);
  EXPECT_FALSE(ledger.contains("A4")) << "an empty row between two accounts";
  // Balances are debits less credits, so an account that was only credited 1,250,000 closes below
  // zero.
  EXPECT_EQ(ledger["G6"]["value"], -1'250'000) << "the sales account's closing balance";
}

TEST_F(ExportPack, TheTrialBalanceIsTheWholeLedgerTheGeneralLedgerOnlyThePeriod) {
  post_sale(2026y / March / 10, 400'000, "In the period");
  post_sale(2026y / May / 20, 100'000, "After the period");
  // The period ends on 31 March, between the two sales. The trial balance still adds both, 400,000
  // + 100,000, while the ledger sheet stops at 400,000.
  const auto book = pack({.date_from = 2026y / January / 1, .date_to = 2026y / March / 31});
  const auto& trial = book["cells"]["Trial Balance"];
  EXPECT_EQ(trial["C2"]["value"], 500'000) << "cash, all time";
  EXPECT_EQ(trial["D3"]["value"], 500'000) << "sales, all time";
  EXPECT_EQ(trial["B4"]["value"], "TOTAL");
  EXPECT_EQ(trial["C4"]["value"], 500'000);
  EXPECT_EQ(trial["C4"]["top_border"], "thin");
  // The verdict under the total: debits and credits both come to 500,000.
  EXPECT_EQ(trial["B5"]["value"], "Balanced");

  std::vector<std::string> descriptions;
  for (const auto& [cell, content] : book["cells"]["General Ledger"].items()) {
    // Column D holds the closing balance labels as well as the descriptions, so the list is
    // searched for single texts and not compared as a whole. The heading in D1 is skipped.
    if (cell.starts_with("D") && cell != "D1") descriptions.push_back(content["value"]);
  }
  EXPECT_THAT(descriptions, Not(::testing::Contains("After the period")));
  EXPECT_THAT(descriptions, ::testing::Contains("In the period"));
  EXPECT_EQ(value(book, "General Ledger", "G3"), 400'000);
}

TEST_F(ExportPack, UserTextThatLooksLikeAFormulaStaysText) {
  post_sale(2026y / March / 10, 1'000, "=1+1");
  const auto book = pack();
  const auto& cell = book["cells"]["General Ledger"]["D2"];
  EXPECT_EQ(cell["value"], "=1+1");
  // The reader reports a formula under another type, so "s" proves that opening the file shows the
  // text instead of calculating 2.
  EXPECT_EQ(cell["type"], "s");
}

TEST_F(ExportPack, TheVatSheetFollowsTheRegistration) {
  const auto unregistered = pack();
  std::vector<std::string> filled;
  // Collects every filled cell, which proves the sheet holds nothing but its title and the
  // sentence. JSON objects iterate in key order, so the comparison is stable.
  for (const auto& [cell, content] : unregistered["cells"]["VAT Summary"].items()) filled.push_back(cell);
  EXPECT_EQ(filled, (std::vector<std::string>{"A1", "A3"}));
  EXPECT_EQ(value(unregistered, "VAT Summary", "A1"), "VAT SUMMARY");
  EXPECT_EQ(value(unregistered, "VAT Summary", "A3"), "This business is not VAT registered.");

  // Only the flag is set and no VAT number is given, which is why the cover changes from "Not
  // registered" to "Not recorded".
  db().execute("UPDATE businesses SET vat_registered = 1 WHERE id = 1");
  // A sale of 100,000 plus 18,000 VAT, paid in cash. Only the VAT line may reach the summary, as
  // output VAT.
  const std::vector<JournalLineEntry> lines{{.account_id = account(SystemAccount::CASH), .debit = 118'000},
                                            {.account_id = account(SystemAccount::SALES_REVENUE), .credit = 100'000},
                                            {.account_id = account(SystemAccount::VAT_PAYABLE), .credit = 18'000}};
  (void)post(db(), lines, sale(2026y / March / 3));
  const auto registered = pack();
  EXPECT_EQ(value(registered, "Cover", "B6"), "Not recorded");
  EXPECT_EQ(value(registered, "Cover", "B7"), "Yes");
  // Rows 3 to 7 of the sheet. The net is output less input, 18,000 - 0, and lands in B7, the cell
  // expected to carry the total's border.
  const std::vector<std::pair<std::string, json>> rows = {{"Period from", "2026-01-01"},
                                                          {"Period to", "2026-06-30"},
                                                          {"Output VAT (charged on sales)", 18'000},
                                                          {"Input VAT (paid on purchases)", 0},
                                                          {"Net VAT payable to URA", 18'000}};
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const auto row = std::to_string(index + 3);
    EXPECT_EQ(value(registered, "VAT Summary", "A" + row), rows[index].first);
    EXPECT_EQ(value(registered, "VAT Summary", "B" + row), rows[index].second) << rows[index].first;
  }
  EXPECT_EQ(registered["cells"]["VAT Summary"]["B7"]["top_border"], "thin");
  EXPECT_EQ(value(registered, "VAT Summary", "A9"), "A negative net figure is VAT reclaimable, not payable.");
}

TEST_F(ExportPack, TheBankSheetStandsAtThePeriodsEnd) {
  (void)create_bank_account(db(), kShop,
                            {.account_name = "Main",
                             .bank_name = "Stanbic",
                             .gl_account_id = account(SystemAccount::BANK),
                             .opening_balance = 1'000'000},
                            grace());
  // Has no ledger account, and its id is kept for the lines below. The statement runs 50,000 +
  // 20,000 - 5,000 = 65,000; the line of 30 June counts because the period's last day is included.
  const auto petty = create_bank_account(db(), kShop, {.account_name = "Petty", .opening_balance = 50'000}, grace());
  (void)add_bank_transaction(db(), petty.id, {.date = 2026y / June / 2, .debit = 20'000});
  (void)add_bank_transaction(db(), petty.id, {.date = 2026y / June / 30, .credit = 5'000});
  (void)add_bank_transaction(db(), petty.id, {.date = 2026y / July / 1, .debit = 999});
  (void)create_bank_account(db(), kOtherShop, {.account_name = "Another shop's"}, grace());

  const auto book = pack();
  const auto& banks = book["cells"]["Bank Reconciliation"];
  EXPECT_EQ(banks["A2"]["value"], "Main");
  EXPECT_EQ(banks["B2"]["value"], "Stanbic");
  // The two sides differ by the whole opening balance, 0 against 1,000,000, so the difference in
  // F2 must stand out in bold red.
  EXPECT_EQ(banks["D2"]["value"], 0) << "the opening balance reaches the ledger only through a posted entry";
  EXPECT_EQ(banks["E2"]["value"], 1'000'000);
  EXPECT_EQ(banks["F2"]["value"], 1'000'000);
  EXPECT_EQ(banks["F2"]["font_colour"], "C00000");
  EXPECT_TRUE(banks["F2"]["bold"]);

  EXPECT_EQ(banks["A3"]["value"], "Petty");
  EXPECT_EQ(banks["D3"]["value"], 50'000) << "without a ledger link, the opening balance";
  EXPECT_EQ(banks["E3"]["value"], 65'000) << "the line of 1 July is left out";
  // Statement less ledger: 65,000 - 50,000. It equals the net of the two counted lines, 20,000 -
  // 5,000.
  EXPECT_EQ(banks["F3"]["value"], 15'000);
  EXPECT_EQ(banks["G3"]["value"], 2);
  EXPECT_EQ(banks["H3"]["value"], 15'000);
  EXPECT_FALSE(banks.contains("A4")) << "no total row, and no other business's account";

  // Asks the function for the same day directly, so the sheet and the summary are held to the same
  // count of lines and the same two accounts.
  const auto summary = bank_reconciliation_summary(db(), kShop, 2026y / June / 30);
  ASSERT_EQ(summary.size(), 2U);
  EXPECT_EQ(summary[1].transaction_count, 2);
  // The account missing from the first shop's sheet appears in its owner's, so it was left out for
  // its business and not lost.
  EXPECT_EQ(value(pack(kFirstHalf, kOtherShop), "Bank Reconciliation", "A2"), "Another shop's");
}

TEST_F(ExportPack, NoBankAccountsAndNoAssetsSaySo) {
  const auto book = pack();
  EXPECT_EQ(value(book, "Bank Reconciliation", "A2"), "No bank accounts recorded.");
  EXPECT_EQ(value(book, "Fixed Assets", "A2"), "No fixed assets recorded.");
  // Replaces the whole list with accounting's reports. An absent module must read differently from
  // an installed one with no assets; tear-down clears the list afterwards.
  install_reports(MODULE_REPORTS);  // a build without the asset module
  EXPECT_EQ(value(pack(), "Fixed Assets", "A2"), "The fixed assets module is not installed.");
}

TEST_F(ExportPack, TwoAssetsSharingACodeKeepTheirOwnFigures) {
  const auto drill = asset({.asset_name = "Drill", .purchase_date = 2025y / March / 1, .purchase_cost = 600'000});
  const auto lathe = asset({.asset_name = "Lathe", .purchase_date = 2025y / May / 1, .purchase_cost = 900'000});
  (void)asset({.asset_name = "Anvil", .purchase_cost = 50'000});
  // Forces one code on both assets, so figures looked up by code instead of id would be mixed up
  // or counted twice.
  db().execute("UPDATE assets SET asset_code = 'AST-1' WHERE id IN (?, ?)", drill.id, lathe.id);
  // Each asset gets its own depreciation, 30,000 here and 45,000 for the lathe, so a swap between
  // the two shows up at once.
  db().execute("UPDATE assets SET current_book_value = purchase_cost - 30000 WHERE id = ?", drill.id);
  db().execute("UPDATE assets SET current_book_value = purchase_cost - 45000 WHERE id = ?", lathe.id);
  // The numbered parameters let two ids serve four rows. The drill's amounts add up to 20,000 and
  // its accumulated figures to 50,000, so the expected 30,000 matches neither sum, only the latest
  // accumulated figure.
  db().execute("INSERT INTO depreciation_entries (asset_id, period, amount, accumulated, book_value_after) VALUES "
               "(?1, '2026-04', 10000, 20000, 580000), (?2, '2026-04', 15000, 30000, 870000), "
               "(?1, '2026-05', 10000, 30000, 570000), (?2, '2026-05', 15000, 45000, 855000)",
               drill.id, lathe.id);

  const auto book = pack();
  const auto& sheet = book["cells"]["Fixed Assets"];
  // Created last but listed first: the expected rows run Anvil, Drill, Lathe, in name order.
  EXPECT_EQ(sheet["B2"]["value"], "Anvil");
  EXPECT_EQ(sheet["F2"]["value"], 0) << "no depreciation entries";
  EXPECT_EQ(sheet["B3"]["value"], "Drill");
  EXPECT_EQ(sheet["A3"]["value"], "AST-1");
  EXPECT_EQ(sheet["D3"]["value"], "2025-03-01");
  EXPECT_EQ(sheet["F3"]["value"], 30'000);
  EXPECT_EQ(sheet["G3"]["value"], 570'000);
  EXPECT_EQ(sheet["B4"]["value"], "Lathe");
  EXPECT_EQ(sheet["A4"]["value"], "AST-1");
  EXPECT_EQ(sheet["F4"]["value"], 45'000);
  EXPECT_EQ(sheet["B5"]["value"], "TOTAL");
  // Totals cover all three assets: cost 600,000 + 900,000 + 50,000, depreciation 30,000 + 45,000 +
  // 0, and book value the difference of the two, 1,475,000.
  EXPECT_EQ(sheet["E5"]["value"], 1'550'000);
  EXPECT_EQ(sheet["F5"]["value"], 75'000);
  EXPECT_EQ(sheet["G5"]["value"], 1'475'000);
  EXPECT_EQ(sheet["G5"]["top_border"], "thin");
}

TEST_F(ExportPack, TheAgedSheetsCarryTheirTotalAndEveryBucket) {
  const auto book = pack();
  // Both sheets share one layout and differ only in the party's heading, so a single loop checks
  // them. Nobody owes anything here, which puts the total straight below the headings.
  for (const auto& [sheet, party] : {std::pair{"Aged Receivables", "Customer"}, {"Aged Payables", "Supplier"}}) {
    EXPECT_EQ(value(book, sheet, "B1"), party);
    EXPECT_EQ(value(book, sheet, "B2"), "TOTAL OUTSTANDING");
    EXPECT_EQ(value(book, sheet, "E2"), 0);
    EXPECT_EQ(value(book, sheet, "A4"), "Aged as at 2026-06-30");
    int row = 5;
    // Buckets are listed from row 5 even when they are zero, so an accountant can tell an empty
    // bucket from a forgotten one.
    for (const auto bucket : AGING_BUCKETS) {
      EXPECT_EQ(value(book, sheet, "A" + std::to_string(row)), std::string(bucket)) << sheet;
      EXPECT_EQ(value(book, sheet, "B" + std::to_string(row)), 0) << sheet;
      ++row;
    }
  }
}

TEST_F(ExportPack, RefusesAnUnknownBusinessAndAPeriodRunningBackwards) {
  // The business is checked even when no dates are given, and the sentence repeats the id that was
  // asked for.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)build_export_pack(db(), 99, std::nullopt, std::nullopt); }),
            "unknown business id: 99");
  EXPECT_EQ(
      refusal_sentence<ValueError>([&] { (void)build_export_pack(db(), kShop, 2026y / June / 2, 2026y / June / 1); }),
      "the start of the period cannot be after its end");
}

// The count is worked out from the lines per account alone, so it can be compared with the sheet
// limit without writing a workbook.
TEST(ExportPackSheetRows, TheGeneralLedgerFitsOneSheetUpToItsLastRow) {
  EXPECT_EQ(general_ledger_sheet_rows({}), 1);
  // Heading, three lines and a closing balance, a gap, then four lines and a closing balance: 11
  // rows. The gap stands between accounts only, not after the last.
  EXPECT_EQ(general_ledger_sheet_rows({3, 4}), 1 + 3 + 1 + 1 + 4 + 1);
  // With one account the heading and the closing balance take two rows, so this many lines fill
  // the sheet exactly and one more overflows it.
  const auto most_lines = static_cast<std::size_t>(xlsx::MAX_ROWS - 2);
  EXPECT_EQ(general_ledger_sheet_rows({most_lines}), xlsx::MAX_ROWS);
  EXPECT_GT(general_ledger_sheet_rows({most_lines + 1}), xlsx::MAX_ROWS);
}

TEST(ExportPackFilename, KeepsLettersAndDigitsOfAnyScript) {
  const Date from = 2025y / January / 1;
  const Date to = 2025y / June / 30;
  // Runs of spaces and the marks among them become one dash, with none left at either end; other
  // punctuation, control characters and bytes that are not valid UTF-8 vanish without one, hence
  // "Tabhere". Underscores and existing dashes stay. A name with nothing left becomes "business".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Green Valley Stores Ltd.", "Green-Valley-Stores-Ltd"},
      {"...!!!", "business"},
      {"", "business"},
      {"  Kato   & Sons  ", "Kato-Sons"},
      {"Mama_Rose-Shop", "Mama_Rose-Shop"},
      {"Café Amani", "Café-Amani"},
      {"Дукан 2", "Дукан-2"},
      {"Tab\there \"quoted\"\r\n", "Tabhere-quoted"},
      {"Bad\xFF\xFEName", "BadName"},
  };
  for (const auto& [name, stem] : cases) {
    EXPECT_EQ(export_pack_filename(name, from, to), stem + "-accounts-2025-01-01-to-2025-06-30.xlsx") << name;
  }
}

// ---- the download ------------------------------------------------------------------------------------------------

class ExportPackDownload : public testing::AccountingScreenFixture {
 protected:
  // Passes both when the folder was never made and when it was made and emptied; what matters is
  // that no half-built or sent workbook remains.
  [[nodiscard]] bool scratch_space_is_empty() const {
    const auto scratch = home_.data_dir() / "tmp";
    return !std::filesystem::exists(scratch) || std::filesystem::is_empty(scratch);
  }
};

// The shop's financial year starts in July.
TEST_F(ExportPackDownload, WithoutDatesTheFinancialYearToDate) {
  const auto answer = owner_client().get("/accounting/export-pack");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(answer.header("Content-Disposition"),
            "attachment; filename=\"Kato-Hardware-accounts-2026-07-01-to-2026-07-15.xlsx\"; "
            "filename*=UTF-8''Kato-Hardware-accounts-2026-07-01-to-2026-07-15.xlsx");
  const auto book = testing::read_workbook(answer.body);
  // The period inside the workbook must agree with the one in its file name.
  EXPECT_EQ(book["cells"]["Cover"]["B12"]["value"], "2026-07-01 to 2026-07-15");
  EXPECT_TRUE(scratch_space_is_empty());

  // With only an end given, the start is that of the financial year containing it: 30 June 2024
  // closes the year that began on 1 July 2023.
  const auto june = owner_client().get("/accounting/export-pack?date_to=2024-06-30");
  ASSERT_EQ(june.status, 200);
  EXPECT_THAT(june.header("Content-Disposition"),
              HasSubstr("filename=\"Kato-Hardware-accounts-2023-07-01-to-2024-06-30.xlsx\""));
}

// Today is 15 July 2026: a year starting in July began this month, one starting in August last year; the
// form on the reports home offers the same start as the download takes without one.
TEST_F(ExportPackDownload, WithoutAStartTheFinancialYearToDate) {
  // The reports home belongs to a module of its own, which must be on before the form can be
  // compared.
  enable_modules({"reports"});
  struct Case {
    int start_month;
    const char* date_to;
    const char* first_day;
  };
  // The last two cases sit on either side of a year's start: with April as first month, 31 March
  // 2024 still belongs to the year from April 2023, while 1 April 2024 opens a new one and is its
  // own first day.
  for (const auto& [start_month, date_to, first_day] :
       {Case{7, "", "2026-07-01"}, Case{8, "", "2025-08-01"}, Case{4, "2024-03-31", "2023-04-01"},
        Case{4, "2024-04-01", "2024-04-01"}}) {
    insert("UPDATE businesses SET financial_year_start_month = ? WHERE id = ?", start_month, business_id_);
    // An empty end date leaves the whole query out, so those cases ask for the pack exactly as a
    // bare link would.
    const auto query = std::string(*date_to != '\0' ? "?date_to=" : "") + date_to;
    const auto answer = owner_client().get("/accounting/export-pack" + query);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_THAT(answer.header("Content-Disposition"), HasSubstr(std::string("-accounts-") + first_day + "-to-"))
        << start_month << " " << date_to;
    // The form on the reports home works from today, so it can be compared only where the download
    // did too.
    if (*date_to == '\0') {
      EXPECT_THAT(owner_client().get("/reports").body, HasSubstr(std::string("value=\"") + first_day + "\""))
          << start_month;
    }
  }
}

TEST_F(ExportPackDownload, UnreadableDatesAndAStartAfterTodayAre400) {
  // The first start is tomorrow, and with no end given the period closes today, so it already runs
  // backwards. The next two are a thirteenth month and a date in another notation.
  for (const auto* query : {"date_from=2026-07-16", "date_from=2024-13-01", "date_to=30/06/2024",
                            "date_from=2026-03-01&date_to=2026-02-28"}) {
    const auto answer = owner_client().get(std::string("/accounting/export-pack?") + query);
    EXPECT_EQ(answer.status, 400) << query;
    // A refusal must not be offered as a file, or the browser would save the error page as a
    // workbook.
    EXPECT_THAT(answer.header("Content-Disposition"), Not(HasSubstr("attachment"))) << query;
  }
  EXPECT_TRUE(scratch_space_is_empty());
  EXPECT_THAT(log_text(), HasSubstr("Dates must be in YYYY-MM-DD form."));
  EXPECT_THAT(log_text(), HasSubstr("the start of the period cannot be after its end"));
}

TEST_F(ExportPackDownload, ANameBeyondAsciiCarriesItsUtf8Form) {
  // The quotes are dropped by the file name rule, while the accented letter stays. It survives
  // only in the UTF-8 form of the header; the plain form shows a single underscore in its place.
  insert("UPDATE businesses SET business_name = ? WHERE id = ?", std::string("Café \"Amani\" Ltd"), business_id_);
  // The test client hands header values over percent-decoded; the exact encoding is the header helper's test.
  EXPECT_EQ(owner_client().get("/accounting/export-pack?date_to=2026-06-30").header("Content-Disposition"),
            "attachment; filename=\"Caf_-Amani-Ltd-accounts-2025-07-01-to-2026-06-30.xlsx\"; "
            "filename*=UTF-8''Café-Amani-Ltd-accounts-2025-07-01-to-2026-06-30.xlsx");
}

// Every place to build in taken, as by packs being built.
std::vector<FairQueue::Turn> hold_every_place() {
  std::vector<FairQueue::Turn> held;
  held.reserve(EXPORT_PACKS_AT_ONCE);
  for (std::ptrdiff_t i = 0; i < EXPORT_PACKS_AT_ONCE; ++i) {
    // The limited wait turns a place left occupied by an earlier test into a clear failure instead
    // of a hang. A place is given back when its turn is destroyed, so whoever holds the returned
    // vector holds them all.
    auto turn = export_pack_line().queue().wait_turn(1s);
    if (!turn) throw std::logic_error("a place to build an export pack is still held");
    held.push_back(std::move(*turn));
  }
  return held;
}

// No download builds while every place is taken: each waits in line, and each gets its workbook once places free.
TEST_F(ExportPackDownload, DownloadsBeyondThePlacesWaitTheirTurnAndEachGetsItsWorkbook) {
  constexpr std::size_t kDownloads = 4;
  std::vector<std::unique_ptr<testing::TestClient>> clients;
  // Each thread gets its own client, signed in beforehand, so the threads share no client and
  // start with nothing but the download itself.
  for (std::size_t i = 0; i < kDownloads; ++i) clients.push_back(signed_in(owner_id_));
  auto held = hold_every_place();
  // Sized in advance so that each thread writes to its own element and the vector never moves
  // while they run.
  std::vector<testing::HttpResult> answers(kDownloads);
  {
    // Joined at the end of this block, so every answer is complete before the loop below reads it.
    std::vector<std::jthread> downloads;
    for (std::size_t i = 0; i < kDownloads; ++i) {
      downloads.emplace_back([&, i] { answers[i] = clients[i]->get("/accounting/export-pack"); });
    }
    // All four must be seen waiting before any place is freed. An expectation, not an assertion:
    // returning here would join the threads while the places were still held.
    EXPECT_TRUE(testing::eventually([] { return export_pack_line().queue().waiting() == kDownloads; }));
    // Has to happen inside the block, because the joins at its end wait for downloads that cannot
    // start until places are free.
    held.clear();
  }
  for (const auto& answer : answers) {
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(testing::read_workbook(answer.body)["cells"]["Cover"]["B12"]["value"], "2026-07-01 to 2026-07-15");
  }
  EXPECT_EQ(export_pack_line().queue().waiting(), 0U);
}

TEST_F(ExportPackDownload, ADownloadThatFindsNoPlaceWithinTheWaitIsToldToTryAgain) {
  // Shortened so the test need not sit out the full wait. The line outlives the test, so the guard
  // on the next line restores the usual wait even if an assertion returns early.
  export_pack_line().set_wait(200ms);
  const ScopeExit restore_wait([] { export_pack_line().set_wait(EXPORT_PACK_WAIT); });
  auto held = hold_every_place();
  const auto busy = owner_client().get("/accounting/export-pack");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.header("Retry-After"), "30");
  EXPECT_THAT(busy.header("Content-Disposition"), Not(HasSubstr("attachment")));
  EXPECT_THAT(testing::html_text(busy.body), HasSubstr(std::string(EXPORT_PACK_BUSY)));
  // A waiter that gave up but was still counted would hold up those behind it.
  EXPECT_EQ(export_pack_line().queue().waiting(), 0U) << "the refused download left the line";

  // Once the places are free the same request succeeds, still under the short wait, so the refusal
  // left nothing blocked.
  held.clear();
  EXPECT_EQ(owner_client().get("/accounting/export-pack").status, 200);
}

TEST_F(ExportPackDownload, NeedsReportsViewOnTopOfTheBooks) {
  enable_modules({"reports"});
  // Each user holds just one of the two permissions. Either alone gets 403 from the download and
  // no form on the reports page, so nobody is offered a button that would refuse them.
  const auto books_only = signed_in(add_user("clerk", "Ann", "Akello", add_role("Clerk", {"accounting.view"})));
  EXPECT_EQ(books_only->get("/accounting/export-pack").status, 403);
  EXPECT_THAT(testing::html_text(books_only->get("/reports").body), Not(HasSubstr("Accountant's export pack")));

  const auto reports_only = signed_in(add_user("viewer", "Joy", "Auma", add_role("Viewer", {"reports.view"})));
  EXPECT_EQ(reports_only->get("/accounting/export-pack").status, 403);
  EXPECT_THAT(testing::html_text(reports_only->get("/reports").body), Not(HasSubstr("Accountant's export pack")));

  const auto index = owner_client().get("/reports").body;
  EXPECT_THAT(index, HasSubstr("action=\"/accounting/export-pack\""));
  // The owner, who has both permissions, finds the form filled in with the dates the download
  // would use by itself: the start of the financial year and today.
  EXPECT_THAT(index, HasSubstr("value=\"2026-07-01\""));
  EXPECT_THAT(index, HasSubstr("value=\"2026-07-15\""));
}

TEST_F(ExportPackDownload, TheOtherBusinessGetsItsOwnPack) {
  insert("INSERT INTO enabled_modules (business_id, key) VALUES (?, 'accounting')", other_business_id_);
  // Gives the first business an account to leak: if the pack ignored the business, this name would
  // stand in A2 in place of the sentence expected below.
  insert("INSERT INTO bank_accounts (business_id, account_name, currency, opening_balance, is_active) "
         "VALUES (?, 'Kato main', 'UGX', 5, 1)",
         business_id_);
  const auto answer = other_owner_client().get("/accounting/export-pack");
  ASSERT_EQ(answer.status, 200);
  EXPECT_THAT(answer.header("Content-Disposition"), HasSubstr("Mbale-Stores-accounts-"));
  EXPECT_EQ(testing::read_workbook(answer.body)["cells"]["Bank Reconciliation"]["A2"]["value"],
            "No bank accounts recorded.");
}

}  // namespace
}  // namespace tavrio::accounting
