// The Local Studio page in headless Chromium against the real `vexamoor dev`
// on a checkout with two Apps served by a fake pnpm: the page connects and
// shows the Apps' states, follows a file change (generation and digest
// move), frames one App, shows the denial for an App that answers with
// X-Frame-Options DENY and then with frame-ancestors 'self', frames it once
// its frame-ancestors names the Studio, round-trips select and present, and
// raises no Content-Security-Policy violation; Chromium's own Fetch metadata
// passes the Studio's origin rule, and the page through "localhost" is
// refused. A screenshot is kept and its path printed. Exits 77 (skipped) when
// no Chromium is installed.
// Usage: node page-test.mjs VEXAMOOR TOOLS OUT
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { check, findChromium } from "../../../../testsupport/node/browser.mjs";

const [vexamoor, tools, out] = process.argv.slice(2);
const chromium = await findChromium(tools);
const here = path.dirname(fileURLToPath(import.meta.url));

async function eventually(what, probe, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("timed out waiting for " + what);
}

// The checkout: two Apps with a Vite config each, the Node and Python
// manifests that agree, and no Function.
const scratch = mkdtempSync(path.join(os.tmpdir(), "local-studio-"));
const ws = path.join(scratch, "ws");
const headers = path.join(scratch, "headers");
const home = path.join(scratch, "config");
mkdirSync(headers);
mkdirSync(home, { mode: 0o700 });
const files = {
  "vexamoor.toml": "[workspace]\ncontract = 1\n",
  "package.json": "{}\n",
  "pnpm-lock.yaml": "lockfileVersion: '9.0'\nimporters:\n  .: {}\n",
  "pyproject.toml": '[project]\nname = "ws"\nversion = "0.1.0"\n',
  "uv.lock":
    'version = 1\nrequires-python = ">=3.12"\n\n[[package]]\nname = "ws"\nversion = "0.1.0"\nsource = { virtual = "." }\n',
  "apps/alpha/src/main.tsx": "export {}\n",
  "apps/alpha/vite.config.ts": "export default {}\n",
  "apps/beta/src/main.tsx": "export {}\n",
  "apps/beta/vite.config.ts": "export default {}\n",
};
for (const [rel, data] of Object.entries(files)) {
  mkdirSync(path.dirname(path.join(ws, rel)), { recursive: true });
  writeFileSync(path.join(ws, rel), data);
}
const setHeaders = (slug, h) => writeFileSync(path.join(headers, slug + ".json"), JSON.stringify(h));
setHeaders("beta", { "X-Frame-Options": "DENY" });

// `vexamoor dev` with the fake pnpm first on the search path, no profile and
// no browser of its own.
const fakeBin = path.join(scratch, "bin");
mkdirSync(fakeBin);
writeFileSync(path.join(fakeBin, "pnpm"), '#!/bin/sh\nexec node "' + path.join(here, "pnpm") + '" "$@"\n', {
  mode: 0o755,
});
const env = {
  ...process.env,
  PATH: fakeBin + path.delimiter + process.env.PATH,
  HOME: scratch,
  VEXAMOOR_CONFIG_HOME: home,
  LOCAL_STUDIO_APP_HEADERS: headers,
};
for (const name of Object.keys(env)) {
  if (name.startsWith("VEXAMOOR_") && name !== "VEXAMOOR_CONFIG_HOME" && name !== "VEXAMOOR_WORKSPACE_MODEL_PYTHON") {
    delete env[name];
  }
}
const dev = spawn(vexamoor, ["dev", "--directory", ws, "--no-browser", "--no-functions"], {
  env,
  stdio: ["ignore", "pipe", "pipe"],
});
let output = "";
dev.stdout.on("data", (d) => (output += d));
dev.stderr.on("data", (d) => (output += d));
const exited = new Promise((resolve) => dev.on("exit", (code, signal) => resolve({ code, signal })));

mkdirSync(out, { recursive: true });
const screenshot = path.join(out, "local-studio.png");
let browser;
let page;
try {
  const studioURL = await eventually("the studio line", async () => {
    const m = output.match(/^studio: (http:\/\/127\.0\.0\.1:\d+\/studio\/)$/m);
    if (!m && dev.exitCode !== null) throw new Error("vexamoor dev exited early:\n" + output);
    return m && m[1];
  });
  const origin = new URL(studioURL).origin;
  const port = new URL(studioURL).port;

  browser = await chromium.launch();
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  // Every policy violation any page of the context reports.
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      const seen = JSON.parse(sessionStorage.getItem("violations") || "[]");
      seen.push(e.violatedDirective + " " + e.blockedURI);
      sessionStorage.setItem("violations", JSON.stringify(seen));
      console.error("securitypolicyviolation " + e.violatedDirective + " " + e.blockedURI);
    });
  });
  const consoleErrors = [];
  const protocolAnswers = [];
  page = await context.newPage();
  // Limits for a sanitized loop and Chromium on a crowded two-core machine;
  // only a fault comes near them.
  page.setDefaultTimeout(60000);
  page.on("console", (m) => {
    if (m.type() === "error") consoleErrors.push(m.text());
  });
  page.on("response", async (r) => {
    const u = new URL(r.url());
    if (u.origin !== origin || !u.pathname.startsWith("/studio/") || u.pathname.startsWith("/studio/assets/")) return;
    if (u.pathname === "/studio/") return;
    const h = await r.request().allHeaders();
    protocolAnswers.push({
      path: r.request().method() + " " + u.pathname,
      status: r.status(),
      site: h["sec-fetch-site"],
      mode: h["sec-fetch-mode"],
    });
  });

  // The page connects and shows both Apps starting or ready, then ready.
  const index = await page.goto(studioURL);
  check(index.status() === 200, "the index answered " + index.status());
  const csp = index.headers()["content-security-policy"];
  check(csp.includes("frame-src http://127.0.0.1:"), "the index policy frames no App: " + csp);
  await page.locator("#apps li[data-app=alpha]").waitFor();
  await page.locator("#apps li[data-app=beta]").waitFor();
  const firstState = await page.locator("#apps li[data-app=alpha] .state").getAttribute("data-state");
  check(["starting", "ready"].includes(firstState), "alpha first shows " + firstState);
  await page.locator("#ready[data-ready=true]").waitFor();
  for (const slug of ["alpha", "beta"]) {
    const state = await page.locator("#apps li[data-app=" + slug + "] .state").getAttribute("data-state");
    check(state === "ready", slug + " shows " + state);
  }
  check((await page.locator("#banner").getAttribute("data-connection")) === "connected", "the page is not connected");
  check((await page.locator("#sessions li").count()) === 1, "the session directory lists no session");
  // Choosing the running session is accepted and changes nothing.
  await page.getByRole("button", { name: "Use this session" }).click();
  await eventually("the session choice", async () =>
    protocolAnswers.some((a) => a.path === "POST /studio/local/v1/sessions"),
  );
  check((await page.locator("#session-note").count()) === 0, "choosing the running session was refused");

  // The loop selects the first App by itself; the page frames it.
  await page.locator("#apps li[data-app=alpha].selected").waitFor();
  const alphaFrame = page.frameLocator("#preview");
  await alphaFrame.getByText("App alpha").waitFor();
  check(!(await page.locator("#preview").isHidden()), "the preview frame is hidden");

  // A file change: a new Query moves the generation and the digest.
  const generation = await page.locator("#generation").textContent();
  const digest = await page.locator("#digest").getAttribute("title");
  mkdirSync(path.join(ws, "queries"), { recursive: true });
  writeFileSync(path.join(ws, "queries/daily.sql"), "select 1\n");
  writeFileSync(
    path.join(ws, "queries/daily.schema.json"),
    '{"schemaVersion":1,"query":"daily","parameters":[],"result":{"columns":[]}}',
  );
  await page.locator("#queries li[data-query=daily]").waitFor();
  const generation2 = await page.locator("#generation").textContent();
  const digest2 = await page.locator("#digest").getAttribute("title");
  check(Number(generation2) > Number(generation), "generation " + generation + " became " + generation2);
  check(digest2 !== digest, "the digest did not move");

  // An App that refuses framing through X-Frame-Options: the denial, no frame.
  await page.locator("#apps li[data-app=beta] button.pick").click();
  await page.locator("#apps li[data-app=beta].selected").waitFor();
  const note = page.locator("#frame-note[data-denied=true]");
  await note.getByText("the App refuses embedding through X-Frame-Options").waitFor();
  check(await page.locator("#preview").isHidden(), "a refused App is framed");

  // Then through frame-ancestors 'self'.
  setHeaders("beta", { "Content-Security-Policy": "frame-ancestors 'self'" });
  await page.getByRole("button", { name: "Check again" }).click();
  await note.getByText("the App's Content-Security-Policy refuses this Local Studio origin").waitFor();
  check(await page.locator("#preview").isHidden(), "an App refusing the Studio's origin is framed");

  // frame-ancestors naming the Studio's origin lets it in.
  setHeaders("beta", { "Content-Security-Policy": "frame-ancestors " + origin });
  await page.getByRole("button", { name: "Check again" }).click();
  await page.frameLocator("#preview").getByText("App beta").waitFor();

  // The selection lives in the loop: a fresh page shows beta selected.
  await page.reload();
  await page.locator("#apps li[data-app=beta] button[aria-pressed=true]").waitFor();

  // Present alpha's "settings" route: live, framed at /settings; a later
  // file change makes it stale.
  await page.locator("#apps li[data-app=alpha] button.pick").click();
  await page.locator("#apps li[data-app=alpha].selected").waitFor();
  await page.locator("#route").fill("settings");
  await page.getByRole("button", { name: "Present", exact: true }).click();
  await page.locator("#presented[data-resolution=live]").waitFor();
  const presentedURL = await page.locator("#presented-url").textContent();
  check(presentedURL === "http://127.0.0.1:" + new URL(presentedURL).port + "/settings", "presented " + presentedURL);
  await page.frameLocator("#preview").locator("#route").getByText("/settings").waitFor();
  await page.screenshot({ path: screenshot, fullPage: true });
  writeFileSync(path.join(ws, "queries/weekly.sql"), "select 2\n");
  writeFileSync(
    path.join(ws, "queries/weekly.schema.json"),
    '{"schemaVersion":1,"query":"weekly","parameters":[],"result":{"columns":[]}}',
  );
  await page.locator("#presented[data-resolution=stale]").waitFor();

  // No policy violation on the way, and every protocol call passed with
  // Chromium's own Fetch metadata.
  const violations = JSON.parse((await page.evaluate(() => sessionStorage.getItem("violations"))) || "[]");
  check(violations.length === 0, "policy violations: " + violations.join("; "));
  check(!consoleErrors.some((e) => /Content Security Policy/i.test(e)), "console: " + consoleErrors.join("; "));
  const calls = new Set(protocolAnswers.map((a) => a.path));
  for (const wanted of [
    "POST /studio/v1/handshake",
    "GET /studio/v1/status",
    "POST /studio/v1/select",
    "POST /studio/v1/frame-check",
    "POST /studio/v1/present",
    "GET /studio/v1/present",
    "GET /studio/local/v1/sessions",
    "POST /studio/local/v1/sessions",
  ]) {
    check(calls.has(wanted), "the page never called " + wanted);
  }
  for (const a of protocolAnswers) {
    check(a.site === "same-origin" && a.mode === "cors", a.path + " went with " + a.site + "/" + a.mode);
    check(a.status === 200 || (a.path === "POST /studio/v1/frame-check" && a.status === 409), a.path + " got " + a.status);
  }

  // The page through another host name for the same port is refused.
  const other = await context.newPage();
  const refused = await other.goto("http://localhost:" + port + "/studio/");
  check(refused.status() === 403, "localhost answered " + refused.status());
  const body = JSON.parse(await refused.text());
  check(body.code === "studio_host_required", "localhost answered " + JSON.stringify(body));
  await other.close();

  // When the loop stops, the page says so.
  dev.kill("SIGINT");
  const end = await exited;
  check(end.code === 0, "vexamoor dev ended with " + JSON.stringify(end) + "\n" + output);
  await page.locator("#banner[data-connection=lost]").waitFor();
  console.log("screenshot: " + screenshot);
  console.log("local studio page test passed");
} catch (err) {
  console.error(output);
  if (page) {
    const failed = path.join(out, "local-studio-failure.png");
    await page.screenshot({ path: failed, fullPage: true }).catch(() => {});
    console.error("screenshot of the failure: " + failed);
    console.error("page text: " + (await page.locator("body").innerText().catch(() => "")));
  }
  throw err;
} finally {
  if (browser) await browser.close();
  if (dev.exitCode === null) {
    dev.kill("SIGINT");
    await exited;
  }
  rmSync(scratch, { recursive: true, force: true });
}
