// Procurement in the browser, as the owner after the wizard: the procurement module is switched on, an employee, two
// suppliers and a product are seeded in the database (TAVRIO_E2E_DATABASE, until the HR and supplier screens
// exist), then a requisition with a product line and a free-text line is raised, an RFQ sent to both suppliers, two
// rates recorded, the comparison opened and downloaded, and the cheaper rate recommended.

import { execFileSync } from "node:child_process";
import { clickAndLoad, expect, pathOf } from "./browser.mjs";

function sql(statements) {
  const database = process.env.TAVRIO_E2E_DATABASE;
  expect(Boolean(database), "TAVRIO_E2E_DATABASE names the server's database");
  return execFileSync("sqlite3", [database, ".timeout 60000", ...statements]).toString().trim();
}

function seedPeopleSuppliersAndProduct() {
  const business = "(SELECT id FROM businesses ORDER BY id LIMIT 1)";
  sql([
    `INSERT INTO employees (business_id, first_name, last_name, status) VALUES (${business}, 'Ruth', 'Apio', 'active');`,
    `INSERT INTO suppliers (business_id, company_name) VALUES (${business}, 'Roofings Ltd'), (${business}, 'Hardware World');`,
    `INSERT INTO products (business_id, product_name, sku) VALUES (${business}, 'Iron sheets 28g', 'IS28');`,
  ]);
}

async function recordRate(page, supplier, rate, transport) {
  await page.selectOption("#rate-supplier", { label: supplier });
  await page.selectOption("#rate-product", { label: "Iron sheets 28g" });
  await page.fill("#rate-quantity", "20");
  await page.fill("#rate-rate", String(rate));
  await page.fill("#rate-transport", String(transport));
  await clickAndLoad(page, page.locator("form[aria-label='Record a rate'] button[type=submit]"));
}

export async function requisitionToAward(page, baseUrl) {
  await page.goto(baseUrl + "/core/modules");
  await clickAndLoad(page, page.locator("form[action='/core/modules/procurement/enable'] button[type=submit]"));
  seedPeopleSuppliersAndProduct();

  await page.goto(baseUrl + "/procurement/requisitions/new");
  await page.selectOption("#requisition-employee", { label: "Ruth Apio" });
  await page.fill("#requisition-reason", "Store roof");
  const first = page.locator("tr.requisition-line").nth(0);
  await first.locator(".line-product").selectOption({ label: "Iron sheets 28g" });
  await first.locator(".line-quantity").fill("20");
  await first.locator(".line-cost").fill("45000");
  await page.click("#requisition-add-line");
  const second = page.locator("tr.requisition-line").nth(1);
  await second.locator(".line-description").fill("Ladder 3m");
  await clickAndLoad(page, page.locator("#requisition-form button[type=submit]"));
  expect(/^\/procurement\/requisitions\/\d+\/rfq$/.test(pathOf(page)),
         `a requisition the stores cannot fill lands on its RFQ builder, not ${page.url()}`);

  await page.check("input[name=supplier_ids] >> nth=0");
  await page.check("input[name=supplier_ids] >> nth=1");
  await clickAndLoad(page, page.locator("form[aria-label='New RFQ'] button[type=submit]"));
  expect(/^\/procurement\/rfqs\/\d+$/.test(pathOf(page)), `sending the RFQ lands on it, not ${page.url()}`);

  await recordRate(page, "Roofings Ltd", 45000, 0);
  await recordRate(page, "Hardware World", 43000, 20000);
  expect((await page.locator("tr.rate-row").count()) === 2, "both rates are listed on the RFQ");

  await clickAndLoad(page, page.locator("a.compare-link").first());
  const ranks = await page.locator("td.comparison-rank").allTextContents();
  expect(ranks.map((rank) => rank.trim()).join(",") === "1,2", `the comparison ranks 1 and 2, not ${ranks}`);
  const best = await page.textContent("tr.comparison-best");
  expect(best.includes("Hardware World"), `the cheaper total ranks first: ${best}`);

  const csv = await page.request.get(baseUrl + pathOf(page) + "/export");
  expect(csv.ok(), `the export answers ${csv.status()}`);
  const rows = (await csv.text()).split("\r\n");
  expect(rows[0] === "rank,supplier_id,basic_rate,vat,transport,delivery_days,payment_terms,evaluated_rate",
         `the export starts with its header, not ${rows[0]}`);
  expect(rows.length === 4 && rows[3] === "", `the export holds the two rates, each row ended by CRLF: ${rows}`);
  expect(rows[1].startsWith("1,") && rows[1].split(",")[2] === "43000", `the best rate is exported first: ${rows[1]}`);

  const comparisonPath = pathOf(page);
  await page.fill("tr.comparison-best input[name=reason]", "Cheapest, delivered");
  await clickAndLoad(page, page.locator("tr.comparison-best button[type=submit]"));
  expect(pathOf(page) === comparisonPath, `the award returns to the comparison, not ${page.url()}`);
  expect(sql(["SELECT COUNT(*) FROM supplier_selections WHERE approved_at IS NOT NULL;"]) === "1",
         "the award is approved at once without a rule");
  console.log("requisition, RFQ to two suppliers, two rates, comparison and its CSV, award: passed");
}
