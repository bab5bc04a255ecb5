// The accountant's export pack from the reports catalogue: the form shows the financial year to date (the setup's
// year starts in July) and pressing it downloads the workbook under the business's name and the period's dates.
import { expect, pathOf } from "./browser.mjs";

// Today in the business's time zone (the server's default), as "YYYY-MM-DD".
function businessToday() {
  return new Intl.DateTimeFormat("en-CA", { timeZone: "Africa/Kampala" }).format(new Date());
}

export async function downloadExportPack(page, baseUrl) {
  await page.goto(baseUrl + "/reports");
  expect(pathOf(page) === "/reports", `the catalogue opens, not ${page.url()}`);
  const today = businessToday();
  const year = Number(today.slice(0, 4));
  const firstOfYear = `${Number(today.slice(5, 7)) >= 7 ? year : year - 1}-07-01`;
  const from = await page.inputValue("#pack-from");
  const to = await page.inputValue("#pack-to");
  expect(from === firstOfYear && to === today, `the pack form offers ${firstOfYear} to ${today}, not ${from} to ${to}`);

  const form = page.locator('section[aria-label="Accountant\'s export pack"]');
  const [download] = await Promise.all([page.waitForEvent("download"), form.locator("button[type=submit]").click()]);
  const expected = `Kato-Hardware-accounts-${firstOfYear}-to-${today}.xlsx`;
  expect(download.suggestedFilename() === expected, `the download is ${expected}, not ${download.suggestedFilename()}`);
  expect((await download.failure()) === null, "the workbook arrives whole");
}
