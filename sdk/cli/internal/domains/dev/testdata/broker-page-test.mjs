// The broker's capability routes from real pages in headless Chromium. A page
// served from a supervised App port mints a dev session, runs a live query and
// calls a Function route, each through a real CORS preflight. Pages on another
// port, on https, inside a sandboxed frame (opaque origin) and under a
// rebinding host name (mapped to 127.0.0.1 by --host-resolver-rules) are
// refused with 403 and mint nothing. Exits 77 (skipped) when no Chromium is
// installed.
// Usage: node broker-page-test.mjs BROKER-SERVE-PROGRAM TOOLS WORK
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import readline from "node:readline";
import { pathToFileURL } from "node:url";

const [serveProgram, tools, work] = process.argv.slice(2);
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.log("skipped: no Chromium at " + chromiumPath + " (install Debian's chromium package, or set CHROMIUM)");
  process.exit(77);
}
const { chromium } = await import(pathToFileURL(path.join(tools, "node_modules/playwright-core/index.mjs")).href);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// The fixture App page: its script talks to the broker named in ?broker= the
// way the App binding does, and leaves what it saw in window.__result.
const PAGE = `<!doctype html><html><head><title>fixture</title></head><body><script type="module">
const broker = new URLSearchParams(location.search).get("broker");
const out = {};
try {
  const mint = await fetch(broker + "/v1/session", {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ app: "web" }) });
  out.mintStatus = mint.status;
  out.session = await mint.json();
  const auth = { "content-type": "application/json", authorization: "Bearer " + out.session.session_token };
  const query = await fetch(broker + "/v1/capability/query", {
    method: "POST", headers: auth, body: JSON.stringify({ lakehouses: ["main"], sql: "select 1", max_rows: 0 }) });
  out.queryStatus = query.status;
  out.query = await query.json();
  const route = await fetch(broker + "/v1/functions/echo/routes/items/a%2Fb?x=1", {
    method: "PUT", headers: { ...auth, accept: "application/json" }, body: JSON.stringify({ n: 1 }) });
  out.routeStatus = route.status;
  out.routeType = route.headers.get("content-type");
  out.routeCookie = route.headers.get("x-function");
  out.route = await route.json();
} catch (e) {
  out.error = String(e);
}
window.__result = out;
document.title = "done";
</script></body></html>`;

function pageHandler(request, response) {
  const url = new URL(request.url, "http://x");
  if (url.pathname === "/framed.html") {
    // The same page inside a frame sandboxed without allow-same-origin.
    const inner = "/index.html" + url.search;
    response.writeHead(200, { "content-type": "text/html" });
    response.end(`<!doctype html><title>outer</title><iframe sandbox="allow-scripts" src="${inner}"></iframe>`);
    return;
  }
  response.writeHead(200, { "content-type": "text/html" });
  response.end(PAGE);
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

// The Function's serve process: echoes method, raw target and headers.
const functionSeen = [];
const fn = http.createServer((request, response) => {
  let body = "";
  request.on("data", (c) => (body += c));
  request.on("end", () => {
    functionSeen.push({ method: request.method, target: request.url, headers: request.headers, body });
    response.writeHead(201, { "content-type": "application/json; charset=utf-8", "x-function": "echo", "set-cookie": "a=1" });
    response.end(JSON.stringify({ method: request.method, target: request.url, body }));
  });
});
const fnPort = await listen(fn);

const app = http.createServer(pageHandler);
const appPort = await listen(app);
const other = http.createServer(pageHandler);
const otherPort = await listen(other);

mkdirSync(work, { recursive: true });
const key = path.join(work, "key.pem");
const cert = path.join(work, "cert.pem");
const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
  "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
check(made.status === 0, "openssl could not make a certificate");
const secure = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, pageHandler);
const securePort = await listen(secure);

// The broker, supervising the App on appPort and (for the https page) on
// securePort, so that only the scheme tells that page apart.
const broker = spawn(serveProgram, ["--log", "--app", "web=" + appPort, "--app", "secure=" + securePort,
  "--function", "echo=" + fnPort], { stdio: ["ignore", "pipe", "inherit"] });
const lines = [];
const first = await new Promise((resolve, reject) => {
  const rl = readline.createInterface({ input: broker.stdout });
  rl.on("line", (line) => (lines.length === 0 && !line.includes(" /") ? resolve(line) : lines.push(line)));
  broker.on("exit", (code) => reject(new Error("the broker exited with " + code)));
});
const brokerURL = first.split(" ")[0];

function logged(origin) {
  return lines.map((l) => l.split(" ")).filter((p) => (p[3] ?? "") === origin);
}

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ["--no-sandbox", "--host-resolver-rules=MAP rebind.test 127.0.0.1", "--ignore-certificate-errors"],
});
let failed = false;
try {
  async function visit(url, frame = false) {
    const page = await browser.newPage();
    await page.goto(url);
    const target = frame ? page.frames()[1] : page.mainFrame();
    await target.waitForFunction(() => window.__result !== undefined, null, { timeout: 15000 });
    const result = await target.evaluate(() => window.__result);
    await page.close();
    return result;
  }
  const q = "?broker=" + encodeURIComponent(brokerURL);

  // The supervised App's page.
  const appOrigin = "http://127.0.0.1:" + appPort;
  const ok = await visit(appOrigin + "/index.html" + q);
  check(!ok.error, "the App page failed: " + ok.error);
  check(ok.mintStatus === 200 && ok.session.session_token.startsWith("vxdev_"), "mint: " + JSON.stringify(ok));
  check(ok.session.expires_in_seconds === 900, "session lifetime " + ok.session.expires_in_seconds);
  check(ok.queryStatus === 200, "query status " + ok.queryStatus + " " + JSON.stringify(ok.query));
  check(JSON.stringify(ok.query) === JSON.stringify({ columns: ["sql", "lakehouses", "max_rows"],
    rows: [["select 1", "main", 1000]], row_count: 1 }), "query answer " + JSON.stringify(ok.query));
  check(ok.routeStatus === 201, "route status " + ok.routeStatus);
  check(ok.routeType === "application/json; charset=utf-8", "route content type " + ok.routeType);
  check(ok.routeCookie === null, "a Function header other than Content-Type reached the page");
  check(ok.route.target === "/items/a%2Fb?x=1" && ok.route.method === "PUT" && ok.route.body === '{"n":1}',
    "the Function saw " + JSON.stringify(ok.route));
  const seen = functionSeen[0];
  check(seen.headers.authorization === undefined && seen.headers.origin === undefined,
    "the Function got the token or the Origin: " + JSON.stringify(seen.headers));
  check(seen.headers.accept === "application/json" && seen.headers["content-type"] === "application/json",
    "the Function got " + JSON.stringify(seen.headers));
  const mine = logged(appOrigin).map((p) => p[0] + " " + p[1] + " " + p[2]);
  for (const want of ["OPTIONS /v1/session 204", "POST /v1/session 200", "OPTIONS /v1/capability/query 204",
    "POST /v1/capability/query 200", "OPTIONS /v1/functions/echo/routes/items/a%2Fb 204",
    "PUT /v1/functions/echo/routes/items/a%2Fb 201"]) {
    check(mine.includes(want), "no \"" + want + "\" from the App page; the broker saw:\n" + mine.join("\n"));
  }

  // Pages the gate refuses.
  const refused = [
    ["another port", "http://127.0.0.1:" + otherPort + "/index.html" + q, "http://127.0.0.1:" + otherPort, false],
    ["https", "https://127.0.0.1:" + securePort + "/index.html" + q, "https://127.0.0.1:" + securePort, false],
    ["a sandboxed frame", appOrigin + "/framed.html" + q, "null", true],
    ["a rebinding host name", "http://rebind.test:" + appPort + "/index.html" + q, "http://rebind.test:" + appPort, false],
  ];
  for (const [name, url, origin, framed] of refused) {
    const got = await visit(url, framed);
    check(got.error && got.mintStatus === undefined, name + ": the page read a mint answer: " + JSON.stringify(got));
    const entries = logged(origin);
    check(entries.length > 0, name + ": the broker saw nothing from origin " + origin);
    check(entries.every((p) => p[2] === "403"), name + ": answers other than 403: " + JSON.stringify(entries));
  }
  const mints = lines.filter((l) => l.startsWith("POST /v1/session 200 "));
  check(mints.length === 1, "sessions minted: " + mints.length + "\n" + lines.join("\n"));
  console.log("broker page test passed");
} catch (e) {
  failed = true;
  console.error(e.message);
} finally {
  await browser.close();
  broker.kill("SIGTERM");
  for (const s of [fn, app, other, secure]) {
    s.closeAllConnections?.();
    s.close();
  }
}
process.exit(failed ? 1 : 0);
