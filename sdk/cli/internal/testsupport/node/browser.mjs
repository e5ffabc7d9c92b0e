// What the node scripts that drive pages in headless Chromium share: finding
// Chromium and playwright-core, loopback servers, the dev build of a
// Workspace's App and a static origin serving it, and `dev_broker_serve` as a
// child process.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import readline from "node:readline";
import { pathToFileURL } from "node:url";

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

// Debian's Chromium (or $CHROMIUM) driven by the playwright-core of the build
// tree's node tools under TOOLS. Exits 77 (skipped) when no Chromium is
// installed, so call it before starting anything that needs stopping.
// `launch(args)` starts a headless browser with `--no-sandbox` and ARGS.
export async function findChromium(tools) {
  const executablePath = process.env.CHROMIUM || "/usr/bin/chromium";
  if (!existsSync(executablePath)) {
    console.log("skipped: no Chromium at " + executablePath + " (install Debian's chromium package, or set CHROMIUM)");
    process.exit(77);
  }
  const { chromium } = await import(pathToFileURL(path.join(tools, "node_modules/playwright-core/index.mjs")).href);
  return {
    launch: (args = []) => chromium.launch({ executablePath, headless: true, args: ["--no-sandbox", ...args] }),
  };
}

// Listens on a free loopback port; resolves to the port.
export function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

// Builds APP of WORKSPACE into OUT as `vexamoor dev` announces the broker to
// it: VITE_VEXAMOOR_DEV_BROKER and VITE_VEXAMOOR_DEV_APP.
export function buildDevApp(workspace, app, out, brokerURL) {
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
}

// A server (not yet listening) for the files under OUT, "/" being index.html;
// 404 for anything else.
export function builtAppServer(out) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
  return http.createServer((request, response) => {
    const wanted = new URL(request.url, "http://x").pathname;
    const file = path.join(out, wanted === "/" ? "index.html" : path.normalize(wanted));
    if (!file.startsWith(out) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
}

// Runs PROGRAM (dev_broker_serve) with ARGS and waits for its first line, the
// broker's URL; every later line of its log ("METHOD PATH STATUS ORIGIN") is
// appended to LINES. Resolves to { broker, url }.
export async function startBrokerServe(program, args, lines) {
  const broker = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"] });
  const first = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: broker.stdout });
    rl.on("line", (line) => (lines.length === 0 && !line.includes(" /") ? resolve(line) : lines.push(line)));
    broker.on("exit", (code) => reject(new Error("the broker exited with " + code)));
  });
  return { broker, url: first.split(" ")[0] };
}
