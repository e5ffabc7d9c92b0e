// Rendering of the embedded template tree: placeholder replacement, overlay,
// the schema documents and the scaffold declaration of a new Function.
#include "workspace-templates/templates.h"

#include <algorithm>
#include <array>
#include <utility>

#include "embedfs/embedfs.h"
#include "json/record.h"
#include "text/text.h"
#include "workspace-bootstrap/bootstrap.h"
#include "workspace-model/generate_text.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::workspacetemplates {

const embedfs::FS& templateTree();

namespace wm = workspacemodel;

namespace {

using Placeholders = std::vector<std::pair<std::string, std::string>>;

// Appends the cause's text to the message and keeps the cause attached, so a test on the
// underlying error still matches.
errs::Error wrapped(const errs::Message& message, const errs::Error& cause) {
    return errs::wrap(message + ": " + errs::text_parts(cause), cause);
}

// The pairs are applied one after another over the whole text. A value inserted by one pair can be
// matched by a later pair, but never by its own pair, because the search resumes after each match.
// For example, "a__X__b" with the pair __X__ to y gives "ayb".
std::string replaceAll(std::string bytes, const Placeholders& set) {
    for (const auto& [from, to] : set) {
        std::string out;
        size_t pos = 0;
        for (size_t hit; (hit = bytes.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
            out.append(bytes, pos, hit - pos);
            out += to;
        }
        out.append(bytes, pos);
        bytes = std::move(out);
    }
    return bytes;
}

// Walks dir of the tree in name order; each file loses dir and ".tmpl" and
// gains prefix.
errs::Status renderInto(std::vector<File>& out, const std::string& dir, const std::string& at,
                        const std::string& prefix, const Placeholders& set) {
    // here is the tree directory currently being read, and rel is the path below dir, which
    // becomes the output path.
    const std::string here = at.empty() ? dir : dir + "/" + at;
    VX_ASSIGN_OR_RETURN(const auto entries, templateTree().ReadDir(here));
    for (const auto& e : entries) {
        const std::string rel = at.empty() ? e.name : at + "/" + e.name;
        // Subdirectories are walked in place, so their files come out between their siblings in
        // the order the tree lists them.
        if (e.is_dir) {
            VX_RETURN_IF_ERROR(renderInto(out, dir, rel, prefix, set));
            continue;
        }
        auto data = templateTree().ReadFile(here + "/" + e.name);
        if (!data.ok()) {
            return wrapped("read embedded template " + errs::outside(here) + "/" + errs::outside(e.name), data.error());
        }
        std::string path = rel;
        // Five is the length of ".tmpl", so "main.py.tmpl" becomes "main.py". Names are never run
        // through the placeholders, only contents are.
        if (path.ends_with(".tmpl")) path.resize(path.size() - 5);
        out.push_back(File{prefix + path, replaceAll(std::string(*data), set)});
    }
    return errs::ok();
}

errs::Result<std::vector<File>> render(const std::string& dir, const std::string& prefix, const Placeholders& set) {
    std::vector<File> out;
    VX_RETURN_IF_ERROR(renderInto(out, dir, "", prefix, set));
    return out;
}

// Files of overlay replace those of base with the same path; the order is left
// to the caller's sort.
void overlayFiles(std::vector<File>& base, std::vector<File> overlay) {
    // Linear search per overlay file. A matching path keeps its slot and takes the new content,
    // and a new path is appended.
    for (auto& f : overlay) {
        auto same = std::find_if(base.begin(), base.end(), [&](const File& b) { return b.Path == f.Path; });
        if (same != base.end()) {
            same->Content = std::move(f.Content);
        } else {
            base.push_back(std::move(f));
        }
    }
}

void sortFiles(std::vector<File>& files) {
    // Byte-wise path order. The sort is stable, so equal paths keep their relative order.
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.Path < b.Path; });
}

errs::Status validateID(std::string_view kind, std::string_view id) {
    if (!wm::ValidIdentity(id)) {
        return errs::make(errs::outside(std::string(kind)) + " id " + errs::outside(text::quote(id)) +
                          " must be a canonical UUID");
    }
    return errs::ok();
}

// Contract 1 leaves the id line empty. Contract 2 first requires a canonical UUID, and any other
// contract is refused before rendering.
errs::Result<std::vector<File>> functionForContract(std::string_view slug, int64_t contract, std::string_view id) {
    VX_RETURN_IF_ERROR(validateSlug("function", slug));
    std::string idLine;
    if (contract == 2) {
        VX_RETURN_IF_ERROR(validateID("function", id));
        // Four spaces, then id="...", then a comma and a line break. This is the same indentation
        // that AddFunctionIdentity inserts into an existing source.
        idLine = "    id=\"" + std::string(id) + "\",\n";
    } else if (contract != 1) {
        return errs::make("unsupported Workspace Contract version " + errs::Message::own(std::to_string(contract)));
    }
    // The placeholder stands alone on its line; the rendering keeps that line
    // break, so the id line is followed by an empty one.
    VX_ASSIGN_OR_RETURN(auto files, render("templates/function", "functions/" + std::string(slug) + "/",
                                           {{"__VEXAMOOR_FUNCTION_SLUG__", std::string(slug)},
                                            {"__VEXAMOOR_FUNCTION_IDENT__", pythonIdentifier(slug)},
                                            {"__VEXAMOOR_FUNCTION_ID_LINE__", idLine}}));
    // The files are sorted by path so the result order does not depend on the tree's listing
    // order.
    sortFiles(files);
    return files;
}

// Builds the declaration in memory, without reading the template. It has one private action
// handler, named by pythonIdentifier, that takes a required "payload" string map and returns a
// string map. Under contract 1 the id is the empty string passed in.
errs::Result<wm::FunctionDeclaration> functionScaffoldDeclaration(std::string_view slug, int64_t contract,
                                                                  std::string_view id) {
    VX_RETURN_IF_ERROR(validateSlug("function", slug));
    if (contract != 1 && contract != 2) {
        return errs::make("unsupported Workspace Contract version " + errs::Message::own(std::to_string(contract)));
    }
    // Returns a fresh object TypeRef with string values on each call, so the parameter and the
    // result each own their own copy.
    const auto stringMap = [] {
        wm::TypeRef value;
        value.kind = "string";
        value.source = "str";
        wm::TypeRef t;
        t.kind = "object";
        t.source = "dict[str, str]";
        t.value = value;
        return t;
    };
    wm::FunctionDeclaration d;
    d.id = std::string(id);
    d.name = std::string(slug);
    d.access = "private";
    d.run_as = "caller";
    wm::FunctionHandler h;
    h.kind = "action";
    h.name = pythonIdentifier(slug);
    h.parameters.push_back(wm::FunctionParameter{.name = "payload", .required = true, .type = stringMap()});
    h.result = stringMap();
    d.handlers.push_back(std::move(h));
    return d;
}

// The writer's form of the schema file. The members are declared in the order they are written,
// and schemaVersion defaults to 1, the only version that parseQuerySchema accepts.
struct querySchemaDocument {
    int64_t SchemaVersion = 1;
    std::string GeneratedBy;
    std::string Query;
    std::vector<wm::QueryParameter> Parameters;
    wm::QueryResultContract Result;
    VX_FIELDS(querySchemaDocument, VX_F(SchemaVersion, "schemaVersion"), VX_F(GeneratedBy, "generatedBy"),
              VX_F(Query, "query"), VX_F(Parameters, "parameters"), VX_F(Result, "result"))
};

errs::Result<std::string> querySchemaWithParameters(std::string_view slug,
                                                    const std::vector<wm::QueryColumn>& columns,
                                                    const std::vector<wm::QueryParameter>& parameters,
                                                    std::string_view generatedBy) {
    VX_RETURN_IF_ERROR(validateSlug("query", slug));
    // The reader accepts an empty column list, but this writer refuses one. Every column must also
    // have a non-empty name and type.
    if (columns.empty()) return errs::make("a reviewed Query schema requires at least one introspected result column");
    for (const auto& c : columns) {
        if (c.name.empty() || c.type.empty()) return errs::make("introspected column name and type must be non-empty");
    }
    querySchemaDocument doc{1, std::string(generatedBy), std::string(slug), parameters, wm::QueryResultContract{columns}};
    // Written with two-space indentation and a final line feed.
    return json::write(json::to_json(doc), {.indent = "  "}) + "\n";
}

// A fixed five-column result and three required parameters for the derived Query slug, marked as
// generated by the template command.
errs::Result<std::string> appTemplateQuerySchema(const std::string& querySlug) {
    return querySchemaWithParameters(querySlug,
                                     {{"record_id", "INTEGER"},
                                      {"record_name", "VARCHAR"},
                                      {"status", "VARCHAR"},
                                      {"amount", "DECIMAL(12,2)"},
                                      {"total_count", "BIGINT"}},
                                     {{"filter", "VARCHAR", true}, {"offset", "INTEGER", true}, {"limit", "INTEGER", true}},
                                     "vexamoor add app --template");
}

}  // namespace

errs::Status validateSlug(std::string_view kind, std::string_view slug) {
    if (!wm::ValidResourceSlug(slug)) return errs::make(wm::ResourceSlugMessage(kind, slug));
    return errs::ok();
}

// Hyphens become underscores. A leading digit or a Python keyword gets the prefix "fn_", so
// "send-mail" becomes "send_mail", "3d" becomes "fn_3d" and "class" becomes "fn_class".
std::string pythonIdentifier(std::string_view slug) {
    static constexpr std::array<std::string_view, 38> kReserved = {
        "False", "None",   "True",    "and",   "as",       "assert", "async",  "await", "break", "class",
        "continue", "def", "del",     "elif",  "else",     "except", "finally", "for",  "from",  "global",
        "if",    "import", "in",      "is",    "lambda",   "nonlocal", "not",  "or",    "pass",  "raise",
        "return", "try",   "while",   "with",  "yield",    "match",  "case",   "type"};
    std::string out(slug);
    std::replace(out.begin(), out.end(), '-', '_');
    // The empty check keeps out[0] from being read on an empty slug.
    const bool digit = !out.empty() && out[0] >= '0' && out[0] <= '9';
    if (digit || std::find(kReserved.begin(), kReserved.end(), out) != kReserved.end()) out = "fn_" + out;
    return out;
}

errs::Result<std::string> ParseAppTemplate(std::string_view name) {
    // An empty name selects "blank". Any other name has to be one of the four listed exactly.
    if (name.empty()) return std::string("blank");
    if (name == "blank" || name == "dashboard" || name == "list" || name == "detail") return std::string(name);
    return errs::make("unknown App template " + errs::outside(text::quote(name)) +
                      "; choose blank, dashboard, list, or detail");
}

errs::Result<std::vector<File>> Workspace() {
    VX_ASSIGN_OR_RETURN(auto files, workspacebootstrap::Files());
    std::vector<File> out;
    // Moves the bootstrap files into this package's File type, keeping their order.
    for (auto& f : files) out.push_back(File{std::move(f.Path), std::move(f.Content)});
    return out;
}

errs::Result<std::vector<File>> AppProject() {
    // Renders with an empty prefix and no placeholders, so paths are relative to the App project's
    // root.
    VX_ASSIGN_OR_RETURN(auto files, render("templates/app-project", "", {}));
    sortFiles(files);
    return files;
}

errs::Result<std::string> AppTemplateQuerySlug(std::string_view slug) {
    // Adds "-records", which is eight bytes. App slugs over 56 bytes therefore give a derived slug
    // over the 64-byte limit, and the call fails with the wrapped slug message.
    const std::string q = std::string(slug) + "-records";
    auto st = validateSlug("query", q);
    if (!st.ok()) return wrapped("App template needs a valid derived Query slug", st.error());
    return q;
}

// The slug, the id and the template name are all checked before anything is rendered.
errs::Result<std::vector<File>> AppWithIDTemplate(std::string_view slug, std::string_view id,
                                                  std::string_view templateName) {
    VX_RETURN_IF_ERROR(validateSlug("app", slug));
    VX_RETURN_IF_ERROR(validateID("app", id));
    VX_ASSIGN_OR_RETURN(const std::string name, ParseAppTemplate(templateName));
    const std::string prefix = "apps/" + std::string(slug) + "/";
    Placeholders set = {{"__VEXAMOOR_APP_SLUG__", std::string(slug)}, {"__VEXAMOOR_APP_ID__", std::string(id)}};
    VX_ASSIGN_OR_RETURN(auto files, render("templates/app", prefix, set));
    // A "blank" App renders only the base tree and never derives a Query slug, so the length limit
    // on the derived slug does not apply to it.
    if (name != "blank") {
        VX_ASSIGN_OR_RETURN(const std::string querySlug, AppTemplateQuerySlug(slug));
        // The template placeholders are added after the base tree has been rendered. Base files
        // therefore see only the slug and the id.
        set.emplace_back("__VEXAMOOR_APP_TEMPLATE__", name);
        set.emplace_back("__VEXAMOOR_APP_QUERY_SLUG__", querySlug);
        set.emplace_back("__VEXAMOOR_APP_QUERY_METHOD__", wm::camelFromSlug(querySlug));
        // The shared template overlay comes first and the named one second, so where both hold a
        // path, the named template's content wins.
        for (const std::string& dir : std::vector<std::string>{"templates/app-template", "templates/app-template-" + name}) {
            VX_ASSIGN_OR_RETURN(auto overlay, render(dir, prefix, set));
            overlayFiles(files, std::move(overlay));
        }
    }
    sortFiles(files);
    return files;
}

// Returns the App template's Query as two files in the queries area: the rendered SQL, and a
// schema document for the same derived slug.
errs::Result<std::vector<File>> AppTemplateQuery(std::string_view slug) {
    VX_ASSIGN_OR_RETURN(const std::string querySlug, AppTemplateQuerySlug(slug));
    auto data = templateTree().ReadFile("templates/app-query/query.sql.tmpl");
    if (!data.ok()) return wrapped("read embedded App template Query", data.error());
    VX_ASSIGN_OR_RETURN(std::string schema, appTemplateQuerySchema(querySlug));
    std::vector<File> out;
    out.push_back(File{"queries/" + querySlug + ".sql",
                       replaceAll(std::string(*data), {{"__VEXAMOOR_APP_QUERY_SLUG__", querySlug}})});
    out.push_back(File{"queries/" + querySlug + ".schema.json", std::move(schema)});
    return out;
}

// Renders every top-level template directory under its own "templates/<dir>/" prefix, with every
// placeholder filled by sample values.
std::vector<File> AllTemplateFiles() {
    std::vector<File> out;
    // Every directory of the tree, each with every placeholder filled.
    const Placeholders set = {{"__VEXAMOOR_APP_SLUG__", "sample-app"},
                              {"__VEXAMOOR_APP_ID__", "0b7c6a52-2f49-4d36-9f55-0c1f6b1ddc2e"},
                              {"__VEXAMOOR_APP_TEMPLATE__", "list"},
                              {"__VEXAMOOR_APP_QUERY_SLUG__", "sample-app-records"},
                              {"__VEXAMOOR_APP_QUERY_METHOD__", "sampleAppRecords"},
                              {"__VEXAMOOR_FUNCTION_SLUG__", "send-mail"},
                              {"__VEXAMOOR_FUNCTION_IDENT__", "send_mail"},
                              {"__VEXAMOOR_FUNCTION_ID_LINE__", "    id=\"0b7c6a52-2f49-4d36-9f55-0c1f6b1ddc2e\",\n"},
                              {"__VEXAMOOR_QUERY_SLUG__", "daily"}};
    auto dirs = templateTree().ReadDir("templates");
    // A failed listing gives an empty result, not an error.
    if (!dirs.ok()) return out;
    for (const auto& d : *dirs) {
        auto files = render("templates/" + d.name, "templates/" + d.name + "/", set);
        // A directory that fails to render adds nothing, and the loop goes on with the next one.
        if (!files.ok()) continue;
        for (auto& f : *files) out.push_back(std::move(f));
    }
    return out;
}

errs::Result<std::vector<File>> FunctionV1(std::string_view slug) { return functionForContract(slug, 1, ""); }
errs::Result<std::vector<File>> FunctionWithID(std::string_view slug, std::string_view id) {
    return functionForContract(slug, 2, id);
}
errs::Result<wm::FunctionDeclaration> FunctionScaffoldDeclarationV1(std::string_view slug) {
    return functionScaffoldDeclaration(slug, 1, "");
}
errs::Result<wm::FunctionDeclaration> FunctionScaffoldDeclarationWithID(std::string_view slug, std::string_view id) {
    return functionScaffoldDeclaration(slug, 2, id);
}

// Fills only the Query slug placeholder, and names the file after the slug, under queries with the
// .sql extension.
errs::Result<File> Query(std::string_view slug) {
    VX_RETURN_IF_ERROR(validateSlug("query", slug));
    auto data = templateTree().ReadFile("templates/query/query.sql.tmpl");
    if (!data.ok()) return wrapped("read embedded query template", data.error());
    return File{"queries/" + std::string(slug) + ".sql",
                replaceAll(std::string(*data), {{"__VEXAMOOR_QUERY_SLUG__", std::string(slug)}})};
}

errs::Result<std::string> QueryScaffoldSchema(std::string_view slug) {
    // The scaffold schema has one INTEGER column and no parameters, so it already meets the
    // writer's rule of at least one column.
    return querySchemaWithParameters(slug, {{"example_value", "INTEGER"}}, {}, "vexamoor add query");
}

}  // namespace vexamoor::workspacetemplates
