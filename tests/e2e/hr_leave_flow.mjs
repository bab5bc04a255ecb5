// Attendance and leave of a fresh shop, as its owner: three employees of the main shop (seeded in the database:
// the employee screens have a walk of their own), a leave type added on its form, the day marked with two of them
// absent, leave requested for the third, approved after the question, then found on the month's calendar and in
// the year's balances. No console error on any page; each page is photographed, and none shows a raw code.
// Usage: node tests/e2e/hr_leave_flow.mjs BASE_URL SCREENSHOT_FOLDER
import { execFileSync } from "node:child_process";
import { clickAndLoad, confirmationText, consoleProblems, expect, launchBrowser, mainText, pathOf, setUpShop, shotWithoutCodes, signIn, submit } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node hr_leave_flow.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}
const OWNER = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };
const CODES = ["on_leave", "half_day"];

function seedEmployees() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(Boolean(database), "TAVRIO_E2E_DATABASE names the server's database");
  const rows = [["Grace", "Achieng"], ["Peter", "Okello"], ["Sarah", "Namuli"]].map(([first, last]) =>
    "INSERT INTO employees (business_id, branch_id, first_name, last_name, hire_date, employment_type, status) " +
    `SELECT business_id, id, '${first}', '${last}', '2026-01-05', 'permanent', 'active' FROM branches ` +
    "ORDER BY id LIMIT 1;");
  execFileSync("sqlite3", [database, ".timeout 60000", ...rows]);
}

const shot = (page, name) => shotWithoutCodes(page, screenshots, name, CODES);

// The first weekday on or after the ISO day, and the weekday after it.
function twoWeekdaysFrom(isoDay) {
  const day = new Date(`${isoDay}T12:00:00Z`);
  const next = (d) => new Date(d.getTime() + 86400000);
  const weekday = (d) => d.getUTCDay() !== 0 && d.getUTCDay() !== 6;
  let start = day;
  while (!weekday(start)) start = next(start);
  let end = next(start);
  while (!weekday(end)) end = next(end);
  return [start.toISOString().slice(0, 10), end.toISOString().slice(0, 10)];
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = consoleProblems(page);
  await setUpShop(page, baseUrl, OWNER);
  await signIn(page, baseUrl, OWNER.username, OWNER.password);

  await page.goto(baseUrl + "/core/modules");
  const enable = page.locator("form[action='/core/modules/hr/enable'] button[type=submit]");
  if (await enable.count()) await clickAndLoad(page, enable);
  seedEmployees();

  await page.goto(baseUrl + "/hr/leave/types/new");
  expect((await page.inputValue("#name")) === "", "a new leave type's form starts empty");
  await page.fill("#name", "Annual leave");
  await page.fill("#days_per_year", "21");
  await page.check("input[name=is_paid]");
  await submit(page);
  expect(pathOf(page) === "/hr/leave/types", `saving a leave type lands on the list, not ${page.url()}`);
  expect((await confirmationText(page)).includes("The leave type is added."), "the leave type is confirmed");
  await shot(page, "leave-types");

  await page.goto(baseUrl + "/hr/attendance");
  const today = await page.inputValue("#attendance-date");
  for (const name of ["Grace Achieng", "Peter Okello"]) {
    await page.uncheck(`input[name=present_ids][aria-label="${name} is present"]`);
  }
  await clickAndLoad(page, page.locator("main button[form=mark-branch]"));
  expect(pathOf(page) === "/hr/attendance", `marking stays on the register, not ${page.url()}`);
  expect((await confirmationText(page)).includes("The attendance is saved."), "the marking is confirmed");
  const register = (await page.locator("main table").textContent()) ?? "";
  expect((register.match(/Absent/g) ?? []).length >= 2, "two are marked absent");
  expect(register.includes("Present"), "the third is marked present");
  await shot(page, "attendance");

  const [start, end] = twoWeekdaysFrom(today);
  await page.goto(baseUrl + "/hr/leave/request");
  await page.selectOption("#employee_id", { label: "Sarah Namuli" });
  await page.selectOption("#leave_type_id", { label: "Annual leave" });
  await page.fill("#start_date", start);
  await page.fill("#end_date", end);
  await page.fill("#reason", "Family visit");
  await shot(page, "leave-request");
  await submit(page);
  expect(/^\/hr\/employees\/\d+$/.test(pathOf(page)), `requesting lands on the profile, not ${page.url()}`);
  expect((await confirmationText(page)).includes("The leave is requested."), "the request is confirmed");
  expect((await mainText(page)).includes("Waiting for approval"), "the leave tab shows the request waiting");

  await page.goto(baseUrl + "/hr/leave/approvals");
  expect((await mainText(page)).includes("Sarah Namuli"), "the request waits on the approvals screen");
  await shot(page, "leave-approvals");
  await page.locator("main form button[type=submit]", { hasText: "Approve" }).click();
  const question = page.locator("dialog.ask[open]");
  await question.waitFor();
  await clickAndLoad(page, question.locator(".ask-yes"));
  expect((await confirmationText(page)).includes("The leave is approved."), "the approval is confirmed");
  expect((await mainText(page)).includes("No leave is waiting for a decision."), "nothing is left to decide");

  const [year, month] = start.split("-");
  await page.goto(`${baseUrl}/hr/leave/calendar?month=${Number(month)}&year=${year}`);
  const calendar = (await page.locator("main table").textContent()) ?? "";
  expect(calendar.includes("Sarah Namuli") && calendar.includes("Annual leave"), "the leave is on the calendar");
  expect(calendar.includes("2.00"), "two weekdays of leave");
  await shot(page, "leave-calendar");

  await page.goto(`${baseUrl}/hr/leave/balances?year=${year}`);
  const balances = (await page.locator("main table").textContent()) ?? "";
  expect(balances.includes("Sarah Namuli") && balances.includes("-2.00"), "the balance is charged two days");
  await shot(page, "leave-balances");

  expect(problems.length === 0, `console problems: ${problems.join("; ")}`);
} finally {
  await browser.close();
}
