// Access on a fresh installation, as its owner runs it: a "Cashier" role with the sales codes, a person added by
// phone with a temporary password, that person's first sign-in on a second device (the password changed, only
// their own rail), the owner signing that device out, and the sharing page's QR code for the tills.
// Usage: node tests/e2e/access.mjs BASE_URL SCREENSHOT_FOLDER
import { SKIPPED, expect, launchBrowser, pathOf, setUpShop, signIn, submit } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node access.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}

const owner = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };
const cashierPhone = "0772 123456";
const cashierPassword = "grace-till-2026";
const salesCodes = ["sales.view", "sales.create"];

const browser = await launchBrowser();
let status = 0;
try {
  const office = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await setUpShop(office, baseUrl, owner);
  await signIn(office, baseUrl, owner.username, owner.password);
  expect(pathOf(office) === "/dashboard", `the owner signs in, not ${office.url()}`);

  // The role, with the sales codes ticked.
  await office.goto(baseUrl + "/core/roles/new");
  await office.fill('input[name="role_name"]', "Cashier");
  for (const code of salesCodes) await office.locator(`input[name="permissions"][value="${code}"]`).check();
  await submit(office);
  expect(pathOf(office) === "/core/roles", `saving the role returns to the roles, not ${office.url()}`);
  expect((await office.textContent("main")).includes("Cashier"), "the roles page lists the Cashier role");

  // The person, by phone, and the password shown once.
  await office.goto(baseUrl + "/core/users/new");
  await office.fill('input[name="first_name"]', "Grace");
  await office.fill('input[name="last_name"]', "Nambi");
  await office.fill('input[name="phone"]', cashierPhone);
  await office.selectOption('select[name="role_id"]', { label: "Cashier" });
  await submit(office);
  const temporary = (await office.locator("#temp-password").textContent()).trim();
  expect(/^[A-Za-z0-9]{10}$/.test(temporary), `the invitation shows a ten-character password, not "${temporary}"`);
  expect((await office.textContent("main")).includes("+256772123456"), "the phone is the username");
  await office.screenshot({ path: `${screenshots}/user-invited.png`, fullPage: true });

  // The till: its own browser, signing in by phone, made to choose a password, then only the cashier's rail.
  const tillContext = await browser.newContext({ viewport: { width: 1024, height: 768 }, hasTouch: true });
  const till = await tillContext.newPage();
  await signIn(till, baseUrl, "0772123456", temporary);
  expect(pathOf(till) === "/change-password", `a temporary password leads to the change, not ${till.url()}`);
  await till.fill('input[name="current_password"]', temporary);
  await till.fill('input[name="new_password"]', cashierPassword);
  await till.fill('input[name="confirm_password"]', cashierPassword);
  await submit(till);
  expect(pathOf(till) === "/dashboard", `after the change the till is on the dashboard, not ${till.url()}`);
  const groups = (await till.locator(".rail-group:not(.rail-admin) .rail-group-name").allTextContents())
    .map((name) => name.trim());
  expect(groups.length === 1 && groups[0] === "Sell", `the cashier's rail holds the sales group only: ${groups}`);
  expect((await till.locator(".rail-admin").count()) === 0, "the cashier sees no settings");
  expect((await till.goto(baseUrl + "/core/users")).status() === 403, "the cashier cannot open the users");
  await till.goto(baseUrl + "/dashboard");
  await till.screenshot({ path: `${screenshots}/cashier-dashboard.png`, fullPage: true });

  // The owner signs the till out; its next page is refused.
  await office.goto(baseUrl + "/core/sessions");
  const tillRow = office.locator("tbody tr", { hasText: "+256772123456" });
  expect((await tillRow.count()) === 1, "the till is listed once among the signed-in devices");
  await office.screenshot({ path: `${screenshots}/sessions.png`, fullPage: true });
  await submit(office, `tbody tr:has-text("+256772123456") button[type=submit]`);
  expect(office.url().endsWith("/core/sessions?revoked=1"), `signing a device out stays on the list, not ${office.url()}`);
  expect((await office.locator("tbody tr", { hasText: "+256772123456" }).count()) === 0, "the till is gone");
  expect((await till.goto(baseUrl + "/dashboard")).status() === 401, "the signed-out till is refused");

  // Sharing on, and the QR code of the first address.
  await office.goto(baseUrl + "/core/sharing");
  await office.locator('input[name="enabled"][type="checkbox"]').first().check();
  await submit(office, 'form[action="/core/sharing"] button[type=submit]');
  expect(office.url().endsWith("/core/sharing?saved=1"), `saving sharing returns to the page, not ${office.url()}`);
  await office.screenshot({ path: `${screenshots}/sharing.png`, fullPage: true });
  if ((await office.locator(".share-urls li").count()) === 0) {
    console.log("access: this machine has no address on a network, so the sharing page draws no QR code; skipped");
    status = SKIPPED;
  } else {
    expect((await office.locator(".qr-code svg path").count()) === 1, "the sharing page shows the QR code as one path");
    expect(await office.locator(".qr-code svg").isVisible(), "the QR code is visible");
    console.log(`roles, users, the till's first sign-in, signing out and sharing: passed (screenshots in ${screenshots})`);
  }
} finally {
  await browser.close();
}
process.exit(status);
