// The product screens in the browser, as the owner after the wizard: a product with its barcode, an extra barcode
// added on its form, and the list's live search finding it by part of that extra barcode, typed and then scanned
// (a scanner types the code and ends it with Enter).

import { expect } from "./browser.mjs";

async function rowsShowing(page, name) {
  await page.locator("#product-rows .product-name", { hasText: name }).first().waitFor();
}

export async function productWithExtraBarcode(page, baseUrl) {
  await page.goto(baseUrl + "/inventory/products/new");
  await page.fill('input[name="product_name"]', "Roofing nails 2in");
  await page.locator('input[name="barcode"]').pressSequentially("6001234500011", { delay: 5 });
  await page.keyboard.press("Enter");
  expect(await page.locator('input[name="sku"]').evaluate((field) => field === document.activeElement),
         "Enter after a scanned barcode moves on to the next field");
  expect(new URL(page.url()).pathname === "/inventory/products/new", "a scanned barcode does not post the form");
  await page.fill('input[name="selling_price"]', "8500");
  await Promise.all([page.waitForURL(/\/inventory\/products\/\d+\/edit\?added=1$/),
                     page.click("form.product-form button[type=submit]")]);
  expect((await page.textContent(".page-confirmation")).includes("The product is added."), "the new product is confirmed");

  await page.fill("#extra-barcode", "4006381333931");
  await Promise.all([page.waitForLoadState("load"), page.click("form.barcode-add button[type=submit]")]);
  expect((await page.textContent(".barcode-list")).includes("4006381333931"), "the extra barcode is listed on the form");

  await page.goto(baseUrl + "/inventory/products");
  await page.fill("#product-search-q", "no such product");
  await page.locator("#product-rows .table-empty").waitFor();
  await page.fill("#product-search-q", "");
  await page.locator("#product-search-q").pressSequentially("381333", { delay: 40 });
  await rowsShowing(page, "Roofing nails 2in");

  await page.fill("#product-search-q", "no such product");
  await page.locator("#product-rows .table-empty").waitFor();
  await page.fill("#product-search-q", "");
  await page.locator("#product-search-q").pressSequentially("4006381333931", { delay: 5 });
  await page.keyboard.press("Enter");
  await rowsShowing(page, "Roofing nails 2in");
  expect(new URL(page.url()).search === "", `Enter searches in place rather than loading ${page.url()}`);
  console.log("product with an extra barcode, found by typing and by scanning: passed");
}
