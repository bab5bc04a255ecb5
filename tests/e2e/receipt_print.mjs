// Printing receipts on a default installation, whose server has no printer (the capture-only "dummy" connection), as
// the owner of a fresh shop: the head office given its address and phone, a product, and a sale paid with more cash
// than it costs. The till prints the receipt through its own browser: the receipt page loads in a frame of the sale
// screen and its print window opens, with no console error; "Print again" does it again. The receipt names the
// branch's address and phone, the method, what was tendered and the change, on the till, on the receipt page (with its
// own Print button) and on the invoice page's reprint, which says that nothing was printed by the server. The till
// row is written by the sale, not by opening the sale screen. Last, a page of another site that frames ours is
// refused by the browser.
// Usage: node tests/e2e/receipt_print.mjs BASE_URL SCREENSHOT_FOLDER
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { clickAndLoad, consoleProblems, expect, launchBrowser, setUpShop, signIn, submit } from "./browser.mjs";
import { prints, recordPrints, waitForPrints } from "./till_page.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node receipt_print.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}
const OWNER = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };
const ADDRESS = "Plot 4 Jinja Road, Kampala";
const PHONE = "+256 700 123456";

function tillCount() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(database, "the runner names the database (TAVRIO_E2E_DATABASE)");
  return Number(execFileSync("sqlite3", ["-cmd", ".timeout 60000", database, "SELECT COUNT(*) FROM tills"])
    .toString().trim());
}

async function giveTheHeadOfficeItsAddress(page) {
  await page.goto(baseUrl + "/core/branches");
  await clickAndLoad(page, page.locator('a[href$="/edit"]').first());
  await page.fill("#address", ADDRESS);
  await page.fill("#phone", PHONE);
  await submit(page, 'main form button[type=submit]');
}

async function addProduct(page) {
  await page.goto(baseUrl + "/inventory/products/new");
  await page.fill('input[name="product_name"]', "Cement 50kg Hima");
  await page.fill('input[name="selling_price"]', "12000");
  await Promise.all([page.waitForURL(/\/inventory\/products\/\d+\/edit(\?[^/]*)?$/),
                     page.click("form.product-form button[type=submit]")]);
}

function receiptSays(text, number) {
  for (const expected of [number, ADDRESS, PHONE, "Cash", "Tendered", "20,000", "Change", "8,000"]) {
    expect(text.includes(expected), `the receipt shows ${expected}: ${text}`);
  }
}

async function sellAndPrintAtTheTill(page) {
  await page.goto(baseUrl + "/sales");
  await page.evaluate(() => window.localStorage.clear());
  await page.reload();
  await page.reload();
  expect(tillCount() === 0, `opening the sale screen writes no till, yet ${tillCount()} were written`);

  await page.locator("#sale-scan").pressSequentially("Hima", { delay: 20 });
  await page.locator("#sale-results li", { hasText: "Cement 50kg Hima" }).waitFor();
  await page.keyboard.press("Enter");
  await page.locator("#sale-lines tbody tr", { hasText: "Cement 50kg Hima" }).waitFor();
  await page.locator("#sale-tender").focus();
  await page.keyboard.type("20000");
  await page.keyboard.press("Enter");
  await page.locator("#sale-done:not([hidden])").waitFor();
  const number = (await page.textContent("#sale-done-number")).trim();
  const receiptUrl = await page.getAttribute("#sale-receipt", "href");
  expect(tillCount() === 1, `the first sale writes one till, not ${tillCount()}`);

  const printed = await waitForPrints(page, 1);
  expect(printed[0] === receiptUrl, `the till prints its receipt page ${receiptUrl}, not ${printed[0]}`);
  const frame = page.frames().find((f) => f.url().endsWith(receiptUrl));
  expect(frame, `the receipt loads in a frame of the sale screen: ${page.frames().map((f) => f.url())}`);
  receiptSays(await frame.textContent("#receipt"), number);
  await page.screenshot({ path: `${screenshots}/till-after-sale.png`, fullPage: true });

  expect(await page.isVisible("#sale-reprint"), "the till offers Print again");
  await page.click("#sale-reprint");
  const again = await waitForPrints(page, 2);
  expect(again[1] === receiptUrl, `Print again prints the receipt page, not ${again[1]}`);
  return { number, receiptUrl };
}

async function receiptPageAndReprint(page, sale) {
  await page.goto(baseUrl + sale.receiptUrl);
  receiptSays(await page.textContent("#receipt"), sale.number);
  await page.screenshot({ path: `${screenshots}/receipt-page.png`, fullPage: true });
  await page.click("button[data-print-page]");
  const printed = await waitForPrints(page, 1);
  expect(printed[0] === sale.receiptUrl, `the receipt page's Print button prints it, not ${printed[0]}`);

  await page.goto(baseUrl + "/sales/invoices");
  await clickAndLoad(page, page.locator("a", { hasText: sale.number }).first());
  await page.click("button[data-reprint]");
  const status = page.locator("[data-reprint-status]:not([hidden])");
  await status.waitFor();
  const said = (await status.textContent()).trim();
  expect(said.startsWith("No printer is set up: the receipt was not printed."),
         `the reprint says that the server printed nothing, not "${said}"`);
  expect(!said.includes("sent to the printer"), `the reprint claims a print: "${said}"`);
  const reprinted = await waitForPrints(page, 1);
  expect(reprinted[0] === sale.receiptUrl, `the reprint prints the receipt here, not ${reprinted[0]}`);
  await page.screenshot({ path: `${screenshots}/invoice-reprint.png`, fullPage: true });
}

// Serves one page that shows the given address in a frame, on a port of its own: another site (another origin), on
// this computer so that the browser lets it reach the loopback address at all. Answers the server and its address.
async function anotherSite(framed) {
  const site = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(`<!DOCTYPE html><title>Elsewhere</title><iframe id="theirs" src="${framed}"></iframe>`);
  });
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  return { site, url: `http://127.0.0.1:${site.address().port}/` };
}

// A page of another site showing ours in a frame: the browser refuses to show it, and says why.
async function anotherSiteIsRefused(page) {
  const refusals = [];
  page.on("console", (message) => {
    if (message.type() === "error") refusals.push(message.text());
  });
  // The browser's refusal comes as a console error once it has our answer, however long that takes.
  const refused = page.waitForEvent("console", (message) => message.text().includes("frame-ancestors"))
    .then(() => true, () => false);
  const { site, url } = await anotherSite(baseUrl + "/login");
  try {
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById("theirs") !== null);
    await refused;
    const framed = page.frames().find((f) => f !== page.mainFrame());
    expect(framed, "the other site has its frame");
    const shown = await framed.evaluate(() => (document.body ? document.body.innerText : "")).catch(() => "");
    expect(!shown.includes("Sign in"), `another site shows our sign-in page in its frame: ${shown}`);
    expect(refusals.some((text) => text.includes("frame-ancestors")),
           `the browser says that our framing rule refused the frame: ${refusals}`);
  } finally {
    site.close();
  }
}

const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(recordPrints);
  const page = await context.newPage();
  const problems = consoleProblems(page);

  await setUpShop(page, baseUrl, OWNER);
  await signIn(page, baseUrl, OWNER.username, OWNER.password);
  await giveTheHeadOfficeItsAddress(page);
  await addProduct(page);

  const sale = await sellAndPrintAtTheTill(page);
  console.log("the till prints its receipt in a frame, and again, and the sale wrote its till: passed");
  await receiptPageAndReprint(page, sale);
  console.log("the receipt page prints, and the invoice page's reprint says what happened: passed");
  expect(problems.length === 0, `the console stays clean: ${problems.join(" | ")}`);

  const stranger = await context.newPage();
  await anotherSiteIsRefused(stranger);
  console.log("another site's frame of our page is refused: passed");
} finally {
  await browser.close();
}
