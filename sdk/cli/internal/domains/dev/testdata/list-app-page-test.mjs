// The templated list App, built as its dev server would serve it, in headless
// Chromium against the broker's own routes (dev_broker_serve) in place of the
// template catalogue's fake broker: the page mints from its supervised origin
// through a real preflight and its live queries go through the broker to a
// loopback lake answering from the catalogue's rangeRecords. Rows shown, the
// next page and a filter, with one session minted. Exits 77 (skipped) when no
// Chromium is installed.
// Usage: node list-app-page-test.mjs BROKER-SERVE-PROGRAM WORKSPACE APP TOOLS OUT CATALOGUE-TESTDATA
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import readline from "node:readline";
import { pathToFileURL } from "node:url";

const [serveProgram, workspace, app, tools, out, catalogue] = process.argv.slice(2);
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.log("skipped: no Chromium at " + chromiumPath + " (install Debian's chromium package, or set CHROMIUM)");
  process.exit(77);
}
const { chromium } = await import(pathToFileURL(path.join(tools, "node_modules/playwright-core/index.mjs")).href);
const { COLUMNS, rangeRecords } = await import(pathToFileURL(path.join(catalogue, "fake-platform.mjs")).href);

function check(condition, message) {
  if (!condition) throw new Error(message);
}
function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

// The lake behind the broker.
const lakeQueries = [];
const lake = http.createServer((request, response) => {
  let body = "";
  request.on("data", (c) => (body += c));
  request.on("end", () => {
    const parsed = JSON.parse(body);
    lakeQueries.push(parsed);
    const rows = rangeRecords(parsed.params);
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ columns: COLUMNS, rows, row_count: rows.length }));
  });
});
const lakePort = await listen(lake);

// The App's origin; the broker supervises it.
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
const site = http.createServer((request, response) => {
  const wanted = new URL(request.url, "http://x").pathname;
  const file = path.join(out, wanted === "/" ? "index.html" : path.normalize(wanted));
  if (!file.startsWith(out) || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
  response.end(readFileSync(file));
});
const sitePort = await listen(site);
const appOrigin = "http://127.0.0.1:" + sitePort;

const broker = spawn(serveProgram, ["--log", "--app", app + "=" + sitePort, "--lake",
  "http://127.0.0.1:" + lakePort + "/query"], { stdio: ["ignore", "pipe", "inherit"] });
const lines = [];
const first = await new Promise((resolve, reject) => {
  const rl = readline.createInterface({ input: broker.stdout });
  rl.on("line", (line) => (lines.length === 0 && !line.includes(" /") ? resolve(line) : lines.push(line)));
  broker.on("exit", (code) => reject(new Error("the broker exited with " + code)));
});
const brokerURL = first.split(" ")[0];

let failed = false;
let browser;
try {
  const build = spawnSync(
    "node",
    ["node_modules/vite/bin/vite.js", "build", "apps/" + app, "--outDir", out, "--emptyOutDir", "--logLevel", "error"],
    {
      cwd: workspace,
      env: { ...process.env, VITE_VEXAMOOR_DEV_BROKER: brokerURL, VITE_VEXAMOOR_DEV_APP: app },
      stdio: "inherit",
    },
  );
  check(build.status === 0, "vite build exited with status " + build.status);

  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
  const page = await browser.newPage();
  const footer = page.locator("footer span");
  const rows = page.locator("tbody tr");
  await page.goto(appOrigin + "/");
  await page.getByText("Record 001", { exact: true }).waitFor();
  check((await rows.count()) === 20, "page 0 shows " + (await rows.count()) + " rows");
  check((await footer.textContent()) === "1-20 of 100", "footer reads " + (await footer.textContent()));
  await page.getByText("100 records").waitFor();

  await page.getByRole("button", { name: "Next page" }).click();
  await page.getByText("Record 021", { exact: true }).waitFor();
  check((await footer.textContent()) === "21-40 of 100", "next page footer reads " + (await footer.textContent()));

  await page.getByLabel("Filter records").fill("RECORD 01");
  await page.getByText("10 records").waitFor();
  check((await footer.textContent()) === "1-10 of 10", "filtered footer reads " + (await footer.textContent()));

  const mints = lines.filter((l) => l === "POST /v1/session 200 " + appOrigin);
  check(mints.length === 1, "sessions minted: " + mints.length + "\n" + lines.join("\n"));
  check(lines.some((l) => l === "OPTIONS /v1/session 204 " + appOrigin), "no preflight before the mint");
  const queries = lines.filter((l) => l === "POST /v1/capability/query 200 " + appOrigin);
  check(queries.length === lakeQueries.length && queries.length >= 3,
    "queries answered: " + queries.length + ", reached the lake: " + lakeQueries.length);
  check(lakeQueries.every((q) => q.max_rows === 1000 && q.lakehouses.length > 0), "lake saw " + JSON.stringify(lakeQueries[0]));
  console.log("list App page test against the broker passed");
} catch (e) {
  failed = true;
  console.error(e.message);
} finally {
  await browser?.close();
  broker.kill("SIGTERM");
  lake.close();
  site.close();
}
process.exit(failed ? 1 : 0);
