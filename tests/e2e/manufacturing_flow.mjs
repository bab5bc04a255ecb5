// Manufacturing in the browser, as the owner after the wizard: the module is switched on, two components and the
// product they make are seeded in the database (TAVRIO_E2E_DATABASE), then a BOM is made with two component rows,
// and an order is created, started, told what it used and completed with a fractional output, ending completed
// with its cost and the finished units in stock.

import { execFileSync } from "node:child_process";
import { clickAndLoad, expect, pathOf } from "./browser.mjs";

function seedProducts() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(Boolean(database), "TAVRIO_E2E_DATABASE names the server's database");
  execFileSync("sqlite3", [database,
    ".timeout 60000",
    "INSERT INTO products (business_id, product_name, cost_price) " +
      "SELECT id, 'Bakery flour', 1000 FROM businesses ORDER BY id LIMIT 1;",
    "INSERT INTO products (business_id, product_name, cost_price) " +
      "SELECT id, 'Bakery yeast', 300 FROM businesses ORDER BY id LIMIT 1;",
    "INSERT INTO products (business_id, product_name) SELECT id, 'Bakery loaf' FROM businesses ORDER BY id LIMIT 1;"]);
}

async function mainText(page) {
  return (await page.textContent("main")) ?? "";
}

export async function bakeFractionalBatch(page, baseUrl) {
  await page.goto(baseUrl + "/core/modules");
  const enable = page.locator("form[action='/core/modules/manufacturing/enable'] button[type=submit]");
  if (await enable.count()) await clickAndLoad(page, enable);
  seedProducts();

  await page.goto(baseUrl + "/manufacturing/boms/new");
  await page.selectOption("#bom-product", { label: "Bakery loaf" });
  await page.fill("#bom-output", "4");
  const rows = page.locator("tr.bom-component");
  await rows.nth(0).locator("select").selectOption({ label: "Bakery flour" });
  await rows.nth(0).locator("input[name=component_quantity]").fill("2");
  await rows.nth(0).locator("input[name=component_wastage]").fill("10");
  await rows.nth(1).locator("select").selectOption({ label: "Bakery yeast" });
  await rows.nth(1).locator("input[name=component_quantity]").fill("1");
  await clickAndLoad(page, page.locator("form[action='/manufacturing/boms/new'] button[type=submit]"));
  expect(pathOf(page) === "/manufacturing/boms", `saving the BOM lands on the list, not ${page.url()}`);
  const loaf = page.locator("tr.bom", { hasText: "Bakery loaf" });
  expect((await loaf.locator(".bom-cost").textContent()).trim() === "625", "the BOM rolls up to 625 a loaf");

  await page.goto(baseUrl + "/manufacturing/orders/new");
  await page.selectOption("#order-bom", { label: "Bakery loaf (version 1, makes 4)" });
  await page.fill("#order-quantity", "4");
  await clickAndLoad(page, page.locator("form[action='/manufacturing/orders/new'] button[type=submit]"));
  const orderPath = pathOf(page);
  expect(/^\/manufacturing\/orders\/\d+$/.test(orderPath), `creating lands on the order, not ${page.url()}`);
  expect((await mainText(page)).includes("Short at this branch"), "the components are short before any stock");

  await clickAndLoad(page, page.locator("form[action$='/start'] button[type=submit]"));
  await page.fill("input[aria-label='Used of Bakery flour']", "2.2");
  await page.fill("input[aria-label='Used of Bakery yeast']", "1");
  await clickAndLoad(page, page.locator("form[action$='/consumption'] button[type=submit]"));
  expect(await page.locator("tr.consumption").count() === 2, "both components are recorded");

  await page.fill("#complete-output", "3.5");
  await page.fill("#complete-batch", "LOAF-1");
  await clickAndLoad(page, page.locator("form[action$='/complete'] button[type=submit]"));
  expect(pathOf(page) === orderPath, `completing stays on the order, not ${page.url()}`);
  expect((await page.textContent(".order-status")).trim() === "Completed", "the order is completed");
  expect((await page.textContent(".order-total-cost")).trim() === "2,500", "the order cost 2,500");
  expect((await page.textContent(".output-unit-cost")).trim() === "714", "2,500 over 3.5 is 714 a loaf");

  await page.goto(baseUrl + "/inventory/products");
  const stocked = page.locator("#product-rows tr", { hasText: "Bakery loaf" });
  await stocked.waitFor();
  expect((await stocked.locator("td.num").nth(1).textContent()).trim().startsWith("4"), "four loaves are in stock");
  console.log("BOM with two components, order created, started, consumed and completed with 3.5 made: passed");
}
