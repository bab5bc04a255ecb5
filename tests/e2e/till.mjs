// The till of a VAT-registered hardware shop, as its owner works it on a fresh installation:
// - the page's subtotal, discount, VAT, total and line totals are the stored invoice's, for a table of carts rung up
//   under prices that include VAT and, after the owner switches the price basis on the business profile, under
//   prices that exclude it (VAT-free lines, discounts, fractional quantities); the switch leaves earlier sales alone;
// - an empty amount received is the exact total whatever the method; the change shows as the amount is typed, and an
//   amount no till could be handed shows none and is refused;
// - a sale that leaves money owing asks first, naming the amount and who owes it; going back writes nothing;
// - a product short of stock says so on its line and still sells; a hold says its number; the held list and the F8
//   picker show each cart's total; a void asks before it posts;
// - at 390x844 the till has no horizontal scroll, its lines wrap, its banners are one line, and the total, the
//   amount and Complete sale are on screen without scrolling with five lines in the cart.
// Usage: node tests/e2e/till.mjs BASE_URL SCREENSHOT_FOLDER   (TAVRIO_E2E_DATABASE names the database)
import { execFileSync } from "node:child_process";
import { clickAndLoad, expect, launchBrowser, pathOf, setUpShop, signIn } from "./browser.mjs";
import { addLine, answer, lineCount, openTill, profileSaysVatAndBasis, question, saleDone } from "./till_page.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node till.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}
const OWNER = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };

// ---- The database, read and seeded beside the running server

function sqlite(args) {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(database, "the runner names the database (TAVRIO_E2E_DATABASE)");
  return execFileSync("sqlite3", ["-bail", "-cmd", ".timeout 60000", ...args.slice(0, -1), database, args.at(-1)])
    .toString();
}
const rows = (query) => JSON.parse(sqlite(["-json", query]) || "[]");
const one = (query) => rows(query)[0];
const count = (table) => Number(one(`SELECT COUNT(*) AS n FROM ${table}`).n);
const quoted = (text) => `'${text.replaceAll("'", "''")}'`;

// name → [price, VAT-applicable, tracks stock, on hand]
const PRODUCTS = {
  "Cement 50kg Tororo": [32000, 1, 1, 100],
  "Roofing sheet 3m": [48000, 1, 1, 50],
  "Wire nails 4in": [7999, 1, 1, 20],
  "Fitting labour": [15000, 0, 0, 0],
  "Maize flour 2kg": [3333, 0, 1, 40],
  "Gloss paint 4L": [1999, 1, 1, 0],
  "Tap washer": [25, 1, 1, 500],
  "Padlock 50mm": [8000, 1, 1, 10],
  "Water tank 1000L": [420000, 1, 1, 3],
  "Galvanised iron pipe, one inch by six metres, heavy gauge for borehole risers": [95000, 1, 1, 12],
};

function seedShop() {
  const inserts = Object.entries(PRODUCTS).map(([name, [price, vat, tracks, onHand]]) => `
    INSERT INTO products (business_id, product_name, selling_price, cost_price, vat_applicable, track_stock)
    VALUES (1, ${quoted(name)}, ${price}, 0, ${vat}, ${tracks});
    INSERT INTO inventory (business_id, branch_id, product_id, quantity)
    VALUES (1, (SELECT id FROM branches WHERE business_id = 1 AND is_head_office = 1), last_insert_rowid(), ${onHand});`);
  sqlite([`${inserts.join("")}
    INSERT INTO customers (business_id, business_name, phone, customer_type) VALUES (1, 'Mukasa Traders', '+256772111222',
      'business');`]);
}

function productId(name) { return Number(one(`SELECT id FROM products WHERE product_name = ${quoted(name)}`).id); }

// ---- The till

const money = (text) => Number(String(text).replace(/,/g, ""));

// Parks the cart through the hold route (the only way a discount reaches a cart here) and takes it back with F8.
async function resumeHeldCart(page, lines) {
  const cart = lines.map(([name, quantity, discount]) => (
    { product_id: productId(name), quantity, discount_amount: discount || 0 }));
  const id = await page.evaluate(async (body) => {
    const answer = await window.Tavrio.fetch("/sales/hold", {
      method: "POST", headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify({ branch_id: 0, cart: body }) });
    if (!answer.ok) throw new Error(await answer.text());
    return (await answer.json()).id;
  }, cart);
  await page.keyboard.press("F8");
  await page.locator("#sale-held li", { hasText: `#${id} ` }).click();
  await page.waitForFunction((n) => document.querySelectorAll("#sale-lines tbody tr").length === n, lines.length);
}

async function pageFigures(page) {
  const discountShown = await page.locator("#sale-discount").isVisible();
  return {
    subtotal: money(await page.textContent("#sale-subtotal")),
    discount: discountShown ? money(await page.textContent("#sale-discount")) : 0,
    vat: money(await page.textContent("#sale-vat")),
    total: money(await page.textContent("#sale-total")),
    lines: (await page.locator(".sale-line-total").allTextContents()).map(money),
  };
}

function storedInvoice(number) {
  const invoice = one(`SELECT id, subtotal, discount_amount, vat_amount, total, amount_paid, balance_due,
                              payment_status, invoice_type, customer_id FROM sales_invoices
                       WHERE invoice_number = ${quoted(number)}`);
  expect(invoice, `the invoice ${number} is stored`);
  invoice.lines = rows(`SELECT line_total FROM sales_invoice_items WHERE invoice_id = ${invoice.id} ORDER BY id`)
    .map((row) => Number(row.line_total));
  invoice.payments = rows(`SELECT payment_method, amount FROM payments WHERE invoice_id = ${invoice.id} ORDER BY id`);
  return invoice;
}

// Completes the cart with the amount field left empty and the method chosen: the exact total is paid.
async function completeWithEmptyAmount(page, method) {
  await page.selectOption("#sale-method", method);
  await page.locator("#sale-tender").fill("");
  await page.locator("#sale-tender").press("Enter");
  return saleDone(page);
}

function expectSameFigures(what, shown, stored, expected) {
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const fromInvoice = { subtotal: stored.subtotal, discount: stored.discount_amount, vat: stored.vat_amount,
                        total: stored.total, lines: stored.lines };
  expect(same(shown, fromInvoice), `${what}: the page showed ${JSON.stringify(shown)}, ` +
                                   `the invoice holds ${JSON.stringify(fromInvoice)}`);
  expect(same([shown.subtotal, shown.discount, shown.vat, shown.total], expected),
         `${what}: expected subtotal, discount, VAT and total ${expected}, got ${JSON.stringify(shown)}`);
}

// Each cart: its lines [name, quantity, discount], how it is rung up, the method, and the subtotal, discount, VAT
// and total worked by hand (VAT 18 %, half up per line).
const INCLUSIVE_CARTS = [
  { what: "two VAT lines that come to 112,000 on the shelf", typed: true, method: "cash",
    lines: [["Cement 50kg Tororo", "2"], ["Roofing sheet 3m", "1"]], expected: [94915, 0, 17085, 112000] },
  { what: "fractional quantities and VAT-free lines", typed: true, method: "momo",
    lines: [["Wire nails 4in", "2.5"], ["Maize flour 2kg", "3"], ["Fitting labour", "1"], ["Tap washer", "0.5"]],
    expected: [41957, 0, 3053, 45010] },
  { what: "discounts on VAT and VAT-free lines, one product with nothing on hand", typed: false, method: "card",
    lines: [["Roofing sheet 3m", "3", 1500], ["Gloss paint 4L", "0.75", 99], ["Maize flour 2kg", "2.5", 333]],
    expected: [131881, 1932, 21951, 151900] },
];
const EXCLUSIVE_CARTS = [
  { what: "VAT added on whole and fractional quantities", typed: true, method: "cash",
    lines: [["Cement 50kg Tororo", "3"], ["Wire nails 4in", "1.333"]], expected: [106663, 0, 19199, 125862] },
  { what: "VAT added after discounts, a VAT-free line and a half shilling of VAT", typed: false, method: "bank",
    lines: [["Cement 50kg Tororo", "1", 2500], ["Maize flour 2kg", "2.5", 333], ["Fitting labour", "1"],
            ["Tap washer", "1"]],
    expected: [55358, 2833, 5315, 57840] },
];

async function ringUpAndCompare(page, cart) {
  await openTill(page, baseUrl);
  if (cart.typed) {
    for (const [name, quantity] of cart.lines) await addLine(page, name, quantity);
  } else {
    await resumeHeldCart(page, cart.lines);
  }
  const shown = await pageFigures(page);
  const number = await completeWithEmptyAmount(page, cart.method);
  const stored = storedInvoice(number);
  expectSameFigures(cart.what, shown, stored, cart.expected);
  expect(stored.balance_due === 0 && stored.payment_status === "paid", `${cart.what}: paid in full`);
  expect(JSON.stringify(stored.payments) === JSON.stringify([{ payment_method: cart.method, amount: stored.total }]),
         `${cart.what}: an empty amount pays the exact total by ${cart.method}, not ${JSON.stringify(stored.payments)}`);
  return { number, stored };
}

// ---- The walks

async function changeShowsAsTyped(page) {
  await openTill(page, baseUrl);
  await addLine(page, "Cement 50kg Tororo", "2");
  await addLine(page, "Roofing sheet 3m", "1");
  const tender = page.locator("#sale-tender");
  await tender.pressSequentially("150000");
  expect(await page.textContent("#sale-change-label") === "Change", "150,000 for 112,000 gives change");
  expect(await page.textContent("#sale-change-due") === "38,000", "the change shows as the amount is typed");
  await tender.fill("100000");
  expect(await page.textContent("#sale-change-label") === "Owing", "100,000 for 112,000 leaves money owing");
  expect(await page.textContent("#sale-change-due") === "12,000", "what would be owed shows as it is typed");
  const before = count("sales_invoices");
  await tender.fill("9223372036854775807");
  expect(await page.textContent("#sale-change-label") === "Too much" &&
         await page.textContent("#sale-change-due") === "—", "an amount no till could be handed shows no change");
  await tender.press("Enter");
  const refusal = await page.textContent("#sale-error");
  expect(refusal === "The amount received is more than a till could be handed for a sale of UGX 112,000 (at most " +
         "UGX 10,000,000,000); check the amount and try again.", `such an amount is refused: ${refusal}`);
  expect(count("sales_invoices") === before, "the refused amount writes nothing");
  await tender.fill("");
  expect(await page.textContent("#sale-change-due") === "0", "an empty amount is the exact total: no change");
  await page.screenshot({ path: `${screenshots}/till_desktop.png` });
}

async function owingIsAskedFirst(page) {
  await openTill(page, baseUrl);
  await addLine(page, "Padlock 50mm", "1");
  const before = count("sales_invoices");
  await page.locator("#sale-tender").fill("0");
  await page.locator("#sale-tender").press("Enter");
  const walkIn = await question(page);
  expect(walkIn === "Leave 8,000 owing with no customer named?", `the walk-in question: ${walkIn}`);
  await page.screenshot({ path: `${screenshots}/till_owing_question.png` });
  await answer(page, false);
  expect(count("sales_invoices") === before, "going back writes nothing");
  expect(await lineCount(page) === 1, "going back keeps the cart");

  await page.click("#sale-complete");
  expect(await question(page) === "Leave 8,000 owing with no customer named?", "asked again on the next try");
  await answer(page, true);
  const owed = storedInvoice(await saleDone(page));
  expect(owed.balance_due === 8000 && owed.customer_id === null && owed.payment_status === "unpaid",
         `a confirmed walk-in sale leaves 8,000 owing: ${JSON.stringify(owed)}`);

  await openTill(page, baseUrl);
  await page.keyboard.press("F2");
  await page.locator("#sale-customer").pressSequentially("Mukasa", { delay: 5 });
  await page.locator("#sale-customers li", { hasText: "Mukasa Traders" }).waitFor();
  await page.keyboard.press("Enter");
  await page.locator("#sale-customer-chosen", { hasText: "Mukasa Traders" }).waitFor();
  await addLine(page, "Water tank 1000L", "1");
  await page.locator("#sale-tender").fill("0");
  await page.click("#sale-complete");
  const onAccount = await question(page);
  expect(onAccount === "Put 420,000 on Mukasa Traders' account?", `the credit question: ${onAccount}`);
  await answer(page, true);
  const credit = storedInvoice(await saleDone(page));
  expect(credit.balance_due === 420000 && credit.invoice_type === "credit_invoice" && credit.customer_id !== null,
         `a confirmed credit sale is on the customer's account: ${JSON.stringify(credit)}`);
}

async function guards(page) {
  // Held as #N, listed with its total on the held-sales page and in the F8 picker.
  await openTill(page, baseUrl);
  await addLine(page, "Padlock 50mm", "2");
  await page.keyboard.press("F7");
  await page.locator("#sale-status:not([hidden])").waitFor();
  const held = Number(one("SELECT MAX(id) AS id FROM held_sales").id);
  expect(await page.textContent("#sale-status") === `Sale held as #${held}`, "F7 says the hold's number");
  await page.goto(baseUrl + "/sales/held-sales");
  const row = page.locator("tbody tr", { hasText: `#${held}` });
  expect((await row.textContent()).includes("16,000"), "the held-sales page shows the cart's total");
  await page.goto(baseUrl + "/sales");
  await page.keyboard.press("F8");
  const picked = page.locator("#sale-held li", { hasText: `#${held} ` });
  expect((await picked.textContent()).includes("16,000"), "the F8 picker shows the cart's total");
  await picked.click();
  await page.waitForFunction(() => document.querySelectorAll("#sale-lines tbody tr").length === 1);
  await completeWithEmptyAmount(page, "cash");

  // Short of stock: said on the line, and the sale goes through.
  await openTill(page, baseUrl);
  await addLine(page, "Gloss paint 4L", "1");
  expect(await page.textContent("#sale-lines tbody tr .sale-stock-warning") === "Only 0 in stock",
         "a product with nothing on hand says so on its line");
  await addLine(page, "Padlock 50mm", "8");
  const padlock = page.locator("#sale-lines tbody tr", { hasText: "Padlock 50mm" });
  expect(await padlock.locator(".sale-stock-warning").textContent() === "Only 7 in stock",
         "a line beyond what is on hand says how many there are");
  const number = await completeWithEmptyAmount(page, "cash");
  expect(storedInvoice(number).lines.length === 2, "the sale short of stock is made");
  return number;
}

async function voidAsksFirst(page, number) {
  const invoice = storedInvoice(number);
  await page.goto(`${baseUrl}/sales/void?invoice_id=${invoice.id}`);
  await page.fill("#void-reason", "Rung up twice");
  await page.click('form[data-confirm] button[type=submit]');
  const asked = await question(page);
  expect(asked === `Void ${number}? This cannot be undone.`, `the void question: ${asked}`);
  await answer(page, false);
  expect(one(`SELECT voided_at FROM sales_invoices WHERE id = ${invoice.id}`).voided_at === null,
         "going back voids nothing");
  await page.click('form[data-confirm] button[type=submit]');
  await question(page);
  await Promise.all([page.waitForEvent("load"), answer(page, true)]);
  expect(one(`SELECT voided_at FROM sales_invoices WHERE id = ${invoice.id}`).voided_at !== null,
         "a confirmed void is posted");
}

async function tillOnAPhone(browser) {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  await signIn(page, baseUrl, OWNER.username, OWNER.password);
  await openTill(page, baseUrl);
  for (const name of ["Cement 50kg Tororo", "Roofing sheet 3m",
                      "Galvanised iron pipe, one inch by six metres, heavy gauge for borehole risers",
                      "Maize flour 2kg", "Gloss paint 4L"]) {
    await addLine(page, name, "1");
  }
  await page.locator("#sale-scan").blur();
  await page.evaluate(() => window.scrollTo(0, 0));
  const boxes = await page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, height: r.height };
    };
    return {
      scrollWidth: document.documentElement.scrollWidth,
      scrollY: window.scrollY,
      total: box(document.getElementById("sale-total")),
      tender: box(document.getElementById("sale-tender")),
      complete: box(document.getElementById("sale-complete")),
      change: box(document.getElementById("sale-change-due")),
      lines: Array.from(document.querySelectorAll("#sale-lines tbody tr"), box),
      removes: Array.from(document.querySelectorAll("#sale-lines tbody tr button"), box),
      names: Array.from(document.querySelectorAll("#sale-lines .sale-line-name"), box),
      banners: Array.from(document.querySelectorAll(".content > .banner:not([hidden])"), (banner) => ({
        height: banner.getBoundingClientRect().height,
        lineHeight: parseFloat(getComputedStyle(banner).lineHeight),
        padding: parseFloat(getComputedStyle(banner).paddingTop) + parseFloat(getComputedStyle(banner).paddingBottom),
      })),
    };
  });
  const width = 390;
  const height = 844;
  const onScreen = (b) => b.left >= 0 && b.right <= width && b.top >= 0 && b.bottom <= height;
  expect(boxes.scrollWidth <= width, `no horizontal scroll at 390 px: the page is ${boxes.scrollWidth} px wide`);
  expect(boxes.scrollY === 0, "measured without scrolling");
  for (const what of ["total", "tender", "complete", "change"]) {
    expect(onScreen(boxes[what]), `${what} is on screen without scrolling: ${JSON.stringify(boxes[what])}`);
  }
  expect(boxes.lines.length === 5, "five lines in the cart");
  for (const b of [...boxes.lines, ...boxes.removes]) {
    expect(b.left >= 0 && b.right <= width, `a cart line and its Remove fit the width: ${JSON.stringify(b)}`);
  }
  expect(boxes.names[2].height > boxes.names[0].height, "the long product name wraps onto more lines");
  expect(boxes.banners.length >= 1, "the till's banners are measured");
  for (const b of boxes.banners) {
    expect(b.height <= b.lineHeight + b.padding + 2.5, `a banner is one line: ${JSON.stringify(b)}`);
  }
  await page.screenshot({ path: `${screenshots}/till_phone.png` });
  await page.screenshot({ path: `${screenshots}/till_phone_full.png`, fullPage: true });

  // A tap on a banner cut to one line shows the whole of it.
  const banner = page.locator(".content > .banner", { hasText: "Fiscal receipts are not being sent to URA yet" });
  expect(await banner.evaluate((b) => b.scrollWidth > b.clientWidth), "the fiscal notice is cut to one line");
  const oneLine = (await banner.boundingBox()).height;
  await banner.click();
  expect((await banner.boundingBox()).height > oneLine, "a tapped banner shows its whole text");
  await context.close();
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await setUpShop(page, baseUrl, OWNER);
  await signIn(page, baseUrl, OWNER.username, OWNER.password);
  expect(pathOf(page) === "/dashboard", `signing in lands on the dashboard, not ${page.url()}`);
  seedShop();

  await page.locator(".rail-admin > summary").click();
  await clickAndLoad(page, page.locator('.rail-admin a[href="/core"]'));
  expect(await page.isChecked('input[name="prices_include_vat"][value="inclusive"]'),
         "a retail shop's prices include VAT unless its owner says otherwise");
  await profileSaysVatAndBasis(page, baseUrl, "inclusive");

  await changeShowsAsTyped(page);
  const inclusive = [];
  for (const cart of INCLUSIVE_CARTS) inclusive.push(await ringUpAndCompare(page, cart));
  console.log("carts priced VAT-inclusive: the page's figures are the invoice's: passed");

  await owingIsAskedFirst(page);
  console.log("an empty amount pays the total; money left owing is asked about first: passed");

  const shortOfStock = await guards(page);
  console.log("a hold's number and total, a line short of stock: passed");

  await profileSaysVatAndBasis(page, baseUrl, "exclusive");
  for (const cart of EXCLUSIVE_CARTS) await ringUpAndCompare(page, cart);
  const first = storedInvoice(inclusive[0].number);
  expect(first.total === 112000 && first.vat_amount === 17085, "the switch leaves the earlier sales as they were");
  console.log("the price basis switched on the profile: later carts priced VAT-exclusive match their invoices: passed");

  await voidAsksFirst(page, shortOfStock);
  console.log("a void asks before it posts: passed");

  await tillOnAPhone(browser);
  console.log(`the till at 390x844: passed (screenshots in ${screenshots})`);
} finally {
  await browser.close();
}
