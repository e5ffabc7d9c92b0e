// Loopback fakes for the templated Apps' tests: the development broker of
// `vexamoor dev` and a published App's capability origin. Both answer the
// derived range Query from rangeRecords, which computes what its SQL selects.
import http from "node:http";

export const LAKEHOUSE = { id: "lh-1", slug: "main", name: "Main", sql_catalog_alias: "main" };
export const COLUMNS = ["record_id", "record_name", "status", "amount", "total_count"];

export function rangeRecords({ filter = "", offset = 0, limit = 1000 } = {}) {
  const kept = [];
  for (let value = 1; value <= 100; value++) {
    const name = "Record " + String(value).padStart(3, "0");
    if (filter !== "" && !name.toLowerCase().includes(String(filter).toLowerCase())) continue;
    kept.push([value, name, value % 3 === 0 ? "Review" : "Active", (420 + 79 * value).toFixed(2)]);
  }
  return kept.slice(offset, offset + limit).map((row) => [...row, kept.length]);
}

function readBody(request) {
  return new Promise((resolve) => {
    let data = "";
    request.on("data", (chunk) => (data += chunk));
    request.on("end", () => resolve(data));
  });
}

function listen(handler) {
  return new Promise((resolve) => {
    const server = http.createServer((request, response) => {
      readBody(request).then((body) => handler(request, response, body));
    });
    server.listen(0, "127.0.0.1", () => {
      const url = "http://127.0.0.1:" + server.address().port;
      resolve({
        url,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(done);
          }),
      });
    });
  });
}

function send(response, status, payload, headers = {}) {
  response.writeHead(status, { "content-type": "application/json", ...headers });
  response.end(payload === undefined ? "" : JSON.stringify(payload));
}

// The development broker. Knobs on state: failSessions (the next mints answer
// 503), redirectSession (the next mint answers a redirect there), expire (the
// next queries answer 401), omitRowCount.
export async function startBroker() {
  const state = {
    requests: 0,
    mints: 0,
    sessionOrigins: [],
    queries: [],
    tokens: new Set(),
    failSessions: 0,
    redirectSession: null,
    expire: 0,
    omitRowCount: false,
  };
  const server = await listen((request, response, body) => {
    state.requests++;
    const origin = request.headers.origin;
    const cors = origin
      ? {
          "access-control-allow-origin": origin,
          "access-control-allow-headers": "content-type, authorization",
          "access-control-allow-methods": "POST",
        }
      : {};
    if (request.method === "OPTIONS") return send(response, 204, undefined, cors);
    if (request.method === "POST" && request.url === "/v1/session") {
      state.sessionOrigins.push(origin ?? null);
      if (state.redirectSession) {
        const to = state.redirectSession;
        state.redirectSession = null;
        return send(response, 307, { code: "moved", message: "moved" }, { ...cors, location: to });
      }
      if (state.failSessions > 0) {
        state.failSessions--;
        return send(response, 503, { code: "unavailable", message: "The broker is not ready." }, cors);
      }
      const { app } = JSON.parse(body);
      state.mints++;
      const token = "session-" + state.mints;
      state.tokens.add(token);
      return send(response, 200, { session_token: token, app, default_lakehouse: null, lakehouses: [LAKEHOUSE] }, cors);
    }
    if (request.method === "POST" && request.url === "/v1/capability/query") {
      const token = (request.headers.authorization ?? "").replace(/^Bearer /, "");
      const parsed = JSON.parse(body);
      state.queries.push({ token, body: parsed });
      if (state.expire > 0 || !state.tokens.has(token)) {
        if (state.expire > 0) state.expire--;
        state.tokens.delete(token);
        return send(response, 401, { code: "unauthenticated", message: "The dev session expired." }, cors);
      }
      const rows = rangeRecords(parsed.params);
      const answer = { columns: COLUMNS, rows };
      if (!state.omitRowCount) answer.row_count = rows.length;
      return send(response, 200, answer, cors);
    }
    return send(response, 404, { code: "not_found", message: "no route " + request.url }, cors);
  });
  return { ...server, state };
}

// A published App's origin: the binding names the Publication's Queries with
// their SQL digests; queries run by slug.
export async function startPublishedOrigin({ queries, protocolVersion = 1 }) {
  const state = { bindings: 0, queries: [], published: queries, protocolVersion };
  const server = await listen((request, response, body) => {
    if (request.method === "GET" && request.url === "/__vexamoor/capability/binding") {
      state.bindings++;
      return send(response, 200, {
        protocol_version: state.protocolVersion,
        default_lakehouse: null,
        lakehouses: [LAKEHOUSE],
        queries: state.published,
      });
    }
    if (request.method === "POST" && request.url === "/__vexamoor/capability/query") {
      const parsed = JSON.parse(body);
      state.queries.push(parsed);
      const rows = rangeRecords(parsed.params);
      return send(response, 200, { columns: COLUMNS, rows, row_count: rows.length });
    }
    return send(response, 404, { code: "not_found", message: "no route " + request.url });
  });
  return { ...server, state };
}
