// The owner keeps the business up to date: edits the profile and uploads a logo, which then shows in the frame;
// adds the branch "Kampala Road", switches to it with the frame's switcher and sees it marked current; and moves
// forward the employee counter that the fixture (business_settings.sql) wrote.
// Usage: node tests/e2e/business_settings.mjs BASE_URL SCREENSHOT_FOLDER
import { clickAndLoad, expect, launchBrowser, pathOf, setUpShop, signIn, submit } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node business_settings.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}
const OWNER = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };
// An 8 by 8 amber square.
const LOGO_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGN4ulwfK2IYWhIAc81uwamDhHcAAAAASUVORK5CYII=", "base64");

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await setUpShop(page, baseUrl, OWNER);
  await signIn(page, baseUrl, OWNER.username, OWNER.password);
  expect(pathOf(page) === "/dashboard", `signing in lands on the dashboard, not ${page.url()}`);

  // The profile, reached from the rail's Settings menu.
  await page.locator(".rail-admin > summary").click();
  await clickAndLoad(page, page.locator('.rail-admin a[href="/core"]'));
  expect(pathOf(page) === "/core", `the Business link opens the profile, not ${page.url()}`);
  await page.fill("#business_name", "Kato Hardware Ltd");
  await page.fill("#trading_name", "Kato & Sons");
  await page.fill("#city", "Kampala");
  await page.check('input[name="vat_registered"][value="yes"]');
  await submit(page, 'form[action="/core"] button[type=submit]');
  expect(page.url().endsWith("/core?saved=1"), `saving the profile: ${page.url()}`);
  expect((await page.textContent("main")).includes("Your changes are saved."), "the profile says it is saved");
  expect((await page.textContent(".rail-company")) === "Kato Hardware Ltd", "the frame shows the new name");
  expect(await page.inputValue("#trading_name") === "Kato & Sons", "the trading name is kept");

  // The logo.
  expect(await page.locator("img.rail-logo").count() === 0, "no logo in the frame before the upload");
  await page.setInputFiles('input[name="logo"]', { name: "Logo.PNG", mimeType: "image/png", buffer: LOGO_PNG });
  await submit(page, 'form[action="/core/logo"] button[type=submit]');
  expect(page.url().endsWith("/core?saved=1"), `uploading the logo: ${page.url()}`);
  const logo = page.locator("img.rail-logo");
  expect(await logo.count() === 1, "the frame shows the logo");
  expect((await logo.getAttribute("src")).startsWith("/core/logo-file?v="), "the logo link carries its version");
  await logo.evaluate((img) => img.decode());
  expect(await logo.evaluate((img) => img.naturalWidth) === 8, "the frame's logo is the uploaded picture");

  // A new branch, then the switcher.
  await page.goto(baseUrl + "/core/branches");
  await clickAndLoad(page, page.locator('a[href="/core/branches/new"]'));
  await page.fill("#branch_code", "KR");
  await page.fill("#branch_name", "Kampala Road");
  await page.fill("#district", "Kampala");
  await submit(page, 'form[action="/core/branches/new"] button[type=submit]');
  expect(pathOf(page) === "/core/branches", `adding the branch: ${page.url()}`);
  expect((await page.textContent("tbody")).includes("Kampala Road"), "the list shows the new branch");

  await page.selectOption("#branch-switch-select", { label: "Kampala Road" });
  await submit(page, ".branch-switch-form button[type=submit]");
  expect(pathOf(page) === "/core/branches", `the switch comes back to the page: ${page.url()}`);
  const current = await page.$eval("#branch-switch-select", (select) => select.options[select.selectedIndex].text);
  expect(current === "Kampala Road", `the switcher marks Kampala Road current, not ${current}`);

  // The fixture's employee counter, moved forward.
  await page.goto(baseUrl + "/core/document-numbering");
  const year = new Date().getFullYear();
  const counter = page.locator("form.counter", { hasText: "Employee" });
  expect((await counter.textContent()).includes(`EMP-${year}-0005`), "the counter the fixture wrote is listed");
  await counter.locator('input[name="next_number"]').fill("12");
  await clickAndLoad(page, counter.locator("button[type=submit]"));
  expect(pathOf(page) === "/core/document-numbering", `saving the counter: ${page.url()}`);
  const moved = page.locator("form.counter", { hasText: "Employee" });
  expect((await moved.textContent()).includes(`EMP-${year}-0012`), "the counter moved forward");

  await page.screenshot({ path: `${screenshots}/document_numbering.png`, fullPage: true });
  console.log(`profile, logo, branch switch and numbering: passed (screenshots in ${screenshots})`);
} finally {
  await browser.close();
}
