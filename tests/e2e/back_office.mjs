// The back office of a fresh shop walked as its owner would, with no console error on any page: a supplier made
// through the new-supplier form (which starts empty), a purchase order without VAT raised, approved and received, the
// supplier's bill recorded with its VAT left blank (so it owes what the order said), paid from the bill's own "Pay
// this bill" link, the stock valuation read and printed, two bags sold for cash at the till, and the day's sales
// summary read and printed. Each page is photographed
// for a person to read: money with separators, words instead of codes, times on the business's clock.
// Usage: node tests/e2e/back_office.mjs BASE_URL SCREENSHOT_FOLDER
import { clickAndLoad, consoleProblems, expect, launchBrowser, pathOf, setUpShop, signIn } from "./browser.mjs";
import { addLine, openTill, recordPrints, saleDone, waitForPrints } from "./till_page.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node back_office.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}
const OWNER = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };
const SUPPLIER = "Nile Cement Suppliers Ltd";
const CEMENT = "Cement 50kg Tororo";
const NAILS = "Roofing nails 3in";
// 40 bags at 31,500 and 500 nails at 120, without VAT.
const ORDER_TOTAL = "1,320,000";

// Photographs the page, which must show no banner without words (an empty refusal, say).
async function shot(page, name) {
  const empty = await page.locator(".banner:visible").evaluateAll(
    (banners) => banners.filter((banner) => banner.textContent.trim() === "").length);
  expect(empty === 0, `${name}: ${empty} empty banner(s) on ${page.url()}`);
  await page.screenshot({ path: `${screenshots}/${name}.png`, fullPage: true });
}

// The value beside a label of a page's facts list.
async function fact(scope, label) {
  return (await scope.locator("dt", { hasText: new RegExp(`^${label}$`) }).locator("xpath=following-sibling::dd[1]")
    .first().textContent()).trim();
}

async function addProduct(page, name, price) {
  await page.goto(baseUrl + "/inventory/products/new");
  await page.fill('input[name="product_name"]', name);
  await page.fill('input[name="selling_price"]', price);
  await Promise.all([page.waitForURL(/\/inventory\/products\/\d+\/edit/),
                     page.click("form.product-form button[type=submit]")]);
}

async function supplierThroughTheEmptyForm(page) {
  await page.goto(baseUrl + "/crm/suppliers/new");
  const values = await page.locator("main form input:not([type=hidden]):not([type=checkbox])").evaluateAll(
    (inputs) => inputs.map((input) => input.value).filter((value) => value !== ""));
  expect(values.length === 0, `a new supplier's form starts empty, not with ${values}`);
  await shot(page, "new-supplier");
  await page.fill("#company_name", SUPPLIER);
  await page.fill("#phone", "0772 123456");
  await clickAndLoad(page, page.locator("main form button[type=submit]").first());
  expect(/\/crm\/suppliers\/\d+/.test(pathOf(page)), `saving the supplier opens it, not ${page.url()}`);
  expect((await page.inputValue("#company_name")) === SUPPLIER, "the supplier keeps its name");
}

async function addOrderLine(page, name, quantity, unitCost) {
  await page.fill("#lines-search", name);
  const pick = page.locator("#lines-results button", { hasText: name });
  await pick.first().waitFor();
  await pick.first().click();
  const row = page.locator("tr.purchase-line", { hasText: name });
  await row.locator("input[name=quantity]").fill(quantity);
  await row.locator("input[name=unit_cost]").fill(unitCost);
  await row.locator("input[name=vat_rate]").fill("0");
}

async function orderApprovedAndReceived(page) {
  await page.goto(baseUrl + "/purchasing/orders/new");
  await page.selectOption("#lines-supplier", { label: SUPPLIER });
  await addOrderLine(page, CEMENT, "40", "31500");
  await addOrderLine(page, NAILS, "500", "120");
  await Promise.all([page.waitForURL(/\/purchasing\/orders\/\d+$/), page.click("#po-form button[type=submit]")]);
  const orderPath = pathOf(page);
  expect((await page.textContent(".po-total")).trim() === ORDER_TOTAL, `the order totals ${ORDER_TOTAL}`);
  expect((await fact(page, "VAT")) === "0", "the order carries no VAT");

  await clickAndLoad(page, page.locator("form[action$='/approve'] button[type=submit]"));
  await page.goto(baseUrl + orderPath);
  await shot(page, "order-approved");
  await clickAndLoad(page, page.locator(".page-actions a", { hasText: "Receive goods" }));
  await clickAndLoad(page, page.locator("form[action$='/receive'] button[type=submit]"));
  expect(/^\/purchasing\/grns\/\d+$/.test(pathOf(page)), `receiving lands on the receipt, not ${page.url()}`);
  await shot(page, "goods-received");
  return pathOf(page);
}

async function billWithItsVatLeftBlank(page, receiptPath) {
  await clickAndLoad(page, page.locator(".page-actions a", { hasText: "Record supplier invoice" }));
  expect((await page.inputValue("#invoice-vat")) === "", "the bill's VAT starts blank");
  await page.fill("#invoice-ref", "NCS-2041");
  await clickAndLoad(page, page.locator("form[action$='/invoice'] button[type=submit]"));
  expect(pathOf(page) === receiptPath, `recording the bill lands on the receipt, not ${page.url()}`);
  const bill = page.locator(".grn-invoice").first();
  expect((await fact(bill, "VAT")) === "0", `a blank VAT follows the order's 0, not ${await fact(bill, "VAT")}`);
  const total = await fact(bill, "Total");
  expect(total === ORDER_TOTAL, `the bill owes what was ordered, ${ORDER_TOTAL}, not ${total}`);
  await shot(page, "bill-recorded");
}

async function payFromTheBill(page, receiptPath) {
  await clickAndLoad(page, page.locator(".grn-invoice .pay-this-bill").first());
  expect(pathOf(page) === "/purchasing/payments", `"Pay this bill" opens the payments page, not ${page.url()}`);
  const supplier = await page.locator("#payment-supplier option:checked").textContent();
  expect(supplier.trim() === SUPPLIER, `the bill's supplier is chosen, not ${supplier}`);
  expect(await page.isChecked("input[name=invoice_ids]"), "the bill is ticked");
  expect((await page.inputValue("#payment-amount")) === ORDER_TOTAL.replaceAll(",", ""), "its balance is the amount");
  await clickAndLoad(page, page.locator("form[action='/purchasing/payments'] button[type=submit]"));
  const confirmation = await page.textContent(".payment-confirmation");
  expect(confirmation.includes(ORDER_TOTAL), `the payment is confirmed with its amount: ${confirmation}`);
  await shot(page, "bill-paid");

  await page.goto(baseUrl + receiptPath);
  const status = (await page.locator(".grn-invoice .invoice-status").first().textContent()).trim();
  expect(/^paid$/i.test(status), `the bill reads paid, not ${status}`);
  expect((await fact(page.locator(".grn-invoice").first(), "Still due")) === "0", "nothing is still due");
}

// The page's Print button opens its print window once (the record of print windows is the page's own).
async function printedByTheBrowser(page) {
  await page.click(".page-actions [data-print-page]");
  const printed = await waitForPrints(page, 1);
  expect(printed.length === 1, `one print window opened: ${printed}`);
  return printed[0];
}

async function stockValuationReadAndPrinted(page) {
  await page.goto(baseUrl + "/reports/stock_valuation");
  await page.click('button:has-text("Run report")');
  await page.waitForSelector("#report-results table");
  const results = await page.textContent("#report-results");
  for (const expected of [CEMENT, "1,260,000", NAILS, "60,000", ORDER_TOTAL]) {
    expect(results.includes(expected), `the stock valuation shows ${expected}: ${results}`);
  }
  const headers = await page.locator("#report-results thead th").allTextContents();
  expect(!headers.some((h) => h.includes("_") || /\bid\b/i.test(h)), `the headers are words: ${headers}`);
  expect((await printedByTheBrowser(page)) === "/reports/stock_valuation", "the report prints itself");
  await shot(page, "stock-valuation");
}

// Two bags of the cement received, paid in cash at the till.
async function twoBagsSoldForCash(page) {
  await openTill(page, baseUrl);
  await addLine(page, CEMENT, "2");
  await page.locator("#sale-tender").focus();
  await page.keyboard.type("72000");
  await page.keyboard.press("Enter");
  await saleDone(page);
}

async function dailySummaryReadAndPrinted(page) {
  await page.goto(baseUrl + "/reports");
  await clickAndLoad(page, page.locator("a.report-page-link[href='/reports/daily-summary']"));
  expect(pathOf(page) === "/reports/daily-summary", `the catalogue opens the day's summary, not ${page.url()}`);
  const head = await page.textContent(".page-head");
  expect(/\d{1,2} [A-Z][a-z]{2} \d{4} · Main shop/.test(head), `the summary names the day and the branch: ${head}`);
  const main = await page.textContent("main");
  for (const expected of ["UGX 72,000", "Cash expected in the drawer", OWNER.fullName, CEMENT]) {
    expect(main.includes(expected), `the summary shows ${expected}: ${main}`);
  }
  const cash = page.locator("tr.summary-method", { hasText: "Cash" });
  expect((await cash.locator("td.num").last().textContent()).trim() === "72,000", "the cash taken by method");
  expect((await printedByTheBrowser(page)) === "/reports/daily-summary", "the summary prints itself");

  await page.click("[data-summary-print]");
  const status = page.locator("[data-summary-print-status]:not([hidden])");
  await status.waitFor();
  const said = await status.textContent();
  expect(said.includes("No receipt printer is set up"), `the receipt printer's outcome is told: ${said}`);
  await shot(page, "daily-summary");
  await page.emulateMedia({ media: "print" });
  expect(!(await page.locator("nav.rail").isVisible()), "the printed summary leaves the menu out");
  const printHead = await page.textContent(".report-print-head");
  expect(printHead.includes("Kato Hardware") && printHead.includes("Main shop"),
         `the printed summary is headed with the business and the branch: ${printHead}`);
  await shot(page, "daily-summary-printed");
  await page.emulateMedia({ media: "screen" });

  const pdf = await page.request.get(baseUrl + await page.getAttribute(".page-actions a[href*='/pdf']", "href"));
  expect(pdf.ok() && (await pdf.body()).subarray(0, 4).toString() === "%PDF", "the summary downloads as a PDF");
}

const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(recordPrints);
  const page = await context.newPage();
  const problems = consoleProblems(page);
  await setUpShop(page, baseUrl, OWNER);
  await signIn(page, baseUrl, OWNER.username, OWNER.password);

  await addProduct(page, CEMENT, "36000");
  await addProduct(page, NAILS, "150");
  await supplierThroughTheEmptyForm(page);
  const receiptPath = await orderApprovedAndReceived(page);
  await billWithItsVatLeftBlank(page, receiptPath);
  await payFromTheBill(page, receiptPath);
  await stockValuationReadAndPrinted(page);
  await twoBagsSoldForCash(page);
  await dailySummaryReadAndPrinted(page);

  expect(problems.length === 0, `no console errors: ${problems.join("; ")}`);
  console.log(`supplier, order, receipt, bill with blank VAT, payment from the bill, stock valuation and daily ` +
              `summary printed: passed (screenshots in ${screenshots})`);
} finally {
  await browser.close();
}
