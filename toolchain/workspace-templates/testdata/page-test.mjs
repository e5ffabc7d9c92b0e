// The built list App in headless Chromium against the loopback development
// broker: rows shown, the next page, a filter, and the error state whose
// "Try again" binds afresh. Exits 77 (skipped) when no Chromium is installed.
// Usage: node page-test.mjs WORKSPACE APP TOOLS OUT
import {
  buildDevApp,
  builtAppServer,
  check,
  findChromium,
  listen,
} from "../../../sdk/cli/internal/testsupport/node/browser.mjs";
import { startBroker } from "./fake-platform.mjs";

const [workspace, app, tools, out] = process.argv.slice(2);
const chromium = await findChromium(tools);

const broker = await startBroker();
// The dev build announces the broker, as `vexamoor dev` does.
buildDevApp(workspace, app, out, broker.url);

const site = builtAppServer(out);
const appOrigin = "http://127.0.0.1:" + (await listen(site));

const browser = await chromium.launch();
try {
  const page = await browser.newPage();
  const footer = page.locator("footer span");
  const rows = page.locator("tbody tr");

  await page.goto(appOrigin + "/");
  await page.getByText("Record 001", { exact: true }).waitFor();
  check((await rows.count()) === 20, "page 0 shows " + (await rows.count()) + " rows");
  check((await footer.textContent()) === "1-20 of 100", "footer reads " + (await footer.textContent()));
  await page.getByText("100 records").waitFor();
  check(broker.state.mints === 1, "mints after the first load: " + broker.state.mints);
  check(broker.state.sessionOrigins[0] === appOrigin, "session requested from " + broker.state.sessionOrigins[0]);

  await page.getByRole("button", { name: "Next page" }).click();
  await page.getByText("Record 021", { exact: true }).waitFor();
  check((await footer.textContent()) === "21-40 of 100", "next page footer reads " + (await footer.textContent()));
  check(!(await page.getByRole("button", { name: "Previous page" }).isDisabled()), "Previous page is disabled");

  // A filter returns to the first page.
  await page.getByLabel("Filter records").fill("RECORD 01");
  await page.getByText("10 records").waitFor();
  check((await footer.textContent()) === "1-10 of 10", "filtered footer reads " + (await footer.textContent()));
  check(await page.getByRole("button", { name: "Next page" }).isDisabled(), "Next page is enabled on the last page");

  // A fresh load while the broker cannot mint: the error state, then "Try
  // again" binds afresh.
  broker.state.failSessions = 1;
  const again = await browser.newPage();
  await again.goto(appOrigin + "/");
  await again.getByText("Query unavailable").waitFor();
  await again.getByText("The broker is not ready.").waitFor();
  const mints = broker.state.mints;
  await again.getByRole("button", { name: "Try again" }).click();
  await again.getByText("Record 001", { exact: true }).waitFor();
  check(broker.state.mints === mints + 1, "Try again minted " + (broker.state.mints - mints) + " sessions");
  console.log("page test passed");
} finally {
  await browser.close();
  site.close();
  await broker.close();
}
