// The App client generator's entry points: revisions and their policy, an
// App's scope, planning with its identifier claims and collision checks, one
// rendering per distinct scope, and the two helpers the build uses to find
// query metadata in a committed client.
#include <re2/re2.h>

#include <algorithm>
#include <unordered_map>

#include "text/text.h"
#include "workspace-model/generate_text.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::workspacemodel {

// ---- revisions -----------------------------------------------------------------

const generatorPolicy* policyOf(ClientGeneratorRevision revision) {
    // Each policy is a function-local static, so the pointer returned stays valid for the whole
    // run and callers never own it. Only the v7 policy sets its final flag, and the three older
    // revisions differ only in their first three fields.
    static const generatorPolicy v5seven{5, 7, "seven", false};
    static const generatorPolicy v5eight{5, 8, "eight", false};
    static const generatorPolicy v6seven{6, 7, "seven", false};
    static const generatorPolicy v7{7, 7, "seven", true};
    if (revision == kRevisionV5SevenLakehouses) return &v5seven;
    if (revision == kRevisionV5EightLakehouses) return &v5eight;
    if (revision == kRevisionV6SevenLakehouses) return &v6seven;
    if (revision == kRevisionV7QueryMetadata) return &v7;
    // Any other revision text yields null. Both callers shown turn that into unsupportedRevision
    // before doing anything else.
    return nullptr;
}

errs::Error unsupportedRevision(ClientGeneratorRevision revision) {
    // The revision is quoted in the message, so an unknown "v8" reads as: unsupported client
    // generator revision "v8".
    return errs::make("unsupported client generator revision " + errs::outside(text::quote(revision)));
}

// ---- scope ---------------------------------------------------------------------

clientScope clientScope::of(const App& app) {
    // A default scope is the full one. An App with no metadata, or with metadata but no
    // capabilities, returns it unchanged, and its signature is "full".
    clientScope s;
    if (!app.metadata || !app.metadata->capabilities) return s;
    // Once capabilities exist the scope is limited even if both lists are empty. Such an App gets
    // a client with nothing in scope, not a full one.
    s.full = false;
    const AppCapabilities& caps = *app.metadata->capabilities;
    // Copying into sets drops duplicates and sorts the names, so signature and the header line do
    // not depend on declaration order.
    s.functions.insert(caps.functions.begin(), caps.functions.end());
    s.queries.insert(caps.queries.begin(), caps.queries.end());
    return s;
}

namespace {

// Joins the names in the set's sorted order, with sep only between them; an empty set gives an
// empty string.
std::string joined(const std::set<std::string>& names, std::string_view sep) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += sep;
        out += n;
    }
    return out;
}

}  // namespace

std::string clientScope::signature() const {
    // The signature is the cache key in generateClientFromSources, so Apps with equal signatures
    // share one rendering. Example: queries {"b","a"} and no functions give
    // "queries=a,b;functions=".
    if (full) return "full";
    return "queries=" + joined(queries, ",") + ";functions=" + joined(functions, ",");
}

std::string clientScope::headerScopeLine() const {
    if (full) return "// Scope: full Workspace client (no capability ceiling declared).";
    // Empty lists print as "none" so the header never shows a blank list. Names the ceiling
    // declares are printed even when no Query or Function matches them.
    auto list = [](const std::set<std::string>& names) { return names.empty() ? std::string("none") : joined(names, ", "); };
    return "// Scope: declared capability ceiling (queries: " + list(queries) + "; functions: " + list(functions) + ").";
}

// ---- planning --------------------------------------------------------------------

namespace {

// Claim key ("<namespace> <identifier>") -> owner.
class identifierSet {
public:
    // Seeds the claims with the names the module skeleton always writes, so a derived name equal
    // to one of them fails with owner "module skeleton". For example, a Query slug
    // vexa-moor-workspace-query with parameters derives the type VexaMoorWorkspaceQueryParams.
    identifierSet() {
        for (const char* reserved :
             {"type VexaMoorWorkspaceBinding", "type VexaMoorWorkspaceClient", "type VexaMoorWorkspaceFunctionRun",
              "type VexaMoorWorkspaceFunctionRunStatus", "type VexaMoorWorkspaceQueryParam",
              "type VexaMoorWorkspaceQueryParams", "type VexaMoorWorkspaceQueryResult", "type TypedFunctionRun",
              "const bindVexaMoor", "const requireBinding", "const binding"}) {
            owners_.emplace(reserved, "module skeleton");
        }
    }

    // The key joins namespace and identifier, so the same text can be claimed once per namespace.
    // A Query and a Function of one slug therefore do not collide: their methods live in "queries
    // method" and "functions method".
    errs::Result<std::string> claim(std::string_view ns, std::string identifier) {
        std::string key = std::string(ns) + " " + identifier;
        // A fresh claim records its own key as owner, which is why a repeat reports an owner such
        // as "queries method aB". The first claim wins and the second returns the collision error.
        auto [it, fresh] = owners_.try_emplace(key, key);
        if (!fresh) {
            return errs::make("generated identifier collision: " + std::string(ns) + " " + text::quote(identifier) +
                              " is already used by " + it->second);
        }
        return identifier;
    }

private:
    // Entries are only ever added, and they live for one plan call.
    std::unordered_map<std::string, std::string> owners_;
};

// Named must be pointer-like, since names are read through ->. Only names within one list are
// compared, so a parameter and a column of one name never clash.
template <class Named>
errs::Status checkFieldNames(const std::string& label, const std::vector<Named>& named) {
    std::set<std::string> seen;
    for (const auto& n : named) {
        std::string camel = camelFromName(n->name);
        // Two source names collide when they camel-case alike; for example order_id and orderId
        // both become orderId. The first collision found ends the check.
        if (!seen.insert(camel).second) {
            return errs::make("generated identifier collision: " + errs::outside(label) + " map two names onto " +
                              errs::outside(text::quote(camel)));
        }
    }
    return errs::ok();
}

template <class T>
std::vector<const T*> pointers(const std::vector<T>& items) {
    std::vector<const T*> out;
    out.reserve(items.size());
    for (const T& item : items) out.push_back(&item);
    return out;
}

// Only action and sync handlers get a client member. Handlers of kinds such as http are skipped,
// and a Function without a declaration yields an empty list.
std::vector<const FunctionHandler*> deliberateHandlers(const Function& f) {
    std::vector<const FunctionHandler*> out;
    if (!f.declaration) return out;
    for (const auto& h : f.declaration->handlers) {
        if (h.kind == "action" || h.kind == "sync") out.push_back(&h);
    }
    return out;
}

// The run handler selector needs each deliberate kind at most once. The error names the first and
// the second handler of the repeated kind.
errs::Status checkDeliberateKindsUnique(const Function& f, const std::vector<const FunctionHandler*>& handlers) {
    std::map<std::string, std::string> first;
    for (const FunctionHandler* h : handlers) {
        auto [it, fresh] = first.try_emplace(h->kind, h->name);
        if (!fresh) {
            return errs::make("function " + f.slug + " declares two @fn." + h->kind + " handlers (" +
                              text::quote(it->second) + " and " + text::quote(h->name) +
                              "); the run handler selector requires at most one handler per deliberate kind");
        }
    }
    return errs::ok();
}

struct plans {
    std::vector<queryPlan> queries;
    std::vector<functionPlan> functions;
};

// Every Query and Function is planned and claimed regardless of scope, so a collision fails even
// in a client that would render neither party. Scope only sets inScope.
errs::Result<plans> plan(const Model& model, const std::unordered_map<std::string, std::string_view>& sqlBySlug,
                         const clientScope& scope) {
    identifierSet ids;
    plans out;
    out.queries.reserve(model.queries.size());
    for (const Query& q : model.queries) {
        // The digit check comes before this Query's claims, so such a slug is refused with its
        // rename advice rather than as a collision.
        VX_RETURN_IF_ERROR(CheckClientQuerySlug(q.slug, q.path));
        queryPlan p;
        p.query = &q;
        // Claims run in a fixed order (method, Params, Row, then the Sql constant), so the first
        // name to collide decides the error text. A slug missing from sqlBySlug leaves sqlText
        // empty.
        VX_ASSIGN_OR_RETURN(p.method, ids.claim("queries method", camelFromSlug(q.slug)));
        auto sql = sqlBySlug.find(q.slug);
        if (sql != sqlBySlug.end()) p.sqlText = sql->second;
        const bool hasParams = q.schema && !q.schema->parameters.empty();
        // A Query without parameters claims no Params type, which leaves that name free for other
        // derived names.
        if (hasParams) {
            VX_ASSIGN_OR_RETURN(p.paramsName, ids.claim("type", pascalFromSlug(q.slug) + "Params"));
        }
        VX_ASSIGN_OR_RETURN(p.rowName, ids.claim("type", pascalFromSlug(q.slug) + "Row"));
        VX_ASSIGN_OR_RETURN(p.sqlConst, ids.claim("const", camelFromSlug(q.slug) + "Sql"));
        // Without a schema no field names are checked. Parameters and result columns are each
        // checked as their own list.
        if (q.schema) {
            VX_RETURN_IF_ERROR(checkFieldNames("query " + q.slug + " parameters", pointers(q.schema->parameters)));
            VX_RETURN_IF_ERROR(
                checkFieldNames("query " + q.slug + " result columns", pointers(q.schema->result.columns)));
        }
        p.inScope = scope.includesQuery(q.slug);
        out.queries.push_back(std::move(p));
    }
    for (const Function& f : model.functions) {
        std::vector<const FunctionHandler*> handlers = deliberateHandlers(f);
        // A Function with no deliberate handler gets no member and claims no method name.
        if (handlers.empty()) continue;
        functionPlan p;
        p.function = &f;
        VX_ASSIGN_OR_RETURN(p.method, ids.claim("functions method", camelFromSlug(f.slug)));
        // A lone handler cannot clash with another one, so the kind and name checks run only for
        // two or more handlers.
        if (handlers.size() >= 2) {
            VX_RETURN_IF_ERROR(checkDeliberateKindsUnique(f, handlers));
            VX_RETURN_IF_ERROR(checkFieldNames("function " + f.slug + " handlers", handlers));
        }
        p.handlers = std::move(handlers);
        p.inScope = scope.includesFunction(f.slug);
        out.functions.push_back(std::move(p));
    }
    return out;
}

errs::Result<std::string> generateClientSource(const Model& model,
                                               const std::unordered_map<std::string, std::string_view>& sqlBySlug,
                                               const generatorPolicy& policy, const clientScope& scope) {
    // Planning either fails as a whole or yields every plan, so no text is written until all
    // identifiers are known to be distinct.
    VX_ASSIGN_OR_RETURN(const plans p, plan(model, sqlBySlug, scope));
    // These flags gate the seam's query and function members and the typed run helper. A
    // functions-only scope therefore drops the query member while the rest of the binding is still
    // written.
    const bool hasQueries = std::any_of(p.queries.begin(), p.queries.end(), [](const queryPlan& q) { return q.inScope; });
    const bool hasFunctions =
        std::any_of(p.functions.begin(), p.functions.end(), [](const functionPlan& f) { return f.inScope; });

    // The writers append to out in this fixed order, and every loop skips plans that are out of
    // scope. The queries and functions objects are always opened and closed, so an empty scope
    // still gives two empty objects.
    std::string out;
    writeHeader(out, policy, scope);
    writeBindingPartOne(out);
    writeSeam(out, policy, hasQueries, hasFunctions);
    writeBindingPartTwo(out, policy);
    if (hasFunctions) writeTypedFunctionRun(out);
    for (const queryPlan& q : p.queries) {
        if (!q.inScope) continue;
        writeQueryTypes(out, *q.query, q.paramsName, q.rowName);
        writeQuerySource(out, *q.query, q.sqlConst, q.sqlText, policy.queryMetadata);
    }
    writeQueriesOpener(out);
    for (const queryPlan& q : p.queries) {
        if (!q.inScope) continue;
        writeQueryMethod(out, *q.query, q.method, q.paramsName, q.rowName, policy.queryMetadata, q.sqlConst);
    }
    writeObjectCloser(out);
    writeFunctionsOpener(out);
    for (const functionPlan& f : p.functions) {
        if (!f.inScope) continue;
        // One deliberate handler gets a direct method; two, one of each kind, are written as a
        // handler group.
        if (f.handlers.size() == 1) {
            writeFunctionMethod(out, *f.function, f.method, *f.handlers.front());
        } else {
            writeFunctionHandlerGroup(out, *f.function, f.method, f.handlers);
        }
    }
    writeObjectCloser(out);
    return out;
}

errs::Result<GeneratedClients> generateClientFromSources(const Model& model,
                                                         const std::map<std::string, std::string>& sources,
                                                         ClientGeneratorRevision revision) {
    const generatorPolicy* policy = policyOf(revision);
    // The revision is checked before the contract, and both before the Apps, so an unresolved
    // contract fails even when there are no Apps.
    if (policy == nullptr) return unsupportedRevision(revision);
    if (!model.contract.resolved) return errs::make("cannot generate a client for an unresolved workspace contract");
    GeneratedClients out;
    // With no Apps the result is empty and no SQL source is required.
    if (model.apps.empty()) return out;

    std::unordered_map<std::string, std::string_view> sqlBySlug;
    // Once there are Apps, every Query needs a source, including Queries that no App's scope
    // includes. sqlBySlug holds views into sources, which outlives it.
    for (const Query& q : model.queries) {
        auto it = sources.find(q.path);
        if (it == sources.end()) {
            return errs::make("query SQL source " + errs::outside(text::quote(q.path)) + " is required");
        }
        sqlBySlug[q.slug] = it->second;
    }

    // Renderings are keyed by scope signature; for example, two Apps without a ceiling are
    // rendered once and share the text.
    std::unordered_map<std::string, std::string> bySignature;
    for (const App& app : model.apps) {
        const clientScope scope = clientScope::of(app);
        const std::string signature = scope.signature();
        auto cached = bySignature.find(signature);
        if (cached == bySignature.end()) {
            VX_ASSIGN_OR_RETURN(std::string source, generateClientSource(model, sqlBySlug, *policy, scope));
            cached = bySignature.emplace(signature, std::move(source)).first;
        }
        out[GeneratedClientPath(app.path)] = cached->second;
    }
    return out;
}

}  // namespace

// ---- entry points -------------------------------------------------------------------

errs::Result<GeneratedClients> GenerateClient(ports::FileTree& files, const Model& model, const std::string& root) {
    return GenerateClientForGeneratorRevision(files, model, root, kCurrentClientGeneratorRevision);
}

errs::Result<GeneratedClients> GenerateClientForGeneratorRevision(ports::FileTree& files, const Model& model,
                                                                  const std::string& root,
                                                                  ClientGeneratorRevision revision) {
    // SQL the Model holds is used as is; only an empty one is read from root joined with the path.
    // Reading comes before the revision and contract checks, so a missing file fails even for a
    // Model without Apps.
    std::map<std::string, std::string> sources;
    for (const Query& q : model.queries) {
        if (!q.sql.empty()) {
            sources[q.path] = q.sql;
            continue;
        }
        auto read = files.ReadFile(text::join_path(root, q.path));
        if (!read.ok()) return errs::wrap("read query SQL: " + errs::text_parts(read.error()), read.error());
        sources[q.path] = std::move(*read);
    }
    return generateClientFromSources(model, sources, revision);
}

errs::Result<GeneratedClients> GenerateClientFromSources(const Model& model,
                                                         const std::map<std::string, std::string>& sources) {
    return generateClientFromSources(model, sources, kCurrentClientGeneratorRevision);
}

errs::Status CheckClientQuerySlug(std::string_view slug, std::string_view path) {
    // A type or constant name may not begin with a digit in TypeScript, so
    // such a client could never compile.
    if (!slug.empty() && slug[0] >= '0' && slug[0] <= '9') {
        // Only the first byte is tested, and only for an ASCII digit; an empty slug passes.
        return errs::make("query " + errs::outside(text::quote(slug)) +
                          " begins with a digit, which the generated TypeScript type and constant names cannot; "
                          "rename " +
                          errs::outside(std::string(path)) +
                          " and its schema file to a slug that begins with a letter");
    }
    return errs::ok();
}

std::string GeneratedClientPath(std::string_view appPath) {
    return std::string(appPath) + "/src/generated/vexamoor.ts";
}

std::vector<std::string> GeneratedQueryMetadataSlugs(std::string_view content) {
    // Matches a whole block that starts at a line start: a name, a lowercase slug, and a quoted
    // SQL string whose body allows only escapes or characters other than quote, backslash and line
    // feed. The block then needs a digest of exactly 64 lowercase hex digits. Only the name and
    // the slug are captured.
    static const RE2 block(
        "(?m)^const ([A-Za-z][A-Za-z0-9]*) = \\{\\n"
        "  slug: \"([a-z][a-z0-9-]*)\",\\n"
        "  sql: \"(?:[^\"\\\\\\n]|\\\\[^\\n])*\",\\n"
        "  sqlSha256: \"sha256:[0-9a-f]{64}\",\\n"
        "\\};$");
    std::set<std::string> found;
    re2::StringPiece input(content.data(), content.size());
    std::string name, slug;
    // FindAndConsume moves input past each match, so blocks are found left to right and any text
    // between them is skipped.
    while (RE2::FindAndConsume(&input, block, &name, &slug)) {
        // A block counts only when its slug is valid and its name is the one the generator
        // derives; slug sales-by-region needs salesByRegionSql. The set drops repeats and sorts
        // the slugs.
        if (ValidResourceSlug(slug) && name == camelFromSlug(slug) + "Sql") found.insert(slug);
    }
    return {found.begin(), found.end()};
}

errs::Result<std::string> GeneratedQuerySQLMarker(const Query& query, ClientGeneratorRevision revision) {
    const generatorPolicy* policy = policyOf(revision);
    if (policy == nullptr) return unsupportedRevision(revision);
    std::string out;
    // The marker goes through the same writer as the client, so it matches a client rendered from
    // the same SQL and revision byte for byte.
    writeQuerySource(out, query, camelFromSlug(query.slug) + "Sql", query.sql, policy->queryMetadata);
    // Drops the line feed that begins the writer's output.
    return out.substr(1);
}

}  // namespace vexamoor::workspacemodel
