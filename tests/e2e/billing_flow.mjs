// Supplier bills in the browser, after purchasing_flow.mjs received cement and nails from "Buying Traders": from
// the receipt the cement is billed 12 against 10 received and lands disputed, the dispute is resolved, the nails are
// billed on a second invoice, the payments page loads the supplier's open invoices when the supplier is picked and
// pays both, and the match screen lists the over-billed order.

import { execFileSync } from "node:child_process";
import { clickAndLoad, expect, pathOf } from "./browser.mjs";

function latestReceiptId() {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(Boolean(database), "TAVRIO_E2E_DATABASE names the server's database");
  return execFileSync("sqlite3", [database, ".timeout 60000", "SELECT MAX(id) FROM goods_received_notes;"])
    .toString().trim();
}

// Bills only the named product's line (the other line's quantity is cleared) with no VAT.
async function billOne(page, receiptPath, product, quantity, reference) {
  await page.goto(page.url().replace(/\/purchasing\/.*$/, receiptPath));
  await clickAndLoad(page, page.locator(".page-actions a", { hasText: "Record supplier invoice" }));
  for (const row of await page.locator("tr.invoice-line").all()) {
    const name = (await row.locator("td").first().textContent()).trim();
    await row.locator("input[aria-label^='Billed quantity']").fill(name === product ? quantity : "");
  }
  await page.fill("#invoice-ref", reference);
  await page.fill("#invoice-vat", "0");
  await clickAndLoad(page, page.locator("form[action$='/invoice'] button[type=submit]"));
  expect(pathOf(page) === receiptPath, `recording the invoice lands on the receipt, not ${page.url()}`);
}

export async function billDisputedAndPaid(page, baseUrl) {
  const receiptPath = `/purchasing/grns/${latestReceiptId()}`;
  await page.goto(baseUrl + receiptPath);
  await billOne(page, receiptPath, "Buying cement", "12", "BT-1");
  const first = page.locator(".grn-invoice").first();
  expect((await first.locator(".invoice-status").textContent()).trim() === "Disputed", "12 billed of 10 is disputed");
  expect((await first.locator(".invoice-dispute").textContent()).includes("billed 12 but only 10 received"),
         "the dispute says what was billed against what arrived");

  await first.locator("input[name=note]").fill("Supplier sends a credit note for 2 bags");
  await clickAndLoad(page, first.locator("form[action$='/resolve-dispute'] button[type=submit]"));
  expect((await page.locator(".grn-invoice .invoice-status").first().textContent()).trim() === "Unpaid",
         "the resolved invoice can be paid");

  await billOne(page, receiptPath, "Buying nails", "5", "BT-2");
  expect((await page.locator(".grn-invoice").count()) === 2, "the receipt lists both invoices");

  await page.goto(baseUrl + "/purchasing/payments");
  await Promise.all([
    page.waitForResponse((answer) => answer.url().includes("/purchasing/payments/outstanding")),
    page.selectOption("#payment-supplier", { label: "Buying Traders" }),
  ]);
  const open = page.locator("tr.outstanding-invoice");
  await open.first().waitFor();
  expect((await open.count()) === 2, "the supplier's two open invoices are listed");
  for (const box of await page.locator("input[name=invoice_ids]").all()) await box.check();
  await page.fill("#payment-amount", "13000");
  await clickAndLoad(page, page.locator("form[action='/purchasing/payments'] button[type=submit]"));
  expect(/paid=\d+/.test(page.url()), `paying lands back on the payments page, not ${page.url()}`);

  await page.goto(baseUrl + receiptPath);
  const statuses = await page.locator(".grn-invoice .invoice-status").allTextContents();
  expect(statuses.every((status) => status.trim() === "Paid"), `both invoices are paid: ${statuses}`);

  await page.goto(baseUrl + "/purchasing/match");
  expect((await page.locator(".match-order").count()) >= 1, "the over-billed order fails the match");
  expect((await page.locator(".match-order tr.match-flagged").count()) >= 1, "its cement line is flagged");
  console.log("an over-billed invoice disputed and resolved, two invoices paid, the match screen opened: passed");
}
