// The approval set-up of a fresh installation, as its owner: a rule added and switched off, a delegation to a
// colleague added and revoked, and the queue and the history drawn.
// Usage: node tests/e2e/approvals.mjs BASE_URL SCREENSHOT_FOLDER
import { clickAndLoad, expect, launchBrowser, pathOf, setUpShop, signIn, submit } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node approvals.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}

const owner = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 }, hasTouch: true });
  await setUpShop(page, baseUrl, owner);
  await signIn(page, baseUrl, owner.username, owner.password);

  // A colleague to delegate to.
  await page.goto(baseUrl + "/core/users/new");
  await page.fill('input[name="first_name"]', "Grace");
  await page.fill('input[name="last_name"]', "Nambi");
  await page.fill('input[name="phone"]', "0772 123456");
  await page.selectOption('select[name="role_id"]', { index: 1 });
  await submit(page);

  // A rule, then switched off.
  await page.goto(baseUrl + "/approvals/rules");
  await page.fill('input[name="entity_type"]', "purchase_order");
  await page.fill('input[name="threshold_value"]', "500,000");
  await page.selectOption('select[name="approver_role_id"]', { label: "Owner" });
  await submit(page, 'form[action="/approvals/rules"] button[type=submit]');
  expect(pathOf(page) === "/approvals/rules", `adding a rule returns to the rules, not ${page.url()}`);
  const rule = page.locator("tbody tr", { hasText: "Purchase order" });
  expect((await rule.textContent()).includes("amount > 500,000"), "the rule reads amount > 500,000");
  expect((await rule.textContent()).includes("On"), "the new rule is on");
  await page.screenshot({ path: `${screenshots}/approval-rules.png`, fullPage: true });
  await clickAndLoad(page, rule.locator('button:has-text("Switch off")'));
  expect((await page.locator("tbody tr", { hasText: "Purchase order" }).textContent()).includes("Off"),
         "the rule shows as off");

  // A delegation, then revoked.
  await page.goto(baseUrl + "/approvals/delegations");
  await page.selectOption('select[name="delegate_id"]', { label: "Grace Nambi" });
  await page.fill('input[name="reason"]', "On leave");
  await submit(page, 'form[action="/approvals/delegations"] button[type=submit]');
  expect(pathOf(page) === "/approvals/delegations", `adding a delegation returns to the list, not ${page.url()}`);
  const delegation = page.locator("tbody tr", { hasText: "On leave" });
  expect((await delegation.textContent()).includes("Grace Nambi"), "the delegation names the delegate");
  await page.screenshot({ path: `${screenshots}/approval-delegations.png`, fullPage: true });
  await clickAndLoad(page, delegation.locator('button:has-text("Revoke")'));
  expect((await page.locator("tbody tr", { hasText: "On leave" }).textContent()).includes("Revoked"),
         "the delegation shows as revoked");

  await page.goto(baseUrl + "/approvals");
  expect((await page.textContent("main")).includes("Nothing is waiting on you."), "the queue is empty");
  await page.screenshot({ path: `${screenshots}/approval-queue.png`, fullPage: true });
  await page.goto(baseUrl + "/approvals/history");
  expect((await page.textContent("main")).includes("No request has been decided yet."), "the history is empty");
  console.log(`approval rules, delegations, queue and history: passed (screenshots in ${screenshots})`);
} finally {
  await browser.close();
}
