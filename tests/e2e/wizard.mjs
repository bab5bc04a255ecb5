// A fresh installation, walked through as its owner would: the setup wizard, sign-in, the dashboard.
// Usage: node tests/e2e/wizard.mjs BASE_URL SCREENSHOT.png
import { expect, launchBrowser, scenarioArguments, setUpAndSignIn } from "./browser.mjs";

const { baseUrl, screenshot } = scenarioArguments("wizard.mjs");
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await setUpAndSignIn(page, baseUrl);
  const text = await page.textContent("body");
  expect(text.includes("Kato Hardware"), "the dashboard names the business");

  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`wizard, sign-in and dashboard: passed (screenshot ${screenshot})`);
} finally {
  await browser.close();
}
