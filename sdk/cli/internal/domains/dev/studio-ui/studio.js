// Local Studio: the page a developer opens on a running `vexamoor dev` loop.
// It speaks the Studio Protocol as a same-origin browser client: a handshake,
// the status document every two seconds, choosing the App to preview, the
// frame check before an App is framed, presenting a target, and the session
// directory. Everything shown is built as DOM nodes with text content; nothing
// the loop or an App reports is ever parsed as markup.

const PROTOCOL_VERSION = 1;
const POLL_MS = 2000;
const PRESENT_SECONDS = 600;
const SESSIONS_DIR = ".vexamoor/dev/sessions";

// A refused or failed call: status 0 when nothing answered.
class StudioError extends Error {
  constructor(status, code, message, body) {
    super(message);
    this.status = status;
    this.code = code;
    this.body = body;
  }
  get refused() {
    return this.status === 401 || this.status === 403;
  }
  get noLoop() {
    return this.code === "not_a_loop" || this.status === 0;
  }
}

// One call on this page's own origin. Every call names the page's origin,
// and a call with a body sends it as JSON.
async function call(method, path, body) {
  const headers = { "VexaMoor-Studio-Origin": window.location.origin };
  const init = { method, headers, cache: "no-store", credentials: "same-origin", redirect: "error" };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (err) {
    throw new StudioError(0, "unreachable", "nothing answers on " + window.location.origin, null);
  }
  const type = (response.headers.get("Content-Type") || "").toLowerCase();
  if (!type.startsWith("application/json")) {
    throw new StudioError(response.status, "not_a_loop", "no vexamoor dev loop answers on this origin", null);
  }
  let data;
  try {
    data = await response.json();
  } catch (err) {
    throw new StudioError(response.status, "malformed_answer", "the loop sent an answer that is not JSON", null);
  }
  if (!response.ok) {
    const code = data && typeof data.code === "string" ? data.code : "";
    const message = data && typeof data.message === "string" ? data.message : "HTTP " + response.status;
    throw new StudioError(response.status, code, message, data);
  }
  return data;
}

const studio = {
  handshake: () => call("POST", "/studio/v1/handshake", { client: "vexamoor-studio", protocol_version: PROTOCOL_VERSION }),
  status: () => call("GET", "/studio/v1/status"),
  select: (app) => call("POST", "/studio/v1/select", { app }),
  frameCheck: (url) => call("POST", "/studio/v1/frame-check", { url }),
  present: (target, seconds) => call("POST", "/studio/v1/present", { target, expires_in_seconds: seconds }),
  presented: () => call("GET", "/studio/v1/present"),
  sessions: () => call("GET", "/studio/local/v1/sessions"),
  chooseSession: (id) => call("POST", "/studio/local/v1/sessions", { studio_instance_id: id }),
};

// The App origins this page may frame, as the server listed them when it
// served the page.
function frameOrigins() {
  const meta = document.querySelector('meta[name="vexamoor-local-studio-frame-origins"]');
  const content = meta ? meta.getAttribute("content") || "" : "";
  return new Set(content.split(" ").filter((o) => o !== ""));
}

function originOf(url) {
  try {
    return new URL(url).origin;
  } catch (err) {
    return "";
  }
}

// el("div", {class: "x", onclick: f}, child, "text", ...)
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key === "class") node.className = value;
    else node.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// Replaces a node's children, leaving out absent ones.
function fill(node, ...children) {
  node.replaceChildren(...children.flat().filter((c) => c !== undefined && c !== null && c !== false));
}

function shortDigest(digest) {
  return digest ? digest.replace(/^sha256:/, "").slice(0, 12) : "";
}

function stateBadge(state) {
  return el("span", { class: "state state-" + state, "data-state": state }, state);
}

function diagnosticList(diagnostics) {
  if (!diagnostics || diagnostics.length === 0) return null;
  return el(
    "ul",
    { class: "diagnostics" },
    diagnostics.map((d) =>
      el(
        "li",
        { class: "diagnostic severity-" + (d.severity || "info") },
        el("span", { class: "code" }, d.code || ""),
        d.path ? el("span", { class: "path" }, d.path) : null,
        el("span", { class: "message" }, d.message || ""),
      ),
    ),
  );
}

// What the page knows; render() draws it.
const view = {
  connection: "connecting", // connecting, connected, lost, no_loop, refused, upgrade
  problem: "",
  upgrade: null,
  status: null,
  presented: null,
  sessions: null,
  sessionNote: "",
  notice: "",
  route: "/",
  frame: { key: "", url: "", denial: "", checking: false, unlisted: false },
  origins: new Set(),
  instance: "",
};

const root = document.getElementById("root");
const parts = {};

function layout() {
  parts.banner = el("div", { class: "banner", role: "status", "aria-live": "polite", id: "banner" });
  parts.header = el("header", { class: "top" });
  parts.sidebar = el("nav", { class: "side", "aria-label": "Workspace" });
  const tools = {
    empty: el("span", { class: "empty" }, "Choose an App to preview it."),
    title: el("strong", { id: "preview-title" }),
    state: el("span", {}),
    route: el("input", {
      type: "text",
      id: "route",
      value: view.route,
      "aria-label": "Route",
      spellcheck: "false",
      oninput: (e) => {
        view.route = e.target.value;
      },
    }),
    open: el("a", { target: "_blank", rel: "noopener noreferrer", hidden: true }, "Open in new tab"),
  };
  tools.bar = el(
    "span",
    { class: "toolbar-controls" },
    tools.title,
    tools.state,
    tools.route,
    el("button", { type: "button", onclick: () => presentSelected() }, "Present"),
    el("button", { type: "button", onclick: () => presentStudio() }, "Present Studio"),
    tools.open,
  );
  parts.tools = tools;
  parts.toolbar = el("div", { class: "toolbar" }, tools.empty, tools.bar);
  parts.frameNote = el("div", { class: "frame-note", id: "frame-note", role: "status" });
  parts.frame = el("iframe", {
    class: "preview",
    id: "preview",
    title: "App preview",
    referrerpolicy: "no-referrer",
    hidden: true,
  });
  parts.presented = el("section", { class: "presented", id: "presented", "aria-label": "Presented target" });
  const main = el("main", { class: "stage" }, parts.toolbar, parts.frameNote, parts.frame, parts.presented);
  root.replaceChildren(parts.banner, parts.header, el("div", { class: "body" }, parts.sidebar, main));
}

function renderBanner() {
  const b = parts.banner;
  b.className = "banner banner-" + view.connection;
  b.dataset.connection = view.connection;
  switch (view.connection) {
    case "connecting":
      b.replaceChildren("Connecting to vexamoor dev…");
      break;
    case "connected":
      b.replaceChildren(view.notice);
      b.hidden = view.notice === "";
      return;
    case "lost":
      b.replaceChildren("The loop stopped answering: " + view.problem + ". Retrying every 2 seconds.");
      break;
    case "no_loop":
      b.replaceChildren(
        "No vexamoor dev loop answers on " + window.location.origin + ". Start `vexamoor dev` and reload this page.",
      );
      break;
    case "refused":
      b.replaceChildren("The loop refused this page: " + view.problem);
      break;
    case "upgrade":
      b.replaceChildren(
        view.problem +
          " (this page speaks version " +
          view.upgrade.requested +
          ", the loop speaks version " +
          view.upgrade.supported +
          ")",
      );
      break;
  }
  b.hidden = false;
}

function renderHeader() {
  const s = view.status;
  if (!s) {
    parts.header.replaceChildren(el("h1", {}, "Local Studio"));
    return;
  }
  const w = s.workspace || {};
  fill(
    parts.header,
    el("h1", {}, "Local Studio ", el("span", { class: "workspace", id: "workspace-root" }, w.root || "")),
    el(
      "dl",
      { class: "facts" },
      el("dt", {}, "Loop"),
      el("dd", { id: "ready", "data-ready": String(s.ready) }, s.ready ? "ready" : "not ready"),
      el("dt", {}, "Generation"),
      el("dd", { id: "generation" }, String(s.workspace_generation)),
      el("dt", {}, "Digest"),
      el("dd", { id: "digest", title: s.content_digest }, shortDigest(s.content_digest)),
      el("dt", {}, "Server"),
      el("dd", {}, s.dev_server_url),
    ),
    s.risk_note ? el("p", { class: "risk" }, s.risk_note) : null,
  );
}

function renderSidebar() {
  const s = view.status;
  if (!s) {
    parts.sidebar.replaceChildren();
    return;
  }
  const apps = el(
    "ul",
    { class: "list apps", id: "apps" },
    s.apps.map((a) =>
      el(
        "li",
        { "data-app": a.slug, class: a.slug === s.selected_app ? "selected" : "" },
        el(
          "button",
          {
            type: "button",
            class: "pick",
            "aria-pressed": String(a.slug === s.selected_app),
            onclick: () => selectApp(a.slug),
          },
          el("span", { class: "name" }, a.title || a.slug),
          stateBadge(a.state),
        ),
        el(
          "div",
          { class: "meta" },
          a.port !== null ? "port " + a.port : "no dev server",
          a.restarts > 0 ? " · " + a.restarts + " restarts" : "",
          a.supported ? "" : " · unsupported",
          a.generated_client_stale ? " · client stale: run `vexamoor generate`" : "",
        ),
        a.detail ? el("div", { class: "detail" }, a.detail) : null,
        diagnosticList(a.diagnostics),
      ),
    ),
  );
  const functions = el(
    "ul",
    { class: "list functions", id: "functions" },
    s.functions.map((f) =>
      el(
        "li",
        { "data-function": f.slug },
        el("div", { class: "row" }, el("span", { class: "name" }, f.slug), stateBadge(f.state)),
        el(
          "div",
          { class: "meta" },
          [f.http ? "http" : "", f.deliberate ? "action" : "", f.sync ? "sync" : ""].filter(Boolean).join(", "),
          f.port !== null ? " · port " + f.port : "",
          f.restart_policy !== "restart" ? " · " + f.restart_policy : "",
          f.restarts > 0 ? " · " + f.restarts + " restarts" : "",
        ),
        f.routes.length > 0
          ? el(
              "ul",
              { class: "routes" },
              f.routes.map((r) => el("li", {}, el("code", {}, r.method + " " + r.path))),
            )
          : null,
        f.detail ? el("div", { class: "detail" }, f.detail) : null,
        diagnosticList(f.diagnostics),
      ),
    ),
  );
  const queries = el(
    "ul",
    { class: "list queries", id: "queries" },
    s.queries.map((q) => el("li", { "data-query": q.slug }, el("span", { class: "name" }, q.slug), " ", el("code", {}, q.path))),
  );
  const w = s.workspace || {};
  const workspace = el(
    "dl",
    { class: "facts workspace-facts" },
    el("dt", {}, "Workspace"),
    el("dd", {}, w.workspace_id || "not linked"),
    el("dt", {}, "Contract"),
    el("dd", {}, "version " + w.contract_version),
    el("dt", {}, "Source"),
    el("dd", {}, w.source_sha ? w.source_sha.slice(0, 12) + (w.dirty ? " (uncommitted changes)" : "") : "unknown"),
    el("dt", {}, "Platform"),
    el("dd", {}, w.authenticated ? "signed in" : "not signed in"),
    el("dt", {}, "Lakehouses"),
    el(
      "dd",
      {},
      (w.lakehouses || []).length === 0
        ? "none"
        : w.lakehouses.map((l) => l.slug + (l.slug === w.default_lakehouse ? " (default)" : "")).join(", "),
    ),
  );
  fill(
    parts.sidebar,
    el("h2", {}, "Apps"),
    s.apps.length ? apps : el("p", { class: "empty" }, "No Apps"),
    el("h2", {}, "Functions"),
    s.functions.length ? functions : el("p", { class: "empty" }, "No Functions"),
    el("h2", {}, "Queries"),
    s.queries.length ? queries : el("p", { class: "empty" }, "No Queries"),
    s.diagnostics.length ? el("h2", {}, "Diagnostics") : null,
    diagnosticList(s.diagnostics),
    el("h2", {}, "Workspace"),
    workspace,
    el("h2", {}, "Session"),
    renderSessions(),
  );
}

function renderSessions() {
  const d = view.sessions;
  if (!d) return el("p", { class: "empty" }, "Reading the session directory…");
  return el(
    "div",
    { class: "sessions", id: "sessions" },
    el(
      "ul",
      { class: "list" },
      d.sessions.map((s) =>
        el(
          "li",
          { "data-session": s.studio_instance_id },
          el(
            "div",
            { class: "row" },
            el("code", {}, s.studio_instance_id),
            s.studio_instance_id === d.current_session_id ? el("span", { class: "tag" }, "this page") : null,
          ),
          el("div", { class: "meta" }, "pid " + s.pid + " · " + s.state + " · since " + s.started_at),
          el("button", { type: "button", onclick: () => chooseSession(s.studio_instance_id) }, "Use this session"),
        ),
      ),
    ),
    el("div", { class: "meta" }, "Selection: " + d.selection),
    view.sessionNote ? el("div", { class: "detail", id: "session-note" }, view.sessionNote) : null,
    el("div", { class: "meta" }, "Other programs find this loop through " + SESSIONS_DIR + "."),
  );
}

function selectedApp() {
  const s = view.status;
  if (!s || !s.selected_app) return null;
  return s.apps.find((a) => a.slug === s.selected_app) || null;
}

function renderToolbar() {
  const app = selectedApp();
  const t = parts.tools;
  t.empty.hidden = app !== null;
  t.bar.hidden = app === null;
  if (!app) return;
  t.title.textContent = app.title || app.slug;
  fill(t.state, stateBadge(app.state));
  // The route field keeps what the user types (and its focus) across polls.
  if (document.activeElement !== t.route && t.route.value !== view.route) t.route.value = view.route;
  t.open.hidden = view.frame.url === "";
  if (view.frame.url) t.open.setAttribute("href", view.frame.url);
}

function renderFrameNote() {
  const f = view.frame;
  const app = selectedApp();
  let note = "";
  if (!app) note = "";
  else if (!app.preview_url) note = app.detail || "This App has no running dev server.";
  else if (f.unlisted) note = "This App's dev server started after the page loaded; reload Local Studio to preview it.";
  else if (f.checking) note = "Checking whether the App can be framed…";
  else if (f.denial) note = f.denial;
  const key = JSON.stringify([note, f.unlisted, f.denial, f.checking]);
  if (parts.frameNote.dataset.key === key) return;
  parts.frameNote.dataset.key = key;
  fill(parts.frameNote, note);
  parts.frameNote.hidden = note === "";
  parts.frameNote.dataset.denied = String(f.denial !== "");
  if (f.unlisted) parts.frameNote.append(" ", el("button", { type: "button", onclick: () => window.location.reload() }, "Reload"));
  if (f.denial && !f.checking) {
    parts.frameNote.append(" ", el("button", { type: "button", onclick: () => recheckFrame() }, "Check again"));
  }
}

function renderPresented() {
  const p = view.presented;
  if (!p || !p.presented) {
    parts.presented.replaceChildren(el("span", { class: "empty" }, "Nothing presented."));
    parts.presented.dataset.resolution = "none";
    return;
  }
  const t = p.presented.target || {};
  parts.presented.dataset.resolution = p.resolution;
  fill(
    parts.presented,
    "Presented ",
    el("strong", {}, t.kind === "app" ? "App " + (t.app || "") + " " + (t.route || "/") : "Local Studio"),
    " · ",
    el("span", { class: "resolution resolution-" + p.resolution, id: "resolution" }, p.resolution),
    " · until " + p.presented.expires_at,
    p.presented.preview_url ? el("div", { class: "meta" }, el("code", { id: "presented-url" }, p.presented.preview_url)) : null,
  );
}

let drawn = "";

function render() {
  renderBanner();
  // The Workspace's side is drawn again only when something in it changed.
  const key = JSON.stringify([view.status, view.sessions, view.sessionNote]);
  if (key !== drawn) {
    drawn = key;
    renderHeader();
    renderSidebar();
  }
  renderToolbar();
  renderFrameNote();
  renderPresented();
}

// Failure of a call made while connected: decides whether the page is still
// connected.
function fail(err) {
  if (err.code === "studio_protocol_upgrade_required" && err.body) {
    view.connection = "upgrade";
    view.problem = err.message;
    view.upgrade = { supported: err.body.supported_version, requested: err.body.requested_version };
  } else if (err.refused) {
    view.connection = "refused";
    view.problem = err.message;
  } else if (err.noLoop) {
    view.connection = view.status ? "lost" : "no_loop";
    view.problem = err.message;
  } else {
    view.notice = err.message;
  }
}

function setNotice(text) {
  view.notice = text;
  renderBanner();
}

// Frames the URL once the loop says it can be framed; an origin missing from
// the page's frame list cannot be framed before a reload.
async function showFrame(url, key) {
  const f = view.frame;
  if (f.key === key) return;
  f.key = key;
  f.url = url || "";
  f.denial = "";
  f.unlisted = false;
  f.checking = false;
  if (!url) {
    hideFrame();
    return;
  }
  if (!view.origins.has(originOf(url))) {
    f.unlisted = true;
    hideFrame();
    return;
  }
  f.checking = true;
  renderFrameNote();
  try {
    await studio.frameCheck(url);
    if (f.key !== key) return;
    f.checking = false;
    if (parts.frame.getAttribute("src") !== url) parts.frame.setAttribute("src", url);
    parts.frame.hidden = false;
  } catch (err) {
    if (f.key !== key) return;
    f.checking = false;
    if (err.code === "app_preview_frame_denied") f.denial = err.message;
    else {
      f.denial = "The frame check failed: " + err.message;
      fail(err);
    }
    hideFrame();
  }
  renderToolbar();
  renderFrameNote();
  renderBanner();
}

function hideFrame() {
  parts.frame.hidden = true;
  parts.frame.removeAttribute("src");
}

// Checks the framed URL again under the key it was checked with, so the next
// poll finds it current instead of checking (and redrawing the note) once more.
function recheckFrame() {
  const f = view.frame;
  const key = f.key;
  f.key = "";
  void showFrame(f.url, key);
}

// The URL the frame shows: the presented App route while it is live for the
// selected App, else the App's own preview URL. A change of the App's state
// checks again, so an App that was starting is framed once it is ready.
function followPreview() {
  const app = selectedApp();
  if (!app || !app.preview_url) {
    void showFrame("", "none:" + (app ? app.slug + ":" + app.state : ""));
    return;
  }
  let url = app.preview_url;
  const p = view.presented;
  if (p && p.presented && p.resolution === "live" && p.presented.target && p.presented.target.kind === "app") {
    if (p.presented.target.app === app.slug && p.presented.preview_url) url = p.presented.preview_url;
  }
  void showFrame(url, url + "|" + app.state);
}

async function selectApp(slug) {
  try {
    view.status = await studio.select(slug);
    view.notice = "";
  } catch (err) {
    fail(err);
  }
  render();
  followPreview();
}

function presentSelected() {
  const app = selectedApp();
  if (app) void presentApp(app.slug);
}

async function presentApp(slug) {
  const target = { kind: "app", app: slug, route: view.route, focus: null };
  try {
    await studio.present(target, PRESENT_SECONDS);
    view.presented = await studio.presented();
    view.notice = "";
  } catch (err) {
    fail(err);
  }
  render();
  followPreview();
}

async function presentStudio() {
  try {
    await studio.present({ kind: "studio", app: null, route: "/", focus: null }, PRESENT_SECONDS);
    view.presented = await studio.presented();
    view.notice = "";
  } catch (err) {
    fail(err);
  }
  render();
  followPreview();
}

async function chooseSession(id) {
  try {
    view.sessions = await studio.chooseSession(id);
    view.sessionNote = "";
  } catch (err) {
    if (err.code === "dev_session_stale") view.sessionNote = err.message;
    else fail(err);
  }
  render();
}

async function connect() {
  try {
    const hello = await studio.handshake();
    view.instance = hello.studio_instance_id;
    view.connection = "connected";
    view.problem = "";
  } catch (err) {
    fail(err);
    return false;
  }
  try {
    view.sessions = await studio.sessions();
  } catch (err) {
    fail(err);
  }
  return view.connection === "connected";
}

async function poll() {
  try {
    const [status, presented] = await Promise.all([studio.status(), studio.presented()]);
    if (view.instance && status.studio_instance_id !== view.instance) {
      view.notice = "A new vexamoor dev loop answers on this origin; reload Local Studio to follow it.";
    }
    view.status = status;
    view.presented = presented;
  } catch (err) {
    fail(err);
  }
  render();
  if (view.connection === "connected") followPreview();
}

async function tick() {
  if (view.connection === "upgrade" || view.connection === "refused") {
    render();
    return;
  }
  if (view.connection !== "connected") {
    if (!(await connect())) {
      render();
      setTimeout(tick, POLL_MS);
      return;
    }
  }
  await poll();
  setTimeout(tick, POLL_MS);
}

view.origins = frameOrigins();
layout();
render();
void tick();
