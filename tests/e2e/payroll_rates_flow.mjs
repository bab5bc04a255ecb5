// The statutory rates of a fresh shop, as its owner: the published schedules seeded after the question, the three
// sets in force for July 2026 (PAYE from 1 July 2026, NSSF and Kampala's LST) checked against their sources and
// approved after the question, Kampala's LST replaced from the first of next month, and the trail read. No console
// error on any page; each page is photographed, also on a phone's width, and none shows a raw code.
// Usage: node tests/e2e/payroll_rates_flow.mjs BASE_URL SCREENSHOT_FOLDER
import { clickAndLoad, confirmationText, consoleProblems, expect, launchBrowser, mainText, pathOf, setUpShop, shotWithoutCodes, signIn } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node payroll_rates_flow.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}
const OWNER = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };
const CODES = ["edit_refused", "non_resident", "superseded"];
const RATES = "/payroll/rates";

const shot = (page, name) => shotWithoutCodes(page, screenshots, name, CODES);

// Answers the page's question with yes and waits for the page the action leads to.
async function answerYes(page) {
  const question = page.locator("dialog.ask[open]");
  await question.waitFor();
  await clickAndLoad(page, question.locator(".ask-yes"));
}

// "YYYY-MM-01" of the month after the one of the ISO day.
function firstOfNextMonth(isoDay) {
  const [year, month] = isoDay.split("-").map(Number);
  return month === 12 ? `${year + 1}-01-01` : `${year}-${String(month + 1).padStart(2, "0")}-01`;
}

async function enableModule(page, key) {
  await page.goto(baseUrl + "/core/modules");
  const enable = page.locator(`form[action='/core/modules/${key}/enable'] button[type=submit]`);
  if (await enable.count()) await clickAndLoad(page, enable);
}

// The block of the set in force of the kind (and, for LST, of the district).
function setRow(page, kind, district) {
  const where = district ? `[data-district="${district}"]` : "";
  return page.locator(`article.rate-set[data-kind="${kind}"]${where}`).filter({ hasNotText: "Superseded" }).first();
}

async function verifyAndApprove(page, kind, district) {
  let row = setRow(page, kind, district);
  await row.locator("summary", { hasText: "Check against source" }).click();
  await row.locator("input[name=notes]").first().fill("Read against the published schedule");
  await clickAndLoad(page, row.locator("button", { hasText: "Mark as verified" }));
  expect((await confirmationText(page)).includes("The rate set is verified."), `the ${kind} check is confirmed`);

  row = setRow(page, kind, district);
  await row.locator("summary", { hasText: "Approve" }).click();
  await row.locator("input[name=approved_by_name]").fill(OWNER.fullName);
  await row.locator("button", { hasText: "Approve" }).click();
  await answerYes(page);
  expect((await confirmationText(page)).includes("The rate set is approved."), `the ${kind} approval is confirmed`);
  const status = (await setRow(page, kind, district).locator(".badge").first().textContent()) ?? "";
  expect(status.includes("Approved"), `the ${kind} set reads Approved, not ${status}`);
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = consoleProblems(page);
  await setUpShop(page, baseUrl, OWNER);
  await signIn(page, baseUrl, OWNER.username, OWNER.password);
  for (const key of ["accounting", "hr", "payroll"]) await enableModule(page, key);

  await page.goto(baseUrl + RATES);
  expect(pathOf(page) === RATES, `the rates page opens, not ${page.url()}`);
  expect((await mainText(page)).includes("No PAYE bands are in force."), "nothing is in force yet");
  await shot(page, "rates-empty");
  await page.locator("main button", { hasText: "Seed the published rates" }).click();
  await answerYes(page);
  expect((await confirmationText(page)).includes("The rates are seeded."), "the seeding is confirmed");
  expect((await page.locator("main button", { hasText: "Seed the published rates" }).count()) === 0,
         "seeding is offered no more");
  expect((await mainText(page)).includes("%"), "the rates in force are shown");
  await shot(page, "rates-seeded");

  await verifyAndApprove(page, "PAYE");
  await verifyAndApprove(page, "NSSF");
  await verifyAndApprove(page, "LST", "Kampala");
  await shot(page, "rates-approved");

  const today = await page.evaluate(() => {
    const now = new Date();
    return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
  });
  const from = firstOfNextMonth(today);
  const lst = page.locator("form[action='/payroll/rates/lst']");
  await page.locator("summary", { hasText: "New LST schedule" }).click();
  expect((await lst.locator("input[name=income_lower_bound]").first().inputValue()) === "",
         "the new schedule's form starts empty");
  await lst.locator("select[name=district]").selectOption("Kampala");
  await lst.locator("input[name=effective_from]").fill(from);
  await lst.locator("input[name=legal_source]").fill("Local Governments Act, Cap 243");
  for (const [index, [lower, upper, amount]] of [["0", "100,000", "0"], ["100,001", "1,000,000", "10,000"],
                                                 ["1,000,001", "", "100,000"]].entries()) {
    await lst.locator("input[name=income_lower_bound]").nth(index).fill(lower);
    await lst.locator("input[name=income_upper_bound]").nth(index).fill(upper);
    await lst.locator("input[name=annual_amount]").nth(index).fill(amount);
  }
  await lst.scrollIntoViewIfNeeded();
  await shot(page, "rates-lst-form");
  await clickAndLoad(page, lst.locator("button[type=submit]"));
  expect(pathOf(page) === RATES, `saving the schedule returns to the rates, not ${page.url()}`);
  expect((await confirmationText(page)).includes("The new LST schedule is saved as a draft"), "the schedule is saved");
  const sets = (await page.locator("section[aria-labelledby=sets-title]").textContent()) ?? "";
  expect(sets.includes("Draft"), "the new schedule is a draft");

  const trail = (await page.locator("section[aria-labelledby=trail-title] table").textContent()) ?? "";
  for (const action of ["Created", "Verified", "Approved", "Superseded"]) {
    expect(trail.includes(action), `the trail records "${action}"`);
  }
  expect(trail.includes(OWNER.fullName) || trail.includes(OWNER.username), "the trail names who acted");
  await page.locator("section[aria-labelledby=trail-title]").scrollIntoViewIfNeeded();
  await shot(page, "rates-replaced");

  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto(baseUrl + RATES);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  expect(overflow <= 0, `the page fits a phone's width (${overflow}px too wide)`);
  await shot(page, "rates-phone");

  expect(problems.length === 0, `console problems: ${problems.join("; ")}`);
} finally {
  await browser.close();
}
