// The broker's capability routes from real pages in headless Chromium. A page
// served from a supervised App port mints a dev session, runs a live query and
// calls a Function route, each through a real CORS preflight. Pages on another
// port, on https, inside a sandboxed frame (opaque origin) and under a
// rebinding host name (mapped to 127.0.0.1 by --host-resolver-rules) are
// refused with 403 and mint nothing. Exits 77 (skipped) when no Chromium is
// installed.
// Usage: node broker-page-test.mjs serve BROKER-SERVE-PROGRAM TOOLS WORK
//   runs dev_broker_serve and serves the pages itself; the broker's log shows
//   what each origin was answered;
// or:    node broker-page-test.mjs external BROKER-URL APP-ORIGIN LAKEHOUSE FUNCTION TOOLS WORK
//   against a running `vexamoor dev` whose App dev server at APP-ORIGIN serves
//   broker-page.html as index.html and broker-framed.html as framed.html; the
//   query runs on LAKEHOUSE and the route call reaches FUNCTION.
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { check, findChromium, listen, startBrokerServe } from "../../../testsupport/node/browser.mjs";

const mode = process.argv[2];
const external = mode === "external";
const args = process.argv.slice(3);
const [serveProgram, tools, work] = external ? [null, args[4], args[5]] : args;
const chromium = await findChromium(tools);

// The fixture App page and the page that frames it, sandboxed.
const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE = readFileSync(path.join(here, "broker-page.html"));
const FRAMED = readFileSync(path.join(here, "broker-framed.html"));

function pageHandler(request, response) {
  const url = new URL(request.url, "http://x");
  response.writeHead(200, { "content-type": "text/html" });
  if (url.pathname === "/blank.html") response.end("<!doctype html><title>blank</title>");
  else response.end(url.pathname === "/framed.html" ? FRAMED : PAGE);
}

// The Function's serve process (serve mode): echoes method, raw target and
// body.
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
const servers = [fn];
const fnPort = await listen(fn);

// Pages the gate must refuse: another port, and https.
const other = http.createServer(pageHandler);
servers.push(other);
const otherPort = await listen(other);
mkdirSync(work, { recursive: true });
const key = path.join(work, "key.pem");
const cert = path.join(work, "cert.pem");
const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
  "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
check(made.status === 0, "openssl could not make a certificate");
const secure = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, pageHandler);
servers.push(secure);
const securePort = await listen(secure);

let brokerURL, appOrigin, appPort, lakehouse, fnSlug, broker;
const lines = [];
if (external) {
  [brokerURL, appOrigin, lakehouse, fnSlug] = args;
  appPort = new URL(appOrigin).port;
} else {
  // The App's dev server; the broker supervises it and, so that only the
  // scheme tells that page apart, the https server's port too.
  const app = http.createServer(pageHandler);
  servers.push(app);
  appPort = await listen(app);
  appOrigin = "http://127.0.0.1:" + appPort;
  lakehouse = "main";
  fnSlug = "echo";
  ({ broker, url: brokerURL } = await startBrokerServe(serveProgram, ["--log", "--app", "web=" + appPort,
    "--app", "secure=" + securePort, "--function", "echo=" + fnPort], lines));
}

function logged(origin) {
  return lines.map((l) => l.split(" ")).filter((p) => (p[3] ?? "") === origin);
}

const browser = await chromium.launch(["--host-resolver-rules=MAP rebind.test 127.0.0.1", "--ignore-certificate-errors"]);
let failed = false;
try {
  async function visit(url, frame = false) {
    const page = await browser.newPage();
    await page.goto(url);
    if (frame) await page.waitForFunction(() => document.querySelector("iframe") !== null);
    const target = frame ? page.frames()[1] : page.mainFrame();
    await target.waitForFunction(() => window.__result !== undefined, null, { timeout: 15000 });
    const result = await target.evaluate(() => window.__result);
    await page.close();
    return result;
  }
  const q = "?broker=" + encodeURIComponent(brokerURL) + "&lakehouse=" + lakehouse + "&fn=" + fnSlug;

  // A page on another origin sends the broker what its parsed header cannot
  // hold: a preflight naming a header of 70,000 characters, then, through
  // twenty cookies of 3,900 bytes set for 127.0.0.1 (cookies know no port),
  // a Cookie header of some 78,000 bytes. Both are refused; the broker goes
  // on serving the App page below.
  {
    const page = await browser.newPage();
    await page.goto("http://127.0.0.1:" + otherPort + "/blank.html");
    const hostile = await page.evaluate(async (broker) => {
      const out = {};
      try {
        await fetch(broker + "/v1/session", { method: "POST", headers: { ["x-" + "h".repeat(69998)]: "1" } });
        out.preflight = "answered";
      } catch {
        out.preflight = "refused";
      }
      for (let i = 0; i < 20; i++) document.cookie = "c" + i + "=" + "v".repeat(3900) + "; path=/";
      out.cookieBytes = document.cookie.length;
      try {
        await fetch(broker + "/v1/session", { method: "POST", mode: "no-cors", credentials: "include" });
      } catch {}
      return out;
    }, brokerURL);
    await page.close();
    check(hostile.preflight === "refused", "the long preflight was answered: " + JSON.stringify(hostile));
    check(hostile.cookieBytes > 20 * 3900, "the page could not set its cookies: " + JSON.stringify(hostile));
  }

  // The supervised App's page.
  const ok = await visit(appOrigin + "/index.html" + q);
  check(!ok.error, "the App page failed: " + ok.error);
  check(ok.mintStatus === 200 && ok.session.session_token.startsWith("vxdev_"), "mint: " + JSON.stringify(ok));
  check(ok.session.expires_in_seconds === 900, "session lifetime " + ok.session.expires_in_seconds);
  check(ok.queryStatus === 200, "query status " + ok.queryStatus + " " + JSON.stringify(ok.query));
  const wantQuery = external
    ? { columns: ["lakehouse", "sql"], rows: [[lakehouse, "select 1"]], row_count: 1 }
    : { columns: ["sql", "lakehouses", "max_rows"], rows: [["select 1", "main", 1000]], row_count: 1 };
  check(JSON.stringify(ok.query) === JSON.stringify(wantQuery), "query answer " + JSON.stringify(ok.query));
  check(ok.routeOther === null, "a Function header other than Content-Type reached the page");
  if (external) {
    // The broker's own answers are JSON; the Function's serve process is not.
    check(ok.routeStatus !== 503 && !String(ok.routeType).startsWith("application/json"),
      "the route call did not reach the Function: " + ok.routeStatus + " " + ok.routeType + " " + ok.routeBody);
  } else {
    check(ok.routeStatus === 201, "route status " + ok.routeStatus);
    check(ok.routeType === "application/json; charset=utf-8", "route content type " + ok.routeType);
    const route = JSON.parse(ok.routeBody);
    check(route.target === "/items/a%2Fb?x=1" && route.method === "PUT" && route.body === '{"n":1}',
      "the Function saw " + ok.routeBody);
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
  }

  // Pages the gate refuses: the browser reads no answer, and (serve mode) the
  // broker's log shows only 403s for that origin.
  const refused = [
    ["another port", "http://127.0.0.1:" + otherPort + "/index.html" + q, "http://127.0.0.1:" + otherPort, false],
    ["https", "https://127.0.0.1:" + securePort + "/index.html" + q, "https://127.0.0.1:" + securePort, false],
    ["a sandboxed frame", appOrigin + "/framed.html" + q, "null", true],
    ["a rebinding host name", "http://rebind.test:" + appPort + "/index.html" + q, "http://rebind.test:" + appPort, false],
  ];
  for (const [name, url, origin, framed] of refused) {
    const got = await visit(url, framed);
    check(got.error && got.mintStatus === undefined, name + ": the page read a mint answer: " + JSON.stringify(got));
    if (external) continue;
    const entries = logged(origin);
    check(entries.length > 0, name + ": the broker saw nothing from origin " + origin);
    check(entries.every((p) => p[2] === "403"), name + ": answers other than 403: " + JSON.stringify(entries));
  }
  if (!external) {
    const mints = lines.filter((l) => l.startsWith("POST /v1/session 200 "));
    check(mints.length === 1, "sessions minted: " + mints.length + "\n" + lines.join("\n"));
  }
  console.log("broker page test passed (" + mode + ")");
} catch (e) {
  failed = true;
  console.error(e.message);
} finally {
  await browser.close();
  broker?.kill("SIGTERM");
  for (const s of servers) {
    s.closeAllConnections?.();
    s.close();
  }
}
process.exit(failed ? 1 : 0);
