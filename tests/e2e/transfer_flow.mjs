// A branch transfer in the browser, as the owner after the wizard: a second branch is seeded in the database
// (TAVRIO_E2E_DATABASE, until the branch screens exist), the transfer is built on its form by picking the product
// through the search, dispatched, and received one unit short, which leaves the line flagged.

import { execFileSync } from "node:child_process";
import { expect, pathOf } from "./browser.mjs";

function seedSecondBranch() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(Boolean(database), "TAVRIO_E2E_DATABASE names the server's database");
  execFileSync("sqlite3", [database,
    ".timeout 60000",
    "INSERT INTO branches (business_id, branch_code, branch_name, is_head_office) " +
      "SELECT id, 'WDG', 'Wandegeya', 0 FROM businesses ORDER BY id LIMIT 1;"]);
}

export async function transferReceivedShort(page, baseUrl, productName) {
  seedSecondBranch();
  await page.goto(baseUrl + "/inventory/transfers/new");
  await page.selectOption("#transfer-to", { label: "Wandegeya" });
  await page.locator("#transfer-search").pressSequentially(productName.slice(0, 7), { delay: 20 });
  const pick = page.locator("#transfer-results .transfer-pick", { hasText: productName }).first();
  await pick.waitFor();
  expect((await pick.textContent()).includes("in stock"), "the search shows the stock at the sending branch");
  await pick.click();
  await page.fill("#transfer-lines tr[data-product-id] input", "5");
  await Promise.all([page.waitForURL(/\/inventory\/transfers\/\d+$/), page.click("#transfer-form button[type=submit]")]);
  const transferPath = pathOf(page);

  await Promise.all([page.waitForLoadState("load"), page.click("form[action$='/dispatch'] button[type=submit]")]);
  expect(pathOf(page) === transferPath, `dispatch comes back to the transfer, not ${page.url()}`);
  expect((await page.textContent("body")).includes("In transit"), "the transfer is in transit");

  await page.fill("form[action$='/receive'] input[type=number]", "4");
  await Promise.all([page.waitForLoadState("load"), page.click("form[action$='/receive'] button[type=submit]")]);
  expect((await page.textContent("body")).includes("Received"), "the transfer is received");
  await page.locator("tr.transfer-line-variance").waitFor();
  expect((await page.textContent("tr.transfer-line-variance")).includes("-1"), "the line shows one unit short");
  console.log("transfer built on the form, dispatched and received one short, flagged: passed");
}
