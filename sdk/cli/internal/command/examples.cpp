/*
 * Builds the help examples for a route: a plain command and a variant for scripts and agents, each
 * rendered by CommandExample::shell as a line a user can paste. examples_for first handles three
 * routes with fixed examples and then noun nodes, which get only --help lines. For other routes it
 * takes the argument words from table_words, or, when that returns its marker, derives them from
 * the shape's required arguments and flags through example_value and table_value. Scope bits add
 * --workspace or --output-file, and a few routes feed a file to standard input. The scripted
 * variant puts --no-input and output or schema flags in front, chosen by typed_result_route and
 * the route's ending, and appends --yes and --all when the shape has them.
 */
#include "command/examples.h"

#include <algorithm>
#include <array>
#include <utility>

#include "command/tree.h"

namespace vexamoor::command {

namespace {

using Words = std::vector<std::string>;

// True only for non-empty words made of ASCII letters, digits and the listed punctuation; an empty
// word returns false, so shell_word renders it as ''.
bool shell_safe(std::string_view w) {
    if (w.empty()) return false;
    return std::all_of(w.begin(), w.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("_./:@=+-").find(c) != std::string_view::npos;
    });
}

// Splits on single spaces and skips empty pieces: "a  b" gives "a", then sp is 0 for the second
// space and nothing is pushed, then "b". An empty route gives no words, which turns the root noun
// into "vexamoor --help".
Words split_words(std::string_view s) {
    Words out;
    while (!s.empty()) {
        const size_t sp = s.find(' ');
        if (sp != 0) out.emplace_back(s.substr(0, sp));
        if (sp == std::string_view::npos) break;
        s.remove_prefix(sp + 1);
    }
    return out;
}

// Argument words that follow a route's own words in its examples.
Words table_words(std::string_view route) {
    // A copy of the host constant, so it can be joined with "--host=".
    const std::string host(kExampleHost);
    if (route == "auth login") return {"--host=" + host, "--profile=work"};
    if (route == "config set") return {"host", host, "--profile=work"};
    if (route == "connection update") return {"storage", "--workspace=finance", "--values-from=-"};
    if (route == "credential update") return {"storage", "--values-from=-"};
    if (route == "connection create") {
        return {"--provider=aws-s3", "--workspace=finance", "--values-from=-", "--values-policy=strict", "--no-input"};
    }
    if (route == "connection call") {
        return {"graph", "--workspace=finance", "--method=GET", "--path=/users", "--query=$top=1", "--fail"};
    }
    if (route == "connection provider show") return {"aws-s3"};
    if (route == "connection test") {
        return {"finance_s3", "--workspace=finance", "--probe=provider", "--bucket=finance-data"};
    }
    if (route == "workspace settings") return {"finance", "--display-name=Finance"};
    // The short and lake spellings of table list share the same words.
    if (route == "table list" || route == "table ls" || route == "lake table list" || route == "lake table ls") {
        return {"--lakehouse=sales", "--workspace=finance"};
    }
    if (route == "add app") return {"sales-dashboard"};
    if (route == "add function") return {"recalculate-invoice"};
    if (route == "add query") return {"active-customers"};
    if (route == "explain") return {"git_ref_not_allowed"};
    if (route == "profile show") return {"work"};
    if (route == "docs") return {"getting-started"};
    // "SELECT 1" holds a space, so shell() quotes it.
    if (route == "query" || route == "sql" || route == "lake query") return {"SELECT 1", "--lakehouse=finance"};
    if (route == "secret create") return {"service-key", "--values-from=-", "--values-policy=strict"};
    if (route == "version") return {"--check"};
    if (route == "doctor") return {"--offline"};
    if (route == "update") return {"--channel=stable"};
    // A single control character that no listed route uses, so examples_for can tell an unlisted
    // route from a listed one.
    return {"\x01"};  // marker: not in the table
}

std::string_view table_value(std::string_view name) {
    // Searched in order by table_value; the first entry whose name is equal wins.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kValues = {{
        {"workspace", "finance"},
        {"lakehouse", "finance"},
        {"source-lakehouse", "sales"},
        {"source-schema", "public"},
        {"source-table", "customers"},
        {"alias", "sales_customers"},
        {"table", "public.customers"},
        {"function", "recalculate-invoice"},
        {"function-path", "functions/recalculate-invoice/function.py"},
        {"paths", "functions/recalculate-invoice/function.py"},
        {"source", "report.csv"},
        {"role", "member"},
        {"question", "What were total sales last month?"},
        {"name", "work"},
        {"new-name", "Updated label"},
        {"display-name", "Finance"},
        {"profile", "work"},
        {"credential", "finance-api"},
        {"reference", "finance-api"},
        {"provider", "aws-s3"},
        {"field", "label=example"},
        {"target", "acme"},
        {"sql", "SELECT 1"},
        {"prompt", "Summarize the latest available sales data"},
        {"subject", "A Workspace query failed"},
        {"user", kExampleEmail},
    }};
    // These two names read the shared constants and are checked before the array.
    if (name == "email") return kExampleEmail;
    if (name == "host") return kExampleHost;
    for (const auto& [k, v] : kValues) {
        if (k == name) return v;
    }
    // An empty result means no value; example_value then falls back to "example".
    return {};
}

// Routes whose scripted example asks for the typed result. Kept by spelling:
// a few spellings of the same leaf show the plain form.
bool typed_result_route(std::string_view route) {
    // Matched by exact spelling, so an alias that is not listed gets the plain --output=json form,
    // or no output flag at all.
    static constexpr std::array<std::string_view, 41> kRoutes = {
        "sql", "query", "lake query", "table read", "lake table read", "file get", "file put", "file delete",
        "file upload", "file download", "lake file get", "lake file put", "lake file delete", "lake file upload",
        "lake file download", "tenant use", "config set", "agent send", "agent session ensure", "profile use",
        "profile delete", "role revoke", "user remove", "auth logout", "auth switch", "auth setup-git",
        "auth token revoke", "member remove", "secret delete", "sandbox cancel", "execution cancel",
        "workspace link", "workspace delete", "workspace status", "lakehouse delete", "credential revoke",
        "connection create", "connection delete", "connection authorize", "connection reauthorize",
        "connection provider list"};
    return std::find(kRoutes.begin(), kRoutes.end(), route) != kRoutes.end();
}

// Builds an example that reads nothing from standard input.
CommandExample ex(std::string purpose, Words args) { return {std::move(purpose), std::move(args), {}}; }

}  // namespace

std::string shell_word(std::string_view word) {
    if (shell_safe(word)) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        // Each apostrophe closes the quoted text, adds a double-quoted apostrophe and reopens it:
        // "it's" becomes 'it'"'"'s'.
        if (c == '\'') out += "'\"'\"'";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string CommandExample::shell() const {
    std::string s = "vexamoor";
    for (const auto& a : arguments) {
        s += ' ';
        s += shell_word(a);
    }
    // The file name is appended unquoted after "<".
    if (!stdin_file.empty()) s += " < " + stdin_file;
    return s;
}

std::string example_value(std::string_view name, std::string_view route, std::string_view enums) {
    // The first allowed value wins: "viewer,member,owner" gives "viewer"; with no comma, find
    // returns npos and the whole string is used.
    if (!enums.empty()) return std::string(enums.substr(0, enums.find(',')));
    // Any name ending in "-id", plus these names, gets the example UUID before the value table is
    // searched.
    if (name.ends_with("-id") || name == "manifest" || name == "attempt" || name == "run-id") {
        return std::string(kExampleUUID);
    }
    // On the role routes a user is an identifier, while elsewhere table_value gives the example
    // email.
    if (name == "user" && (route == "role assign" || route == "role revoke")) return std::string(kExampleUUID);
    const auto v = table_value(name);
    if (!v.empty()) return std::string(v);
    return "example";
}

std::vector<CommandExample> examples_for(const ExampleShape& shape) {
    const std::string& route = shape.route;
    const std::string email(kExampleEmail), host(kExampleHost);
    if (route == "workspace clone") {
        return {ex("Clone and link the Workspace", {"workspace", "clone", "finance", "./finance"}),
                ex("Clone to an absolute destination without linking",
                   {"--no-input", "--output=json", "workspace", "clone", "finance", "/tmp/finance-checkout", "--no-link"})};
    }
    if (route == "user invite") {
        return {ex("Inspect the retained provisioning options", {"user", "invite", email, "--first-name=Ada", "--help"}),
                ex("Inspect options without prompts", {"--no-input", "user", "invite", email, "--help"}),
                ex("The recipient signs in interactively", {"auth", "login", "--host=" + host, "--profile=work"}),
                ex("Inspect the caller's own sign-in", {"--no-input", "--output=json", "auth", "status"})};
    }
    if (route == "workspace git-credential") {
        return {ex("Configure ordinary Git authentication", {"auth", "setup-git"}),
                ex("Inspect the helper protocol options", {"workspace", "git-credential", "--help"})};
    }
    Words words = split_words(route);
    // Nouns get no arguments, only a help line and its no-prompt form.
    if (shape.noun) {
        Words first = words, second = {"--no-input"};
        first.push_back("--help");
        second.insert(second.end(), words.begin(), words.end());
        second.push_back("--help");
        return {ex("Inspect available actions", first), ex("Inspect actions without local prompts", second)};
    }

    Words base = words;
    Words extra = table_words(route);
    // Only the marker leads to deriving words from the shape; a listed route ignores its declared
    // arguments and flags.
    if (extra.size() == 1 && extra[0] == "\x01") {
        extra.clear();
        // Positional values come first, then each required flag as --name=value, both in
        // declaration order.
        for (const auto& a : shape.required_args) extra.push_back(example_value(a.name, route, a.enums));
        for (const auto& f : shape.required_flags) {
            extra.push_back("--" + f.name + "=" + example_value(f.name, route, f.enums));
        }
    }
    base.insert(base.end(), extra.begin(), extra.end());
    // Scope flags follow the table or derived words, so they come before any stdin redirect that
    // shell() adds.
    if (shape.scope & kWorkspaceRequired) base.push_back("--workspace=finance");
    if (shape.scope & kDownloadDestination) base.push_back("--output-file=report.csv");

    std::string stdin_file;
    // These routes read --values-from=-, so their examples redirect a JSON file to standard input.
    if (route == "connection create" || route == "connection update" || route == "credential update") {
        stdin_file = "private-connection.json";
    } else if (route == "secret create") {
        stdin_file = "private-secret.json";
    }

    // The scripted form repeats the plain words after --no-input.
    Words second = {"--no-input"};
    second.insert(second.end(), base.begin(), base.end());
    if (route == "auth login") {
        second.push_back("--no-wait");
        second.push_back("--output=json");
    }
    if (shape.has_yes) second.push_back("--yes");
    if (shape.has_all) second.push_back("--all");
    if (typed_result_route(route)) {
        // Inserted at the front, giving "--result-schema=v1 --output=json --no-input" before the
        // route's words.
        second.insert(second.begin(), {"--result-schema=v1", "--output=json"});
    } else if (route.ends_with(" list") || route.ends_with(" show") || route == "auth status" || route == "version") {
        second.insert(second.begin(), "--output=json");
    }
    // Both examples read the same standard-input file.
    return {CommandExample{"Example", base, stdin_file}, CommandExample{"Use without local prompts", second, stdin_file}};
}

}  // namespace vexamoor::command
