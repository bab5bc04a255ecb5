// What the browser walks share: headless Debian chromium driven by playwright-core, the checks, and the first-run
// wizard that gives a fresh installation its business and owner.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";

// The exit status of a walk that could not finish for want of something on this machine (CTest: skipped).
export const SKIPPED = 77;

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

// Every wait of the walks (a locator's waitFor, waitForFunction, waitForEvent) keeps Playwright's default of 30
// seconds: long enough for a computer busy with other work, and the walk waits for the event, not for a time.

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// The console errors and uncaught script errors of the page from now on, as they come: a list that grows.
export function consoleProblems(page) {
  const problems = [];
  page.on("console", (message) => {
    // The browser asks for the site's icon by itself, which the server does not have.
    const where = message.location().url;
    if (message.type() === "error" && !where.endsWith("/favicon.ico")) problems.push(`${message.text()} (${where})`);
  });
  page.on("pageerror", (error) => problems.push(error.message));
  return problems;
}

export function pathOf(page) {
  return new URL(page.url()).pathname;
}

// Clicks the element and waits for the page it leads to.
export async function clickAndLoad(page, locator) {
  await Promise.all([page.waitForEvent("load"), locator.click()]);
}

// Presses a form's submit button (the first of the page's content unless another is named) and waits for the next
// page.
export async function submit(page, button = "main form button[type=submit]") {
  await clickAndLoad(page, page.locator(button).first());
}

export async function signIn(page, baseUrl, username, password) {
  await page.goto(baseUrl + "/login");
  await page.fill('input[name="username"]', username);
  await page.fill('input[name="password"]', password);
  await submit(page);
}

// The setup wizard on a fresh installation, as its owner walks it: a retail shop and its owner's account. Ends on
// the sign-in page.
export async function setUpShop(page, baseUrl, owner) {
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

  await page.fill('input[name="full_name"]', owner.fullName);
  await page.fill('input[name="username"]', owner.username);
  await page.fill('input[name="password"]', owner.password);
  await submit(page);
  expect(pathOf(page) === "/login", `the wizard ends at the sign-in page, not ${page.url()}`);
  const handover = `Setup is complete. Sign in as ${owner.username}.`;
  expect((await page.textContent("main")).includes(handover), `the sign-in page says "${handover}"`);
}

// Switches the modules on, one after the other, from the modules screen; one already on is left as it is.
export async function enableModules(page, baseUrl, keys) {
  for (const key of keys) {
    await page.goto(baseUrl + "/core/modules");
    const enable = page.locator(`form[action='/core/modules/${key}/enable'] button[type=submit]`);
    if (await enable.count()) await clickAndLoad(page, enable);
  }
}

// The browser's today as "YYYY-MM-DD".
export async function browserToday(page) {
  return page.evaluate(() => {
    const now = new Date();
    return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
  });
}

// "YYYY-MM-01" of the month after the one of the ISO day.
export function firstOfNextMonth(isoDay) {
  const [year, month] = isoDay.split("-").map(Number);
  return month === 12 ? `${year + 1}-01-01` : `${year}-${String(month + 1).padStart(2, "0")}-01`;
}

// The text of the page's main part.
export async function mainText(page) {
  return (await page.textContent("main")) ?? "";
}

// The confirmation the page shows after an action, or "".
export async function confirmationText(page) {
  return (await page.locator(".page-confirmation").textContent()) ?? "";
}

// Photographs the whole page into the folder, after checking that its main part shows none of the raw codes.
export async function shotWithoutCodes(page, folder, name, codes) {
  const text = await mainText(page);
  for (const code of codes) {
    expect(!new RegExp(`\\b${code}\\b`).test(text), `${name}: the raw code "${code}" is shown on ${page.url()}`);
  }
  await page.screenshot({ path: `${folder}/${name}.png`, fullPage: true });
}
