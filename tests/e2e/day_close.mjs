// A shop's first day in the browser, as its owner on a fresh installation: a product made with its cost on the new-
// product form (the edit form then shows the cost and cannot change it), a product made without one whose opening
// stock the adjustment screen will not take without a unit cost (the refusal keeps what was typed), two cash sales,
// a return refunded in cash and a drawing from the till; then the close of the day, whose expected cash takes the
// refund and the drawing off, counted exactly and posting nothing, and the day's summary agreeing with it.
// Usage: node tests/e2e/day_close.mjs BASE_URL SCREENSHOT_FOLDER
import { execFileSync } from "node:child_process";
import { expect, launchBrowser, pathOf, setUpShop, signIn, submit } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node day_close.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}

const owner = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };

function sql(query) {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(database, "the runner names the database (TAVRIO_E2E_DATABASE)");
  return execFileSync("sqlite3", ["-cmd", ".timeout 10000", database, query]).toString().trim();
}

async function showsText(page, selector, text) {
  await page.locator(selector, { hasText: text }).first().waitFor({ timeout: 5000 });
}

// A VAT-free product made on the new-product form, with the cost typed when one is given; its id.
async function newProduct(page, name, price, cost) {
  await page.goto(baseUrl + "/inventory/products/new");
  await page.fill('input[name="product_name"]', name);
  await page.fill('input[name="selling_price"]', price);
  if (cost) await page.fill('input[name="cost_price"]', cost);
  await page.uncheck('input[name="vat_applicable"]');
  await Promise.all([page.waitForURL(/\/inventory\/products\/\d+\/edit$/),
                     page.click("form.product-form button[type=submit]")]);
  return Number(pathOf(page).split("/")[3]);
}

async function openAdjustment(page, name) {
  await page.goto(baseUrl + "/inventory/adjustments");
  await page.locator("#adjust-q").pressSequentially(name.slice(0, 8), { delay: 20 });
  const pick = page.locator("#adjust-results .pick-button", { hasText: name }).first();
  await pick.waitFor({ timeout: 5000 });
  await pick.click();
  await page.locator("#adjust-new-quantity").waitFor({ timeout: 5000 });
}

// A cash sale posted as the till posts it; the invoice's id.
async function cashSale(page, lines, amount) {
  await page.goto(baseUrl + "/sales/end-of-day");  // any page of ours carries the form token
  const answer = await page.evaluate(async ({ lines, amount }) => {
    const token = document.querySelector('meta[name="csrf-token"]').content;
    const response = await fetch("/sales/complete", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-CSRF-Token": token, Accept: "application/json" },
      body: JSON.stringify({
        branch_id: 1,
        cart: lines.map(([product_id, quantity]) => ({ product_id, quantity })),
        payments: [{ payment_method: "cash", amount }],
      }),
    });
    return { status: response.status, body: await response.json() };
  }, { lines, amount });
  expect(answer.status === 200, `the sale is made: ${JSON.stringify(answer)}`);
  return Number(sql("SELECT MAX(id) FROM sales_invoices"));
}

// The rows of the page's working of the cash expected in the drawer, as "label amount".
async function tillCashWorking(page) {
  return page.locator("table.till-cash tr").evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent.trim()).join(" ")));
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await setUpShop(page, baseUrl, owner);
  await signIn(page, baseUrl, owner.username, owner.password);

  // A product with its cost from the start.
  await page.goto(baseUrl + "/inventory/products/new");
  await page.fill('input[name="cost_price"]', "4,500");
  await page.screenshot({ path: `${screenshots}/product-new-with-cost.png`, fullPage: true });
  const wire = await newProduct(page, "Binding wire 1kg", "6000", "4,500");
  expect((await page.textContent("#cost_price")).trim() === "4,500", "the edit form shows the cost price");
  expect(await page.locator('form.product-form [name="cost_price"]').count() === 0,
         "the edit form's cost price can be neither changed nor sent");
  await page.screenshot({ path: `${screenshots}/product-edit-cost-read-only.png`, fullPage: true });
  expect(sql(`SELECT cost_price FROM products WHERE id = ${wire}`) === "4500", "the new product's cost is stored");
  console.log("a product made with its cost, shown read-only on its edit form: passed");

  // A product without a cost: its opening count asks what one unit cost.
  const cement = await newProduct(page, "Cement 50kg Tororo", "36000", "");
  await openAdjustment(page, "Cement 50kg Tororo");
  expect(await page.locator("#adjust-unit-cost").count() === 1, "the form asks a unit cost of a product without one");
  await page.fill("#adjust-new-quantity", "20");
  await page.fill("#adjust-reason", "Opening count");
  await page.click("#adjust-form button[type=submit]");
  await showsText(page, "#adjust-form .banner-danger", "This product has no cost price yet");
  expect(await page.inputValue("#adjust-new-quantity") === "20" && await page.inputValue("#adjust-reason") ===
         "Opening count", "the refusal keeps the quantity and the reason typed");
  await page.fill("#adjust-unit-cost", "thirty");
  await page.click("#adjust-form button[type=submit]");
  await showsText(page, "#adjust-form .banner-danger", "The unit cost must be a whole number of shillings above 0.");
  expect(await page.inputValue("#adjust-unit-cost") === "thirty", "the refusal keeps the unit cost typed");
  await page.screenshot({ path: `${screenshots}/adjust-unit-cost-refused.png`, fullPage: true });
  await page.fill("#adjust-unit-cost", "31,000");
  await page.click("#adjust-form button[type=submit]");
  await showsText(page, "#adjust-form .banner-success", "Stock updated to 20.");
  await showsText(page, "#adjust-form", "cost price UGX 31,000 per unit");
  expect(await page.locator("#adjust-unit-cost").count() === 0, "a product with its cost is not asked again");
  await page.screenshot({ path: `${screenshots}/adjust-opening-stock-at-cost.png`, fullPage: true });

  await openAdjustment(page, "Binding wire 1kg");
  expect(await page.locator("#adjust-unit-cost").count() === 0, "a product made with a cost is not asked one");
  await page.fill("#adjust-new-quantity", "50");
  await page.fill("#adjust-reason", "Opening count");
  await page.click("#adjust-form button[type=submit]");
  await showsText(page, "#adjust-form .banner-success", "Stock updated to 50.");
  expect(sql("SELECT group_concat(booked_value, ' ') FROM (SELECT booked_value FROM inventory ORDER BY product_id)") ===
         "225000 620000", "the opening stock is worth its cost");
  console.log("opening stock counted in at its cost, refusals keeping what was typed: passed");

  // The day's trade: two cash sales, a cash refund, a drawing.
  const first = await cashSale(page, [[cement, 2], [wire, 3]], 90_000);
  await cashSale(page, [[cement, 1]], 36_000);
  expect(sql("SELECT SUM(debit) FROM journal_lines WHERE description = 'Cost of goods sold'") === "106500",
         "each sale's cost of goods comes from the costs given: 2 × 31,000 + 3 × 4,500, then 31,000");

  await page.goto(`${baseUrl}/sales/returns?invoice_id=${first}`);
  await page.locator("tr.return-line", { hasText: "Binding wire 1kg" }).locator('input[name^="quantity_"]').fill("1");
  await page.selectOption("#refund-method", "cash");
  await submit(page, 'form[action^="/sales/returns/"] button[type=submit]');
  await showsText(page, ".banner-success", "Return recorded: UGX 6,000 refunded");

  await page.goto(baseUrl + "/accounting/drawings");
  await page.fill("#drawing-amount", "20000");
  await page.selectOption("#drawing-method", "cash");
  await page.fill("#drawing-reason", "School fees");
  await submit(page, 'form[action="/accounting/drawings"] button[type=submit]');
  console.log("two cash sales, a cash refund and a drawing: passed");

  // The close: 126,000 received, 6,000 refunded and 20,000 drawn leave 100,000 in the drawer.
  await page.goto(baseUrl + "/sales/end-of-day");
  const working = await tillCashWorking(page);
  const expected = ["Cash received 126,000", "Less cash refunded −6,000", "Less owner's drawings paid in cash −20,000",
                    "Cash expected in the drawer (UGX) 100,000"];
  expect(JSON.stringify(working) === JSON.stringify(expected), `the close works out the drawer: ${working}`);
  await page.fill("#counted-cash", "100000");
  await page.screenshot({ path: `${screenshots}/close-the-day.png`, fullPage: true });
  await Promise.all([page.waitForURL(/\/sales\/end-of-day\/\d+$/), page.click("form.form-card button[type=submit]")]);
  await showsText(page, "main", "The count matched the expected cash; nothing was posted.");
  expect(JSON.stringify(await tillCashWorking(page)) === JSON.stringify(expected), "the stored close shows the same");
  expect(sql("SELECT COUNT(*) FROM journal_entries WHERE source_type = 'till_close'") === "0",
         "an exact drawer posts nothing");
  await page.screenshot({ path: `${screenshots}/till-close.png`, fullPage: true });
  console.log("the close of an exact drawer, after a refund and a drawing, posting nothing: passed");

  await page.goto(baseUrl + "/reports/daily_sales_summary");
  await page.click('button:has-text("Run report")');
  await page.waitForSelector("#report-results table, #report-results [role=alert]");
  await page.screenshot({ path: `${screenshots}/daily-summary.png`, fullPage: true });
  const inTill = await page.locator("#report-results tr", { hasText: "cash_expected_in_till" }).locator("td").last()
    .textContent();
  expect(inTill.trim() === "100,000", `the day's summary expects the same cash in the till, not ${inTill}`);
  console.log("the day's summary agrees with the close: passed");
} finally {
  await browser.close();
}
