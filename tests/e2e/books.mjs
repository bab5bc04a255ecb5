// The bookkeeper's daily work on a fresh installation, as its owner: a new account, a two-line journal entry posted
// through the page script, an expense with a photo of its receipt followed from the journal to its row, a drawing,
// a bank account with a statement line matched and unmatched, and a tax rate.
import { clickAndLoad, expect, pathOf, submit } from "./browser.mjs";

// The smallest JPEG header a receipt check recognises, with some bytes after it.
const RECEIPT_PHOTO = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.from("JFIF till slip")]);

async function chooseAccount(select, code) {
  const value = await select.locator(`option:text-matches("^${code} ")`).getAttribute("value");
  await select.selectOption(value);
}

export async function walkBooks(page, baseUrl) {
  await page.goto(baseUrl + "/accounting/chart/new");
  await page.fill('input[name="account_code"]', "6100");
  await page.fill('input[name="account_name"]', "Generator fuel");
  await page.selectOption('select[name="account_type"]', "expense");
  await submit(page);
  expect(/\/accounting\/chart\/\d+\/edit$/.test(pathOf(page)), `a new account opens its edit page, not ${page.url()}`);

  await page.goto(baseUrl + "/accounting/journal/new");
  await page.fill('input[name="description"]', "Fuel paid from the till");
  await page.click("#add-line");
  const lines = page.locator("#entry-lines .entry-line");
  await chooseAccount(lines.nth(0).locator('select[name="account_id"]'), "6100");
  await lines.nth(0).locator('input[name="debit"]').fill("42000");
  await chooseAccount(lines.nth(1).locator('select[name="account_id"]'), "1000");
  await lines.nth(1).locator('input[name="credit"]').fill("42000");
  await Promise.all([page.waitForURL("**/accounting/journal"), page.click('button:has-text("Post the entry")')]);
  const journal = await page.textContent("main");
  expect(journal.includes("Fuel paid from the till") && journal.includes("42,000"), "the entry is in the journal");

  await page.goto(baseUrl + "/accounting/expenses");
  await page.fill('input[name="amount"]', "100000");
  await page.fill('input[name="vat_amount"]', "18000");
  await page.selectOption('select[name="payment_method"]', "momo");
  await page.setInputFiles('input[name="receipt"]', { name: "slip.jpg", mimeType: "image/jpeg", buffer: RECEIPT_PHOTO });
  await submit(page, 'button:has-text("Record the expense")');
  expect(pathOf(page) === "/accounting/expenses", `recording an expense returns to its page, not ${page.url()}`);
  expect((await page.textContent("main")).includes("118,000"), "the expense is listed with its VAT");

  await page.goto(baseUrl + "/accounting/journal?source_module=accounting");
  await clickAndLoad(page, page.locator('a[href*="/accounting/expenses#expense-"]').first());
  expect(/#expense-\d+$/.test(page.url()), `the journal's link leads to the expense's row, not ${page.url()}`);
  expect(await page.locator(new URL(page.url()).hash).isVisible(), "the expense's row is there");

  await page.goto(baseUrl + "/accounting/drawings");
  await page.fill('input[name="amount"]', "30000");
  await page.fill('input[name="reason"]', "School fees");
  await submit(page, 'button:has-text("Record the drawing")');
  expect((await page.textContent("main")).includes("School fees"), "the drawing is listed");

  await page.goto(baseUrl + "/accounting/banks");
  await page.fill('input[name="account_name"]', "Stanbic current");
  await chooseAccount(page.locator('select[name="gl_account_id"]'), "1000");
  await submit(page, 'button:has-text("Add the account")');
  await clickAndLoad(page, page.locator('a:has-text("Reconcile")').first());
  await page.fill('input[name="description"]', "Fuel");
  await page.fill('input[name="credit"]', "42000");
  await submit(page, 'button:has-text("Add the line")');
  expect((await page.textContent("#statement-balance")).trim() === "-42,000", "the line takes from the statement");
  await submit(page, 'button:has-text("Match")');
  expect((await page.textContent("main")).includes("Entry #"), "the line is matched to an entry");
  await submit(page, 'button:has-text("Unmatch")');
  expect(await page.locator('button:has-text("Match")').isVisible(), "the line can be matched again");

  await page.goto(baseUrl + "/core/tax-rates");
  await page.fill('input[name="tax_name"]', "VAT 2027");
  await page.fill('input[name="rate"]', "18");
  await page.check('input[name="is_default"]');
  await submit(page, 'button:has-text("Add the rate")');
  expect(pathOf(page) === "/core/tax-rates", `adding a rate returns to the list, not ${page.url()}`);
  expect((await page.textContent("main")).includes("VAT 2027"), "the new rate is listed");
}
