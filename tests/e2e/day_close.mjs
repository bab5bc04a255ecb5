// A whole day of a VAT-registered shop whose prices include VAT, in the browser, as its owner on a fresh
// installation: a product made with its cost on the new-product form (the edit form then shows the cost and cannot
// change it), a product made without one whose opening stock the adjustment screen will not take without a unit cost
// (the refusal keeps what was typed); at the till, a cash sale with the amount left empty, a credit sale and a
// walk-in sale left partly owing, each through its question (the walk-in's first answered "go back", writing
// nothing), every receipt printed from the till with no console error; a return refunded in cash and a drawing;
// then the close of the day, whose expected cash takes the refund and the drawing off, counted exactly and posting
// nothing, the day's summary agreeing with it, and the same till on a phone.
// Usage: node tests/e2e/day_close.mjs BASE_URL SCREENSHOT_FOLDER
import { execFileSync } from "node:child_process";
import { consoleProblems, expect, launchBrowser, pathOf, setUpShop, signIn, submit } from "./browser.mjs";
import { addLine, answer, openTill, profileSaysVatAndBasis, question, recordPrints, saleDone, waitForPrints }
  from "./till_page.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node day_close.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}

const owner = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };

function sql(query) {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(database, "the runner names the database (TAVRIO_E2E_DATABASE)");
  return execFileSync("sqlite3", ["-cmd", ".timeout 60000", database, query]).toString().trim();
}

async function showsText(page, selector, text) {
  await page.locator(selector, { hasText: text }).first().waitFor();
}

// A product with VAT made on the new-product form, with the cost typed when one is given; its id.
async function newProduct(page, name, price, cost) {
  await page.goto(baseUrl + "/inventory/products/new");
  await page.fill('input[name="product_name"]', name);
  await page.fill('input[name="selling_price"]', price);
  if (cost) await page.fill('input[name="cost_price"]', cost);
  await page.check('input[name="vat_applicable"]');
  await Promise.all([page.waitForURL(/\/inventory\/products\/\d+\/edit(\?[^/]*)?$/),
                     page.click("form.product-form button[type=submit]")]);
  return Number(pathOf(page).split("/")[3]);
}

async function openAdjustment(page, name) {
  await page.goto(baseUrl + "/inventory/adjustments");
  await page.locator("#adjust-q").pressSequentially(name.slice(0, 8), { delay: 20 });
  const pick = page.locator("#adjust-results .pick-button", { hasText: name }).first();
  await pick.waitFor();
  await pick.click();
  await page.locator("#adjust-new-quantity").waitFor();
}

function invoiceId(number) { return Number(sql(`SELECT id FROM sales_invoices WHERE invoice_number = '${number}'`)); }

// Rings the lines up at the till, types the amount (nothing for an empty field) and completes the sale; a sale that
// leaves money owing must ask `asked` first, and is answered yes. Its receipt is printed from the till. The invoice's id.
async function tillSale(page, lines, { amount = "", customer = null, asked = null } = {}) {
  await openTill(page, baseUrl);
  if (customer) {
    await page.keyboard.press("F2");
    await page.locator("#sale-customer").pressSequentially(customer, { delay: 5 });
    await page.locator("#sale-customers li", { hasText: customer }).waitFor();
    await page.keyboard.press("Enter");
    await page.locator("#sale-customer-chosen", { hasText: customer }).waitFor();
  }
  for (const [name, quantity] of lines) await addLine(page, name, quantity);
  await page.locator("#sale-tender").fill(amount);
  const printedBefore = (await page.evaluate(() => window.__prints || [])).length;
  await page.click("#sale-complete");
  if (asked) {
    const said = await question(page);
    expect(said === asked, `the till asks "${asked}", not "${said}"`);
    await answer(page, true);
  }
  const number = await saleDone(page);
  const printed = await waitForPrints(page, printedBefore + 1);
  const id = invoiceId(number);
  expect(printed.at(-1) === `/sales/receipt/${id}`, `the till prints the receipt of ${number}, not ${printed.at(-1)}`);
  return id;
}

// The walk-in's question answered "go back": nothing is written and the cart stays.
async function goingBackWritesNothing(page, lines, amount, asked) {
  await openTill(page, baseUrl);
  for (const [name, quantity] of lines) await addLine(page, name, quantity);
  const before = sql("SELECT COUNT(*) FROM sales_invoices");
  await page.locator("#sale-tender").fill(amount);
  await page.click("#sale-complete");
  expect(await question(page) === asked, `the till asks "${asked}"`);
  await page.screenshot({ path: `${screenshots}/till-owing-question.png` });
  await answer(page, false);
  expect(sql("SELECT COUNT(*) FROM sales_invoices") === before, "going back writes no sale");
  expect(await page.locator("#sale-lines tbody tr").count() === lines.length, "going back keeps the cart");
}

async function addCustomer(page, name, phone) {
  await page.goto(baseUrl + "/crm/customers/new");
  await page.fill('input[name="name"]', name);
  await page.fill('input[name="phone"]', phone);
  await submit(page, "main form button[type=submit]");
}

// The rows of the page's working of the cash expected in the drawer, as "label amount".
async function tillCashWorking(page) {
  return page.locator("table.till-cash tr").evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent.trim()).join(" ")));
}

// The same till at 390x844: no horizontal scroll, and the total, the amount and Complete sale on screen.
async function tillOnAPhone(browser) {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const phone = await context.newPage();
  await signIn(phone, baseUrl, owner.username, owner.password);
  await openTill(phone, baseUrl);
  await addLine(phone, "Cement 50kg Tororo", "1");
  await addLine(phone, "Binding wire 1kg", "2");
  await phone.locator("#sale-scan").blur();
  await phone.evaluate(() => window.scrollTo(0, 0));
  const seen = await phone.evaluate(() => ({
    width: document.documentElement.scrollWidth,
    bottoms: ["sale-total", "sale-tender", "sale-complete"].map((id) => document.getElementById(id)
      .getBoundingClientRect().bottom),
  }));
  expect(seen.width <= 390, `the till is ${seen.width} px wide on a 390 px phone`);
  expect(seen.bottoms.every((bottom) => bottom <= 844), `the total, amount and Complete sale are on screen: ${seen.bottoms}`);
  await phone.screenshot({ path: `${screenshots}/till-on-a-phone.png` });
  await context.close();
}

const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(recordPrints);
  const page = await context.newPage();
  await setUpShop(page, baseUrl, owner);
  await signIn(page, baseUrl, owner.username, owner.password);
  await profileSaysVatAndBasis(page, baseUrl, "inclusive");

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

  // The day's trade at the till: a cash sale with the amount left empty, a credit sale, a walk-in sale partly owing.
  // From here on the console stays clean (the refusals above are answered 400 on purpose, which the browser logs).
  const problems = consoleProblems(page);
  await addCustomer(page, "Mukasa Traders", "0772 111222");
  const first = await tillSale(page, [["Cement 50kg Tororo", "2"], ["Binding wire 1kg", "3"]]);
  expect(sql(`SELECT total || ' ' || vat_amount || ' ' || amount_paid || ' ' || payment_status FROM sales_invoices
              WHERE id = ${first}`) === "90000 13729 90000 paid",
         "an empty amount pays the exact total, the VAT inside the shelf prices");
  await tillSale(page, [["Binding wire 1kg", "1"]],
                 { amount: "0", customer: "Mukasa Traders", asked: "Put 6,000 on Mukasa Traders' account?" });
  await goingBackWritesNothing(page, [["Cement 50kg Tororo", "1"]], "10000",
                               "Leave 26,000 owing with no customer named?");
  await tillSale(page, [["Cement 50kg Tororo", "1"]],
                 { amount: "10000", asked: "Leave 26,000 owing with no customer named?" });
  expect(sql("SELECT group_concat(invoice_type || ' ' || balance_due, ', ') FROM sales_invoices WHERE balance_due > 0")
         === "credit_invoice 6000, cash_sale 26000", "the credit sale and the walk-in owe what they were asked about");
  expect(sql("SELECT SUM(debit) FROM journal_lines WHERE description = 'Cost of goods sold'") === "111000",
         "each sale's cost of goods comes from the costs given: 2 × 31,000 + 3 × 4,500, 4,500, then 31,000");
  console.log("at the till: a cash sale with an empty amount, a credit sale and a walk-in left owing, each asked " +
              "first, every receipt printed: passed");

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
  console.log("a cash refund and a drawing: passed");

  // The close: 100,000 received in cash, 6,000 refunded and 20,000 drawn leave 74,000 in the drawer.
  await page.goto(baseUrl + "/sales/end-of-day");
  const working = await tillCashWorking(page);
  const expected = ["Cash received 100,000", "Less cash refunded −6,000", "Less owner's drawings paid in cash −20,000",
                    "Cash expected in the drawer (UGX) 74,000"];
  expect(JSON.stringify(working) === JSON.stringify(expected), `the close works out the drawer: ${working}`);
  await page.fill("#counted-cash", "74000");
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
  const inTill = await page.locator("#report-results tr", { hasText: "Cash expected in till" }).locator("td").last()
    .textContent();
  expect(inTill.trim() === "74,000", `the day's summary expects the same cash in the till, not ${inTill}`);
  console.log("the day's summary agrees with the close: passed");
  expect(problems.length === 0, `the console stays clean all day: ${problems.join(" | ")}`);

  await tillOnAPhone(browser);
  console.log("the same till on a 390 x 844 phone: passed");
} finally {
  await browser.close();
}
