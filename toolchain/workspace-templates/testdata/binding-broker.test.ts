// The local adapter of a templated App's environment binding (src/lib/vexamoor.ts)
// against a running `vexamoor dev` broker, whose lake answers come from the
// platform it is linked to. VEXAMOOR_TEST_DEV_BROKER names the broker and
// VEXAMOOR_TEST_APP_ORIGIN the App's dev server. Node's fetch sends no Origin
// header, so the calls go through a fetch that adds it as a browser page on
// the App's dev server would; the same fetch stands in for a lost session by
// presenting a token the broker never minted.
const BROKER = process.env.VEXAMOOR_TEST_DEV_BROKER ?? "";
const APP_ORIGIN = process.env.VEXAMOOR_TEST_APP_ORIGIN ?? "";
const UNKNOWN_TOKEN = "not-a-minted-session";

type Sent = { path: string; authorization: string | null; body: any; status: number; answer: any };

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
});

// Each call with Origin set to `page.origin`; `page.lose` query calls in a row
// present an unknown token in place of the session's.
function browserFetch(page: { origin: string; lose: number }, sent: Sent[]) {
  globalThis.fetch = (async (input: string, init: RequestInit = {}) => {
    const headers = new Headers(init.headers);
    headers.set("origin", page.origin);
    const path = new URL(input).pathname;
    if (path === "/v1/capability/query" && page.lose > 0) {
      page.lose--;
      headers.set("authorization", "Bearer " + UNKNOWN_TOKEN);
    }
    const response = await realFetch(input, { ...init, headers });
    const answer = await response.clone().json().catch(() => null);
    sent.push({
      path,
      authorization: headers.get("authorization"),
      body: init.body ? JSON.parse(String(init.body)) : null,
      status: response.status,
      answer,
    });
    return response;
  }) as typeof fetch;
}

async function load() {
  vi.resetModules();
  const binding = await import("@/lib/vexamoor");
  const generated = await import("@/generated/vexamoor");
  return { binding, queries: generated.queries as any };
}

const env = () => ({ VITE_VEXAMOOR_DEV_BROKER: BROKER, VITE_VEXAMOOR_DEV_APP: "roster" });
const mints = (sent: Sent[]) => sent.filter((s) => s.path === "/v1/session" && s.status === 200);
const queriesSent = (sent: Sent[]) => sent.filter((s) => s.path === "/v1/capability/query");

describe("local adapter against vexamoor dev", () => {
  beforeAll(() => {
    if (BROKER === "" || APP_ORIGIN === "") throw new Error("set VEXAMOOR_TEST_DEV_BROKER and VEXAMOOR_TEST_APP_ORIGIN");
  });

  it("mints one session for concurrent callers and runs the named Query", async () => {
    const sent: Sent[] = [];
    browserFetch({ origin: APP_ORIGIN, lose: 0 }, sent);
    const { binding, queries } = await load();
    const [first, second] = await Promise.all([binding.connectVexaMoor(env()), binding.connectVexaMoor(env())]);
    expect(first).toBe(second);
    expect(mints(sent)).toHaveLength(1);
    expect(sent[0]!.body).toEqual({ app: "roster" });
    expect(binding.appLakehouses()).toEqual(["main"]);

    const rows = await queries.rosterRecords(
      { filter: "record 01", offset: 0, limit: 20 },
      { lakehouses: binding.appLakehouses() },
    );
    expect(rows.map((r: any) => r.recordId)).toEqual([10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
    expect(rows[2]).toMatchObject({ recordName: "Record 012", status: "Review", totalCount: 10 });
    const [query] = queriesSent(sent);
    expect(query!.status).toBe(200);
    expect(query!.authorization).toBe("Bearer " + mints(sent)[0]!.answer.session_token);
    expect(Object.keys(query!.body).sort()).toEqual(["lakehouses", "max_rows", "params", "sql"]);
    expect(query!.body.max_rows).toBe(1000);
  });

  it("retries once with a new session after a 401, and reports a second 401", async () => {
    const sent: Sent[] = [];
    const page = { origin: APP_ORIGIN, lose: 0 };
    browserFetch(page, sent);
    const { binding, queries } = await load();
    await binding.connectVexaMoor(env());
    const params = { filter: "", offset: 0, limit: 3 };

    page.lose = 1;
    const rows = await queries.rosterRecords(params, { lakehouses: ["main"] });
    expect(rows.map((r: any) => r.recordName)).toEqual(["Record 001", "Record 002", "Record 003"]);
    const tokens = mints(sent).map((m) => m.answer.session_token);
    expect(tokens).toHaveLength(2);
    expect(tokens[1]).not.toBe(tokens[0]);
    const [lost, retried] = queriesSent(sent);
    expect(lost!.status).toBe(401);
    expect(retried!.authorization).toBe("Bearer " + tokens[1]);
    expect(retried!.body).toEqual(lost!.body);

    page.lose = 2;
    const failure = await queries.rosterRecords(params, { lakehouses: ["main"] }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(binding.HTTPError);
    expect((failure as any).status).toBe(401);
    expect((failure as Error).message).toMatch(/^the dev-session token is unknown, expired/);
    expect(mints(sent)).toHaveLength(3);
    expect(queriesSent(sent)).toHaveLength(4);
  });

  it("forgets a binding the broker refused, so the next call binds afresh", async () => {
    const sent: Sent[] = [];
    const page = { origin: "http://127.0.0.1:9", lose: 0 };
    browserFetch(page, sent);
    const { binding } = await load();
    await expect(binding.connectVexaMoor(env())).rejects.toThrow(
      "origin http://127.0.0.1:9 is not a launched App dev server",
    );
    page.origin = APP_ORIGIN;
    const bound = await binding.connectVexaMoor(env());
    expect(bound.lakehouses.map((l) => l.slug)).toEqual(["main"]);
    expect(sent.map((s) => s.status)).toEqual([403, 200]);
  });
});
