// The people of a fresh shop, as its owner: an employee created past the warning the form asks to be confirmed,
// the profile opened, two onboarding tasks ticked, a colleague's user account linked, the employment ended for a
// resignation with a note after the question, and the offboarding list with its warning that the linked account
// can still sign in. No console error on any page; each page is photographed, and none shows a raw code.
// Usage: node tests/e2e/hr_flow.mjs BASE_URL SCREENSHOT_FOLDER
import { clickAndLoad, confirmationText, consoleProblems, expect, launchBrowser, mainText, pathOf, setUpShop, shotWithoutCodes, signIn, submit } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node hr_flow.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}
const OWNER = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };
const CODES = ["permanent", "terminated", "resignation", "contract_end", "non_resident"];

const shot = (page, name) => shotWithoutCodes(page, screenshots, name, CODES);

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = consoleProblems(page);
  await setUpShop(page, baseUrl, OWNER);
  await signIn(page, baseUrl, OWNER.username, OWNER.password);

  await page.goto(baseUrl + "/core/modules");
  const enable = page.locator("form[action='/core/modules/hr/enable'] button[type=submit]");
  if (await enable.count()) await clickAndLoad(page, enable);

  // A colleague with a user account of her own, to be linked to the employee.
  await page.goto(baseUrl + "/core/users/new");
  await page.fill('input[name="first_name"]', "Grace");
  await page.fill('input[name="last_name"]', "Nambi");
  await page.fill('input[name="phone"]', "0772 123456");
  await page.selectOption('select[name="role_id"]', { index: 1 });
  await submit(page);

  await page.goto(baseUrl + "/hr/employees/new");
  const typed = await page.locator("main form input:not([type=hidden])").evaluateAll(
    (inputs) => inputs.map((input) => input.value).filter((value) => value !== ""));
  expect(typed.length === 0, `a new employee's form starts empty, not with ${typed}`);
  await page.fill("#first_name", "Grace");
  await page.fill("#last_name", "Nambi");
  await page.fill("#phone", "0701 234 567");
  await page.fill("#hire_date", "2026-01-05");
  await page.selectOption("#branch_id", { label: "Main shop" });
  await page.fill("#national_id", "CM9001234567");
  await submit(page);
  expect(pathOf(page) === "/hr/employees/new", `a warning keeps the form open, not ${page.url()}`);
  expect((await mainText(page)).includes("NIN is usually 14 characters — double-check it."), "the form warns about the NIN");
  expect((await page.inputValue("#last_name")) === "Nambi", "the warnings page keeps what was typed");
  await shot(page, "employee-warnings");
  await submit(page, "main form button:has-text('Save anyway')");
  const profilePath = pathOf(page);
  expect(/^\/hr\/employees\/\d+$/.test(profilePath), `saving lands on the profile, not ${page.url()}`);
  expect((await confirmationText(page)).includes("The employee is added."), "the new employee is confirmed");
  const overview = await mainText(page);
  expect(/EMP-\d{4}-0001/.test(overview), "the profile shows the employee number");
  expect(overview.includes("Permanent") && overview.includes("5 Jan 2026"), "the profile shows words and dates");
  await shot(page, "employee-profile");

  await clickAndLoad(page, page.locator(".profile-tabs a", { hasText: "Checklist" }));
  for (let ticked = 1; ticked <= 2; ++ticked) {
    await clickAndLoad(page, page.locator("form.checklist-state button", { hasText: "Mark as done" }).first());
    expect(page.url().includes("tab=checklist"), `ticking stays on the checklist, not ${page.url()}`);
    expect((await mainText(page)).includes(`${ticked} of 8 tasks done`), `${ticked} tasks are done`);
  }
  expect((await mainText(page)).includes("by Amina Nakato"), "a ticked task says who did it");
  await shot(page, "onboarding-checklist");

  await page.goto(baseUrl + profilePath);
  await page.selectOption("#target_user_id", { label: "Grace Nambi" });
  await clickAndLoad(page, page.locator(`form[action='${profilePath}/link-user'] button[type=submit]`));
  expect((await confirmationText(page)).includes("The user account is linked."), "the link is confirmed");
  expect((await mainText(page)).includes("Grace Nambi"), "the profile names the linked account");

  await clickAndLoad(page, page.locator("main a", { hasText: "End employment" }));
  expect(pathOf(page) === `${profilePath}/terminate`, `the termination form opens, not ${page.url()}`);
  await page.selectOption("#reason", "resignation");
  await page.fill("#notes", "Moving to Gulu");
  await shot(page, "terminate");
  await page.locator("main form button[type=submit]", { hasText: "End employment" }).click();
  const question = page.locator("dialog.ask[open]");
  await question.waitFor();
  expect(((await question.textContent()) ?? "").includes("cannot be undone"), "ending an employment asks first");
  await clickAndLoad(page, question.locator(".ask-yes"));
  expect(pathOf(page) === profilePath, `ending the employment returns to the profile, not ${page.url()}`);
  expect((await confirmationText(page)).includes("The employment has ended."), "the termination is confirmed");
  expect((await mainText(page)).includes("Terminated"), "the profile says Terminated");

  await clickAndLoad(page, page.locator(".profile-tabs a", { hasText: "Checklist" }));
  const offboarding = await mainText(page);
  expect(offboarding.includes("Offboarding checklist"), "a leaver's checklist is the offboarding list");
  expect(offboarding.includes("System user account disabled and till sessions revoked"), "its tasks are listed");
  expect(offboarding.includes("Onboarding: 2 of 8 tasks done."), "the onboarding summary is beside it");
  expect(offboarding.includes("The linked user account is still active: it can still sign in."),
         "the list warns that the linked account can still sign in");
  await shot(page, "offboarding-checklist");

  await page.goto(baseUrl + "/hr/employees?employee_status=");
  const listed = (await page.locator("main table").textContent()) ?? "";
  expect(listed.includes("Nambi, Grace") && listed.includes("Terminated"), "every status lists the leaver");
  await shot(page, "employee-list");

  expect(problems.length === 0, `console problems: ${problems.join("; ")}`);
} finally {
  await browser.close();
}
