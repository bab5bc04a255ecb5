// What the browser tests share: headless Debian chromium, and small helpers for their checks.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// Clicks the element and waits for the page it leads to.
export async function clickAndLoad(page, locator) {
  await Promise.all([page.waitForEvent("load"), locator.click()]);
}

export async function submit(page) {
  await clickAndLoad(page, page.locator("form button[type=submit]").first());
}
