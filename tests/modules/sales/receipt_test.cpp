// The printed receipt of a sale: its lines for a whole sale, the lines that are left out when there is nothing to
// say, the paper width and copies the business sets, and what reaches a printer on the shop's network.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/organisation/business_settings.hpp"
#include "app/integrations/printing/escpos_printer.hpp"
#include "app/modules/sales/receipt.hpp"
#include "tests/integrations/printing/fake_printer.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::sales {
namespace {

using Lines = std::vector<std::string>;

// Checks the text of receipts line by line, then the bytes a printer receives. The fixture makes
// real sales in the test database, and build_receipt_lines turns an invoice into lines that are
// compared with text laid out by hand, where pad fills a line out to 32 columns on 58 mm paper or
// 48 on 80 mm. The printing tests send an invoice through print_invoice_receipt to a fake network
// printer and read back its jobs. Those tests commit before printing and open a write transaction
// again afterwards.
std::string pad(int spaces) { return std::string(static_cast<std::size_t>(spaces), ' '); }

class Receipt : public SaleFixture {
 protected:
  // The base fixture must run first, as this updates its shop. The header lines expected below
  // come from this row, except where a test gives the branch its own address or phone.
  void SetUp() override {
    SaleFixture::SetUp();
    db().execute("UPDATE businesses SET trading_name = 'Kato Hardware & Tools', address = ?, phone = ?, "
                 "tin_number = '1000000001' WHERE id = ?",
                 "Plot 12 Kampala Road, Kampala", "+256 772 000111", kShop);
  }

  // Writes inside the test's open transaction. Lines built over db() see the value at once, but a
  // print through the engine needs a commit first.
  void set(const std::string& key, const std::string& value) { _set_setting(db(), kShop, key, value); }

  // Two bags at 12,000 with 1,000 off the line, 20,000 paid in cash and the rest owed by a customer.
  SalesInvoice credit_sale(const std::string& product_name = "Cement bag 50kg Hima") {
    // Two at 12,000 make 24,000, less 1,000 gives 23,000; 20,000 in cash leaves 3,000 owed, which
    // is why the sale names a customer. The product name can be changed to try long words and odd
    // bytes.
    const auto cement = add_product({.name = product_name, .price = 12'000, .cost = 9'600});
    const auto customer = add_customer("Okello", 100'000);
    return sell({.cart = {line(cement, "2", std::nullopt, 1'000)},
                 .customer_id = customer,
                 .payments = {tender("cash", 20'000)}});
  }
  // One bag at 5,000 paid in full in cash, by nobody in particular.
  SalesInvoice cash_sale() {
    const auto soap = add_product({.name = "Soap", .price = 5'000, .cost = 3'000});
    return sell({.cart = {line(soap)}, .payments = {tender("cash", 5'000)}});
  }

  // Without a width the paper comes from the settings; the tests that need narrow paper pass 58.
  Lines lines_of(const SalesInvoice& invoice, std::optional<int> width_mm = std::nullopt) {
    return build_receipt_lines(db(), invoice, width_mm);
  }
  static bool has_line_starting(const Lines& lines, const std::string& start) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(start); });
  }
};

TEST_F(Receipt, AWholeSaleOnNarrowPaper) {
  set_business(false);
  set("sales.receipt_footer", "Thank you for shopping with us. Come again!");
  auto invoice = credit_sale();
  // Set only on the invoice in memory and not saved, so the fiscal line must come from the object
  // handed to the builder.
  invoice.fiscal_number = "FDN-123";
  // Every full line here is 32 columns. The 21-letter shop name is centred with (32 - 21) / 2 = 5
  // spaces, and the item line is 16 characters, 10 spaces and 6 for the amount. The footer breaks
  // after 31 characters because "Come" no longer fits, and its second line is centred by itself.
  const Lines expected{
      pad(5) + "Kato Hardware & Tools",
      pad(1) + "Plot 12 Kampala Road, Kampala",
      pad(8) + "+256 772 000111",
      std::string(32, '-'),
      "Invoice: INV-HQ-2026-0001",
      "Date: 2026-06-15",
      "Cashier: Grace Kato",
      std::string(32, '-'),
      "Cement bag 50kg Hima",
      "  2.000 x 12,000" + pad(10) + "23,000",
      std::string(32, '-'),
      "Subtotal" + pad(18) + "24,000",
      "Discount" + pad(18) + "-1,000",
      "TOTAL" + pad(21) + "23,000",
      std::string(32, '-'),
      "Cash" + pad(22) + "20,000",
      "Balance due" + pad(16) + "3,000",
      std::string(32, '-'),
      "Fiscal no: FDN-123",
      std::string(32, '-'),
      "Thank you for shopping with us.",
      pad(10) + "Come again!",
  };
  EXPECT_EQ(lines_of(invoice, 58), expected);
}

TEST_F(Receipt, TinAndVatLinesFollowTheVatRegistration) {
  set_business(false);
  const auto unregistered = lines_of(cash_sale());
  EXPECT_FALSE(has_line_starting(unregistered, "VAT"));
  // The TIN line is centred and so begins with spaces; it has to be searched for inside the line,
  // not at its start.
  EXPECT_FALSE(std::ranges::any_of(unregistered, [](const auto& line) { return line.find("TIN:") != std::string::npos; }));

  set_business(true);
  const auto registered = lines_of(cash_sale());
  EXPECT_TRUE(has_line_starting(registered, "VAT "));
  // Index 3 follows the name, the address and the phone. On 48 columns the 15 characters get (48 -
  // 15) / 2 = 16 spaces before them.
  EXPECT_EQ(registered.at(3), pad(16) + "TIN: 1000000001");

  db().execute("UPDATE businesses SET tin_number = NULL WHERE id = ?", kShop);
  const auto without_tin = lines_of(cash_sale());
  EXPECT_TRUE(has_line_starting(without_tin, "VAT "));
  // With no number the TIN line is dropped, not printed empty, so the rule moves up into its
  // place. The VAT line stays, as it follows the registration and not the number.
  EXPECT_EQ(without_tin.at(3), std::string(48, '-'));
}

TEST_F(Receipt, NothingToSayPrintsNoLine) {
  set_business(false);
  const auto invoice = cash_sale();
  const auto lines = lines_of(invoice);
  EXPECT_FALSE(has_line_starting(lines, "Discount"));
  EXPECT_FALSE(has_line_starting(lines, "Balance due"));
  EXPECT_FALSE(has_line_starting(lines, "Fiscal no"));
  // No footer: the payments are the last line, with no rule after them.
  EXPECT_EQ(lines.back(), "Cash" + pad(39) + "5,000");

  // A voided payment is not printed.
  db().execute("UPDATE payments SET voided_at = '2026-06-15 10:00:00' WHERE invoice_id = ?", invoice.id);
  // The same invoice object is used after the update, so payments have to be read from the
  // database when the lines are built. With none left, the rule under the total comes last.
  EXPECT_EQ(lines_of(invoice).back(), std::string(48, '-'));
}

TEST_F(Receipt, ChangeGivenPrintsWhatWasTenderedAfterThePaymentsOnEveryReprint) {
  set_business(false);
  const auto soap = add_product({.name = "Soap", .price = 5'000, .cost = 3'000});
  // The tender is 2,000 + 20,000 = 22,000 against a price of 5,000, so the change is 17,000. It
  // comes off the cash, leaving 3,000 on the cash line and the mobile money whole.
  const auto sold = sell({.cart = {line(soap)}, .payments = {tender("momo", 2'000), tender("cash", 20'000)}});
  // Read back from the database, so the tender and the change must come from what was stored and
  // not from the object sell returned.
  const auto reread = find_invoice(db(), kShop, sold.id).value();
  const auto lines = lines_of(reread);
  // Takes the last four lines, which works because no footer is set; a footer would come after the
  // change.
  const Lines money_lines(lines.end() - 4, lines.end());
  EXPECT_EQ(money_lines, (Lines{"MTN MoMo" + pad(35) + "2,000", "Cash" + pad(39) + "3,000",
                                "Tendered" + pad(34) + "22,000", "Change" + pad(36) + "17,000"}));

  // A sale from before the tendered amount was kept says nothing of change.
  db().execute("UPDATE sales_invoices SET amount_tendered = NULL WHERE id = ?", sold.id);
  EXPECT_FALSE(has_line_starting(lines_of(find_invoice(db(), kShop, sold.id).value()), "Change"));
}

TEST_F(Receipt, TheSellingBranchsAddressAndPhoneHeadTheReceipt) {
  set_business(false);
  const auto invoice = cash_sale();
  const auto name = pad(13) + "Kato Hardware & Tools";
  // Address and phone fall back separately, so a branch with only one of them prints a mix of its
  // own and the business's.
  const struct {
    const char* address;
    const char* phone;
    Lines header;
  } cases[] = {
      {"Plot 4 Jinja Road", "+256 700 123456", {name, pad(15) + "Plot 4 Jinja Road", pad(16) + "+256 700 123456"}},
      // What the branch leaves blank is the business's.
      {"", "+256 700 123456", {name, pad(9) + "Plot 12 Kampala Road, Kampala", pad(16) + "+256 700 123456"}},
      {"Plot 4 Jinja Road", "", {name, pad(15) + "Plot 4 Jinja Road", pad(16) + "+256 772 000111"}},
  };
  for (const auto& c : cases) {
    // The branch is changed after the sale was made, yet the header must follow: it is read from
    // the branch's present row.
    db().execute("UPDATE branches SET address = ?, phone = ? WHERE id = ?", c.address, c.phone, kBranch);
    const auto lines = lines_of(invoice);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3), c.header) << c.address << " / " << c.phone;
  }
}

TEST_F(Receipt, OverLongWordsPrintWholeInTheBodyAndCutInTheHeader) {
  set_business(false);
  db().execute("UPDATE businesses SET address = 'Kisementi-Kololo-Kampala-Central-Uganda' WHERE id = ?", kShop);
  const auto lines = lines_of(credit_sale("Superlongcementbagname-grey-hima-fifty-kilos x"), 58);
  // The address has 39 characters and is cut at 32, which here falls right after "Central".
  EXPECT_EQ(lines.at(1), "Kisementi-Kololo-Kampala-Central");
  // The word has 44 characters, more than the 32 columns, and still gets one line to itself
  // unbroken; the x after it goes to the next line.
  EXPECT_NE(std::ranges::find(lines, "Superlongcementbagname-grey-hima-fifty-kilos"), lines.end());
  EXPECT_NE(std::ranges::find(lines, "x"), lines.end());
}

TEST_F(Receipt, TheBusinesssPaperWidthFallsBackToTheInstallations) {
  set_business(false);
  const auto invoice = cash_sale();
  // 58 gives 32 columns, while 80 and 76 give 48. Text, zero and an empty value are not usable
  // widths and fall back to the installation's.
  const struct {
    const char* setting;
    std::size_t columns;
  } cases[] = {{"58", 32}, {"80", 48}, {"76", 48}, {"abc", 32}, {"0", 32}, {"", 32}};
  // The installation is set to narrow paper so that a fallback shows as 32 columns and cannot be
  // mistaken for the 48 of wide paper.
  auto narrow = settings();
  narrow.PRINTER_PAPER_WIDTH_MM = 58;
  install_settings(narrow);
  for (const auto& c : cases) {
    set("sales.receipt_paper_width_mm", c.setting);
    EXPECT_EQ(lines_of(invoice).at(3).size(), c.columns) << "'" << c.setting << "'";
  }
  // A width given by the caller wins over the setting.
  EXPECT_EQ(lines_of(invoice, 80).at(3).size(), 48U);
}

TEST_F(Receipt, CopiesAreSeparateJobsOnThePrinter) {
  set_business(false);
  const auto invoice = cash_sale();
  // Zero, a negative number and text that is no number still print one copy, and 50 is held to 10.
  const struct {
    const char* setting;
    std::size_t jobs;
  } cases[] = {{"3", 3}, {"0", 1}, {"-2", 1}, {"two", 1}, {"50", 10}};
  for (const auto& c : cases) {
    set("sales.receipt_copies", c.setting);
    // Printing is given the engine and not this connection, so the new setting has to be committed
    // before it can be seen there.
    db().commit();
    // A new printer each round, so its jobs count from zero.
    printing::testing::FakeNetworkPrinter fake;
    printing::EscposPrinter printer({.connection = "network", .host = "127.0.0.1", .port = fake.port()});
    print_invoice_receipt(printer, *engine_, invoice);
    const auto jobs = fake.wait_for_jobs(c.jobs);
    ASSERT_EQ(jobs.size(), c.jobs) << c.setting;
    for (const auto& job : jobs) {
      EXPECT_TRUE(job.starts_with("\x1b@")) << c.setting;
      // The cut command ends in a zero byte, so the length 4 is given; without it the text would
      // stop before that byte. Each copy starts and ends with its own commands and is thus a
      // complete job.
      EXPECT_TRUE(job.ends_with(std::string_view("\x1dV\x42\x00", 4))) << c.setting;
      EXPECT_NE(job.find("Soap\n"), std::string::npos) << c.setting;
    }
    // The next round's setting is written through this connection, so it needs a write transaction
    // again after the commit.
    db().begin(db::TxMode::Write);
  }
}

TEST_F(Receipt, CommandBytesInAProductNameNeverReachThePrinter) {
  set_business(false);
  // The name carries the ESC and GS bytes that begin printer commands, each followed by the
  // letters of a command.
  const auto invoice = credit_sale("Drawer\x1bp\x30 kick\x1dV\x41 cut");
  db().commit();
  printing::testing::FakeNetworkPrinter fake;
  printing::EscposPrinter printer({.connection = "network", .host = "127.0.0.1", .port = fake.port()});
  print_invoice_receipt(printer, *engine_, invoice);
  const auto jobs = fake.wait_for_jobs(1);
  ASSERT_EQ(jobs.size(), 1U);
  // The one ESC and the one GS left are the printer's own, from the start of the job and the final
  // cut.
  EXPECT_EQ(std::ranges::count(jobs[0], '\x1b'), 1);
  EXPECT_EQ(std::ranges::count(jobs[0], '\x1d'), 1);
  // Each command byte is replaced by a space and the letters after it stay, so the name prints as
  // harmless text on one line.
  EXPECT_NE(jobs[0].find("Drawer p0 kick V\x41 cut\n"), std::string::npos);
  db().begin(db::TxMode::Write);
}

TEST(PaymentMethodLabels, EveryCodeHasItsLabelAndOthersKeepTheirCode) {
  EXPECT_EQ(payment_method_label("momo"), "MTN MoMo");
  EXPECT_EQ(payment_method_label("airtel"), "Airtel Money");
  EXPECT_EQ(payment_method_label("credit"), "Credit");
  EXPECT_EQ(payment_method_label("cheque"), "cheque");
  // Compares each known code with its label, so a method added to the list without a label fails
  // here; an unknown code such as cheque comes back unchanged.
  for (const auto method : PAYMENT_METHODS) EXPECT_NE(payment_method_label(method), method);
  EXPECT_EQ(CASH_METHOD, "cash");
}

}  // namespace
}  // namespace tavrio::sales
