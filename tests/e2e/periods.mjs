// The bookkeeper's month end on a fresh installation, as its owner: the periods list, this month's checklist,
// closing the month and reopening it with a reason, the year-end close of last year through its confirmation,
// and the roll-up rebuild on the integrity screen.
import { clickAndLoad, expect, pathOf } from "./browser.mjs";

// This month as the business's books name it ("YYYY-MM"), in the business's zone.
function thisMonthName() {
  const parts = new Intl.DateTimeFormat("en-CA", { timeZone: "Africa/Kampala", year: "numeric", month: "2-digit" })
    .formatToParts(new Date());
  const part = (type) => parts.find((p) => p.type === type).value;
  return `${part("year")}-${part("month")}`;
}

async function monthRow(page, name) {
  return page.locator("tbody tr", { has: page.locator(`text=${name}`) });
}

export async function walkPeriods(page, baseUrl) {
  const month = thisMonthName();
  await page.goto(baseUrl + "/accounting/periods");
  expect(pathOf(page) === "/accounting/periods", `the periods page opens, not ${page.url()}`);

  await clickAndLoad(page, (await monthRow(page, month)).locator("a.btn"));
  expect(pathOf(page).endsWith("/checklist"), `the month's link opens its checklist, not ${page.url()}`);
  expect((await page.textContent("body")).includes("Nothing blocks the close"), "a fresh month is ready to close");

  await clickAndLoad(page, page.locator(`button:has-text("Close ${month}")`));
  expect(pathOf(page) === "/accounting/periods", `closing returns to the periods, not ${page.url()}`);
  expect((await (await monthRow(page, month)).textContent()).includes("Closed"), `${month} shows as closed`);

  await clickAndLoad(page, (await monthRow(page, month)).locator("a.btn"));
  await page.fill('textarea[name="reason"]', "A supplier invoice came in late");
  await clickAndLoad(page, page.locator(`button:has-text("Reopen ${month}")`));
  expect(pathOf(page) === "/accounting/periods", `reopening returns to the periods, not ${page.url()}`);
  expect((await (await monthRow(page, month)).textContent()).includes("Open"), `${month} shows as open again`);

  const year = await page.inputValue('input[name="year"][id="close-year"]');
  await page.locator("summary:has-text('Close a financial year')").click();
  await page.check('input[name="confirm"]');
  await clickAndLoad(page, page.locator('button:has-text("Post the closing entry")'));
  const refusal = `There was no income or expense activity in ${year} to close.`;
  expect((await page.textContent("[role=alert]")).includes(refusal), `the year-end close says: ${refusal}`);

  await page.goto(baseUrl + "/core/integrity");
  await clickAndLoad(page, page.locator('button:has-text("Rebuild ledger balances")'));
  expect(page.url().endsWith("/core/integrity?full=true"), `the rebuild shows the full run, not ${page.url()}`);
  expect((await page.textContent("body")).includes("Every check passed."), "every check passes after the rebuild");
}
