// The environment binding of a templated App (src/lib/vexamoor.ts) with its
// generated client, against a loopback development broker and a published
// capability origin. Each test loads both modules afresh.
import { readFileSync } from "node:fs";
import { startBroker, startPublishedOrigin } from "./fake-platform.mjs";

const SLUG = "roster-records";

async function load() {
  vi.resetModules();
  const binding = await import("@/lib/vexamoor");
  const generated = await import("@/generated/vexamoor");
  return { binding, queries: generated.queries as any };
}

// The digest the generated client carries for the derived Query.
function generatedDigest(): string {
  const source = readFileSync("src/generated/vexamoor.ts", "utf8");
  const found = /sqlSha256: "(sha256:[0-9a-f]{64})"/.exec(source);
  if (!found) throw new Error("no SQL digest in the generated client");
  return found[1]!;
}

const realFetch = globalThis.fetch;
const closers: (() => Promise<void>)[] = [];
afterEach(async () => {
  globalThis.fetch = realFetch;
  while (closers.length > 0) await closers.pop()!();
});

async function broker() {
  const b = await startBroker();
  closers.push(b.close);
  return { b, env: { VITE_VEXAMOOR_DEV_BROKER: b.url, VITE_VEXAMOOR_DEV_APP: "roster" } };
}

// A published App reaches its origin by relative addresses.
async function published(queries: { slug: string; sql_sha256: string }[], protocolVersion = 1) {
  const origin = await startPublishedOrigin({ queries, protocolVersion });
  closers.push(origin.close);
  globalThis.fetch = ((input: string, init?: RequestInit) =>
    realFetch(new URL(input, origin.url), init)) as typeof fetch;
  return origin;
}

describe("local adapter", () => {
  it("mints one session for concurrent callers and runs the named Query", async () => {
    const { b, env } = await broker();
    const { binding, queries } = await load();
    const [first, second] = await Promise.all([binding.connectVexaMoor(env), binding.connectVexaMoor(env)]);
    expect(first).toBe(second);
    expect(b.state.mints).toBe(1);
    expect(binding.appLakehouses()).toEqual(["main"]);

    const rows = await queries.rosterRecords(
      { filter: "record 01", offset: 0, limit: 20 },
      { lakehouses: binding.appLakehouses() },
    );
    expect(rows.map((r: any) => r.recordId)).toEqual([10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
    expect(rows[2]).toMatchObject({ recordName: "Record 012", status: "Review", totalCount: 10 });
    const sent = b.state.queries[0]!;
    expect(sent.token).toBe("session-1");
    expect(Object.keys(sent.body).sort()).toEqual(["lakehouses", "max_rows", "params", "sql"]);
    expect(sent.body.max_rows).toBe(1000);
    expect(sent.body.params).toEqual({ filter: "record 01", offset: 0, limit: 20 });
  });

  it("retries once with a new session after a 401, and reports a second 401", async () => {
    const { b, env } = await broker();
    const { binding, queries } = await load();
    await binding.connectVexaMoor(env);
    const params = { filter: "", offset: 0, limit: 3 };

    b.state.expire = 1;
    const rows = await queries.rosterRecords(params, { lakehouses: ["main"] });
    expect(rows).toHaveLength(3);
    expect(b.state.mints).toBe(2);
    expect(b.state.queries.map((q) => q.token)).toEqual(["session-1", "session-2"]);
    expect(b.state.queries[1]!.body).toEqual(b.state.queries[0]!.body);

    b.state.expire = 2;
    const failure = await queries.rosterRecords(params, { lakehouses: ["main"] }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(binding.HTTPError);
    expect((failure as any).status).toBe(401);
    expect((failure as Error).message).toBe("The dev session expired.");
    expect(b.state.mints).toBe(3);
    expect(b.state.queries).toHaveLength(4);
  });

  it("forgets a failed binding, so the next call binds afresh", async () => {
    const { b, env } = await broker();
    const { binding } = await load();
    b.state.failSessions = 1;
    await expect(binding.connectVexaMoor(env)).rejects.toThrow("The broker is not ready.");
    const bound = await binding.connectVexaMoor(env);
    expect(bound.lakehouses.map((l) => l.slug)).toEqual(["main"]);
    expect(b.state.sessionOrigins).toHaveLength(2);
    expect(b.state.mints).toBe(1);
  });

  it("refuses a redirect without following it", async () => {
    const { b, env } = await broker();
    const elsewhere = await startBroker();
    closers.push(elsewhere.close);
    b.state.redirectSession = elsewhere.url + "/v1/session";
    const { binding } = await load();
    await expect(binding.connectVexaMoor(env)).rejects.toThrow();
    expect(elsewhere.state.requests).toBe(0);
    expect(b.state.mints).toBe(0);
  });

  it("counts the rows when the answer has no row_count", async () => {
    const { b, env } = await broker();
    b.state.omitRowCount = true;
    const { binding } = await load();
    const bound = await binding.connectVexaMoor(env);
    const result = await bound.client.query!({
      lakehouses: ["main"],
      sql: "select 1",
      params: { filter: "", offset: 95, limit: 10 },
    });
    expect(result.rowCount).toBe(5);
    expect(result.records[0]).toMatchObject({ record_id: 96, record_name: "Record 096" });
  });
});

describe("published adapter", () => {
  it("binds once and sends the slug, never the SQL", async () => {
    const origin = await published([{ slug: SLUG, sql_sha256: generatedDigest() }]);
    const { binding, queries } = await load();
    await Promise.all([binding.connectVexaMoor({}), binding.connectVexaMoor({})]);
    expect(origin.state.bindings).toBe(1);
    const rows = await queries.rosterRecords({ filter: "", offset: 20, limit: 20 }, { lakehouses: binding.appLakehouses() });
    expect(rows[0]).toMatchObject({ recordId: 21, recordName: "Record 021", totalCount: 100 });
    expect(origin.state.queries).toEqual([
      { lakehouses: ["main"], query: SLUG, params: { filter: "", offset: 20, limit: 20 }, max_rows: 1000 },
    ]);
  });

  it("refuses a Query whose SQL changed before sending anything", async () => {
    const origin = await published([{ slug: SLUG, sql_sha256: "sha256:" + "0".repeat(64) }]);
    const { binding, queries } = await load();
    await binding.connectVexaMoor({});
    await expect(queries.rosterRecords({ filter: "", offset: 0, limit: 5 }, { lakehouses: ["main"] })).rejects.toThrow(
      'Named Query "roster-records" is not part of the Publication serving this App. Run `vexamoor generate --check` and republish.',
    );
    expect(origin.state.queries).toHaveLength(0);
  });

  it("refuses another protocol version and binds afresh afterwards", async () => {
    const origin = await published([{ slug: SLUG, sql_sha256: generatedDigest() }], 2);
    const { binding } = await load();
    await expect(binding.connectVexaMoor({})).rejects.toThrow(
      "This published App origin speaks capability protocol 2; this App expects 1.",
    );
    origin.state.protocolVersion = 1;
    await binding.connectVexaMoor({});
    expect(origin.state.bindings).toBe(2);
  });
});
