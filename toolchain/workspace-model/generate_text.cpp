// The text of a generated App client: the header, the fixed binding blocks,
// the per-Query and per-Function members, and the mappings from SQL engine
// types and Function type references to TypeScript. Every byte here is part
// of the committed format that generate --check and the build compare.
#include <algorithm>

#include "digest/sha256.h"
#include "json/value.h"
#include "text/text.h"
#include "workspace-model/generate_text.h"

namespace vexamoor::workspacemodel {

// ---- identifiers -------------------------------------------------------------

namespace {

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char asciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

using text::split;

}  // namespace

std::string camelJoin(const std::vector<std::string_view>& parts) {
    std::string out;
    bool first = true;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        out += first ? asciiLowerChar(part[0]) : asciiUpper(part[0]);
        out.append(part.substr(1));
        first = false;
    }
    return out;
}

std::string camelFromSlug(std::string_view slug) { return camelJoin(split(slug, '-')); }

std::string pascalFromSlug(std::string_view slug) {
    std::string out = camelFromSlug(slug);
    if (!out.empty()) out[0] = asciiUpper(out[0]);
    return out;
}

bool asciiIdentifier(std::string_view name) {
    if (name.empty() || asciiDigit(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return asciiLetter(c) || asciiDigit(c) || c == '_'; });
}

std::string camelFromName(std::string_view name) {
    if (!asciiIdentifier(name)) return std::string(name);
    return camelJoin(split(name, '_'));
}

// ---- text forms ----------------------------------------------------------------

std::string commentText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') out += '\\';
    }
    return out;
}

std::string commentQuoted(std::string_view s) { return commentText(text::quote(s)); }

std::string jsString(std::string_view s) {
    std::string out;
    json::write_string(out, s, false);
    return out;
}

std::string tsPropertyKey(std::string_view name) {
    return asciiIdentifier(name) ? std::string(name) : jsString(name);
}

// ---- type mappings ---------------------------------------------------------------

namespace {

std::string_view engineScalar(std::string_view t) {
    static const std::set<std::string_view> numbers = {
        "TINYINT",  "SMALLINT",  "INT",      "INTEGER", "BIGINT", "HUGEINT", "UTINYINT", "USMALLINT",
        "UINTEGER", "UBIGINT",   "UHUGEINT", "REAL",    "FLOAT",  "DOUBLE",  "DECIMAL",  "NUMERIC"};
    static const std::set<std::string_view> strings = {
        "CHAR", "BPCHAR", "VARCHAR", "TEXT", "STRING", "UUID", "DATE", "TIME", "TIMETZ", "TIME WITH TIME ZONE",
        "TIMESTAMP", "TIMESTAMPTZ", "TIMESTAMP WITH TIME ZONE", "INTERVAL"};
    static const std::set<std::string_view> booleans = {"BOOL", "BOOLEAN", "LOGICAL"};
    if (numbers.count(t)) return "number";
    if (strings.count(t)) return "string";
    if (booleans.count(t)) return "boolean";
    return "unknown";
}

}  // namespace

std::string tsTypeFromEngine(std::string_view engineType) {
    std::string t = text::trim_space(engineType);
    std::transform(t.begin(), t.end(), t.begin(), asciiUpper);
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, "[]") == 0) {
        return tsTypeFromEngine(std::string_view(t).substr(0, t.size() - 2)) + "[]";
    }
    const size_t paren = t.find('(');
    if (paren != std::string::npos) t = text::trim_space(std::string_view(t).substr(0, paren));
    return std::string(engineScalar(t));
}

std::string tsTypeFromRef(const TypeRef* ref) {
    if (ref == nullptr) return "unknown";
    const std::string& k = ref->kind;
    if (k == "string") return "string";
    if (k == "number" || k == "integer") return "number";
    if (k == "boolean") return "boolean";
    if (k == "null") return "null";
    if (k == "array") {
        const TypeRef* items = ref->items ? &*ref->items : nullptr;
        const std::string inner = tsTypeFromRef(items);
        if (items != nullptr && items->kind == "union") return "(" + inner + ")[]";
        return inner + "[]";
    }
    if (k == "object") return "Record<string, " + tsTypeFromRef(ref->value ? &*ref->value : nullptr) + ">";
    if (k == "union") {
        std::string out;
        if (ref->options) {
            for (size_t i = 0; i < ref->options->size(); ++i) {
                if (i) out += " | ";
                out += tsTypeFromRef(&(*ref->options)[i]);
            }
        }
        return out;
    }
    return "unknown";
}

std::string handlerInputType(const FunctionHandler& handler) {
    if (handler.parameters.empty()) return "";
    const auto& first = handler.parameters.front().type;
    if (first && first->kind == "object") {
        return "Record<string, " + tsTypeFromRef(first->value ? &*first->value : nullptr) + ">";
    }
    return "Record<string, unknown>";
}

bool unionMayContainObject(const TypeRef& ref) {
    if (!ref.options) return false;
    for (const TypeRef& option : *ref.options) {
        if (option.kind == "object" || option.kind == "unknown") return true;
        if (option.kind == "union" && unionMayContainObject(option)) return true;
    }
    return false;
}

std::string handlerResultEnvelopeType(const FunctionHandler& handler) {
    static const std::string kObject = "Record<string, unknown>";
    if (!handler.result) return kObject;
    const TypeRef& r = *handler.result;
    if (r.kind == "unknown") return kObject;
    if (r.kind == "union" && unionMayContainObject(r)) return kObject;
    if (r.kind == "object") return "Record<string, " + tsTypeFromRef(r.value ? &*r.value : nullptr) + ">";
    return "{ value: " + tsTypeFromRef(&r) + " }";
}

// ---- fixed blocks ------------------------------------------------------------------

void writeHeader(std::string& out, const generatorPolicy& policy, const clientScope& scope) {
    out += "// GENERATED BY vexamoor generate -- DO NOT EDIT.\n"
           "// Machine-owned typed Workspace client (VMEP-0001): named Query and Function\n"
           "// facade over a generator-owned structural binding contract. One of exactly\n"
           "// two committed generated artifact kinds; CI fails on drift.\n"
           "// Regenerate with: vexamoor generate (workspace-model generate <root>).\n";
    out += "// workspace-model model_version " + std::to_string(kModelVersion) + ", client generator v" +
           std::to_string(policy.generatorVersion) + ".\n";
    out += scope.headerScopeLine();
    out += "\n\n";
}

void writeBindingPartOne(std::string& out) {
    out += R"(
/** Named Query parameter values accepted by the generated facade. */
export type VexaMoorWorkspaceQueryParam =
  | string
  | number
  | boolean
  | null
  | (string | number | boolean | null)[];

export type VexaMoorWorkspaceQueryParams = Record<
  string,
  VexaMoorWorkspaceQueryParam
>;

/** Per-call Lakehouse selection for one generated named Query. */
export interface VexaMoorWorkspaceQueryOptions {
  lakehouses?: readonly string[];
}

/** Browser-safe Lakehouse identity from the bound Workspace catalog. */
export interface VexaMoorWorkspaceLakehouse {
  id: string;
  slug: string;
  name: string;
  sqlCatalogAlias: string;
}

/** Normalized Query result consumed by generated named-Query methods. */
export interface VexaMoorWorkspaceQueryResult {
  columns: string[];
  rows: unknown[][];
  rowCount: number;
  records: Record<string, unknown>[];
}

export type VexaMoorWorkspaceFunctionRunStatus =
  | "queued"
  | "running"
  | "completed"
  | "failed"
  | "skipped"
  | "cancelled"
  | "timed_out";

/** Complete normalized Function run returned without narrowing or reshaping. */
export interface VexaMoorWorkspaceFunctionRun {
  id: string;
  status: VexaMoorWorkspaceFunctionRunStatus;
  workspaceId: string | null;
  itemId: string | null;
  runReason: string | null;
  createdAt: string | null;
  updatedAt: string | null;
  startedAt: string | null;
  completedAt: string | null;
  attempts: number | null;
  maxAttempts: number | null;
  errorMessage: string | null;
  result: unknown;
}

/**
 * Structural client seam required by this generated module. Environments may
 * bind the real @vexamoor/client or any compatible implementation without
 * making that package a dependency of the Workspace source tree.
 */
export interface VexaMoorWorkspaceClient {
)";
}

void writeSeam(std::string& out, const generatorPolicy& policy, bool hasQueries, bool hasFunctions) {
    if (hasQueries) {
        out += "  query(request: {\n"
               "    lakehouses: readonly string[];\n"
               "    sql: string;\n"
               "    params?: VexaMoorWorkspaceQueryParams;\n";
        if (policy.queryMetadata) {
            out += "    generatedQuery?: {\n"
                   "      slug: string;\n"
                   "      sqlSha256: string;\n"
                   "    };\n";
        }
        out += "  }): Promise<VexaMoorWorkspaceQueryResult>;\n";
    }
    if (hasFunctions) {
        out += R"(  functions: {
    run(request: {
      functionPath: string;
      input?: Record<string, unknown>;
      handler?: "action" | "sync";
    }): Promise<VexaMoorWorkspaceFunctionRun>;
    waitForRun(reference: {
      functionPath: string;
      runId: string;
    }): Promise<VexaMoorWorkspaceFunctionRun>;
  };
)";
    }
}

void writeBindingPartTwo(std::string& out, const generatorPolicy& policy) {
    out += R"(}

/**
 * The environment binding of this Workspace client. The generated source owns
 * only the structural operations it calls; it carries no credentials and never
 * widens server-side authority.
 */
export interface VexaMoorWorkspaceBinding {
  client: VexaMoorWorkspaceClient;
  /** Complete authorized catalog of the bound Workspace. */
  lakehouses: readonly VexaMoorWorkspaceLakehouse[];
  /** Explicit convenience default, or null when none is selected. */
  defaultLakehouse: string | null;
}

let binding: VexaMoorWorkspaceBinding | null = null;

/** Bind the environment's client before using queries or functions. */
export function bindVexaMoor(next: VexaMoorWorkspaceBinding): void {
  const lakehouses = Object.freeze([...next.lakehouses]);
  if (
    next.defaultLakehouse !== null &&
    !lakehouses.some(
      (entry) =>
        entry.slug === next.defaultLakehouse || entry.id === next.defaultLakehouse,
    )
  ) {
    throw new Error(
      "The default Lakehouse is not present in this Workspace's bound catalog.",
    );
  }
  binding = { ...next, lakehouses };
}

function requireBinding(): VexaMoorWorkspaceBinding {
  if (binding === null) {
    throw new Error(
      "VexaMoor Workspace client is not bound; call bindVexaMoor(...) first.",
    );
  }
  return binding;
}

/** Inspect the complete Lakehouse catalog supplied by the environment. */
export function getVexaMoorLakehouses(): readonly VexaMoorWorkspaceLakehouse[] {
  return requireBinding().lakehouses;
}

function resolveQueryLakehouses(explicit?: readonly string[]): string[] {
  if (explicit !== undefined) {
    if (
      explicit.length === 0 ||
      explicit.some((reference) => reference.trim().length === 0)
    ) {
      throw new Error(
        "A named Query must select at least one non-empty Lakehouse reference.",
      );
    }
)";
    out += "    if (explicit.length > " + std::to_string(policy.lakehouseLimit) + ") {\n";
    out += "      throw new Error(\"A named Query may select at most " + std::string(policy.limitWord) +
           " Lakehouses.\");\n";
    out += R"(    }
    return [...explicit];
  }
  const current = requireBinding();
  if (current.defaultLakehouse !== null) {
    return [current.defaultLakehouse];
  }
  if (current.lakehouses.length === 1) {
    return [current.lakehouses[0]!.slug];
  }
  if (current.lakehouses.length === 0) {
    throw new Error(
      "No Lakehouse is available in this Workspace; create or grant one before running a named Query.",
    );
  }
  throw new Error(
    "This Workspace exposes multiple Lakehouses; select one or more with the named Query call's { lakehouses: [...] } option. Available slugs: " +
      current.lakehouses.map((entry) => entry.slug).join(", "),
  );
}
)";
}

void writeTypedFunctionRun(std::string& out) {
    out += R"(
/**
 * A Function run whose completed result envelope is typed from the invoked
 * handler's declared return annotation. The platform stores a mapping handler
 * return as the result object directly and wraps any other return value under
 * a "value" key; result stays null unless the run completed.
 */
export type TypedFunctionRun<TResult> = Omit<
  VexaMoorWorkspaceFunctionRun,
  "result"
> & {
  result: TResult | null;
};
)";
}

void writeQueriesOpener(std::string& out) {
    out += "\n"
           "/** Typed named Queries of this Workspace. */\n"
           "export const queries = {\n";
}

void writeFunctionsOpener(std::string& out) {
    out += R"(
/**
 * Deliberate-invocation Functions of this Workspace. Each method passes
 * its input object through unchanged as the run's single input payload.
 * A Function with several deliberate handlers is an object of per-handler
 * methods, each addressed by the run handler selector. Every deliberate
 * handler receives either no argument or one complete JSON input object;
 * the runtime never delivers Python arguments by name.
 */
export const functions = {
)";
}

void writeObjectCloser(std::string& out) { out += "};\n"; }

// ---- Query members --------------------------------------------------------------------

void writeQueryTypes(std::string& out, const Query& query, const std::string& paramsName, const std::string& rowName) {
    static const std::vector<QueryParameter> kNoParameters;
    static const std::vector<QueryColumn> kNoColumns;
    const auto& params = query.schema ? query.schema->parameters : kNoParameters;
    const auto& columns = query.schema ? query.schema->result.columns : kNoColumns;
    if (!paramsName.empty()) {
        out += "\n/** Parameters of named Query " + commentQuoted(query.slug) + ". */\n";
        out += "export interface " + paramsName + " {\n";
        for (const auto& p : params) {
            out += "  " + tsPropertyKey(camelFromName(p.name)) + (p.required ? "" : "?") + ": " +
                   tsTypeFromEngine(p.type) + ";\n";
        }
        out += "}\n";
    }
    out += "\n/** One result row of named Query " + commentQuoted(query.slug) + ". */\n";
    out += "export interface " + rowName + " {\n";
    for (const auto& c : columns) {
        out += "  " + tsPropertyKey(camelFromName(c.name)) + ": " + tsTypeFromEngine(c.type) + ";\n";
    }
    out += "}\n";
}

void writeQuerySource(std::string& out, const Query& query, const std::string& sqlConst, std::string_view sqlText,
                      bool queryMetadata) {
    if (!queryMetadata) {
        out += "\nconst " + sqlConst + " = " + jsString(sqlText) + ";\n";
        return;
    }
    out += "\nconst " + sqlConst + " = {\n";
    out += "  slug: " + jsString(query.slug) + ",\n";
    out += "  sql: " + jsString(sqlText) + ",\n";
    out += "  sqlSha256: " + jsString("sha256:" + digest::Sha256::hex(sqlText)) + ",\n";
    out += "};\n";
}

namespace {

// How a generated method reads one parameter from its params argument.
std::string paramAccessor(const std::string& camel) {
    return asciiIdentifier(camel) ? "params." + camel : "params[" + jsString(camel) + "]";
}

}  // namespace

void writeQueryMethod(std::string& out, const Query& query, const std::string& method, const std::string& paramsName,
                      const std::string& rowName, bool queryMetadata, const std::string& sqlConst) {
    static const std::vector<QueryParameter> kNoParameters;
    static const std::vector<QueryColumn> kNoColumns;
    const auto& params = query.schema ? query.schema->parameters : kNoParameters;
    const auto& columns = query.schema ? query.schema->result.columns : kNoColumns;
    out += "  /** Named Query " + commentQuoted(query.slug) + " (" + commentText(query.path) + "; schema " +
           commentText(query.schema_path) + "). */\n";
    const std::string key = tsPropertyKey(method);
    if (!paramsName.empty()) {
        out += "  async " + key + "(params: " + paramsName +
               ", options: VexaMoorWorkspaceQueryOptions = {}): Promise<" + rowName + "[]> {\n";
    } else {
        out += "  async " + key + "(options: VexaMoorWorkspaceQueryOptions = {}): Promise<" + rowName + "[]> {\n";
    }
    out += "    const { client } = requireBinding();\n"
           "    const lakehouses = resolveQueryLakehouses(options.lakehouses);\n";
    if (!paramsName.empty()) {
        out += "    const bound: Record<string, unknown> = {};\n";
        for (const auto& p : params) {
            const std::string accessor = paramAccessor(camelFromName(p.name));
            const std::string name = jsString(p.name);
            if (p.required) {
                out += "    bound[" + name + "] = " + accessor + ";\n";
            } else {
                out += "    if (" + accessor + " !== undefined) {\n";
                out += "      bound[" + name + "] = " + accessor + ";\n";
                out += "    }\n";
            }
        }
        out += "    const result = await client.query({\n"
               "      lakehouses,\n"
               "      params: bound as VexaMoorWorkspaceQueryParams,\n";
        if (queryMetadata) {
            out += "      sql: " + sqlConst + ".sql,\n";
            out += "      generatedQuery: " + sqlConst + ",\n";
        } else {
            out += "      sql: " + sqlConst + ",\n";
        }
        out += "    });\n";
    } else if (queryMetadata) {
        out += "    const result = await client.query({ lakehouses, sql: " + sqlConst + ".sql, generatedQuery: " +
               sqlConst + " });\n";
    } else {
        out += "    const result = await client.query({ lakehouses, sql: " + sqlConst + " });\n";
    }
    out += "    return result.records.map((record) => ({\n";
    for (const auto& c : columns) {
        out += "      " + tsPropertyKey(camelFromName(c.name)) + ": record[" + jsString(c.name) + "] as " +
               tsTypeFromEngine(c.type) + ",\n";
    }
    out += "    }));\n"
           "  },\n";
}

// ---- Function members -------------------------------------------------------------------

namespace {

// The entrypoint without its final ".py": what run requests carry.
std::string functionPath(const Function& f) {
    std::string_view e = f.entrypoint;
    if (e.size() >= 3 && e.substr(e.size() - 3) == ".py") e.remove_suffix(3);
    return std::string(e);
}

std::string displayName(const Function& f) { return f.declaration ? f.declaration->name : std::string(); }

// The run and wait calls and the return, at the given indentation.
void writeRunBody(std::string& out, const std::string& indent, const std::string& path, const FunctionHandler& h,
                  bool selector) {
    const std::string input = handlerInputType(h).empty() ? "input: {}," : "input,";
    const std::string envelope = handlerResultEnvelopeType(h);
    out += indent + "  const { client } = requireBinding();\n";
    out += indent + "  const run = await client.functions.run({\n";
    out += indent + "    functionPath: " + jsString(path) + ",\n";
    if (selector) out += indent + "    handler: " + jsString(h.kind) + ",\n";
    out += indent + "    " + input + "\n";
    out += indent + "  });\n";
    out += indent + "  const completed = await client.functions.waitForRun({\n";
    out += indent + "    functionPath: " + jsString(path) + ",\n";
    out += indent + "    runId: run.id,\n";
    out += indent + "  });\n";
    out += indent + "  return completed as TypedFunctionRun<" + envelope + ">;\n";
    out += indent + "},\n";
}

void writeSignature(std::string& out, const std::string& indent, const std::string& key, const FunctionHandler& h) {
    const std::string input = handlerInputType(h);
    const std::string envelope = handlerResultEnvelopeType(h);
    if (!input.empty()) {
        out += indent + "async " + key + "(input: " + input + "): Promise<TypedFunctionRun<" + envelope + ">> {\n";
    } else {
        out += indent + "async " + key + "(): Promise<TypedFunctionRun<" + envelope + ">> {\n";
    }
}

}  // namespace

void writeFunctionMethod(std::string& out, const Function& function, const std::string& method,
                         const FunctionHandler& handler) {
    out += "  /** Function " + commentQuoted(displayName(function)) + " (" + commentText(function.entrypoint) +
           "): run its sole @fn." + commentText(handler.kind) + " handler and wait for the terminal state. */\n";
    writeSignature(out, "  ", tsPropertyKey(method), handler);
    writeRunBody(out, "  ", functionPath(function), handler, false);
}

void writeFunctionHandlerGroup(std::string& out, const Function& function, const std::string& method,
                               const std::vector<const FunctionHandler*>& handlers) {
    out += "  /** Function " + commentQuoted(displayName(function)) + " (" + commentText(function.entrypoint) +
           "): deliberate handlers selected per run by the run handler selector. */\n";
    out += "  " + tsPropertyKey(method) + ": {\n";
    const std::string path = functionPath(function);
    for (const FunctionHandler* h : handlers) {
        out += "    /** Handler " + commentQuoted(h->name) + " (@fn." + commentText(h->kind) +
               "): run with handler: " + commentQuoted(h->kind) + " and wait for the terminal state. */\n";
        writeSignature(out, "    ", tsPropertyKey(camelFromName(h->name)), *h);
        writeRunBody(out, "    ", path, *h, true);
    }
    out += "  },\n";
}

}  // namespace vexamoor::workspacemodel
