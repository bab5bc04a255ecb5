// The till as the walks work it: opening it clean, ringing up a line by name, the page's question before money is left
// owing (or before a void), a finished sale, its receipt's print window, and the owner's VAT and price basis on the
// business profile.
import { expect, submit } from "./browser.mjs";

export async function openTill(page, baseUrl) {
  await page.goto(baseUrl + "/sales");
  await page.evaluate(() => window.localStorage.clear());
  await page.reload();
}

export async function lineCount(page) { return page.locator("#sale-lines tbody tr").count(); }

// Finds the product by its name and sets the quantity of its new line.
export async function addLine(page, name, quantity) {
  const before = await lineCount(page);
  await page.locator("#sale-scan").fill("");
  await page.locator("#sale-scan").pressSequentially(name, { delay: 2 });
  await page.locator("#sale-results li", { hasText: name }).first().waitFor();
  await page.keyboard.press("Enter");
  await page.waitForFunction((n) => document.querySelectorAll("#sale-lines tbody tr").length === n, before + 1);
  if (quantity !== "1") {
    const field = page.locator(".sale-quantity").nth(before);
    await field.fill(quantity);
    await field.press("Enter");
    expect(await field.inputValue() === quantity, `the quantity ${quantity} of ${name} is kept`);
  }
}

// The finished sale's invoice number.
export async function saleDone(page) {
  await page.locator("#sale-done:not([hidden])").waitFor();
  return page.textContent("#sale-done-number");
}

// The page's open question.
export async function question(page) {
  const dialog = page.locator("dialog.ask[open]");
  await dialog.waitFor();
  return dialog.locator(".ask-question").textContent();
}

// Says yes or goes back; going back is given a moment in which a sale sent by mistake would show.
export async function answer(page, yes) {
  await page.locator(`dialog.ask[open] ${yes ? ".ask-yes" : ".ask-no"}`).click();
  if (!yes) await page.waitForTimeout(300);
}

// The business profile saved as VAT-registered with the price basis ("inclusive" or "exclusive").
export async function profileSaysVatAndBasis(page, baseUrl, basis) {
  await page.goto(baseUrl + "/core");
  await page.check('input[name="vat_registered"][value="yes"]');
  await page.check(`input[name="prices_include_vat"][value="${basis}"]`);
  await submit(page, 'form[action="/core"] button[type=submit]');
  expect(page.url().endsWith("/core?saved=1"), `saving the profile: ${page.url()}`);
  expect(await page.isChecked(`input[name="prices_include_vat"][value="${basis}"]`), `the profile keeps ${basis}`);
}

// Every frame's print window is recorded instead of opened: the path of the page it would print. Install it with
// the browser context's addInitScript.
export function recordPrints() {
  window.print = function () {
    const top = window.top;
    top.__prints = top.__prints || [];
    top.__prints.push(window.location.pathname);
  };
}

export async function prints(page) {
  return page.evaluate(() => window.__prints || []);
}

export async function waitForPrints(page, count) {
  try {
    await page.waitForFunction((n) => (window.__prints || []).length >= n, count);
  } catch (timedOut) {
    throw new Error(`${count} print windows should have opened, but these did: ${await prints(page)} (${timedOut})`);
  }
  return prints(page);
}
