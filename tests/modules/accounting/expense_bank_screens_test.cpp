// The expense, drawing and bank screens through real HTTP: what an expense posts, the receipt photo's checks and
// where its file goes (or that none stays), the drawings' refusals, statement lines, matching and business scoping.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/receipts.hpp"
#include "tests/modules/accounting/screen_fixture.hpp"

namespace tavrio::accounting {
namespace {

using namespace std::chrono_literals;
using std::chrono::June;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives the expense, drawing and bank pages as a signed-in owner and checks both the answer and
// what is left behind. A test sends a form, reads the status, redirect or sentence, then queries
// the tables or the receipts folder directly, so a page that merely claims success still fails.
// Expenses go through a hand-built multipart request because they may carry a file; the other
// forms use the client's plain submit. Two businesses share the database, which lets the tests
// borrow an id from one and offer it to the other. Expected dates and file names rest on a clock
// standing at 15 July 2026.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF receipt";

// An upload as the browser would send it: the name the user's file had, and its raw content. The
// two are independent, so a test can give a misleading name to any bytes.
struct Receipt {
  std::string file_name;
  std::string bytes;
};

class ExpenseBankScreens : public testing::AccountingScreenFixture {
 protected:
  // The expense form as the browser posts it: multipart, with the receipt when there is one.
  testing::HttpResult post_expense(std::map<std::string, std::string> fields,
                                   const std::optional<Receipt>& receipt = std::nullopt) {
    // The client comes first because the CSRF token below is read from its cookie and must belong
    // to the same session that sends the form.
    auto& client = owner_client();
    // try_emplace leaves a value the caller gave alone, so a test names only the fields it is
    // about. With just an amount, the expense falls on 10 July 2026 in category 5100.
    fields.try_emplace("expense_date", "2026-07-10");
    fields.try_emplace("category_account_id", std::to_string(account("5100")));
    // Plain assignment, unlike the defaults above: the token always comes from the cookie and
    // replaces whatever the caller passed.
    fields[CSRF_FORM_FIELD] = client.cookie(CSRF_COOKIE_NAME).value_or("");
    // Must not occur inside any field or receipt, or the server would end that part early.
    const std::string boundary = "----receipt-boundary-7d1";
    std::string body;
    for (const auto& [name, value] : fields) {
      // A delimiter is two dashes plus the boundary, and the empty line ends the part's headers.
      // The CRLF after the value belongs to the next delimiter, not to the value.
      body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
    }
    // Without a receipt the part is left out altogether, rather than sent with an empty file name.
    // The name goes in unescaped, so path characters reach the server as written, but a quote in
    // it would break the header.
    if (receipt) {
      body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"receipt\"; filename=\"{}\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\n",
                          boundary, receipt->file_name);
      // Appended by length, so NUL bytes and line breaks within the receipt arrive unchanged.
      body += receipt->bytes + "\r\n";
    }
    // The two trailing dashes mark the end of the whole form; without them the body is incomplete.
    body += "--" + boundary + "--\r\n";
    return client.request("POST", "/accounting/expenses", body, "multipart/form-data; boundary=" + boundary, {});
  }

  // Lists what is really on disk, whatever the database says. The walk is recursive because
  // receipts lie one level down, in a folder per business.
  [[nodiscard]] std::vector<std::filesystem::path> receipt_files() const {
    std::vector<std::filesystem::path> files;
    const auto folder = home_.data_dir() / "receipts";
    // No folder simply means nothing was stored yet; the directory iterator would throw on a
    // missing path.
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

  // Writes the row directly, past the form and its checks, so a test can have an account with no
  // ledger link or one owned by the other business. Without a business it belongs to the fixture's
  // own; the new row's id comes back.
  std::int64_t add_bank(const std::string& name, std::optional<std::int64_t> gl_account,
                        std::optional<std::int64_t> business = std::nullopt) {
    return insert("INSERT INTO bank_accounts (business_id, account_name, currency, gl_account_id, is_active) "
                  "VALUES (?, ?, 'UGX', ?, 1)",
                  business.value_or(business_id_), name, gl_account);
  }
};

TEST_F(ExpenseBankScreens, AnExpensePostsItsCategoryVatAndThePayingAccount) {
  // The amount is net of VAT: 100,000 to the category and 18,000 to VAT are debited, and the
  // paying account is credited with the sum, 118,000.
  const auto answer = post_expense({{"amount", "100000"}, {"vat_amount", "18000"}, {"payment_method", "momo"}});
  ASSERT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("Location"), "/accounting/expenses");
  // Finds the entry by its source type alone, which is enough only while this is the sole expense;
  // the second one is posted after the last use of this id.
  const auto entry = scalar("SELECT id FROM journal_entries WHERE source_type = 'expense'");
  // Reads one side of the entry's line on an account given by its code, so each expectation names
  // the account and the side it must fall on.
  const auto line_on = [&](const std::string& code, const std::string& side) {
    return scalar(fmt::format("SELECT {} FROM journal_lines WHERE entry_id = {} AND account_id = {}", side, entry,
                              account(code)));
  };
  // Counting the lines rules out an extra one on an account the checks below do not look at.
  EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM journal_lines WHERE entry_id = {}", entry)), 3);
  EXPECT_EQ(line_on("5100", "debit"), 100'000);
  EXPECT_EQ(line_on("1300", "debit"), 18'000);
  EXPECT_EQ(line_on("1010", "credit"), 118'000);

  // An unreadable date does not refuse the expense. The explicit value also keeps the helper's 10
  // July default out, so the 15 July expected below can only be the server's choice.
  ASSERT_EQ(post_expense({{"amount", "5000"}, {"expense_date", "not a day"}}).status, 303);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_lines jl JOIN expenses e ON e.expense_number IS NOT NULL "
                   "JOIN journal_entries je ON je.id = jl.entry_id AND je.source_id = e.id AND "
                   "je.source_type = 'expense' WHERE e.amount = 5000 AND e.expense_date = '2026-07-15'"),
            2)
      << "no VAT line; an unreadable date is today";
}

TEST_F(ExpenseBankScreens, ARefusedExpenseShowsThePageAgainAndRecordsNothing) {
  (void)insert("UPDATE fiscal_periods SET status = 'closed' WHERE business_id = ? AND period_name = '2026-03'",
               business_id_);
  // Each row is wrong in one respect. The second falls in the March period closed above; the
  // fourth holds the largest 64-bit integer, so adding 1 of VAT would overflow; the fifth names a
  // real account, but the other business's.
  const struct {
    std::map<std::string, std::string> fields;
    std::string sentence;
  } refusals[] = {
      {{{"amount", "1000"}, {"payment_method", "cheque"}}, "no GL account mapping for payment method 'cheque'"},
      {{{"amount", "1000"}, {"expense_date", "2026-03-10"}}, "the fiscal period covering 2026-03-10 (2026-03) is closed"},
      {{{"amount", "0"}}, "expense amount must be greater than zero"},
      {{{"amount", "9223372036854775807"}, {"vat_amount", "1"}}, "Those amounts are too large."},
      {{{"amount", "1000"}, {"category_account_id", std::to_string(account("5100", other_business_id_))}},
       "unknown account_id"},
      {{{"amount", "1000"}, {"supplier_id", "abc"}}, "Choose the supplier from the list."},
  };
  for (const auto& refusal : refusals) {
    // Every attempt carries an acceptable photo, so the refusal comes from the fields and the
    // check for leftover files has something to catch.
    const auto answer = post_expense(refusal.fields, Receipt{"till.jpg", kJpeg});
    EXPECT_EQ(answer.status, 400) << refusal.sentence;
    EXPECT_THAT(testing::html_text(answer.body), HasSubstr(refusal.sentence));
  }
  // Checked once after the loop, so it covers all six refusals together.
  EXPECT_EQ(scalar("SELECT count(*) FROM expenses"), 0);
  EXPECT_TRUE(receipt_files().empty()) << "a refused expense's photo does not stay behind";

  // Without its account roles the business cannot post an expense.
  (void)insert("DELETE FROM settings WHERE business_id = ? AND key LIKE 'accounting.system_account.%'", business_id_);
  // The same form with only an amount is accepted in the other tests, so the missing roles are the
  // one cause of this refusal. It comes last because the deletion would spoil the cases above.
  const auto no_roles = post_expense({{"amount", "1000"}});
  EXPECT_EQ(no_roles.status, 400);
  EXPECT_THAT(testing::html_text(no_roles.body), HasSubstr("not configured"));
  EXPECT_EQ(scalar("SELECT count(*) FROM expenses"), 0);
}

TEST_F(ExpenseBankScreens, AReceiptIsJudgedByItsBytesAndSizeAndStoredUnderTheBusiness) {
  // Padding makes the file exactly one byte over the limit. It still starts like a JPEG, so only
  // its size can be the reason for refusal.
  const auto too_large = post_expense({{"amount", "1000"}},
                                      Receipt{"big.jpg", kJpeg + std::string(RECEIPT_MAX_BYTES + 1 - kJpeg.size(), 'x')});
  EXPECT_EQ(too_large.status, 400);
  EXPECT_THAT(testing::html_text(too_large.body), HasSubstr("A receipt can be at most 10 MB."));
  // A .jpg name over the first bytes of an ELF program: the name must not decide. The literal is
  // split after \x7F because the E would otherwise be read as another hex digit.
  const auto program = post_expense({{"amount", "1000"}}, Receipt{"photo.jpg", "\x7F" "ELF\x02\x01\x01 program"});
  EXPECT_EQ(program.status, 400);
  EXPECT_THAT(testing::html_text(program.body), HasSubstr(std::string(RECEIPT_NOT_A_PHOTO)));
  EXPECT_EQ(scalar("SELECT count(*) FROM expenses"), 0);
  EXPECT_TRUE(receipt_files().empty());

  // The uploaded name tries to climb two folders up and contains a space. Nothing of it but the
  // extension may survive in the stored path.
  ASSERT_EQ(post_expense({{"amount", "2500"}}, Receipt{"../../Till Slip.PNG", "\x89PNG\r\n\x1A\n rest"}).status, 303);
  const auto files = receipt_files();
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(files[0].parent_path(), home_.data_dir() / "receipts" / std::to_string(business_id_));
  // The stem is the moment of saving, beginning with 2026-07-15 12:00:00, and the extension keeps
  // the case it was uploaded in.
  EXPECT_EQ(files[0].filename().string(), "20260715120000000000.PNG");
  db::Session s(engine());
  // The column holds the full path, not just the name, so it must equal the one found on disk.
  EXPECT_EQ(s.scalar_text("SELECT receipt_path FROM expenses").value_or(""), files[0].string());

  // The journal links the entry to the expense on its page.
  const auto expense_id = scalar("SELECT id FROM expenses");
  // The link's fragment and the id on the expenses page have to agree, or the link opens the page
  // without reaching the expense.
  EXPECT_THAT(owner_client().get("/accounting/journal").body,
              HasSubstr(fmt::format("/accounting/expenses#expense-{}", expense_id)));
  EXPECT_THAT(owner_client().get("/accounting/expenses").body, HasSubstr(fmt::format("id=\"expense-{}\"", expense_id)));

  // A second receipt of the same instant takes the next free name.
  ASSERT_EQ(post_expense({{"amount", "2600"}}, Receipt{"again.PNG", "\x89PNG\r\n\x1A\n more"}).status, 303);
  // The clock has not moved, so the plain name is taken and -1 is added before the extension
  // instead of overwriting the first photo.
  EXPECT_TRUE(std::filesystem::exists(files[0].parent_path() / "20260715120000000000-1.PNG"));
}

TEST(ReceiptNames, KeepAShortPlainExtensionAndOtherwiseUseJpg) {
  // Only the part after the last dot of the file's own name counts, and its case is kept. A
  // missing, empty or overlong extension, or one with a character such as a dash, gives .jpg; the
  // dot in dir.v2 belongs to a folder and is ignored.
  const struct {
    std::string uploaded;
    std::string extension;
  } cases[] = {{"slip.jpeg", ".jpeg"}, {"scan.PDF", ".PDF"},         {"photo", ".jpg"},
               {"a.tar.gz", ".gz"},    {"x.verylongext", ".jpg"},    {"x.j-p", ".jpg"},
               {"dir.v2/file", ".jpg"}, {"name.", ".jpg"},            {"c:\\temp\\s.heic", ".heic"}};
  for (const auto& named : cases) EXPECT_EQ(receipt_extension(named.uploaded), named.extension) << named.uploaded;
  // The length is passed because the literal begins with NULs, which would otherwise end it at
  // once. The split before ftyp keeps its f out of the hex escape.
  EXPECT_TRUE(looks_like_receipt(std::string("\0\0\0\x18" "ftypheic", 12)));
  EXPECT_TRUE(looks_like_receipt(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)));
  EXPECT_TRUE(looks_like_receipt("%PDF-1.7"));
  EXPECT_FALSE(looks_like_receipt("GIF89a"));
  // Same container marker as the accepted HEIC sample but another brand, so the four bytes after
  // ftyp must be looked at too.
  EXPECT_FALSE(looks_like_receipt(std::string("\0\0\0\x18" "ftypmp42", 12)));
}

TEST_F(ExpenseBankScreens, ADrawingIsRefusedWithTheServicesSentences) {
  auto& owner = owner_client();
  const auto by_card = owner.submit_form("/accounting/drawings",
                                         {{"amount", "1000"}, {"reason", "school fees"}, {"payment_method", "card"}});
  EXPECT_EQ(by_card.status, 400);
  EXPECT_THAT(testing::html_text(by_card.body),
              HasSubstr("payment method must be one of ['airtel', 'bank', 'cash', 'momo']"));
  // Spaces alone do not count as a reason.
  const auto no_reason = owner.submit_form("/accounting/drawings", {{"amount", "1000"}, {"reason", "   "}});
  EXPECT_EQ(no_reason.status, 400);
  EXPECT_THAT(testing::html_text(no_reason.body), HasSubstr("a drawing needs a reason"));
  EXPECT_EQ(scalar("SELECT count(*) FROM cash_drawings"), 0);

  // No payment method is sent here and the drawing still goes through, so the field may be left
  // out, while an unlisted value such as card is refused.
  EXPECT_EQ(
      owner.submit_form("/accounting/drawings", {{"amount", "30000"}, {"reason", "school fees"}}).header("Location"),
      "/accounting/drawings");
  EXPECT_THAT(owner.get("/accounting/drawings").body, HasSubstr("30,000"));
}

TEST_F(ExpenseBankScreens, StatementLinesAreAddedMatchedAndUnmatchedWithinTheBusiness) {
  auto& owner = owner_client();
  const auto added = owner.submit_form(
      "/accounting/banks", {{"account_name", "Stanbic"}, {"gl_account_id", std::to_string(account("1020"))}});
  ASSERT_EQ(added.status, 303);
  const auto bank = scalar("SELECT id FROM bank_accounts WHERE account_name = 'Stanbic'");
  // An account id that exists but belongs to the other business gets the same sentence as one that
  // does not exist.
  const auto foreign_gl = owner.submit_form(
      "/accounting/banks",
      {{"account_name", "Theirs"}, {"gl_account_id", std::to_string(account("1020", other_business_id_))}});
  EXPECT_EQ(foreign_gl.status, 400);
  EXPECT_THAT(testing::html_text(foreign_gl.body), HasSubstr("unknown account_id"));

  const auto lines = fmt::format("/accounting/reconciliation/{}/transactions", bank);
  // A line that moves no money in either direction is refused, so the line added next is the only
  // one in the table.
  EXPECT_EQ(owner.submit_form(lines, {{"transaction_date", "2026-07-01"}, {"debit", "0"}, {"credit", "0"}}).status,
            400);
  EXPECT_EQ(owner.submit_form(lines, {{"transaction_date", "2026-07-01"}, {"debit", "50000"}}).header("Location"),
            fmt::format("/accounting/reconciliation?bank_account_id={}", bank));
  const auto page = owner.get(fmt::format("/accounting/reconciliation?bank_account_id={}", bank));
  // A debit raises the statement balance: nothing before it, then 50,000.
  EXPECT_THAT(page.body, HasSubstr("<strong id=\"statement-balance\">50,000</strong>"));

  // A bank receipt posted to the linked account is a candidate until a line names it.
  ASSERT_EQ(post_expense({{"amount", "7000"}, {"payment_method", "bank"}}).status, 303);
  const auto entry = scalar("SELECT id FROM journal_entries WHERE source_type = 'expense'");
  const auto line = scalar("SELECT id FROM bank_transactions");
  // No account is named in the address; the page picks the business's only one, whose ledger link
  // makes the entry a candidate.
  EXPECT_THAT(owner.get("/accounting/reconciliation").body, HasSubstr(fmt::format("<option value=\"{}\">", entry)));
  const auto match = fmt::format("/accounting/reconciliation/transactions/{}/match", line);
  EXPECT_EQ(owner.submit_form(match, {{"journal_entry_id", std::to_string(entry)}}).status, 303);
  EXPECT_EQ(scalar(fmt::format("SELECT is_reconciled FROM bank_transactions WHERE id = {}", line)), 1);
  EXPECT_THAT(owner.get("/accounting/reconciliation").body,
              Not(HasSubstr(fmt::format("<option value=\"{}\">", entry))));
  // Undoing the match also leaves the line open for the checks below, so the other owner's 404
  // cannot be due to a line already reconciled.
  EXPECT_EQ(owner.submit_form(fmt::format("/accounting/reconciliation/transactions/{}/unmatch", line)).status, 303);
  EXPECT_EQ(scalar(fmt::format("SELECT is_reconciled FROM bank_transactions WHERE id = {}", line)), 0);

  // Another business: its line is not found, and its bank account id shows this business's first account.
  auto& other = other_owner_client();
  EXPECT_EQ(other.submit_form(match, {{"journal_entry_id", std::to_string(entry)}}).status, 404);
  EXPECT_EQ(other.submit_form(lines, {{"transaction_date", "2026-07-01"}, {"debit", "1"}}).status, 404);
  const auto theirs = add_bank("Centenary", std::nullopt, other_business_id_);
  const auto shown = owner.get(fmt::format("/accounting/reconciliation?bank_account_id={}", theirs));
  EXPECT_THAT(shown.body, HasSubstr(fmt::format("/accounting/reconciliation/{}/transactions", bank)));
  EXPECT_THAT(shown.body, Not(HasSubstr("Centenary")));
}

TEST_F(ExpenseBankScreens, ABankAccountWithoutALedgerLinkHasNoCandidates) {
  // Posted first so that a bank entry exists which a linked account could offer; without it an
  // empty candidate list would prove nothing.
  ASSERT_EQ(post_expense({{"amount", "7000"}, {"payment_method", "bank"}}).status, 303);
  const auto bank = add_bank("Petty bank", std::nullopt);
  (void)insert("INSERT INTO bank_transactions (bank_account_id, transaction_date, debit, is_reconciled) "
               "VALUES (?, '2026-07-02', 900, 0)",
               bank);
  const auto page = owner_client().get("/accounting/reconciliation");
  EXPECT_THAT(page.body, HasSubstr("900"));
  EXPECT_THAT(page.body, Not(HasSubstr("\">#"))) << "no journal entry is offered";
  // The remaining pages must also open with an unlinked account and a bank expense in the books.
  for (const auto* path : {"/accounting/expenses", "/accounting/drawings", "/accounting/banks"}) {
    EXPECT_EQ(owner_client().get(path).status, 200) << path;
  }
}

}  // namespace
}  // namespace tavrio::accounting
