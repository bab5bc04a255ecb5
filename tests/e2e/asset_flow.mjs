// The fixed-asset register in the browser, as the owner after the wizard: the assets module is switched on, an
// employee and the two ledger accounts of the asset class are seeded in the database (TAVRIO_E2E_DATABASE, until
// the HR and chart screens exist), then a category is added, an asset registered, this month's depreciation run,
// the asset handed out and back and disposed of, and the Asset Register opened from the reports.

import { execFileSync } from "node:child_process";
import { clickAndLoad, expect, pathOf } from "./browser.mjs";

function seedEmployeeAndAccounts() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(Boolean(database), "TAVRIO_E2E_DATABASE names the server's database");
  execFileSync("sqlite3", [database,
    ".timeout 60000",
    "INSERT INTO employees (business_id, first_name, last_name, status) " +
      "SELECT id, 'Peter', 'Okello', 'active' FROM businesses ORDER BY id LIMIT 1;",
    "INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type) " +
      "SELECT id, '1500', 'Fixed Assets', 'asset' FROM businesses ORDER BY id LIMIT 1;",
    "INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type) " +
      "SELECT id, '1510', 'Accumulated Depreciation', 'asset' FROM businesses ORDER BY id LIMIT 1;"]);
}

function bodyHas(text) {
  return (body) => body.includes(text);
}

export async function assetFromRegisterToDisposal(page, baseUrl) {
  await page.goto(baseUrl + "/core/modules");
  await clickAndLoad(page, page.locator("form[action='/core/modules/assets/enable'] button[type=submit]"));
  seedEmployeeAndAccounts();

  await page.goto(baseUrl + "/assets/categories");
  await page.fill("#category-name", "Equipment");
  await page.fill("#category-life", "5");
  await page.selectOption("#category-asset-account", { label: "1500 Fixed Assets" });
  await page.selectOption("#category-depreciation-account", { label: "1510 Accumulated Depreciation" });
  await clickAndLoad(page, page.locator("form[action='/assets/categories/new'] button[type=submit]"));
  expect(bodyHas("Equipment")(await page.textContent("main")), "the category is listed");

  await page.goto(baseUrl + "/assets/new");
  await page.fill("#asset-name", "Generator");
  await page.selectOption("#asset-category", { label: "Equipment" });
  await page.fill("#asset-cost", "1200000");
  await page.fill("#asset-salvage", "200000");
  await clickAndLoad(page, page.locator("form[action='/assets/new'] button[type=submit]"));
  const assetPath = pathOf(page);
  expect(/^\/assets\/\d+$/.test(assetPath), `registering lands on the asset, not ${page.url()}`);

  await page.goto(baseUrl + "/assets/depreciation/run");
  await clickAndLoad(page, page.locator("form[action='/assets/depreciation/run'] button[type=submit]"));
  expect(bodyHas("Posted 1 entry")(await page.textContent("main")), "the run posts the generator's month");

  await page.goto(baseUrl + assetPath);
  await page.locator("tr.depreciation-entry").waitFor();
  const bookValue = await page.textContent(".asset-book-value");
  expect(bookValue.trim() !== "1,200,000", `the book value falls with the month posted, not ${bookValue}`);

  await clickAndLoad(page, page.locator("form[action$='/assign'] button[type=submit]"));
  expect(bodyHas("With Peter Okello")(await page.textContent("main")), "the asset is out with Peter");
  await clickAndLoad(page, page.locator("form[action$='/return'] button[type=submit]"));
  expect(!(await page.textContent("main")).includes("With Peter Okello"), "the asset is back");

  await page.fill("#dispose-proceeds", "900000");
  await clickAndLoad(page, page.locator("form[action$='/dispose'] button[type=submit]"));
  await page.locator(".asset-disposal").waitFor();

  await page.goto(baseUrl + "/reports");
  await clickAndLoad(page, page.locator("a.report-link", { hasText: "Asset Register" }).first());
  expect(pathOf(page) === "/reports/asset_register", `the report opens, not ${page.url()}`);
  await page.click('button:has-text("Run report")');
  await page.locator("#report-results", { hasText: "Generator" }).waitFor();
  console.log("asset category, registration, depreciation, hand-out and return, disposal, Asset Register: passed");
}
