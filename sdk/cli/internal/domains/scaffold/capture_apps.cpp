// Which Apps a captured Query is added to, and the edit that adds it: Apps
// named with --app, Apps whose sources call the Query through the generated
// client (found with a small TypeScript tokenizer), else the only App; the
// Query slug is inserted into the [capabilities] queries array of the App's
// vexamoor.toml with every other byte kept.
#include <re2/re2.h>

#include <algorithm>

#include "clierr/clierr.h"
#include "domains/scaffold/capture.h"
#include "errs/syserr.h"
#include "text/text.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::scaffold {

namespace wm = workspacemodel;

namespace {

// ASCII letters and underscore only, so `$` and non-ASCII bytes never start or continue an
// identifier. The tokenizer drops such bytes, which turns `$e` into the identifier `e`.
bool identStart(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; }
bool identByte(char ch) { return identStart(ch) || (ch >= '0' && ch <= '9'); }

// Directory names left out of the source walk at every depth. They are matched by exact,
// case-sensitive name, never by path.
const char* const kSkippedDirectories[] = {".git",      ".cache",   "build",     "cache",     "vendor",
                                           ".vexamoor", "dist",     "generated", "dependencies", "node_modules"};

bool skippedDirectory(const std::string& name) {
    return std::any_of(std::begin(kSkippedDirectories), std::end(kSkippedDirectories),
                       [&](const char* s) { return name == s; });
}

// These probes are bound-checked, so callers may look past the last token. isToken matches the
// value of a token of any kind, while isIdentifier and isString also require the kind.
bool isToken(const std::vector<sourceToken>& t, size_t i, std::string_view value) {
    return i < t.size() && t[i].value == value;
}
bool isIdentifier(const std::vector<sourceToken>& t, size_t i, std::string_view value) {
    return i < t.size() && t[i].kind == "identifier" && t[i].value == value;
}
bool isString(const std::vector<sourceToken>& t, size_t i, std::string_view value) {
    return i < t.size() && t[i].kind == "string" && t[i].value == value;
}

// `.M` or `["M"]` at i.
bool member(const std::vector<sourceToken>& t, size_t i, const std::string& method) {
    // The string form accepts either quote style, since the tokenizer keeps only the text between
    // the quotes. So `q['topCustomers']` and `q["topCustomers"]` both match.
    if (isToken(t, i, ".") && isIdentifier(t, i + 1, method)) return true;
    return isToken(t, i, "[") && isString(t, i + 1, method) && isToken(t, i + 2, "]");
}

// --- TOML ---

struct section {
    // begin is the byte just after the header's line feed, or the text size when the header is the
    // last line without one. end is the start of the next header line, or the text size when none
    // follows.
    bool found = false;
    size_t begin = 0, end = 0;  // the body
};

// Walks the text one line at a time. A header is a trimmed line starting with `[` whose text
// before any `#` ends with `]`, and its name is what lies between the outer brackets, trimmed. So
// `[ capabilities ] # ceiling` matches, while `[[capabilities]]` gives the name `[capabilities]`
// and does not. The first matching header wins.
section tomlCapabilitiesSection(std::string_view text) {
    section out;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        const size_t stop = lf == std::string_view::npos ? text.size() : lf;
        const size_t nextLine = lf == std::string_view::npos ? text.size() : lf + 1;
        const std::string line = text::trim_space(text.substr(start, stop - start));
        bool header = false;
        std::string name;
        if (line.starts_with("[")) {
            const std::string beforeComment = text::trim_space(line.substr(0, line.find('#')));
            if (beforeComment.ends_with("]")) {
                header = true;
                name = text::trim_space(std::string_view(beforeComment).substr(1, beforeComment.size() - 2));
            }
        }
        if (header) {
            // This is checked before the name, so any later header, even a second
            // `[capabilities]`, closes the body found first rather than extending it.
            if (out.found) {
                out.end = start;
                return out;
            }
            if (name == "capabilities") {
                out.found = true;
                out.begin = nextLine;
                out.end = text.size();
            }
        }
        start = nextLine;
    }
    return out;
}

// open, close and lastEnd are offsets into the whole text, not the table body. lastEnd is 0 when
// the array has no entries; 0 can't be a real position because the body starts after a header
// line. values holds the decoded entries for the duplicate check. indent defaults to two spaces
// for an array with no entry to copy it from.
struct queryArray {
    bool assigned = false;
    size_t open = 0, close = 0;  // positions of [ and ] in the text
    size_t lastEnd = 0;          // just after the last entry's closing quote
    std::set<std::string> values;
    bool multiline = false;
    bool trailingComma = false;
    std::string indent = "  ";
};

// Go-style unquoting of a double-quoted string (quotes included).
errs::Result<std::string> unquoteDouble(std::string_view s) {
    // Every rejection returns the same `invalid syntax` error, which appendTOMLQueryCapability
    // passes on as its reason for refusing.
    const auto bad = [] { return errs::Error(errs::make("invalid syntax")); };
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return bad();
    s = s.substr(1, s.size() - 2);
    std::string out;
    const auto hex = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size();) {
        const char ch = s[i];
        if (ch == '"' || ch == '\n') return bad();
        if (ch != '\\') {
            out += ch;
            ++i;
            continue;
        }
        // A backslash as the last byte has no escape letter after it and is rejected.
        if (i + 1 >= s.size()) return bad();
        const char e = s[i + 1];
        i += 2;
        switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x':
            case 'u':
            case 'U': {
                const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                if (i + n > s.size()) return bad();
                uint32_t v = 0;
                for (size_t k = 0; k < n; ++k) {
                    const int d = hex(s[i + k]);
                    if (d < 0) return bad();
                    v = v * 16 + static_cast<uint32_t>(d);
                }
                i += n;
                if (e == 'x') {
                    // \x adds one raw byte, so `\xff` becomes the single byte 0xff, not its UTF-8
                    // form.
                    out += static_cast<char>(v);
                } else {
                    if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return bad();
                    text::append_utf8(out, static_cast<char32_t>(v));
                }
                break;
            }
            default:
                // An octal escape takes exactly three digits, the first being e. Three octal
                // digits reach 0777 = 511, so values above 255, such as `\400`, are rejected.
                if (e >= '0' && e <= '7') {
                    if (i + 2 > s.size()) return bad();
                    uint32_t v = static_cast<uint32_t>(e - '0');
                    for (size_t k = 0; k < 2; ++k) {
                        const char d = s[i + k];
                        if (d < '0' || d > '7') return bad();
                        v = v * 8 + static_cast<uint32_t>(d - '0');
                    }
                    if (v > 255) return bad();
                    i += 2;
                    out += static_cast<char>(v);
                    break;
                }
                return bad();
        }
    }
    return out;
}

// Finds the table's `queries =` with a line-anchored regex over the body, then scans the array by
// hand from `[` to `]`. Blanks, line feeds and commas are skipped, so stray commas pass, and `#`
// comments run to the line end. Double-quoted entries are decoded with unquoteDouble, while
// single-quoted ones are kept raw. Any other byte fails as unsupported syntax, so numbers, nested
// arrays and inline tables are all refused.
errs::Result<queryArray> tomlCapabilityQueryArray(std::string_view text, const section& table) {
    queryArray out;
    const std::string_view body = text.substr(table.begin, table.end - table.begin);
    static const RE2 assignment(R"((?m)(^\s*queries\s*=))");
    re2::StringPiece input(body.data(), body.size());
    re2::StringPiece whole;
    size_t count = 0, eq = 0;
    // Every match is counted so a second assignment in the same table is reported instead of
    // silently editing one. eq ends just after the `=` of the last match, which is the only one
    // once count is 1.
    while (RE2::FindAndConsume(&input, assignment, &whole)) {
        ++count;
        eq = static_cast<size_t>(whole.data() - body.data()) + whole.size();
    }
    if (count == 0) return out;
    if (count > 1) return errs::Error(errs::make("multiple queries capability assignments"));
    out.assigned = true;
    size_t i = eq;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
    // Only spaces and tabs may separate `=` from `[`, so an array opened on the next line is
    // reported as not an array.
    if (i >= body.size() || body[i] != '[') return errs::Error(errs::make("queries capability is not an array"));
    out.open = table.begin + i;
    bool any = false;
    for (++i;;) {
        // The body ends at the next header, so an array left open before `[x]` runs out here
        // rather than reading into the other table.
        if (i >= body.size()) return errs::Error(errs::make("queries capability array is not closed"));
        const char ch = body[i];
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == ',') {
            ++i;
        } else if (ch == '#') {
            const size_t lf = body.find('\n', i);
            i = lf == std::string_view::npos ? body.size() : lf;
        } else if (ch == '"' || ch == '\'') {
            // The scan skips the byte after every backslash for both quote styles. Example: for
            // `['a\` the backslash is the last byte, so j steps to one past the end and the entry
            // is reported as unterminated.
            size_t j = i + 1;
            while (j < body.size() && body[j] != ch) {
                if (body[j] == '\\') ++j;
                ++j;
            }
            if (j > body.size()) return errs::Error(errs::make("unterminated capability string"));
            if (j == body.size()) {
                // Open to the end of the table: the decoder refuses a double
                // quoted one; a literal one leaves the array unclosed.
                if (ch == '"') return errs::Error(errs::make("invalid syntax"));
                return errs::Error(errs::make("queries capability array is not closed"));
            }
            if (ch == '"') {
                VX_ASSIGN_OR_RETURN(std::string value, unquoteDouble(body.substr(i, j + 1 - i)));
                out.values.insert(std::move(value));
            } else {
                // Single-quoted entries are stored without any escape processing.
                out.values.insert(std::string(body.substr(i + 1, j - i - 1)));
            }
            any = true;
            // This is overwritten for each entry, so it ends just after the closing quote of the
            // last one.
            out.lastEnd = table.begin + j + 1;
            i = j + 1;
        } else if (ch == ']') {
            out.close = table.begin + i;
            break;
        } else {
            return errs::Error(errs::make("queries capability contains unsupported TOML syntax"));
        }
    }
    const std::string_view inside = text.substr(out.open, out.close + 1 - out.open);
    out.multiline = inside.find('\n') != std::string_view::npos;
    // Looks at the last non-blank byte before `]`, so a comment after the final comma hides that
    // comma. Example: in `\t"c",  # last\n]` that byte is the `t` of `last`, so trailingComma
    // stays false. The new entry then goes right after `"c"`, reusing the existing comma.
    const size_t before = text.substr(0, out.close).find_last_not_of(" \t\r\n");
    out.trailingComma = before != std::string_view::npos && text[before] == ',';
    // A multi-line array copies the leading blanks of the line holding its last entry, so new
    // entries line up with it.
    if (out.multiline && any) {
        const size_t lf = text.substr(0, out.lastEnd).rfind('\n');
        const size_t lineStart = lf == std::string_view::npos ? 0 : lf + 1;
        size_t k = lineStart;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        out.indent = std::string(text.substr(lineStart, k - lineStart));
    }
    if (!any) out.lastEnd = 0;
    return out;
}

}  // namespace

// Takes the extension after the last dot of the name that follows the last slash, compared without
// case. `b/A.TSX` counts, but `dir.ts/x` does not because its name is `x`, and a name without a
// dot never counts.
bool isAppSourceFile(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = text::ascii_lower(base.substr(dot));
    return ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx";
}

// Produces identifier, string and single-character punctuation tokens and drops everything else:
// comments, numbers, other operators and whole template literals. A string token holds the raw
// text between its quotes with escapes left in, and an unterminated string runs to the end of the
// text. Text inside comments, strings or templates therefore never reaches the call search.
std::vector<sourceToken> typescriptTokens(std::string_view s) {
    std::vector<sourceToken> out;
    for (size_t i = 0; i < s.size();) {
        const char ch = s[i];
        if (ch == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            const size_t lf = s.find('\n', i);
            i = lf == std::string_view::npos ? s.size() : lf;
        } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t close = s.find("*/", i + 2);
            i = close == std::string_view::npos ? s.size() : close + 2;
        } else if (ch == '\'' || ch == '"' || ch == '`') {
            // A string runs to its closing quote or the end of the text;
            // template literals (with their expressions) yield nothing.
            size_t j = i + 1;
            while (j < s.size() && s[j] != ch) j += s[j] == '\\' ? 2 : 1;
            // A backslash as the last byte steps j two past it; the clamp keeps both the substring
            // and the next i inside the text.
            j = std::min(j, s.size());
            // A quote that is the last byte produces no token, since nothing follows it.
            if (ch != '`' && i + 1 < s.size()) out.push_back({"string", std::string(s.substr(i + 1, j - i - 1))});
            i = std::min(j + 1, s.size());
        } else if (identStart(ch)) {
            size_t j = i + 1;
            while (j < s.size() && identByte(s[j])) ++j;
            out.push_back({"identifier", std::string(s.substr(i, j - i))});
            i = j;
        } else if (std::string_view("{}[]().,;*=").find(ch) != std::string_view::npos) {
            out.push_back({"punctuation", std::string(1, ch)});
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// The two alias specifiers are taken verbatim, and any other non-relative specifier is rejected. A
// relative one is resolved against the importing file's directory and must land on
// srcDir/generated/vexamoor, with or without `.ts`. Example: `../generated/vexamoor` from
// `/w/apps/web/src/pages/Home.tsx` resolves to `/w/apps/web/src/generated/vexamoor` and matches,
// but from `/w/apps/web/src/Home.tsx` it lands outside src.
bool generatedClientImport(std::string_view specifier, const std::string& file, const std::string& srcDir) {
    if (specifier == "@/generated/vexamoor" || specifier == "/src/generated/vexamoor") return true;
    if (specifier.empty() || specifier[0] != '.') return false;
    const std::string joined = text::clean_path(text::join_path(text::parent_path(file), specifier));
    const std::string client = text::join_path(srcDir, "generated/vexamoor");
    return joined == client || joined == client + ".ts";
}

clientBindings generatedClientBindings(const std::vector<sourceToken>& t, const std::string& file,
                                       const std::string& srcDir) {
    // For each `import` token, looks ahead for `from` followed by a string, giving up at the first
    // `;`. So `import './styles.css';` binds nothing and does not reach the next import's `from`.
    // Between `import` and `from`, `* as X` adds X as a namespace, and `queries` adds itself or
    // its `as` alias, so an aliased import no longer binds the name `queries`.
    clientBindings out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (!isIdentifier(t, i, "import")) continue;
        size_t from = 0;
        bool ended = false;
        for (size_t j = i + 1; j < t.size(); ++j) {
            if (isIdentifier(t, j, "from") && j + 1 < t.size() && t[j + 1].kind == "string") {
                from = j;
                break;
            }
            if (t[j].value == ";") {
                ended = true;
                break;
            }
        }
        // from stays 0 when no `from` was found; 0 is never a real position because the search
        // starts after the `import` token.
        if (from == 0 || ended) continue;
        if (!generatedClientImport(t[from + 1].value, file, srcDir)) continue;
        for (size_t j = i + 1; j < from; ++j) {
            if (t[j].value == "*" && j + 2 < from && isToken(t, j + 1, "as") && t[j + 2].kind == "identifier") {
                out.namespaces.insert(t[j + 2].value);
            } else if (isIdentifier(t, j, "queries")) {
                if (j + 2 < from && isToken(t, j + 1, "as") && t[j + 2].kind == "identifier") {
                    out.queries.insert(t[j + 2].value);
                } else {
                    out.queries.insert("queries");
                }
            }
        }
    }
    return out;
}

bool sourceUsesGeneratedQuery(const std::vector<sourceToken>& t, const std::string& file, const std::string& srcDir,
                              const std::string& slug) {
    // Matches `q.M`, `q["M"]`, `ns.queries.M` and `ns.queries["M"]` for the bound names, where M
    // is the slug's method name; a property access is enough, no call is needed. Whole identifier
    // tokens are compared, so `topCustomersAll` does not match `topCustomers`.
    const clientBindings names = generatedClientBindings(t, file, srcDir);
    if (names.queries.empty() && names.namespaces.empty()) return false;
    const std::string method = queryMethodName(slug);
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != "identifier") continue;
        if (names.queries.count(t[i].value) && member(t, i + 1, method)) return true;
        if (names.namespaces.count(t[i].value) && isToken(t, i + 1, ".") && isIdentifier(t, i + 2, "queries") &&
            member(t, i + 3, method)) {
            return true;
        }
    }
    return false;
}

std::string queryMethodName(std::string_view slug) {
    // Splits on `-` and upper-cases the first byte of every later part only when it is an ASCII
    // lowercase letter; empty parts vanish. Examples: `top-customers` gives `topCustomers`,
    // `orders-2024` gives `orders2024`, and `a--b` gives `aB`.
    std::string out;
    bool first = true;
    size_t start = 0;
    while (true) {
        const size_t dash = slug.find('-', start);
        std::string part(slug.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (!first && !part.empty() && part[0] >= 'a' && part[0] <= 'z') part[0] = static_cast<char>(part[0] - 32);
        out += part;
        first = false;
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    return out;
}

errs::Result<std::string> appendTOMLQueryCapability(std::string_view metadata, std::string_view slug) {
    const std::string text(metadata);
    const section table = tomlCapabilitiesSection(text);
    if (!table.found) return errs::Error(errs::make("no [capabilities] table"));
    VX_ASSIGN_OR_RETURN(const queryArray a, tomlCapabilityQueryArray(text, table));
    const std::string q = text::quote(slug);
    if (!a.assigned) {
        std::string before = text.substr(0, table.end);
        // Keeps the new line off the end of a last line that lacks a line feed, such as `functions
        // = []` at the very end of the file.
        if (!before.empty() && before.back() != '\n') before += '\n';
        return before + "queries = [" + q + "]\n" + text.substr(table.end);
    }
    if (a.values.count(std::string(slug))) return text;
    size_t at = 0;
    std::string insert;
    // For an empty array, the entry goes right after `[`. `[]` becomes `["b"]`, and `[\n]` becomes
    // `[\n  "b",\n]` with the default indent and a trailing comma.
    if (a.lastEnd == 0) {
        at = a.open + 1;
        insert = a.multiline ? "\n" + a.indent + q + "," : q;
    } else if (!a.trailingComma) {
        at = a.lastEnd;
        insert = a.multiline ? ",\n" + a.indent + q : ", " + q;
    } else {
        // With a trailing comma, the entry goes after the first comma following the last entry and
        // gets its own comma; `['a', ]` becomes `['a', "b", ]`.
        at = text.find(',', a.lastEnd) + 1;
        insert = a.multiline ? "\n" + a.indent + q + "," : " " + q + ",";
    }
    return text.substr(0, at) + insert + text.substr(at);
}

// --- the service's steps ---

errs::Result<bool> Service::appUsesGeneratedQuery(const std::string& root, const std::string& slug,
                                                  const wm::App& app) {
    // Looks only under <root>/<app.path>/src. A missing src means no use, and any other stat error
    // is returned. A src that is a symlink or not a directory is treated as having no sources.
    const std::string src = text::join_path(text::join_path(root, app.path), "src");
    // Reads through model_.files, which is dereferenced and so must be set.
    ports::FileTree& tree = *model_.files;
    auto info = tree.Lstat(src);
    if (!info.ok()) {
        if (errs::is_not_exist(info.error())) return false;
        return info.error();
    }
    if (info->is_symlink() || !info->is_dir()) return false;
    // Depth first in lexical order, as a directory walk goes.
    std::vector<std::string> stack = {src};
    // The first file that uses the Query ends the walk, and any ReadDir or ReadFile error aborts
    // it with that error.
    while (!stack.empty()) {
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        VX_ASSIGN_OR_RETURN(const auto entries, tree.ReadDir(dir));
        std::vector<std::string> subdirs;
        for (const auto& e : entries) {
            const std::string path = text::join_path(dir, e.name);
            if (e.is_dir()) {
                if (!skippedDirectory(e.name)) subdirs.push_back(path);
                continue;
            }
            // Only regular files with a source extension are read, so symlinked files are passed
            // over.
            if (!S_ISREG(e.type) || !isAppSourceFile(e.name)) continue;
            VX_ASSIGN_OR_RETURN(const std::string source, tree.ReadFile(path));
            if (sourceUsesGeneratedQuery(typescriptTokens(source), path, src, slug)) return true;
        }
        // Subdirectories are pushed in reverse so they are popped, and visited, in the order
        // ReadDir listed them.
        for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back(*it);
    }
    return false;
}

errs::Result<std::vector<std::string>> Service::captureCapabilityApps(const std::string& root, const wm::Model& model,
                                                                      const std::string& slug,
                                                                      const std::vector<std::string>& apps) {
    // Validates every --app first: a malformed slug fails with code 2 and an unknown App with code
    // 4. It then scans every App's sources, named or not, and returns the sorted, deduplicated
    // union. When neither step yields an App and the Workspace has exactly one, that App is used.
    // With several Apps and no match the result is empty.
    std::set<std::string> selected;
    for (const auto& a : apps) {
        if (!wm::ValidResourceSlug(a)) return clierr::New(2, wm::ResourceSlugMessage("app", a));
        if (std::none_of(model.apps.begin(), model.apps.end(), [&](const wm::App& m) { return m.slug == a; })) {
            return clierr::New(4, "--app " + errs::outside(a) + " does not name an App in this Workspace");
        }
        selected.insert(a);
    }
    for (const auto& app : model.apps) {
        VX_ASSIGN_OR_RETURN(const bool uses, appUsesGeneratedQuery(root, slug, app));
        if (uses) selected.insert(app.slug);
    }
    if (selected.empty() && model.apps.size() == 1) selected.insert(model.apps.front().slug);
    return std::vector<std::string>(selected.begin(), selected.end());
}

errs::Result<std::pair<plannedFile, bool>> Service::captureAppCapability(const std::string& root,
                                                                         const std::string& app,
                                                                         const std::string& slug, bool ceiling) {
    // Uses the App slug, not its path, to locate the file. A missing file, or a file without a
    // [capabilities] table when ceiling is false, yields an empty plan and false. Other read
    // errors fail with code 4. A missing table under ceiling, or any failure from
    // appendTOMLQueryCapability, fails with code 2.
    const std::string rel = "apps/" + app + "/vexamoor.toml";
    auto bytes = files_.ReadFile(text::join_path(root, rel));
    if (!bytes.ok()) {
        if (errs::is_not_exist(bytes.error())) return std::make_pair(plannedFile{}, false);
        return clierr::New(4, "read App metadata " + errs::outside(rel) + ": " + errs::text_parts(bytes.error()));
    }
    const auto refuse = [&](const errs::Message& why) {
        return clierr::New(2, "cannot safely append " + errs::outside(text::quote(slug)) + " to " + errs::outside(rel) +
                                  ": " + why);
    };
    if (!tomlCapabilitiesSection(*bytes).found) {
        // A ceiling written another way (inline table, dotted keys) would
        // keep the Query out of the App's client; refuse rather than claim
        // the client is current.
        if (ceiling) return refuse("its capability ceiling is not written as a [capabilities] table");
        return std::make_pair(plannedFile{}, false);
    }
    auto edited = appendTOMLQueryCapability(*bytes, slug);
    if (!edited.ok()) return refuse(errs::text_parts(edited.error()));
    // The plan holds the edited text and the bytes that were read. The flag is true even when the
    // slug was already listed and the text is unchanged.
    return std::make_pair(plannedFile{rel, std::move(*edited), {*bytes}, false}, true);
}

}  // namespace vexamoor::scaffold
