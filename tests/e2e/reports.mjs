// The report screens as the owner uses them: star the trial balance in the catalogue, open it from the favourites,
// run it in place, page forward and back, and see the account statement ask for its account.
import { clickAndLoad, expect, pathOf } from "./browser.mjs";

async function results(page) {
  await page.waitForSelector("#report-results table, #report-results [role=alert]");
  return page.textContent("#report-results");
}

export async function walkReports(page, baseUrl) {
  await page.goto(baseUrl + "/reports");
  expect(pathOf(page) === "/reports", `the catalogue opens, not ${page.url()}`);
  expect(!(await page.textContent("main")).includes("Favourites"), "nothing is starred on a fresh installation");

  await clickAndLoad(page, page.locator('button[aria-label="Star Trial Balance"]'));
  expect(pathOf(page) === "/reports", `starring returns to the catalogue, not ${page.url()}`);
  const firstGroup = await page.locator("section:has(ul.report-list) h2.card-title").first().textContent();
  expect(firstGroup === "Favourites", `the favourites come first, not ${firstGroup}`);

  await clickAndLoad(page, page.locator("a.report-link", { hasText: "Trial Balance" }).first());
  expect(pathOf(page) === "/reports/trial_balance", `the report opens, not ${page.url()}`);

  await page.click('button:has-text("Run report")');
  const first = await results(page);
  expect(pathOf(page) === "/reports/trial_balance", "the run answers in place, without leaving the page");
  expect(first.includes("Balanced") && first.includes("Page 1"), `the results show the totals: ${first}`);

  const totals = await page.locator("#report-results tr.report-totals td").allTextContents();
  expect(totals[0] === "Total" && totals[2] === totals[3], `the totals stand under their columns: ${totals}`);
  const headers = await page.locator("#report-results thead th").allTextContents();
  expect(!headers.some((h) => h.includes("_")), `the headers are words: ${headers}`);
  await page.emulateMedia({ media: "print" });
  expect(!(await page.locator("nav.rail").isVisible()), "a printed report leaves the menu out");
  expect(await page.locator(".report-print-head").isVisible(), "a printed report is headed with the business");
  await page.emulateMedia({ media: "screen" });

  // A fresh ledger fills one page only, so the pager is driven as its Next button would drive it.
  await page.evaluate(() =>
    window.htmx.ajax("POST", "/reports/trial_balance/run",
                     { source: "#report-form", target: "#report-results", values: { page: "2" } }));
  await page.waitForSelector("#report-results :text('Page 2')");
  expect((await results(page)).includes("Nothing to show on this page"), "a page past the end shows no rows");
  await page.click('#report-results button:has-text("Previous")');
  await page.waitForSelector("#report-results :text('Page 1')");
  expect((await results(page)).includes("Balanced"), "Previous brings the first page back");

  await page.goto(baseUrl + "/reports/account_statement");
  await page.click('button:has-text("Run report")');
  const sentence = "Choose an account to see its statement.";
  expect((await results(page)).includes(sentence), `the account statement says: ${sentence}`);
}
