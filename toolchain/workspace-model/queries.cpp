// Named Queries: the queries/ area holds <slug>.sql files paired with their
// committed <slug>.schema.json. A Query enters the Model only when both are
// contained regular files, the schema is UTF-8 and passes its checks and the
// SQL is UTF-8 (kept with LF line ends and one final LF).
#include <algorithm>
#include <unordered_map>

#include "json/value.h"
#include "text/text.h"
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {
namespace {

// Scans the queries area in two passes. The first pass checks each entry name, splits it into slug
// and suffix, and records for each slug whether its SQL and schema files are regular, unusable or
// absent. The second pass builds a Query for each SQL slug that has a usable schema. The schema is
// validated before the SQL is read, so a broken schema hides any SQL fault. Faults become
// diagnostics rather than a failed status, and only file-access errors propagate; schema files
// with no SQL are warned about last, sorted by slug.
constexpr std::string_view kSchemaSuffix = ".schema.json";
constexpr std::string_view kSQLSuffix = ".sql";

// What one pass over the area found for a slug: no file, a regular one, or
// one that is unusable and already reported.
enum class Entry { None, Regular, Unusable };

// The map's operator[] creates this on first use, so a slug seen only as a schema keeps sql at
// None, which is how orphans are found.
struct queryEntryState {
    Entry sql = Entry::None;
    Entry schema = Entry::None;
};

}  // namespace

// Turns CR LF and lone CR into LF, then strips every trailing LF and adds exactly one, passing all
// other bytes through. For "a\r\r\nb" the first CR becomes LF with nothing skipped, and the second
// becomes LF and swallows its LF, giving "a\n\nb\n"; empty input gives "\n".
std::string NormaliseSQL(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            out += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            out += bytes[i];
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    out += '\n';
    return out;
}

errs::Result<bool> resolver::resolveQueryFile(std::string_view path) {
    VX_ASSIGN_OR_RETURN(const ContainedFile f, containedFile(path));
    // A fault that containedFile already reported, such as a link leading out of the root, gets no
    // second diagnostic, but the caller still marks the entry unusable.
    if (f.reported) return false;
    if (f.kind == FileKind::Regular) return true;
    warning("query_stray_entry", path, "does not resolve to a regular file");
    return false;
}

errs::Result<std::optional<std::string>> resolver::resolveQuerySQL(const std::string& path) {
    VX_ASSIGN_OR_RETURN(const std::string bytes, files.ReadFile(abs(path)));
    if (!text::valid_utf8(bytes)) {
        error("query_sql_invalid", path, "named Query SQL must be valid UTF-8");
        return std::optional<std::string>();
    }
    return std::optional<std::string>(NormaliseSQL(bytes));
}

errs::Result<std::optional<QuerySchema>> resolver::resolveQuerySchema(std::string_view slug, const std::string& path) {
    VX_ASSIGN_OR_RETURN(const std::string bytes, files.ReadFile(abs(path)));
    // Names that are not text would reach the generated clients as U+FFFD,
    // keys that never match the real column or parameter.
    if (!text::valid_utf8(bytes)) {
        error("query_schema_invalid", path, "committed Query schema must be valid UTF-8");
        return std::optional<QuerySchema>();
    }
    // parse_first stops after the first value, so trailing content can be told apart from broken
    // JSON; the strict options make lone surrogate escapes a parse failure.
    auto first = json::parse_first(bytes, {.reject_invalid_utf8 = true, .reject_lone_surrogates = true});
    if (!first.ok()) {
        error("query_schema_invalid", path, "committed Query schema is not well-formed JSON");
        return std::optional<QuerySchema>();
    }
    if (first->trailing) {
        error("query_schema_invalid", path, "committed Query schema carries trailing content after the JSON object");
        return std::optional<QuerySchema>();
    }
    if (!first->value.is_object()) {
        error("query_schema_invalid", path, "committed Query schema must be a JSON object");
        return std::optional<QuerySchema>();
    }
    SchemaCheck check = parseQuerySchema(slug, first->value);
    // Every message of one check shares its code and becomes a separate error at the schema path;
    // the caller skips the Query when the returned schema is empty.
    for (auto& m : check.messages) error(check.code, path, std::move(m));
    return std::move(check.schema);
}

errs::Status resolver::resolveQueries() {
    VX_ASSIGN_OR_RETURN(const std::vector<std::string> names, areaEntries("queries"));
    std::unordered_map<std::string, queryEntryState> state;
    std::vector<std::string> sqlSlugs;
    for (const auto& name : names) {
        const std::string path = "queries/" + name;
        // This is checked before the suffix, so a name with a backslash reports path_traversal and
        // not a slug error.
        if (!safeComponent(name)) {
            error("path_traversal", path, "name is not a safe path component");
            continue;
        }
        const bool schema = name.ends_with(kSchemaSuffix);
        if (!schema && !name.ends_with(kSQLSuffix)) {
            warning("query_stray_entry", path, "is not part of the queries contract (<slug>.sql and <slug>.schema.json)");
            continue;
        }
        // Strips whichever suffix matched: "sales.schema.json" gives "sales", while ".sql" gives
        // an empty slug that fails the next check.
        const std::string slug = name.substr(0, name.size() - (schema ? kSchemaSuffix : kSQLSuffix).size());
        if (!ValidResourceSlug(slug)) {
            error("query_slug_invalid", path,
                  "file name " + text::quote(name) +
                      " does not contain a valid slug (lowercase letters, digits, and interior hyphens; at most " +
                      std::to_string(kMaxResourceSlug) + " characters)");
            continue;
        }
        // A non-regular or already reported file becomes Unusable, which later suppresses both the
        // missing-schema error and the orphan warning for that slug.
        VX_ASSIGN_OR_RETURN(const bool regular, resolveQueryFile(path));
        (schema ? state[slug].schema : state[slug].sql) = regular ? Entry::Regular : Entry::Unusable;
        // Only SQL files start a Query, in the order areaEntries listed them.
        if (!schema) sqlSlugs.push_back(slug);
    }

    for (const auto& slug : sqlSlugs) {
        if (c.done()) return c.err();
        const queryEntryState& st = state[slug];
        if (st.sql == Entry::Unusable) continue;
        Query q;
        q.slug = slug;
        q.path = "queries/" + slug + std::string(kSQLSuffix);
        q.schema_path = "queries/" + slug + std::string(kSchemaSuffix);
        if (st.schema == Entry::None) {
            error("query_schema_missing", q.path, "named Query has no committed schema file " + q.schema_path);
            continue;
        }
        if (st.schema == Entry::Unusable) continue;
        // The schema goes first; if it fails, the SQL file is never read.
        VX_ASSIGN_OR_RETURN(q.schema, resolveQuerySchema(slug, q.schema_path));
        if (!q.schema) continue;
        VX_ASSIGN_OR_RETURN(std::optional<std::string> sql, resolveQuerySQL(q.path));
        if (!sql) continue;
        q.sql = std::move(*sql);
        model.queries.push_back(std::move(q));
    }

    std::vector<std::string> orphans;
    for (const auto& [slug, st] : state) {
        if (st.schema == Entry::Regular && st.sql == Entry::None) orphans.push_back(slug);
    }
    // The map's iteration order is unspecified, so sorting keeps the warnings in a stable slug
    // order.
    std::sort(orphans.begin(), orphans.end());
    for (const auto& slug : orphans) {
        warning("query_schema_orphaned", "queries/" + slug + std::string(kSchemaSuffix),
                "schema file has no matching queries/" + slug + std::string(kSQLSuffix));
    }
    return errs::ok();
}

}  // namespace vexamoor::workspacemodel
