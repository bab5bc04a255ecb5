// Stock corrections in the browser, as the owner after the product walk: a product found on the adjustment screen
// and set to what is on the shelf (a blank reason refused in place first, then the unit cost its opening stock
// needs, since the product has none yet), then a stock take of the head office counted by scanning its barcode
// (Enter after the code moves on to the quantity, Enter there records it; the second scan is a recount), and
// approved from its variance page.

import { expect, pathOf } from "./browser.mjs";

async function showsText(page, selector, text) {
  await page.locator(selector, { hasText: text }).first().waitFor();
}

async function scanAndCount(page, barcode, counted) {
  await page.locator("#count-q").pressSequentially(barcode, { delay: 5 });
  await page.keyboard.press("Enter");
  expect(await page.locator("#count-quantity").evaluate((field) => field === document.activeElement),
         "Enter after a scanned barcode moves on to the quantity");
  await page.locator("#count-quantity").pressSequentially(String(counted), { delay: 5 });
  await page.keyboard.press("Enter");
}

export async function adjustedAndCounted(page, baseUrl, productName, barcode) {
  await page.goto(baseUrl + "/inventory/adjustments");
  await page.locator("#adjust-q").pressSequentially(productName.slice(0, 7), { delay: 20 });
  const pick = page.locator("#adjust-results .pick-button", { hasText: productName }).first();
  await pick.waitFor();
  await pick.click();
  await page.locator("#adjust-new-quantity").waitFor();
  await page.fill("#adjust-new-quantity", "12");
  await page.fill("#adjust-reason", "   ");
  await page.click("#adjust-form button[type=submit]");
  await showsText(page, "#adjust-form .banner-danger", "A reason is required.");
  await page.fill("#adjust-reason", "Opening count");
  await page.click("#adjust-form button[type=submit]");
  await showsText(page, "#adjust-form .banner-danger", "This product has no cost price yet");
  await page.fill("#adjust-unit-cost", "6,200");
  await page.click("#adjust-form button[type=submit]");
  await showsText(page, "#adjust-form .banner-success", "Stock updated to 12.");
  expect((await page.textContent("#adjust-form .adjust-current")).trim() === "12", "the form shows the new stock");
  console.log("stock adjusted through the search and the form: passed");

  await page.goto(baseUrl + "/inventory/stocktake");
  await Promise.all([page.waitForURL(/\/inventory\/stocktake\/\d+\/count$/),
                     page.click("form[action$='/stocktake/start'] button[type=submit]")]);
  await scanAndCount(page, barcode, 10);
  await showsText(page, "#count-result .banner-success", `${productName}: counted 10`);
  await scanAndCount(page, barcode, 11);
  await showsText(page, "#count-result .badge-warning", "Recount");
  expect((await page.textContent("#count-result")).includes("counted 11, variance -1"),
         "the recount replaces the count and is against the stock now");

  await Promise.all([page.waitForURL(/\/variance$/), page.click("a:has-text('Review variances')")]);
  await Promise.all([page.waitForURL(/\/variance\?approved=1$/),
                     page.click("form[action$='/approve'] button[type=submit]")]);
  expect(pathOf(page).endsWith("/variance"), `approving lands on the variance page, not ${page.url()}`);
  await showsText(page, ".banner-success", "approved");
  console.log("stock take started, counted by scanning with a recount, and approved: passed");
}
