// Runs the golden clients (compiled by tsc into the directory given as the
// first argument) against a recording client: binding, Lakehouse selection,
// parameter and column mapping, query metadata and Function runs.
import assert from "node:assert/strict";
import test from "node:test";

const dir = process.argv[2];
const v7 = await import(`${dir}/web.v7-query-metadata.js`);
const v5eight = await import(`${dir}/web.v5-eight-lakehouses.js`);
const v6 = await import(`${dir}/web.v6-seven-lakehouses.js`);

const lakehouse = (slug) => ({ id: `id-${slug}`, slug, name: slug, sqlCatalogAlias: slug });

function recorder(records = []) {
  const calls = [];
  return {
    calls,
    client: {
      async query(request) {
        calls.push(["query", request]);
        return { columns: [], rows: [], rowCount: records.length, records };
      },
      functions: {
        async run(request) {
          calls.push(["run", request]);
          return { id: "run-1", status: "queued" };
        },
        async waitForRun(reference) {
          calls.push(["wait", reference]);
          return { id: reference.runId, status: "completed", result: { value: 1 } };
        },
      },
    },
  };
}

function bind(mod, catalog, defaultLakehouse = null, records = []) {
  const r = recorder(records);
  mod.bindVexaMoor({ client: r.client, lakehouses: catalog, defaultLakehouse });
  return r;
}

test("an unbound client refuses every call", async () => {
  const fresh = await import(`${dir}/sales.v7-query-metadata.js`);
  await assert.rejects(fresh.queries.salesByRegion({ orderId: "o" }), {
    message: "VexaMoor Workspace client is not bound; call bindVexaMoor(...) first.",
  });
  assert.throws(() => fresh.getVexaMoorLakehouses(), /is not bound/);
});

test("binding checks the default and freezes a copy of the catalog", async () => {
  const first = bind(v7, [lakehouse("a")]);
  assert.throws(() => v7.bindVexaMoor({ client: first.client, lakehouses: [lakehouse("b")], defaultLakehouse: "a" }), {
    message: "The default Lakehouse is not present in this Workspace's bound catalog.",
  });
  // The refused binding kept the previous one.
  assert.deepEqual(v7.getVexaMoorLakehouses().map((l) => l.slug), ["a"]);
  const catalog = [lakehouse("a"), lakehouse("b")];
  bind(v7, catalog, "id-b");
  catalog.push(lakehouse("c"));
  assert.equal(v7.getVexaMoorLakehouses().length, 2);
  assert.ok(Object.isFrozen(v7.getVexaMoorLakehouses()));
});

test("Lakehouse selection without an explicit list", async () => {
  let r = bind(v7, [lakehouse("a"), lakehouse("b")], "id-b");
  await v7.queries.daily();
  assert.deepEqual(r.calls[0][1].lakehouses, ["id-b"], "a default given by id passes unchanged");

  r = bind(v7, [lakehouse("only")]);
  await v7.queries.daily();
  assert.deepEqual(r.calls[0][1].lakehouses, ["only"]);

  bind(v7, []);
  await assert.rejects(v7.queries.daily(), {
    message: "No Lakehouse is available in this Workspace; create or grant one before running a named Query.",
  });
  bind(v7, [lakehouse("a"), lakehouse("b")]);
  await assert.rejects(v7.queries.daily(), {
    message:
      "This Workspace exposes multiple Lakehouses; select one or more with the named Query call's { lakehouses: [...] } option. Available slugs: a, b",
  });
});

test("explicit selections and the revision's limit", async () => {
  const eight = ["a", "b", "c", "d", "e", "f", "g", "h"];
  const r = bind(v7, [lakehouse("a")]);
  await v7.queries.daily({ lakehouses: ["b", "b"] });
  assert.deepEqual(r.calls[0][1].lakehouses, ["b", "b"], "a copy, duplicates kept");
  await assert.rejects(v7.queries.daily({ lakehouses: eight }), {
    message: "A named Query may select at most seven Lakehouses.",
  });
  await assert.rejects(v7.queries.daily({ lakehouses: Array(8).fill("a") }), /at most seven/);
  for (const bad of [[], ["a", " \t"]]) {
    await assert.rejects(v7.queries.daily({ lakehouses: bad }), {
      message: "A named Query must select at least one non-empty Lakehouse reference.",
    });
  }
  bind(v5eight, [lakehouse("a")]);
  await v5eight.queries.daily({ lakehouses: eight });
  await assert.rejects(v5eight.queries.daily({ lakehouses: [...eight, "i"] }), {
    message: "A named Query may select at most eight Lakehouses.",
  });
});

test("parameters go out under their schema names and rows come back camel-cased", async () => {
  const record = { region: "north", total: 12.5, placed_at: "2026-01-01", "order id": 7, tags: ["x"], payload: {}, at: "t", ok: true, grid: [[1]], $price: 3 };
  const r = bind(v7, [lakehouse("a")], null, [record]);
  const rows = await v7.queries.salesByRegion({ orderId: "o-1", 1: 5, minTotal: undefined });
  const [, request] = r.calls[0];
  assert.deepEqual(request.params, { order_id: "o-1", _1: 5 });
  assert.match(request.sql, /^select region, sum\(total\)/);
  assert.equal(request.generatedQuery.slug, "sales-by-region");
  assert.equal(request.generatedQuery.sql, request.sql);
  assert.match(request.generatedQuery.sqlSha256, /^sha256:[0-9a-f]{64}$/);
  const { placed_at: placedAt, ...rest } = record;
  assert.deepEqual(rows, [{ ...rest, placedAt }]);
  assert.deepEqual(Object.keys(rows[0]).slice(0, 4), ["region", "total", "placedAt", "order id"]);

  // Without query metadata only the SQL text is sent.
  const old = bind(v6, [lakehouse("a")]);
  await v6.queries.daily();
  assert.deepEqual(Object.keys(old.calls[0][1]).sort(), ["lakehouses", "sql"]);
  assert.match(old.calls[0][1].sql, /from "events"/);
});

test("Function runs: a sole handler sends no selector, a group sends its kind", async () => {
  const r = bind(v7, [lakehouse("a")]);
  const run = await v7.functions.orders({ apples: 3 });
  assert.equal(run.status, "completed");
  await v7.functions.syncAll.runNow();
  await v7.functions.syncAll.syncNow({ cursor: "c" });
  await v7.functions["2fa"]({});
  assert.deepEqual(r.calls, [
    ["run", { functionPath: "functions/orders/function", input: { apples: 3 } }],
    ["wait", { functionPath: "functions/orders/function", runId: "run-1" }],
    ["run", { functionPath: "functions/sync-all/function", handler: "action", input: {} }],
    ["wait", { functionPath: "functions/sync-all/function", runId: "run-1" }],
    ["run", { functionPath: "functions/sync-all/function", handler: "sync", input: { cursor: "c" } }],
    ["wait", { functionPath: "functions/sync-all/function", runId: "run-1" }],
    ["run", { functionPath: "functions/2fa/function", input: {} }],
    ["wait", { functionPath: "functions/2fa/function", runId: "run-1" }],
  ]);
  // The display name that tried to leave its comment is no member.
  assert.deepEqual(Object.keys(v7.functions), ["orders", "syncAll", "reports", "xEvil", "2fa", "lists"]);
});
