// The sale screen in the browser, as the owner after the product screens made "Roofing nails 2in" (barcode
// 6001234500011): a second product made on the product form, then a sale rung up from the keyboard (a scan, a name
// search, a quantity typed, a customer made on F2, the cart held on F7 and resumed on F8, a cash tender and Enter),
// its change and its receipt page. Then a sale whose first answer is lost after the server made it: the page sends
// it again with the same key and exactly one invoice is made.

import { execFileSync } from "node:child_process";
import { expect } from "./browser.mjs";

function invoiceCount() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(database, "the runner names the database (TAVRIO_E2E_DATABASE)");
  return Number(execFileSync("sqlite3", ["-cmd", ".timeout 60000", database, "SELECT COUNT(*) FROM sales_invoices"])
    .toString().trim());
}

async function lineCount(page) {
  return page.locator("#sale-lines tbody tr").count();
}

async function scan(page, code) {
  await page.locator("#sale-scan").pressSequentially(code, { delay: 5 });
  await page.keyboard.press("Enter");
}

async function saleDone(page) {
  await page.locator("#sale-done:not([hidden])").waitFor();
}

async function ringUpFromTheKeyboard(page, baseUrl) {
  await page.goto(baseUrl + "/inventory/products/new");
  await page.fill('input[name="product_name"]', "Cement 50kg Hima");
  await page.fill('input[name="selling_price"]', "12000");
  await Promise.all([page.waitForURL(/\/inventory\/products\/\d+\/edit\?added=1$/),
                     page.click("form.product-form button[type=submit]")]);

  await page.goto(baseUrl + "/sales");
  await page.evaluate(() => window.localStorage.clear());
  await page.reload();
  await scan(page, "6001234500011");
  await page.locator("#sale-lines tbody tr", { hasText: "Roofing nails 2in" }).waitFor();

  await page.locator("#sale-scan").pressSequentially("Hima", { delay: 20 });
  await page.locator("#sale-results li", { hasText: "Cement 50kg Hima" }).waitFor();
  await page.keyboard.press("Enter");
  await page.locator("#sale-lines tbody tr", { hasText: "Cement 50kg Hima" }).waitFor();
  expect(await lineCount(page) === 2, "a scan and a name search make two lines");

  await page.locator(".sale-quantity").first().focus();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("2");
  await page.keyboard.press("Enter");
  expect(await page.locator(".sale-quantity").first().inputValue() === "2", "the quantity typed is kept");
  expect((await page.textContent("#sale-total")) === "29,000", "two nails at 8,500 and a bag at 12,000 total 29,000");

  await page.keyboard.press("F2");
  expect(await page.locator("#sale-customer").evaluate((field) => field === document.activeElement),
         "F2 goes to the customer search");
  await page.click("#sale-quick-customer summary");
  await page.fill("#quick-phone", "0772 456789");
  await page.locator("#quick-name").fill("Okello Traders");
  await page.locator("#quick-name").press("Enter");
  await page.locator("#sale-customer-chosen", { hasText: "Okello Traders" }).waitFor();

  await page.keyboard.press("F7");
  await page.locator("#sale-empty:not([hidden])").waitFor();
  expect(await lineCount(page) === 0, "F7 parks the cart");

  await page.keyboard.press("F8");
  await page.locator("#sale-held li").first().waitFor();
  await page.keyboard.press("Enter");
  await page.locator("#sale-lines tbody tr", { hasText: "Cement 50kg Hima" }).waitFor();
  expect(await lineCount(page) === 2, "F8 and Enter bring the held cart back");

  await page.locator("#sale-tender").focus();
  await page.keyboard.type("30000");
  await page.keyboard.press("Enter");
  await saleDone(page);
  expect((await page.textContent("#sale-change")) === "1,000", "30,000 for 29,000 leaves 1,000 change");
  const number = await page.textContent("#sale-done-number");

  const receiptUrl = await page.getAttribute("#sale-receipt", "href");
  expect(/^\/sales\/receipt\/\d+$/.test(receiptUrl), `the sale names its receipt page, not ${receiptUrl}`);
  await page.goto(baseUrl + receiptUrl);
  const receipt = await page.textContent("#receipt");
  expect(receipt.includes(number), `the receipt names the invoice ${number}`);
  expect(receipt.includes("TOTAL") && receipt.includes("29,000"), "the receipt shows the TOTAL");
}

async function lostAnswerIsSentAgain(page, baseUrl) {
  const before = invoiceCount();
  let answersDropped = 0;
  await page.route("**/sales/complete", async (route) => {
    if (answersDropped === 0) {
      answersDropped += 1;
      await route.fetch();  // the server makes the sale ...
      await route.abort("connectionreset");  // ... and its answer never arrives
    } else {
      await route.continue();
    }
  });
  await page.goto(baseUrl + "/sales");
  await scan(page, "6001234500011");
  await page.locator("#sale-lines tbody tr", { hasText: "Roofing nails 2in" }).waitFor();
  await page.locator("#sale-tender").focus();
  await page.keyboard.type("8500");
  await page.keyboard.press("Enter");
  await saleDone(page);
  await page.unroute("**/sales/complete");
  expect(answersDropped === 1, "the first answer was dropped");
  expect(invoiceCount() === before + 1, `one sale is made, not ${invoiceCount() - before}`);
}

export async function saleAtTheTill(page, baseUrl) {
  await ringUpFromTheKeyboard(page, baseUrl);
  console.log("a sale rung up from the keyboard, held, resumed, paid and its receipt: passed");
  await lostAnswerIsSentAgain(page, baseUrl);
  console.log("a sale whose answer was lost, sent again with its key, made once: passed");
}
