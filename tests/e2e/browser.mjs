// What the browser scenarios share: the headless Debian chromium, checks, form submission, and the first-run
// wizard with the owner's sign-in that every scenario on a fresh installation begins with.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";

export const OWNER = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// The scenario's arguments: BASE_URL SCREENSHOT.png.
export function scenarioArguments(script) {
  const [baseUrl, screenshot] = process.argv.slice(2);
  if (!baseUrl || !screenshot) {
    console.error(`usage: node ${script} BASE_URL SCREENSHOT.png`);
    process.exit(2);
  }
  return { baseUrl, screenshot };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

// Clicks the submit button (the first one in the scope, the whole page unless a form is named) and waits for the
// page that answers.
export async function submit(page, scope = page.locator("form")) {
  await Promise.all([page.waitForLoadState("load"), scope.locator("button[type=submit]").first().click()]);
}

export function pathOf(page) {
  return new URL(page.url()).pathname;
}

// The four wizard steps of a fresh installation for "Kato Hardware", then the owner's sign-in: ends on the
// dashboard.
export async function setUpAndSignIn(page, baseUrl) {
  await page.goto(baseUrl + "/");
  expect(pathOf(page).startsWith("/setup"), `a fresh installation opens the wizard, not ${page.url()}`);

  await page.fill('input[name="business_name"]', "Kato Hardware");
  await submit(page);
  expect(page.url().includes("/setup/category"), `after the business step: ${page.url()}`);

  await page.locator('label.category-card:has(input[value="retail"])').click();
  await submit(page);
  expect(page.url().includes("/setup/branch"), `after the category step: ${page.url()}`);

  await page.fill('input[name="branch_name"]', "Main shop");
  await submit(page);
  expect(page.url().includes("/setup/owner"), `after the branch step: ${page.url()}`);

  await page.fill('input[name="full_name"]', OWNER.fullName);
  await page.fill('input[name="username"]', OWNER.username);
  await page.fill('input[name="password"]', OWNER.password);
  await submit(page);
  expect(pathOf(page) === "/login", `the wizard ends at the sign-in page, not ${page.url()}`);

  await page.fill('input[name="username"]', OWNER.username);
  await page.fill('input[name="password"]', OWNER.password);
  await submit(page);
  expect(pathOf(page) === "/dashboard", `signing in lands on the dashboard, not ${page.url()}`);
}
