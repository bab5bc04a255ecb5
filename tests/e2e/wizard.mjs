// A fresh installation, walked through as its owner would: the setup wizard, sign-in, the dashboard, then the
// product screens (tests/e2e/inventory_flow.mjs), a branch transfer (transfer_flow.mjs), an adjustment and a stock
// take (stock_count_flow.mjs), a fixed asset (asset_flow.mjs), a production order (manufacturing_flow.mjs), a
// requisition to its supplier award (procurement_flow.mjs), a quotation (quotation_flow.mjs), a purchase order
// received with freight (purchasing_flow.mjs), its supplier invoices and their payment (billing_flow.mjs), customers
// and suppliers (crm_flow.mjs), the month end (periods.mjs), the reports (reports.mjs), the daily books (books.mjs),
// the accountant's export pack (export_pack.mjs) and, last, a sale at the till (sale.mjs).
// Usage: node tests/e2e/wizard.mjs BASE_URL SCREENSHOT_FOLDER
import { expect, launchBrowser, pathOf, setUpShop, signIn } from "./browser.mjs";
import { productWithExtraBarcode } from "./inventory_flow.mjs";
import { transferReceivedShort } from "./transfer_flow.mjs";
import { adjustedAndCounted } from "./stock_count_flow.mjs";
import { walkBooks } from "./books.mjs";
import { assetFromRegisterToDisposal } from "./asset_flow.mjs";
import { bakeFractionalBatch } from "./manufacturing_flow.mjs";
import { requisitionToAward } from "./procurement_flow.mjs";
import { quotationOfTwoLines } from "./quotation_flow.mjs";
import { orderReceivedWithFreight } from "./purchasing_flow.mjs";
import { billDisputedAndPaid } from "./billing_flow.mjs";
import { customersAndSuppliers } from "./crm_flow.mjs";
import { saleAtTheTill } from "./sale.mjs";
import { walkPeriods } from "./periods.mjs";
import { walkReports } from "./reports.mjs";
import { downloadExportPack } from "./export_pack.mjs";

const [baseUrl, screenshots] = process.argv.slice(2);
if (!baseUrl || !screenshots) {
  console.error("usage: node wizard.mjs BASE_URL SCREENSHOT_FOLDER");
  process.exit(2);
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await setUpShop(page, baseUrl, { fullName: "Amina Nakato", username: "amina", password: "secret-till-1" });

  await signIn(page, baseUrl, "amina", "secret-till-1");
  expect(pathOf(page) === "/dashboard", `signing in lands on the dashboard, not ${page.url()}`);
  const text = await page.textContent("body");
  expect(text.includes("Kato Hardware"), "the dashboard names the business");

  await page.screenshot({ path: `${screenshots}/dashboard.png`, fullPage: true });
  console.log(`wizard, sign-in and dashboard: passed (screenshots in ${screenshots})`);

  await productWithExtraBarcode(page, baseUrl);
  await transferReceivedShort(page, baseUrl, "Roofing nails 2in");
  await adjustedAndCounted(page, baseUrl, "Roofing nails 2in", "6001234500011");
  await assetFromRegisterToDisposal(page, baseUrl);
  await bakeFractionalBatch(page, baseUrl);
  await requisitionToAward(page, baseUrl);
  await quotationOfTwoLines(page, baseUrl);
  await orderReceivedWithFreight(page, baseUrl);
  await billDisputedAndPaid(page, baseUrl);
  await customersAndSuppliers(page, baseUrl);

  await walkPeriods(page, baseUrl);
  console.log("periods, month close and reopening, year-end close, integrity rebuild: passed");

  await walkReports(page, baseUrl);
  console.log("reports catalogue, favourite, run, paging and the account statement: passed");

  await walkBooks(page, baseUrl);
  console.log("accounts, journal entry, expense with receipt, drawing, bank reconciliation, tax rate: passed");

  await downloadExportPack(page, baseUrl);
  console.log("accountant's export pack from the reports catalogue: passed");

  await saleAtTheTill(page, baseUrl);
} finally {
  await browser.close();
}
