// The document store as a shop uses it: the owner uploads a PDF and a photo, opens the PDF in place and adds a
// new version; sets an Always rule for "Document sign-off" decided by the Manager role and asks for sign-off; the
// manager approves in the approval queue, and the document reads approved.
// Usage: node tests/e2e/documents.mjs BASE_URL SCREENSHOT_FOLDER
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { clickAndLoad, expect, launchBrowser, pathOf, setUpShop, signIn, submit } from "./browser.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node documents.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}

const owner = { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" };
const managerPhone = "0772555111";
const managerPassword = "manager-pass-7";

const files = mkdtempSync(join(tmpdir(), "tavrio-documents-"));
const pdf = join(files, "trading-licence.pdf");
writeFileSync(pdf, "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
const pdfV2 = join(files, "trading-licence-2027.pdf");
writeFileSync(pdfV2, "%PDF-1.4\n% renewed\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
const photo = join(files, "shop-front.jpg");
execFileSync("convert", ["-size", "2400x1800", "gradient:navy-orange", photo]);

async function upload(page, file) {
  await page.goto(baseUrl + "/documents/upload");
  await page.setInputFiles('input[name="file"]', file);
  await submit(page);
  expect(/^\/documents\/\d+$/.test(pathOf(page)), `an upload opens its document, not ${page.url()}`);
  return pathOf(page);
}

const browser = await launchBrowser();
try {
  const office = await browser.newPage({ viewport: { width: 1024, height: 768 }, hasTouch: true });
  await setUpShop(office, baseUrl, owner);
  await signIn(office, baseUrl, owner.username, owner.password);

  const licence = await upload(office, pdf);
  const front = await upload(office, photo);
  expect((await office.textContent("main")).includes("image/jpeg"), "the photo is stored as a JPEG");
  await office.goto(baseUrl + "/documents/browse");
  const listed = await office.textContent("main");
  expect(listed.includes("trading-licence.pdf") && listed.includes("shop-front.jpg"), "the browser lists both");
  await office.screenshot({ path: `${screenshots}/documents-browse.png`, fullPage: true });

  const opened = await office.request.get(baseUrl + licence + "/file");
  expect(opened.status() === 200 && opened.headers()["content-type"] === "application/pdf", "the PDF is served");
  expect(opened.headers()["content-disposition"].startsWith("inline;"), "the PDF opens in place");
  expect((await office.request.get(baseUrl + front + "/file")).headers()["content-type"] === "image/jpeg",
         "the photo is served as a JPEG");

  await office.goto(baseUrl + licence);
  await office.setInputFiles('form[aria-label="New version"] input[name="file"]', pdfV2);
  await submit(office, 'form[aria-label="New version"] button[type=submit]');
  expect(pathOf(office) === licence, `a new version returns to the document, not ${office.url()}`);
  expect((await office.textContent("h1")).includes("trading-licence-2027.pdf"), "the new version is current");
  expect((await office.locator("tbody tr").count()) === 2, "both versions are listed");

  // The Manager role and a manager to decide.
  await office.goto(baseUrl + "/core/roles/new");
  await office.fill('input[name="role_name"]', "Manager");
  for (const code of ["approvals.view", "approvals.act", "documents.view", "documents.approve"]) {
    await office.locator(`input[name="permissions"][value="${code}"]`).check();
  }
  await submit(office);
  await office.goto(baseUrl + "/core/users/new");
  await office.fill('input[name="first_name"]', "Peter");
  await office.fill('input[name="last_name"]', "Okello");
  await office.fill('input[name="phone"]', managerPhone);
  await office.selectOption('select[name="role_id"]', { label: "Manager" });
  await submit(office);
  const temporary = (await office.locator("#temp-password").textContent()).trim();

  // The rule, and the request.
  await office.goto(baseUrl + "/approvals/rules");
  expect((await office.locator('#entity-types option[value="document"]').count()) === 1,
         "the rules offer the document kind");
  await office.fill('input[name="entity_type"]', "document");
  await office.selectOption('select[name="condition_field"]', { label: "Always" });
  await office.selectOption('select[name="approver_role_id"]', { label: "Manager" });
  await submit(office, 'form[action="/approvals/rules"] button[type=submit]');
  expect((await office.locator("tbody tr", { hasText: "Document sign-off" }).count()) === 1,
         "the rule reads Document sign-off");

  await office.goto(baseUrl + licence);
  await office.selectOption('select[name="approver_id"]', { label: "Peter Okello" });
  await submit(office, 'form[aria-label="Request sign-off"] button[type=submit]');
  expect((await office.textContent(".document-sign-off")).includes("Waiting"), "the sign-off is waiting");

  // The manager decides in the approval queue.
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, hasTouch: true });
  const manager = await context.newPage();
  await signIn(manager, baseUrl, managerPhone, temporary);
  await manager.fill('input[name="current_password"]', temporary);
  await manager.fill('input[name="new_password"]', managerPassword);
  await manager.fill('input[name="confirm_password"]', managerPassword);
  await submit(manager);
  await manager.goto(baseUrl + "/approvals");
  await clickAndLoad(manager, manager.locator("a.row-title", { hasText: "trading-licence" }));
  await submit(manager, 'form[action$="/approve"] button[type=submit]');
  await manager.screenshot({ path: `${screenshots}/documents-approved-in-queue.png`, fullPage: true });

  await office.goto(baseUrl + licence);
  expect((await office.textContent(".document-sign-off")).includes("Approved"), "the document reads approved");
  await office.screenshot({ path: `${screenshots}/documents-detail.png`, fullPage: true });
  console.log("documents: upload, photo, inline PDF, new version, sign-off through the queue: passed");
} finally {
  await browser.close();
}
