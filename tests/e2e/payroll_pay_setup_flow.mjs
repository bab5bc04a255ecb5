// What a fresh shop pays one employee (seeded in the database: the employee screens have a walk of their own), as
// its owner: a monthly salary set, then raised from the first of next month with both in the history, an allowance
// type added and given to her, then taken away after the question, and a staff loan issued and found among the staff
// loans. No console error on any page; each page is photographed, also on a phone's width, and none shows a raw code.
// Usage: node tests/e2e/payroll_pay_setup_flow.mjs BASE_URL SCREENSHOT_FOLDER
import { execFileSync } from "node:child_process";
import { browserToday, clickAndLoad, confirmationText, consoleProblems, enableModules, expect, firstOfNextMonth, launchBrowser, mainText, pathOf, setUpShop, shotWithoutCodes, signIn } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node payroll_pay_setup_flow.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}
const OWNER = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };
const CODES = ["closed", "permanent", "weekly", "daily"];

const shot = (page, name) => shotWithoutCodes(page, screenshots, name, CODES);

function seedEmployee() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(Boolean(database), "TAVRIO_E2E_DATABASE names the server's database");
  execFileSync("sqlite3", [database, ".timeout 60000",
    "INSERT INTO employees (business_id, branch_id, employee_number, first_name, last_name, hire_date, " +
    "employment_type, status) SELECT business_id, id, 'EMP-0001', 'Grace', 'Achieng', '2026-01-05', 'permanent', " +
    "'active' FROM branches ORDER BY id LIMIT 1;"]);
}

// The form of the employee page that posts to the address ending so.
const employeeForm = (page, ending) => page.locator(`main form[action$='${ending}']`);

// The page of the path drawn afresh at a phone's width.
async function fitsAPhone(page, path, name) {
  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto(baseUrl + path);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  expect(overflow <= 0, `${name} fits a phone's width (${overflow}px too wide)`);
  await shot(page, `${name}-phone`);
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = consoleProblems(page);
  await setUpShop(page, baseUrl, OWNER);
  await signIn(page, baseUrl, OWNER.username, OWNER.password);
  await enableModules(page, baseUrl, ["accounting", "hr", "payroll"]);
  seedEmployee();
  const today = await browserToday(page);

  await page.goto(baseUrl + "/payroll/employees");
  expect((await mainText(page)).includes("Not set"), "the employee has no salary yet");
  await shot(page, "employees");
  await clickAndLoad(page, page.locator("main a", { hasText: "Achieng, Grace" }));
  expect(/^\/payroll\/employees\/\d+$/.test(pathOf(page)), `the employee's pay set-up opens, not ${page.url()}`);
  const employeePath = pathOf(page);
  const salary = employeeForm(page, "/salary");
  expect((await salary.locator("input[name=basic_salary]").inputValue()) === "", "the salary form starts empty");
  expect((await salary.locator("input[name=effective_from]").inputValue()) === "", "its day starts empty");
  await shot(page, "employee-new");

  await salary.locator("input[name=basic_salary]").fill("800,000");
  await salary.locator("select[name=pay_frequency]").selectOption("monthly");
  await salary.locator("input[name=effective_from]").fill("2026-01-05");
  await clickAndLoad(page, salary.locator("button[type=submit]"));
  expect(pathOf(page) === employeePath, `saving the salary returns to the employee, not ${page.url()}`);
  expect((await confirmationText(page)).includes("The salary is saved."), "the salary is confirmed");

  const raisedFrom = firstOfNextMonth(today);
  await salary.locator("input[name=basic_salary]").fill("950,000");
  await salary.locator("input[name=effective_from]").fill(raisedFrom);
  await clickAndLoad(page, salary.locator("button[type=submit]"));
  expect((await confirmationText(page)).includes("The salary is saved."), "the raise is confirmed");
  const history = page.locator("section[aria-labelledby=salary-title] tbody tr");
  expect((await history.count()) === 2, "the history holds both salaries");
  const latest = (await history.nth(0).textContent()) ?? "";
  const earlier = (await history.nth(1).textContent()) ?? "";
  expect(latest.includes("950,000") && latest.includes("Monthly") && latest.includes("Until changed"),
         `the raise is in force until changed: ${latest}`);
  expect(earlier.includes("800,000") && !earlier.includes("Until changed"), `the first salary has ended: ${earlier}`);
  await shot(page, "employee-salary-raised");

  await page.goto(baseUrl + "/payroll/pay-components");
  const newAllowance = page.locator("main form[action='/payroll/pay-components/allowance-types/new']");
  expect((await newAllowance.locator("input[name=name]").inputValue()) === "", "a new type's form starts empty");
  await newAllowance.locator("input[name=name]").fill("Transport");
  await newAllowance.locator("input[name=default_amount]").fill("50,000");
  await newAllowance.locator("input[name=is_taxable]").check();
  await clickAndLoad(page, newAllowance.locator("button[type=submit]"));
  expect((await confirmationText(page)).includes("The allowance type is added."), "the allowance type is confirmed");
  const types = (await page.locator("section[aria-labelledby=allowance-types-title] tbody").textContent()) ?? "";
  expect(types.includes("Transport") && types.includes("Taxable") && types.includes("50,000"),
         `the type is listed with its tax and usual amount: ${types}`);
  await shot(page, "pay-components");

  await page.goto(baseUrl + employeePath);
  const give = employeeForm(page, "/allowances/assign");
  await give.locator("select[name=allowance_type_id]").selectOption({ label: "Transport (usually 50,000)" });
  await give.locator("input[name=amount]").fill("60,000");
  await clickAndLoad(page, give.locator("button[type=submit]"));
  expect((await confirmationText(page)).includes("The allowance is saved."), "the allowance is confirmed");
  const allowances = (await page.locator("section[aria-labelledby=allowances-title] tbody").textContent()) ?? "";
  expect(allowances.includes("Transport") && allowances.includes("60,000"), `the allowance is listed: ${allowances}`);

  const loan = employeeForm(page, "/loans/new");
  await loan.locator("input[name=principal]").fill("600,000");
  await loan.locator("input[name=monthly_deduction]").fill("100,000");
  await loan.locator("input[name=start_date]").fill(today);
  await clickAndLoad(page, loan.locator("button[type=submit]"));
  expect((await confirmationText(page)).includes("The loan is issued."), "the loan is confirmed");
  expect((await employeeForm(page, "/loans/new").count()) === 0, "no second loan is offered while one is repaid");
  await shot(page, "employee-set-up");
  await fitsAPhone(page, employeePath, "employee-set-up");
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(baseUrl + employeePath);

  await page.locator("section[aria-labelledby=allowances-title] button", { hasText: "Remove" }).click();
  const question = page.locator("dialog.ask[open]");
  await question.waitFor();
  expect(((await question.textContent()) ?? "").includes("Stop paying Transport to Grace Achieng?"),
         "removing the allowance asks first");
  await clickAndLoad(page, question.locator(".ask-yes"));
  expect((await confirmationText(page)).includes("The allowance is removed."), "the removal is confirmed");

  await page.goto(baseUrl + "/payroll/loans");
  const loans = page.locator("main tbody tr", { hasText: "Grace Achieng" });
  expect((await loans.count()) === 1, "the loan is among the staff loans");
  const row = (await loans.first().textContent()) ?? "";
  expect(row.includes("600,000") && row.includes("100,000") && row.includes("Active"), `the loan reads: ${row}`);
  await shot(page, "loans");
  for (const [path, name] of [["/payroll/loans", "loans"], ["/payroll/pay-components", "pay-components"],
                              ["/payroll/employees", "employees"]]) {
    await fitsAPhone(page, path, name);
  }

  expect(problems.length === 0, `console problems: ${problems.join("; ")}`);
} finally {
  await browser.close();
}
