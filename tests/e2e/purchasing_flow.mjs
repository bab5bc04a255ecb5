// Purchasing in the browser, as the owner after the wizard: two products and a supplier are seeded in the database
// (TAVRIO_E2E_DATABASE); a two-line order is raised through the product search, approved on its page, received with
// a freight estimate, and the receipt's landed-cost page records the actual freight bill.

import { execFileSync } from "node:child_process";
import { clickAndLoad, expect, pathOf } from "./browser.mjs";

function seed() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(Boolean(database), "TAVRIO_E2E_DATABASE names the server's database");
  execFileSync("sqlite3", [database,
    ".timeout 60000",
    "INSERT INTO products (business_id, product_name, cost_price) " +
      "SELECT id, 'Buying cement', 30000 FROM businesses ORDER BY id LIMIT 1;",
    "INSERT INTO products (business_id, product_name, cost_price) " +
      "SELECT id, 'Buying nails', 100 FROM businesses ORDER BY id LIMIT 1;",
    "INSERT INTO suppliers (business_id, company_name) SELECT id, 'Buying Traders' FROM businesses ORDER BY id LIMIT 1;"]);
}

async function addLine(page, text, quantity, unitCost) {
  await page.fill("#lines-search", text);
  const pick = page.locator("#lines-results button", { hasText: text });
  await pick.first().waitFor();
  await pick.first().click();
  const row = page.locator("tr.purchase-line", { hasText: text });
  await row.locator("input[name=quantity]").fill(quantity);
  await row.locator("input[name=unit_cost]").fill(unitCost);
}

export async function orderReceivedWithFreight(page, baseUrl) {
  await page.goto(baseUrl + "/core/modules");
  const enable = page.locator("form[action='/core/modules/purchasing/enable'] button[type=submit]");
  if (await enable.count()) await clickAndLoad(page, enable);
  seed();

  await page.goto(baseUrl + "/purchasing/orders/new");
  await page.selectOption("#lines-supplier", { label: "Buying Traders" });
  await addLine(page, "Buying cement", "10", "1000");
  await addLine(page, "Buying nails", "5", "200");
  await Promise.all([page.waitForURL(/\/purchasing\/orders\/\d+$/), page.click("#po-form button[type=submit]")]);
  const orderPath = pathOf(page);
  expect((await page.textContent(".po-status")).trim() === "Waiting for approval", "a new order waits for approval");
  expect((await page.textContent(".match-state")).trim() === "Nothing received yet",
         "a fresh order has nothing to match yet");
  expect((await page.textContent(".po-total")).trim() === "11,000", "the order totals 11,000");

  await clickAndLoad(page, page.locator("form[action$='/approve'] button[type=submit]"));
  expect(pathOf(page) === orderPath, `approving returns to the order, not ${page.url()}`);
  expect((await page.textContent(".page-confirmation")).includes("Approved"), "the approval is confirmed");
  expect((await page.textContent(".po-status")).trim() === "Approved", "the order is approved");

  await clickAndLoad(page, page.locator(".page-actions a", { hasText: "Receive goods" }));
  expect(await page.inputValue("input[aria-label='Accept of Buying cement']") === "10", "the outstanding 10 is filled");
  await page.selectOption("#landed-kind-1", "freight");
  await page.fill("#landed-amount-1", "1100");
  await clickAndLoad(page, page.locator("form[action$='/receive'] button[type=submit]"));
  expect(/^\/purchasing\/grns\/\d+$/.test(pathOf(page)), `receiving lands on the receipt, not ${page.url()}`);
  const cement = page.locator("tr.grn-line", { hasText: "Buying cement" });
  expect((await cement.locator("td.num").nth(4).textContent()).trim() === "1,100",
         "freight by value puts 1,000 of 1,100 on the cement: landed unit cost 1,100");

  await clickAndLoad(page, page.locator(".page-actions a", { hasText: "Landed cost" }));
  expect((await page.locator("tr.landed-charge").count()) === 1, "the receipt carries its freight estimate");
  await page.selectOption("#actual-estimate", { index: 1 });
  await page.selectOption("#actual-kind", "freight");
  await page.fill("#actual-amount", "1300");
  await page.fill("#actual-reference", "FR-77");
  await clickAndLoad(page, page.locator("form[action$='/landed-cost/actual'] button[type=submit]"));
  const charge = page.locator("tr.landed-charge");
  expect((await charge.locator("td.num").nth(1).textContent()).trim() === "1,300", "the actual bill is recorded");
  expect((await charge.locator("td.num").nth(2).textContent()).trim() === "200", "200 above the estimate");
  console.log("order raised through the search, approved, received with freight and its bill recorded: passed");
}
