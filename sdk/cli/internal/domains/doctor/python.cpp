// Python import inspection: Function sources are read as text (never run),
// their imports classified into extras, and the .venv metadata compared with
// the extras' distributions and minimum versions.
#include "domains/doctor/python.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::doctor {

namespace {

// One distribution of an extra, with the lowest acceptable numeric version. Distribution names are
// lowercase and hyphenated, matching what normalizeDistribution produces for installed metadata.
struct ExtraRoot {
    const char* extra;
    const char* name;
    const char* minimum;  // empty: presence only
};

// In evaluation order: the extras, and each extra's distributions.
constexpr std::array<ExtraRoot, 9> kExtraRoots{{
    {"data", "boto3", "1.38"},
    {"data", "duckdb", "1.3"},
    {"data", "vexamoor-lakehouse", ""},
    {"data", "pyarrow", "19"},
    {"data", "pytz", "2025.1"},
    {"ai", "openai", "1.40"},
    {"serve", "fastapi", "0.115"},
    {"serve", "uvicorn", "0.34"},
    {"sentry", "sentry-sdk", "2.0"},
}};
// Fixes the order of the closures in the result. A closure is produced for each of these extras
// whether or not any Function needs it.
constexpr std::array<const char*, 4> kExtras{"data", "ai", "serve", "sentry"};

// Maps a top-level import name to its extra. Import names differ from distribution names, so
// sentry_sdk maps to sentry-sdk's extra, and botocore and starlette map to data and serve without
// their own roots. Unlisted names return nullptr and are counted as unknown by the caller.
const char* extraOfModule(std::string_view top) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 11> kKnown{{
        {"pytz", "data"},
        {"boto3", "data"},
        {"duckdb", "data"},
        {"pyarrow", "data"},
        {"botocore", "data"},
        {"vexamoor_lakehouse", "data"},
        {"openai", "ai"},
        {"fastapi", "serve"},
        {"uvicorn", "serve"},
        {"starlette", "serve"},
        {"sentry_sdk", "sentry"},
    }};
    for (const auto& [module, extra] : kKnown) {
        if (module == top) return extra;
    }
    return nullptr;
}

// These names are ignored entirely. vexamoor is listed because its handles are judged separately,
// and any other module missing from both tables, for example itertools, becomes an unknown import.
bool standardModule(std::string_view top) {
    static constexpr std::array<std::string_view, 13> kStandard{
        "os",     "re",      "sys",      "json",        "math",        "time",    "uuid",
        "typing", "pathlib", "datetime", "collections", "dataclasses", "vexamoor"};
    return std::find(kStandard.begin(), kStandard.end(), top) != kStandard.end();
}

// The patterns, compiled once.
struct Patterns {
    // Group 1 is the name list, which stops at the first character outside the class, such as ';'
    // or '('.
    RE2 import_stmt{R"((?m)^\s*import\s+([A-Za-z0-9_., \t]+))"};
    // Group 1 is the module and group 2 the imported names, with an optional opening and closing
    // parenthesis around the list.
    RE2 from_stmt{R"((?m)^\s*from\s+([A-Za-z_][A-Za-z0-9_.]*)\s+import\s+\(?([A-Za-z0-9_., \t]+)\)?)"};
    // Matches a decorator such as @app.get( on its own line.
    RE2 route{R"((?m)^\s*@[A-Za-z_][A-Za-z0-9_.]*\.(get|post|put|patch|delete|head|options)\s*\()"};
    RE2 dynamic{R"(\b(importlib\.import_module|import_module|__import__)\s*\()"};
    // Only digits separated by single dots, so "1.0rc1" or "2.0.post1" are not numeric.
    RE2 numeric{R"(^[0-9]+(?:\.[0-9]+)*$)"};
};

const Patterns& patterns() {
    // Built on first use and never freed, so the compiled patterns stay valid for every later
    // caller, including during static destruction.
    static const Patterns* const p = new Patterns();
    return *p;
}

using text::split;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

int64_t count(std::string_view s, char ch) { return std::count(s.begin(), s.end(), ch); }

// The character classes of the statement patterns (ASCII, as in RE2).
bool reSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// moduleStart mirrors [A-Za-z_] (a word character but not a digit), and listChar mirrors the list
// class [A-Za-z0-9_., \t] of both patterns.
bool wordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool moduleStart(char c) { return wordChar(c) && !(c >= '0' && c <= '9'); }
bool moduleChar(char c) { return wordChar(c) || c == '.'; }
bool listChar(char c) { return wordChar(c) || c == '.' || c == ',' || c == ' ' || c == '\t'; }

// Returns the first index at or after i that fails in, or t.size() when every remaining character
// passes.
std::size_t skip(std::string_view t, std::size_t i, bool (*in)(char)) {
    while (i < t.size() && in(t[i])) ++i;
    return i;
}

// The piece points into t, so captured groups are valid only while the scanned text lives.
re2::StringPiece piece(std::string_view t, std::size_t from, std::size_t to) {
    return re2::StringPiece(t.data() + from, to - from);
}

// The statement patterns' first way of matching, followed by hand: each
// repetition as long as it goes, each optional part taken. When every step
// succeeds this is the match the pattern gives (its groups are those of the
// first way that succeeds); when one fails the caller asks the pattern. `at`
// is the keyword's position; the result is the match's end, or 0.
std::size_t importStatementAt(std::string_view t, std::size_t at, std::array<re2::StringPiece, 2>& g) {
    // Requires at least one whitespace character after the keyword, as \s+ does. For "import os,
    // sys;" the list group is "os, sys" and the match ends at ';'. groups[0] is left untouched
    // because the callbacks read only the capture groups.
    const std::size_t k = at + 6;  // "import"
    const std::size_t w = skip(t, k, reSpace);
    if (w == k || w == t.size() || !listChar(t[w])) return 0;
    const std::size_t e = skip(t, w, listChar);
    g[1] = piece(t, w, e);
    return e;
}

// Follows "from" whitespace, module, whitespace, "import", whitespace, an optional '(' and the
// list, then takes a ')' that immediately follows. For "from a.b import (x, y)", g[1] is "a.b",
// g[2] is "x, y", and the end is just past ')'.
std::size_t fromStatementAt(std::string_view t, std::size_t at, std::array<re2::StringPiece, 3>& g) {
    const std::size_t k = at + 4;  // "from"
    const std::size_t a = skip(t, k, reSpace);
    if (a == k || a == t.size() || !moduleStart(t[a])) return 0;
    const std::size_t b = skip(t, a + 1, moduleChar);
    const std::size_t c = skip(t, b, reSpace);
    // compare returns nonzero when fewer than six characters remain, so a truncated "imp" at the
    // end of the text fails here.
    if (c == b || t.compare(c, 6, "import") != 0) return 0;
    const std::size_t d = c + 6;
    std::size_t p = skip(t, d, reSpace);
    if (p == d || p == t.size()) return 0;
    if (t[p] == '(') ++p;
    if (p == t.size() || !listChar(t[p])) return 0;
    const std::size_t q = skip(t, p, listChar);
    g[1] = piece(t, a, b);
    g[2] = piece(t, p, q);
    return q < t.size() && t[q] == ')' ? q + 1 : q;
}

// Every match, in order and with its capture groups, of a pattern that
// begins "(?m)^\s*" and then `keyword`. Such a match can be found again at
// the start of the line that holds its keyword (the white space before it
// being the only difference), so only lines whose first word begins with the
// keyword are tried, first by `quick`, else by the pattern anchored at the
// line's start; the lines in between cost one look at their first bytes.
template <std::size_t N, class Quick, class F>
void each_statement(const RE2& re, std::string_view text, std::string_view keyword, Quick&& quick, F&& f) {
    // Slot 0 is the whole match and slots 1..N are the capture groups handed to f.
    std::array<re2::StringPiece, N + 1> groups;
    const re2::StringPiece all(text.data(), text.size());
    std::size_t line = 0;
    while (line < text.size()) {
        // Skips only horizontal white space, so a blank line ends at its own newline and the
        // keyword test runs on the line that actually holds it.
        const std::size_t i =
            skip(text, line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; });
        std::size_t after = line;
        if (text.compare(i, keyword.size(), keyword) == 0) {
            std::size_t end = quick(text, i, groups);
            // The fallback runs the full pattern anchored at the line start over the whole text,
            // so ^ in multiline mode still sees the real preceding newline. The match end is then
            // recovered from group 0.
            if (end == 0 && re.Match(all, line, text.size(), RE2::ANCHOR_START, groups.data(), int(groups.size()))) {
                end = std::size_t(groups[0].data() - text.data()) + groups[0].size();
            }
            if (end != 0) {
                f(groups);
                // Scanning resumes from the match end, so the rest of a matched statement is never
                // rescanned as a new line.
                after = end;
            }
        }
        const std::size_t next = text.find('\n', after);
        if (next == std::string_view::npos) break;
        line = next + 1;
    }
}

std::string view(const re2::StringPiece& p) { return std::string(p.data(), p.size()); }

Check budgetStop() { return BudgetCheck(); }

}  // namespace

// Lowercases and turns '_' and '.' into '-', so "Sentry_SDK" becomes "sentry-sdk". Runs of
// separators are not collapsed, so "a__b" becomes "a--b".
std::string normalizeDistribution(std::string_view name) {
    std::string out(name);
    for (char& ch : out) {
        if (ch == '_' || ch == '.') ch = '-';
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    }
    return out;
}

// "1.38" gives {1, 38}. A non-numeric version or a part that would overflow int64 gives nullopt.
std::optional<std::vector<int64_t>> numericVersionParts(std::string_view text) {
    if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), patterns().numeric)) return std::nullopt;
    std::vector<int64_t> parts;
    for (std::string_view piece : split(text, '.')) {
        int64_t v = 0;
        for (char ch : piece) {
            const int d = ch - '0';
            // The check (max - d) / 10 guarantees that v * 10 + d stays at or below the int64
            // maximum.
            if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
            v = v * 10 + d;
        }
        parts.push_back(v);
    }
    return parts;
}

// Compares only over the minimum's length, treating missing installed parts as 0. Installed
// "19.0.1" passes minimum "19", "1.3" fails "1.38" because 3 < 38, and an unparseable version on
// either side fails.
bool atLeast(std::string_view installed, std::string_view minimum) {
    const auto have = numericVersionParts(installed);
    const auto want = numericVersionParts(minimum);
    if (!have || !want) return false;
    for (std::size_t i = 0; i < want->size(); ++i) {
        const int64_t h = i < have->size() ? (*have)[i] : 0;
        if (h != (*want)[i]) return h > (*want)[i];
    }
    return true;
}

// Blanks comments and string literals with spaces while keeping every newline and the total
// length. This way quoted or commented-out import text cannot match, and positions stay aligned
// with the source.
std::string stripPythonLiterals(std::string_view src) {
    std::string out(src);
    const std::size_t n = src.size();
    std::size_t i = 0;
    while (i < n) {
        const char ch = src[i];
        // A comment is blanked up to, but not including, its newline.
        if (ch == '#') {
            while (i < n && src[i] != '\n') out[i++] = ' ';
            continue;
        }
        if (ch != '"' && ch != '\'') {
            ++i;
            continue;
        }
        const char quote = ch;
        // Three identical quotes open a triple-quoted string, which then closes only at three
        // matching quotes.
        const bool triple = i + 2 < n && src[i + 1] == quote && src[i + 2] == quote;
        const std::size_t open = triple ? 3 : 1;
        for (std::size_t k = 0; k < open; ++k) out[i + k] = ' ';
        i += open;
        while (i < n) {
            // A backslash and the character after it are blanked together, so an escaped quote
            // does not end the string. A newline after the backslash is kept.
            if (src[i] == '\\') {
                out[i] = ' ';
                if (i + 1 < n && src[i + 1] != '\n') out[i + 1] = ' ';
                i += 2;
                continue;
            }
            if (src[i] == quote && (!triple || (i + 2 < n && src[i + 1] == quote && src[i + 2] == quote))) {
                const std::size_t close = triple ? 3 : 1;
                for (std::size_t k = 0; k < close; ++k) out[i + k] = ' ';
                i += close;
                break;
            }
            if (src[i] != '\n') out[i] = ' ';
            ++i;
        }
    }
    return out;
}

// Joins a parenthesized from-import and a backslash-continued import into one line so the
// single-line patterns see the whole name list. "from x import (\n a,\n b)" becomes "from x import
// ( a, b)".
std::string joinPythonImportLines(std::string_view text) {
    // One pass over the lines, written straight into the result: a line that
    // cannot start a statement is copied as it is, without trimming.
    std::string result;
    result.reserve(text.size());
    std::optional<std::string> pending;
    int64_t depth = 0;
    bool first = true;
    auto emit = [&](std::string_view line) {
        if (!first) result += '\n';
        first = false;
        result.append(line);
    };
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find('\n', start);
        const std::string_view line =
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!pending) {
            std::size_t lead = 0;
            while (lead < line.size() && is_space(line[lead])) ++lead;
            const std::string_view rest = line.substr(lead);
            // Only lines whose first word is followed by a space can start a join. Every other
            // line is copied untrimmed.
            if (!starts_with(rest, "from ") && !starts_with(rest, "import ")) {
                emit(line);
            } else {
                const std::string trimmed = text::trim_space(line);
                // A from-import with more '(' than ')' starts a join, and depth records how many
                // parentheses remain open.
                if (starts_with(trimmed, "from ") && trimmed.find(" import (") != std::string::npos &&
                    count(trimmed, '(') > count(trimmed, ')')) {
                    pending = trimmed;
                    depth = count(trimmed, '(') - count(trimmed, ')');
                } else if (starts_with(trimmed, "import ") && trimmed.back() == '\\') {
                    pending = trimmed;
                    depth = 0;
                } else {
                    emit(line);
                }
            }
        } else {
            const std::string trimmed = text::trim_space(line);
            *pending += ' ';
            *pending += trimmed;
            depth += count(trimmed, '(') - count(trimmed, ')');
            // The join ends when the line has no trailing backslash and the parentheses are
            // balanced. Backslashes are then removed from the joined text.
            if ((trimmed.empty() || trimmed.back() != '\\') && depth <= 0) {
                pending->erase(std::remove(pending->begin(), pending->end(), '\\'), pending->end());
                emit(*pending);
                pending.reset();
            }
        }
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    // A statement still open at the end of the text is emitted as is, so its names are still
    // classified.
    if (pending) emit(*pending);
    return result;
}

// " as alias" is dropped and the text before the first dot is classified. "os.path as p" reduces
// to os and is ignored, while "numpy" becomes an unknown import.
void classifyPythonImport(std::string_view name, std::set<std::string>& required, std::set<std::string>& unknown) {
    const std::size_t as = name.find(" as ");
    const std::string module = text::trim_space(name.substr(0, as));
    const std::string top = module.substr(0, module.find('.'));
    if (top.empty() || standardModule(top)) return;
    if (const char* extra = extraOfModule(top)) {
        required.insert(extra);
    } else {
        unknown.insert(top);
    }
}

// A lake or sync handle requires data only if "alias." appears somewhere in the text, and ai only
// if "alias.extract(" does. With "from vexamoor import lake as lk", the text "lk.read()" marks
// data.
void classifyVexaMoorHandles(std::string_view names, std::string_view text, std::set<std::string>& required) {
    for (std::string_view piece : split(names, ',')) {
        const std::string item = text::trim_space(piece);
        const std::size_t as = item.find(" as ");
        const std::string name = text::trim_space(std::string_view(item).substr(0, as));
        const std::string alias =
            as == std::string::npos ? name : text::trim_space(std::string_view(item).substr(as + 4));
        if ((name == "lake" || name == "sync") && text.find(alias + ".") != std::string_view::npos) {
            required.insert("data");
        } else if (name == "ai" && text.find(alias + ".extract(") != std::string_view::npos) {
            required.insert("ai");
        }
    }
}

// Strips literals, joins continued imports, then classifies plain imports, from-imports, route
// decorators, any ".sync" text and dynamic import calls. Required and unknown come out sorted
// because they are gathered in sets.
PythonFunction inferPythonFunction(const std::string& path, std::string_view source) {
    const Patterns& re = patterns();
    const std::string text = joinPythonImportLines(stripPythonLiterals(source));
    std::set<std::string> required;
    std::set<std::string> unknown;
    // Each comma-separated entry of an import statement is classified on its own.
    each_statement<1>(re.import_stmt, text, "import", importStatementAt, [&](const auto& g) {
        std::string modules = view(g[1]);
        std::replace(modules.begin(), modules.end(), '\n', ' ');
        for (std::string_view piece : split(modules, ',')) classifyPythonImport(piece, required, unknown);
    });
    // A repeated from-import of the same names adds nothing new, and each
    // one would search the whole text again.
    std::set<std::string> handle_lists;
    // The module of every from-import is classified. Only vexamoor's imported names go on to the
    // handle search, since vexamoor itself is ignored as standard.
    each_statement<2>(re.from_stmt, text, "from", fromStatementAt, [&](const auto& g) {
        const std::string module = view(g[1]);
        classifyPythonImport(module, required, unknown);
        if (module == "vexamoor" && handle_lists.insert(view(g[2])).second) {
            classifyVexaMoorHandles(view(g[2]), text, required);
        }
    });
    // A route decorator requires serve even when no serve module is imported by name.
    if (RE2::PartialMatch(text, re.route)) required.insert("serve");
    // Any ".sync" in the stripped text requires data, even without a vexamoor import.
    if (text.find(".sync") != std::string::npos) required.insert("data");
    PythonFunction f;
    f.Path = path;
    // Every spelling the pattern accepts holds one of these two words.
    const bool may_import_by_name =
        text.find("import_module") != std::string::npos || text.find("__import__") != std::string::npos;
    // One marker entry is recorded however many dynamic import calls occur.
    if (may_import_by_name && RE2::PartialMatch(text, re.dynamic)) f.DynamicImports = {"dynamic import expression"};
    f.RequiredExtras.assign(required.begin(), required.end());
    f.UnknownImports.assign(unknown.begin(), unknown.end());
    return f;
}

// Reads each non-symlink *.dist-info entry's METADATA. Lstat makes a symlinked METADATA
// non-regular, so it is skipped, and empty or oversized files are skipped too.
void readMetadataDirectory(const std::string& directory, ports::FileTree& files,
                           std::map<std::string, std::string>& out) {
    auto entries = files.ReadDir(directory);
    if (!entries.ok()) return;
    for (const ports::DirEntry& e : *entries) {
        const std::string_view suffix = ".dist-info";
        if (e.name.size() < suffix.size() || e.name.compare(e.name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        if (S_ISLNK(e.type)) continue;
        const std::string metadata = directory + "/" + e.name + "/METADATA";
        auto info = files.Lstat(metadata);
        if (!info.ok() || !info->is_regular() || info->size < 1 || info->size > kPythonFileLimit) continue;
        auto data = files.ReadFile(metadata);
        if (!data.ok() || data->empty() || int64_t(data->size()) > kPythonFileLimit) continue;
        std::string name;
        std::string version;
        // Only the header block is read, up to the first blank line. Both Name and Version are
        // needed, and a later directory with the same normalized name overwrites an earlier one.
        for (std::string_view line : split(*data, '\n')) {
            if (text::trim_space(line).empty()) break;
            if (starts_with(line, "Name: ")) name = normalizeDistribution(text::trim_space(line.substr(6)));
            if (starts_with(line, "Version: ")) version = text::trim_space(line.substr(9));
        }
        if (!name.empty() && !version.empty()) out[name] = version;
    }
}

// Looks in .venv/lib/<each entry>/site-packages and in .venv/Lib/site-packages. A directory that
// cannot be listed adds nothing.
std::map<std::string, std::string> installedDistributions(const std::string& root, ports::FileTree& files) {
    std::map<std::string, std::string> out;
    const std::string lib = root + "/.venv/lib";
    if (auto entries = files.ReadDir(lib); entries.ok()) {
        for (const ports::DirEntry& e : *entries) readMetadataDirectory(lib + "/" + e.name + "/site-packages", files, out);
    }
    readMetadataDirectory(root + "/.venv/Lib/site-packages", files, out);
    return out;
}

Check InspectPython(const ctx::Context& c, const std::string& root, ports::FileTree* files) {
    Check check;
    PythonState state;
    // Without a checkout the result is skipped and marked unverified, with Applicable false.
    if (root.empty() || files == nullptr) {
        check.Status = "skipped";
        check.Detail = "Python inspection needs a Workspace checkout.";
        check.Data = state;
        check.unverified = true;
        return check;
    }
    const std::string functions_dir = root + "/functions";
    auto entries = files->ReadDir(functions_dir);
    if (!entries.ok()) {
        // A missing functions directory counts as applicable and ok. Any other listing error is
        // reported as an error.
        if (errs::is_not_exist(entries.error())) {
            state.Applicable = true;
            check.Status = "ok";
            check.Detail = "No Function entrypoints exist in this Workspace.";
        } else {
            check.Status = "error";
            check.Detail = "Could not inspect Workspace Function entrypoints.";
            check.Remedy = "Check functions directory permissions and retry vexamoor doctor --python.";
        }
        check.Data = state;
        return check;
    }
    state.Applicable = true;
    std::set<std::string> required;
    bool uncertain = false;
    auto stop = [&](std::string detail, std::string remedy) {
        check.Status = "error";
        check.Detail = std::move(detail);
        check.Remedy = std::move(remedy);
        check.Data = state;
        return check;
    };
    for (const ports::DirEntry& e : *entries) {
        // The budget is checked before each entry, so a cancelled run returns BudgetCheck with no
        // partial state.
        if (c.done()) return budgetStop();
        if (!e.is_dir()) continue;
        const std::string relative = "functions/" + e.name + "/function.py";
        const std::string path = root + "/" + relative;
        auto info = files->Lstat(path);
        // A slug directory without function.py is skipped. A symlink, a non-regular file or an
        // oversized file stops the whole check with an error.
        if (!info.ok() && errs::is_not_exist(info.error())) continue;
        if (!info.ok() || !info->is_regular() || info->size > kPythonFileLimit) {
            return stop("A Function entrypoint is not a readable regular Python file.",
                        "Restore functions/<slug>/function.py as a regular file and retry.");
        }
        auto source = files->ReadFile(path);
        if (!source.ok() || int64_t(source->size()) > kPythonFileLimit) {
            return stop("Could not read a bounded Function entrypoint.",
                        "Check Function file permissions and size, then retry.");
        }
        PythonFunction f = inferPythonFunction(relative, *source);
        required.insert(f.RequiredExtras.begin(), f.RequiredExtras.end());
        // Any Function with a dynamic or unknown import makes the overall result uncertain.
        uncertain = uncertain || !f.DynamicImports.empty() || !f.UnknownImports.empty();
        state.Functions.push_back(std::move(f));
    }

    const auto installed = installedDistributions(root, *files);
    bool lacking = false;
    for (const char* extra : kExtras) {
        PythonExtraClosure closure;
        closure.Extra = extra;
        closure.Required = required.count(extra) > 0;
        for (const ExtraRoot& r : kExtraRoots) {
            if (std::string_view(r.extra) != extra) continue;
            closure.RequiredDistributions.emplace_back(r.name);
            // installed is keyed by normalized names, which match the kExtraRoots names directly.
            // An import of vexamoor_lakehouse is therefore looked up as vexamoor-lakehouse.
            const auto it = installed.find(r.name);
            if (it == installed.end()) {
                if (!closure.MissingDistributions) closure.MissingDistributions.emplace();
                closure.MissingDistributions->emplace_back(r.name);
                continue;
            }
            closure.InstalledDistributions[r.name] = it->second;
            // A presence-only root skips the version test. Installed boto3 1.37.5 against 1.38 is
            // recorded as "boto3 1.37.5 < 1.38".
            if (*r.minimum != '\0' && !atLeast(it->second, r.minimum)) {
                if (!closure.Incompatible) closure.Incompatible.emplace();
                closure.Incompatible->push_back(std::string(r.name) + " " + it->second + " < " + r.minimum);
            }
        }
        // Missing or incompatible distributions of an extra no Function requires are reported in
        // its closure but do not change the status.
        if (closure.Required && (closure.MissingDistributions || closure.Incompatible)) lacking = true;
        state.Closures.push_back(std::move(closure));
    }

    // Missing capabilities take precedence over uncertain imports. Both warnings mark the result
    // unverified, while ok leaves it verified.
    if (lacking) {
        check.Status = "warn";
        check.Detail = "Required Function Python capabilities are missing or incompatible.";
        check.Remedy = "Install the reported vexamoor extra in the Workspace environment; doctor did not modify dependencies.";
        check.unverified = true;
    } else if (uncertain) {
        check.Status = "warn";
        check.Detail =
            "Function imports include dynamic or unknown paths; optional capability requirements are incomplete.";
        check.Remedy =
            "Review the reported imports and install required extras explicitly; doctor did not execute Workspace code.";
        check.unverified = true;
    } else {
        check.Status = "ok";
        check.Detail = "Function Python imports and installed optional capability roots agree; no Workspace code was imported.";
    }
    check.Data = state;
    return check;
}

}  // namespace vexamoor::doctor
