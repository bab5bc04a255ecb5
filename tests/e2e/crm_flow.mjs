// Customers and suppliers in the browser, as the owner after the wizard: a customer is created; a second one with
// the same phone meets the duplicate warning and is created past it; typing "0772" in the list swaps its rows in
// without a reload; the first customer's page shows the balance and the statement and takes a note; a follow-up is
// added and completed in the contacts workspace; and a supplier is created and edited.

import { clickAndLoad, expect, pathOf } from "./browser.mjs";

async function mainText(page) {
  return (await page.textContent("main")) ?? "";
}

async function createCustomer(page, baseUrl, phone, name) {
  await page.goto(baseUrl + "/crm/customers/new");
  await page.fill("#phone", phone);
  await page.fill("#name", name);
  await clickAndLoad(page, page.locator("form[action='/crm/customers/new'] button[type=submit]"));
}

export async function customersAndSuppliers(page, baseUrl) {
  await page.goto(baseUrl + "/core/modules");
  const enable = page.locator("form[action='/core/modules/crm/enable'] button[type=submit]");
  if (await enable.count()) await clickAndLoad(page, enable);

  await createCustomer(page, baseUrl, "0772 123 456", "Grace Achieng");
  const customerPath = pathOf(page);
  expect(/^\/crm\/customers\/\d+$/.test(customerPath), `creating lands on the customer, not ${page.url()}`);
  expect((await page.textContent(".page-confirmation")).includes("The customer is added."), "the customer is confirmed");

  await createCustomer(page, baseUrl, "+256 772 123456", "Peter Okello");
  expect(pathOf(page) === "/crm/customers/new", "a shared phone keeps the form open");
  const warning = await mainText(page);
  expect(warning.includes("This may be a customer you already have") && warning.includes("Grace Achieng"),
         "the form names the customer with the same phone");
  await clickAndLoad(page, page.locator("form[action='/crm/customers/new'] button[type=submit]"));
  expect(/^\/crm\/customers\/\d+$/.test(pathOf(page)) && pathOf(page) !== customerPath,
         `creating past the warning lands on the second customer, not ${page.url()}`);

  await page.goto(baseUrl + "/crm/customers");
  await page.evaluate(() => { window.stillThisPage = true; });
  expect(await page.locator("#customer-rows .pager").count() === 1, "the whole list has pages");
  const swapped = page.waitForResponse((answer) => answer.url().includes("/crm/customers/rows?"));
  await page.type("#customer-search-q", "0772");
  await swapped;
  await page.waitForFunction(() => document.querySelectorAll("#customer-rows .pager").length === 0);
  expect(await page.evaluate(() => window.stillThisPage === true), "the rows changed without reloading the page");
  const listed = (await page.textContent("#customer-rows")) ?? "";
  expect(listed.includes("Grace Achieng") && listed.includes("Peter Okello"),
         "both customers with the typed phone are listed");

  await clickAndLoad(page, page.locator("#customer-rows a", { hasText: "Grace Achieng" }));
  expect(pathOf(page) === customerPath, "the row opens the customer's page");
  const detail = await mainText(page);
  expect(detail.includes("Balance") && detail.includes("Statement") && detail.includes("No invoices from"),
         "the customer's page shows the balance and the statement");
  await page.fill("#note", "Prefers to be called in the morning");
  await clickAndLoad(page, page.locator(`form[action='${customerPath}/notes'] button[type=submit]`));
  expect((await mainText(page)).includes("Prefers to be called in the morning"), "the note is on the page");

  await page.goto(baseUrl + "/crm/contacts");
  await page.selectOption("#follow-up-customer", { label: "Grace Achieng" });
  await page.fill("#follow-up-subject", "Call about the cement order");
  await clickAndLoad(page, page.locator("form[action='/crm/follow-ups'] button[type=submit]"));
  const pending = page.locator("tr", { hasText: "Call about the cement order" });
  expect(await pending.count() === 1, "the follow-up waits in the workspace");
  await clickAndLoad(page, pending.locator("button[type=submit]"));
  expect(pathOf(page) === "/crm/contacts", "completing stays in the workspace");
  expect(await page.locator("tr", { hasText: "Call about the cement order" }).count() === 0,
         "a completed follow-up no longer waits");

  await page.goto(baseUrl + "/crm/suppliers/new");
  await page.fill("#company_name", "Nile Wholesalers");
  await page.fill("#phone", "0701 234 567");
  await clickAndLoad(page, page.locator("form[action='/crm/suppliers/new'] button[type=submit]"));
  const supplierPath = pathOf(page);
  expect(/^\/crm\/suppliers\/\d+\/edit$/.test(supplierPath), `creating lands on the supplier, not ${page.url()}`);
  expect((await page.textContent(".page-confirmation")).includes("The supplier is added."), "the supplier is confirmed");
  expect((await page.textContent(".page-back")).includes("Back to Suppliers"), "a supplier's page goes back to Suppliers");
  expect(await page.inputValue("#phone") === "+256701234567", "the phone is stored in its normal form");
  await page.fill("#bank_name", "Stanbic");
  await clickAndLoad(page, page.locator(`form[action='${supplierPath}'] button[type=submit]`));
  expect(pathOf(page) === supplierPath && await page.inputValue("#bank_name") === "Stanbic", "the edit is kept");
  console.log("customers with the duplicate warning, live search, statement, note, follow-up and a supplier: passed");
}
