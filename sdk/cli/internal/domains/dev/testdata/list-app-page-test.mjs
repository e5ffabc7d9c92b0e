// The templated list App in headless Chromium against the broker's own routes
// in place of the template catalogue's fake broker: the page mints from its
// supervised origin and its live queries go through the broker to a lake
// answering from the catalogue's rangeRecords. Rows shown, the next page and a
// filter, with one session minted. Exits 77 (skipped) when no Chromium is
// installed.
// Usage: node list-app-page-test.mjs serve BROKER-SERVE-PROGRAM WORKSPACE APP TOOLS OUT CATALOGUE-TESTDATA
//   builds the App as its dev server would serve it and serves it itself, runs
//   dev_broker_serve with a loopback lake, and reads from the broker's log
//   that the mint came through a real preflight;
// or:    node list-app-page-test.mjs external BROKER-URL APP-ORIGIN TOOLS
//   against a running `vexamoor dev` whose Vite dev server at APP-ORIGIN
//   serves the list App, and whose platform answers the lake queries as
//   `answers` prints; adds the error state, whose "Try again" queries afresh;
// or:    node list-app-page-test.mjs answers CATALOGUE-TESTDATA
//   prints those answers: the platform's "query_answers" for the queries the
//   page and the catalogue's binding-broker.test.ts send.
import http from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";
import {
  buildDevApp,
  builtAppServer,
  check,
  findChromium,
  listen,
  startBrokerServe,
} from "../../../testsupport/node/browser.mjs";

const mode = process.argv[2];
const args = process.argv.slice(3);

async function catalogueFakes(catalogue) {
  return import(pathToFileURL(path.join(catalogue, "fake-platform.mjs")).href);
}

// The filter whose first query the platform refuses (external mode).
const FAILING_FILTER = "record 09";
const FAILURE = "Binder Error: scripted failure of the list query";

if (mode === "answers") {
  const { COLUMNS, rangeRecords } = await catalogueFakes(args[0]);
  const answer = (params) => {
    const rows = rangeRecords(params);
    return { params, body: { columns: COLUMNS, rows, row_count: rows.length } };
  };
  const answers = [
    answer({ filter: "", offset: 0, limit: 20 }),
    answer({ filter: "", offset: 20, limit: 20 }),
    answer({ filter: "RECORD 01", offset: 0, limit: 20 }),
    { params: { filter: FAILING_FILTER, offset: 0, limit: 20 }, status: 400, body: { detail: FAILURE }, uses: 1 },
    answer({ filter: FAILING_FILTER, offset: 0, limit: 20 }),
    // binding-broker.test.ts
    answer({ filter: "record 01", offset: 0, limit: 20 }),
    answer({ filter: "", offset: 0, limit: 3 }),
  ];
  process.stdout.write(JSON.stringify(answers) + "\n");
  process.exit(0);
}

const external = mode === "external";
if (!external && mode !== "serve") {
  console.error("usage: list-app-page-test.mjs serve|external|answers ...");
  process.exit(2);
}
const [serveProgram, workspace, app, tools, out, catalogue] = external
  ? [null, null, null, args[2], null, null]
  : args;
const chromium = await findChromium(tools);

const servers = [];
const lakeQueries = [];
let broker = null;
const lines = [];
let brokerURL, appOrigin;
if (external) {
  [brokerURL, appOrigin] = args;
} else {
  const { COLUMNS, rangeRecords } = await catalogueFakes(catalogue);
  // The lake behind the broker.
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
  servers.push(lake);
  const lakePort = await listen(lake);

  // The App's origin; the broker supervises it.
  const site = builtAppServer(out);
  servers.push(site);
  const sitePort = await listen(site);
  appOrigin = "http://127.0.0.1:" + sitePort;

  ({ broker, url: brokerURL } = await startBrokerServe(serveProgram, ["--log", "--app", app + "=" + sitePort,
    "--lake", "http://127.0.0.1:" + lakePort + "/query"], lines));
}

let failed = false;
let browser;
try {
  if (!external) buildDevApp(workspace, app, out, brokerURL);

  browser = await chromium.launch();
  const page = await browser.newPage();
  // What the page sent to the broker, and what it was answered.
  const calls = [];
  page.on("response", (response) => {
    const request = response.request();
    if (!request.url().startsWith(brokerURL + "/")) return;
    calls.push(request.allHeaders().then((headers) => ({ method: request.method(),
      path: new URL(request.url()).pathname, status: response.status(), origin: headers["origin"] })));
  });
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
  check(await page.getByRole("button", { name: "Next page" }).isDisabled(), "Next page is enabled on the last page");

  if (external) {
    // The platform refuses the next query once: the error state carries the
    // broker's message, and "Try again" runs the query afresh on the same
    // session.
    await page.getByLabel("Filter records").fill(FAILING_FILTER);
    await page.getByText("Query unavailable").waitFor();
    await page.getByText(FAILURE, { exact: false }).waitFor();
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Record 090", { exact: true }).waitFor();
    check((await footer.textContent()) === "1-10 of 10", "footer after Try again reads " + (await footer.textContent()));
    const answered = await Promise.all(calls);
    const mints = answered.filter((c) => c.path === "/v1/session");
    check(mints.length === 1 && mints[0].status === 200 && mints[0].origin === appOrigin,
      "sessions minted: " + JSON.stringify(mints));
    const queries = answered.filter((c) => c.path === "/v1/capability/query" && c.method === "POST");
    check(queries.filter((c) => c.status === 502).length === 1 && queries.filter((c) => c.status === 200).length >= 4,
      "queries answered: " + JSON.stringify(queries));
  } else {
    const mints = lines.filter((l) => l === "POST /v1/session 200 " + appOrigin);
    check(mints.length === 1, "sessions minted: " + mints.length + "\n" + lines.join("\n"));
    check(lines.some((l) => l === "OPTIONS /v1/session 204 " + appOrigin), "no preflight before the mint");
    const queries = lines.filter((l) => l === "POST /v1/capability/query 200 " + appOrigin);
    check(queries.length === lakeQueries.length && queries.length >= 3,
      "queries answered: " + queries.length + ", reached the lake: " + lakeQueries.length);
    check(lakeQueries.every((q) => q.max_rows === 1000 && q.lakehouses.length > 0), "lake saw " + JSON.stringify(lakeQueries[0]));
  }
  console.log("list App page test against the broker passed");
} catch (e) {
  failed = true;
  console.error(e.message);
} finally {
  await browser?.close();
  broker?.kill("SIGTERM");
  for (const s of servers) s.close();
}
process.exit(failed ? 1 : 0);
