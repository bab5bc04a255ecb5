// The owner's notifications, over rows the runner wrote: the bell's count, the dropdown, opening a notification
// (which lands on its link, one fewer unread), snoozing another and switching a type off.
// Usage: node tests/e2e/notifications.mjs BASE_URL SCREENSHOT_FOLDER
import { clickAndLoad, expect, launchBrowser, submit } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node notifications.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}

// The bell fills its count after the page has loaded.
async function expectBell(page, expected, when) {
  const shows = (count) => document.querySelector(".bell-count")?.textContent.trim() === count;
  const reached = await page.waitForFunction(shows, expected).then(() => true, () => false);
  const shown = await page.evaluate(() => document.querySelector(".bell-count")?.textContent.trim());
  expect(reached, `${when}: the bell shows ${shown}, not ${expected}`);
}

const browser = await launchBrowser();
try {
  // A till's touch screen.
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 }, hasTouch: true });
  await page.goto(baseUrl + "/login");
  await page.fill('input[name="username"]', "amina");
  await page.fill('input[name="password"]', "secret-till-1");
  await submit(page);
  expect(new URL(page.url()).pathname === "/dashboard", `signing in lands on the dashboard, not ${page.url()}`);
  await expectBell(page, "3", "after signing in");

  await page.locator(".bell-button").click();
  const items = page.locator(".bell-panel .bell-item");
  await items.first().waitFor();
  expect((await items.count()) === 3, `the dropdown lists ${await items.count()} notifications, not 3`);
  await page.screenshot({ path: `${screenshots}/bell-dropdown.png` });

  await clickAndLoad(page, items.filter({ hasText: "at or below reorder level" }));
  expect(new URL(page.url()).pathname === "/core/audit-log", `opening lands on its link, not ${page.url()}`);
  await expectBell(page, "2", "after opening one");

  await page.goto(baseUrl + "/notifications");
  const payroll = page.locator("article.note", { hasText: "Statutory returns for December 2025" });
  await payroll.locator("summary", { hasText: "Snooze" }).click();
  await page.screenshot({ path: `${screenshots}/inbox-snooze.png`, fullPage: true });
  await clickAndLoad(page, payroll.getByRole("button", { name: "1 hour" }));
  expect(new URL(page.url()).pathname === "/notifications", `snoozing returns to the inbox, not ${page.url()}`);
  const snoozed = page.locator("section", { has: page.locator("#snoozed-heading") });
  expect((await snoozed.textContent()).includes("Statutory returns for December 2025"), "the snoozed row waits below");
  await expectBell(page, "1", "after snoozing one");

  await page.goto(baseUrl + "/notifications/preferences");
  const lowStock = page.locator("li.pref", { hasText: "Low stock" });
  await clickAndLoad(page, lowStock.getByRole("button", { name: "Turn off" }));
  expect(new URL(page.url()).pathname === "/notifications/preferences",
         `the preference returns to its page, not ${page.url()}`);
  const row = page.locator("li.pref", { hasText: "Low stock" });
  expect((await row.textContent()).includes("Off"), "Low stock now shows Off");
  expect((await row.getByRole("button", { name: "Turn on" }).count()) === 1, "and offers to turn it on again");
  await page.screenshot({ path: `${screenshots}/preferences.png`, fullPage: true });

  // A narrow screen: the bell's panel spans the width.
  await page.setViewportSize({ width: 480, height: 860 });
  await page.goto(baseUrl + "/notifications");
  await page.locator(".bell-button").click();
  await page.locator(".bell-panel .bell-item").first().waitFor();
  await page.screenshot({ path: `${screenshots}/narrow-bell.png` });

  console.log(`notifications: bell, dropdown, open, snooze and preferences passed (screenshots in ${screenshots})`);
} finally {
  await browser.close();
}
