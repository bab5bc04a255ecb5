// Quotations in the browser, as the owner after the procurement walk (which left the product "Iron sheets 28g"):
// the module is switched on, a line without a description holds the form back with its sentence, and a quotation of
// a product line and a free-text line is saved as a draft with the total of its lines.

import { execFileSync } from "node:child_process";
import { clickAndLoad, expect, pathOf } from "./browser.mjs";

function latestQuotationTotal() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(Boolean(database), "TAVRIO_E2E_DATABASE names the server's database");
  return execFileSync("sqlite3", [database, ".timeout 60000", "SELECT total FROM quotations ORDER BY id DESC LIMIT 1;"])
    .toString()
    .trim();
}

async function fillLine(page, index, { product, description, quantity, price }) {
  const line = page.locator("tr.quotation-line").nth(index);
  if (product) await line.locator(".line-product").selectOption({ label: product });
  if (description) await line.locator(".line-description").fill(description);
  await line.locator(".line-quantity").fill(quantity);
  await line.locator(".line-price").fill(price);
}

export async function quotationOfTwoLines(page, baseUrl) {
  await page.goto(baseUrl + "/core/modules");
  const enable = page.locator("form[action='/core/modules/quotations/enable'] button[type=submit]");
  if (await enable.count()) await clickAndLoad(page, enable);

  await page.goto(baseUrl + "/quotations/new");
  await fillLine(page, 0, { product: "Iron sheets 28g", quantity: "2", price: "50000" });
  const picked = await page.locator("tr.quotation-line .line-description").first().inputValue();
  expect(picked === "Iron sheets 28g" || picked.startsWith("Iron sheets 28g"),
         `picking a product fills the empty description, not "${picked}"`);
  await page.click("#quotation-add-line");
  await fillLine(page, 1, { quantity: "1", price: "20000" });
  await page.click("#quotation-form button[type=submit]");
  const refusal = await page.textContent("#quotation-error");
  expect(pathOf(page) === "/quotations/new" && refusal.includes("Each line needs a description"),
         `a line without a description holds the form back, not "${refusal}" at ${page.url()}`);

  await page.locator("tr.quotation-line").nth(1).locator(".line-description").fill("Delivery to site");
  await clickAndLoad(page, page.locator("#quotation-form button[type=submit]"));
  expect(/^\/quotations\/\d+$/.test(pathOf(page)), `saving lands on the quotation, not ${page.url()}`);
  expect(latestQuotationTotal() === "120000", `the quotation totals its lines, not ${latestQuotationTotal()}`);
  console.log("quotation with a product line and a free-text line: passed");
}
