// The owner keeps the business up to date: edits the profile and uploads a logo, which then shows in the frame;
// adds the branch "Kampala Road", switches to it with the frame's switcher and sees it marked current; and moves
// forward the employee counter that the fixture (business_settings.sql) wrote.
// Usage: node tests/e2e/business_settings.mjs BASE_URL SCREENSHOT.png
import { expect, launchBrowser, pathOf, scenarioArguments, setUpAndSignIn, submit } from "./browser.mjs";

const { baseUrl, screenshot } = scenarioArguments("business_settings.mjs");
// An 8 by 8 amber square.
const LOGO_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGN4ulwfK2IYWhIAc81uwamDhHcAAAAASUVORK5CYII=", "base64");

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await setUpAndSignIn(page, baseUrl);

  // The profile, reached from the rail's Settings menu.
  await page.locator(".rail-admin > summary").click();
  await Promise.all([page.waitForLoadState("load"), page.locator('.rail-admin a[href="/core"]').click()]);
  expect(pathOf(page) === "/core", `the Business link opens the profile, not ${page.url()}`);
  const profile = page.locator('form[action="/core"]');
  await page.fill("#business_name", "Kato Hardware Ltd");
  await page.fill("#trading_name", "Kato & Sons");
  await page.fill("#city", "Kampala");
  await page.check('input[name="vat_registered"][value="yes"]');
  await submit(page, profile);
  expect(page.url().endsWith("/core?saved=1"), `saving the profile: ${page.url()}`);
  expect((await page.textContent("main")).includes("Your changes are saved."), "the profile says it is saved");
  expect((await page.textContent(".rail-company")) === "Kato Hardware Ltd", "the frame shows the new name");
  expect(await page.inputValue("#trading_name") === "Kato & Sons", "the trading name is kept");

  // The logo.
  expect(await page.locator("img.rail-logo").count() === 0, "no logo in the frame before the upload");
  await page.setInputFiles('input[name="logo"]', { name: "Logo.PNG", mimeType: "image/png", buffer: LOGO_PNG });
  await submit(page, page.locator('form[action="/core/logo"]'));
  expect(page.url().endsWith("/core?saved=1"), `uploading the logo: ${page.url()}`);
  const logo = page.locator("img.rail-logo");
  expect(await logo.count() === 1, "the frame shows the logo");
  expect((await logo.getAttribute("src")).startsWith("/core/logo-file?v="), "the logo link carries its version");
  await logo.evaluate((img) => img.decode());
  expect(await logo.evaluate((img) => img.naturalWidth) === 8, "the frame's logo is the uploaded picture");

  // A new branch, then the switcher.
  await page.goto(baseUrl + "/core/branches");
  await Promise.all([page.waitForLoadState("load"), page.click('a[href="/core/branches/new"]')]);
  await page.fill("#branch_code", "KR");
  await page.fill("#branch_name", "Kampala Road");
  await page.fill("#district", "Kampala");
  await submit(page, page.locator('form[action="/core/branches/new"]'));
  expect(pathOf(page) === "/core/branches", `adding the branch: ${page.url()}`);
  expect((await page.textContent("tbody")).includes("Kampala Road"), "the list shows the new branch");

  await page.selectOption("#branch-switch-select", { label: "Kampala Road" });
  await submit(page, page.locator(".branch-switch-form"));
  expect(pathOf(page) === "/core/branches", `the switch comes back to the page: ${page.url()}`);
  const current = await page.$eval("#branch-switch-select", (select) => select.options[select.selectedIndex].text);
  expect(current === "Kampala Road", `the switcher marks Kampala Road current, not ${current}`);

  // The fixture's employee counter, moved forward.
  await page.goto(baseUrl + "/core/document-numbering");
  const year = new Date().getFullYear();
  const counter = page.locator("form.counter", { hasText: "Employee" });
  expect((await counter.textContent()).includes(`EMP-${year}-0005`), "the counter the fixture wrote is listed");
  await counter.locator('input[name="next_number"]').fill("12");
  await submit(page, counter);
  expect(pathOf(page) === "/core/document-numbering", `saving the counter: ${page.url()}`);
  const moved = page.locator("form.counter", { hasText: "Employee" });
  expect((await moved.textContent()).includes(`EMP-${year}-0012`), "the counter moved forward");

  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`profile, logo, branch switch and numbering: passed (screenshot ${screenshot})`);
} finally {
  await browser.close();
}
