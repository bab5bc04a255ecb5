// A fresh installation, walked through as its owner would: the setup wizard, sign-in, the dashboard, then the
// month end (periods.mjs).
// Usage: node tests/e2e/wizard.mjs BASE_URL SCREENSHOT.png
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { walkPeriods } from "./periods.mjs";

const [baseUrl, screenshot] = process.argv.slice(2);
if (!baseUrl || !screenshot) {
  console.error("usage: node wizard.mjs BASE_URL SCREENSHOT.png");
  process.exit(2);
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

async function submit(page) {
  await Promise.all([page.waitForLoadState("load"), page.locator("form button[type=submit]").first().click()]);
}

const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(baseUrl + "/");
  expect(new URL(page.url()).pathname.startsWith("/setup"), `a fresh installation opens the wizard, not ${page.url()}`);

  await page.fill('input[name="business_name"]', "Kato Hardware");
  await submit(page);
  expect(page.url().includes("/setup/category"), `after the business step: ${page.url()}`);

  await page.locator('label.category-card:has(input[value="retail"])').click();
  await submit(page);
  expect(page.url().includes("/setup/branch"), `after the category step: ${page.url()}`);

  await page.fill('input[name="branch_name"]', "Main shop");
  await submit(page);
  expect(page.url().includes("/setup/owner"), `after the branch step: ${page.url()}`);

  await page.fill('input[name="full_name"]', "Amina Nakato");
  await page.fill('input[name="username"]', "amina");
  await page.fill('input[name="password"]', "secret-till-1");
  await submit(page);
  expect(new URL(page.url()).pathname === "/login", `the wizard ends at the sign-in page, not ${page.url()}`);

  await page.fill('input[name="username"]', "amina");
  await page.fill('input[name="password"]', "secret-till-1");
  await submit(page);
  expect(new URL(page.url()).pathname === "/dashboard", `signing in lands on the dashboard, not ${page.url()}`);
  const text = await page.textContent("body");
  expect(text.includes("Kato Hardware"), "the dashboard names the business");

  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`wizard, sign-in and dashboard: passed (screenshot ${screenshot})`);

  await walkPeriods(page, baseUrl, expect);
  console.log("periods, month close and reopening, year-end close, integrity rebuild: passed");
} finally {
  await browser.close();
}
