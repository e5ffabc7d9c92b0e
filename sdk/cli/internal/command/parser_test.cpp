// The parser over the real tree: every route under every spelling, and a table
// of command lines checking the selected route, the bound values, where each
// came from, and the usage failures.
#include "command/parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "errs/error.h"

namespace vexamoor::command {
namespace {
namespace parser {

// Environment backed by a fixed map. A name missing from the map reads as the empty string, and
// the Environment contract treats empty and unset the same, so a map entry holding "" behaves
// exactly like no entry at all.
class MapEnvironment final : public Environment {
public:
    MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> v) : vars_(v) {}
    std::string get(std::string_view name) const override {
        // The map is keyed by std::string with the default comparator, which does not accept a
        // string_view directly, so the name is copied to a string before the lookup.
        auto it = vars_.find(std::string(name));
        return it == vars_.end() ? std::string() : it->second;
    }

private:
    std::map<std::string, std::string> vars_;
};

// Fixed home and working directory make path values predictable in the table. "~/out.bin" resolves
// under the home given here, and "rel/./x.bin" becomes "/work/here/rel/x.bin", with the "./" part
// removed.
ParseOptions options_with(const Environment* env) {
    ParseOptions o;
    o.environment = env;
    o.home = "/home/ada";
    o.working_directory = "/work/here";
    return o;
}

// Defaults to the legacy tree and a null environment. With a null environment no value can have
// the environment as its source, so every value comes from the command line, a default, or
// nowhere.
ParseContext parse_line(const std::vector<std::string>& args, Grammar g = Grammar::kLegacy,
                        const Environment* env = nullptr) {
    return parse(root_command(g), std::span<const std::string>(args), options_with(env));
}

// Gives an empty string on success. A starts_with check against a nonempty expected prefix
// therefore fails when the parse unexpectedly succeeds.
std::string error_text(const ParseContext& c) { return c.error ? c.error->message() : std::string(); }

// ---- every route, every spelling ----

struct Spelling {
    // One entry per way of typing a route. Words may use aliases, while route always holds the
    // declared names that ParseContext::route reports.
    std::vector<std::string> words;  // as typed, aliases included
    std::string route;               // declared names
    const Node* node;
};

// Depth-first walk that emits one Spelling for each name of each child (its declared name, then
// each alias) and recurses once per name. The entry counts multiply down the tree. A noun with 2
// names whose only child has 3 names yields 2 + 2×3 = 8 entries.
void spellings(const Node& n, std::vector<std::string> words, std::string route, std::vector<Spelling>& out) {
    for (const Node& c : n.children) {
        std::vector<std::string> names{std::string(c.name)};
        for_each_alias(c.aliases, [&](std::string_view a) { names.emplace_back(a); });
        // The route grows by declared names only, joined by single spaces. Testing for an empty
        // route avoids a leading blank under the root, so the result compares equal to
        // ParseContext::route().
        std::string r = route.empty() ? std::string(c.name) : route + " " + std::string(c.name);
        for (const auto& name : names) {
            auto w = words;
            w.push_back(name);
            out.push_back({w, r, &c});
            spellings(c, w, r, out);
        }
    }
}

// A value each required positional argument should accept: a UUID in canonical form for UUID
// arguments, the first allowed value for enumerated ones, and otherwise "example-" followed by the
// name. With a single allowed value, find returns npos and substr(0, npos) takes the whole string.
std::string example_value(const Arg& a) {
    if (a.kind == Kind::kUuid) return "11111111-1111-4111-8111-111111111111";
    if (!a.enums.empty()) return std::string(a.enums.substr(0, a.enums.find(',')));
    return "example-" + std::string(a.name);
}

// Every route parses to itself under every spelling with its required
// arguments and flags; every noun without a run operation reports its verbs.
void check_every_spelling(Grammar g) {
    std::vector<Spelling> all;
    // Collects every spelling of every node under the chosen grammar's root. The root itself is
    // not included, since its route is empty.
    spellings(root_command(g), {}, "", all);
    int leaves = 0, nouns = 0;
    for (const auto& s : all) {
        std::vector<std::string> args = s.words;
        // Required arguments go straight after the command words, then each required flag in long
        // form with the placeholder "v". The placeholder is used for every required flag, whatever
        // its kind.
        for (const Arg& a : s.node->args())
            if (a.required) args.push_back(example_value(a));
        for (const Flag& f : s.node->flags())
            if (f.required) args.insert(args.end(), {"--" + std::string(f.name), "v"});
        // Parses with no environment, so only the appended words and declared defaults can bind.
        ParseContext c = parse_line(args, g);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(c.route(), s.route) << line;
        // A noun with children but no run record must fail for lack of a verb. The message uses
        // the quoted form when a single choice exists and the "one of" form otherwise. No words
        // may be left over, because the line ends at the noun.
        if (s.node->has_children() && !s.node->leaf) {
            ++nouns;
            ASSERT_TRUE(c.error) << line;
            EXPECT_TRUE(error_text(c).starts_with("expected one of ") || error_text(c).starts_with("expected \""))
                << line << ": " << error_text(c);
            EXPECT_EQ(c.words_left(), 0u) << line;
        } else {
            ++leaves;
            EXPECT_FALSE(c.error) << line << ": " << error_text(c);
            EXPECT_EQ(c.leaf(), s.node->leaf) << line;
            // Joins the typed words with single blanks and no trailing blank, the same way
            // typed_route joins them.
            EXPECT_EQ(c.typed_route(), [&] {
                std::string t;
                for (const auto& w : s.words) t += (t.empty() ? "" : " ") + w;
                return t;
            }()) << line;
            for (const Arg& a : s.node->args()) {
                // Only non-list required arguments are checked for command-line provenance. Each
                // of them received an example value above, so none may come from a default.
                if (a.required && a.kind != Kind::kList) {
                    EXPECT_EQ(c.source(a.name), Source::kCommandLine) << line << " " << a.name;
                }
            }
        }
    }
    // Lower bounds keep the walk honest. If the recursion or alias expansion stopped reaching the
    // tree, the loop would pass vacuously. The counts include every alias spelling, not only
    // distinct routes.
    EXPECT_GT(leaves, 160);
    EXPECT_GT(nouns, 40);
}

TEST(Parser, EverySpellingOfEveryRouteLegacy) { check_every_spelling(Grammar::kLegacy); }
// Each grammar builds its own tree from root_command, so the full walk runs once per grammar.
TEST(Parser, EverySpellingOfEveryRouteCanonical) { check_every_spelling(Grammar::kCanonical); }

// ---- the table ----

struct Want {
    std::string name;
    // A list is compared as its items joined by "|". For example, "-l a,b --lakehouse c" must read
    // "a|b|c".
    std::string value;  // text, or list values joined by "|"
    Source source;
};

// One table row. error is a prefix of the expected failure message; an empty error means the parse
// must succeed. route and values are checked in both cases, which pins down the partial parse
// attached to a failure.
struct Case {
    std::vector<std::string> args;
    std::string route;
    std::string error;  // expected prefix of the failure; empty for success
    std::vector<Want> values = {};
    Grammar grammar = Grammar::kLegacy;
    // Optional hook for checks a row cannot express, such as path elements, help, or optional()
    // results.
    std::function<void(const ParseContext&)> extra = nullptr;
};

// Short names keep the rows readable. NONE means no command-line word, variable or default
// supplied the value.
constexpr Source CL = Source::kCommandLine;
constexpr Source ENV = Source::kEnvironment;
constexpr Source DEF = Source::kDefault;
constexpr Source NONE = Source::kNone;

// Function-local static, so the pointer handed to run_cases stays valid for every parse. Each
// variable differs from its flag's default (yaml against table), which keeps the environment
// source observable.
const MapEnvironment& test_env() {
    static const MapEnvironment env{{"VEXAMOOR_OUTPUT", "yaml"},
                                    {"VEXAMOOR_PROFILE", "envprof"},
                                    {"VEXAMOOR_NO_INPUT", "true"},
                                    {"VEXAMOOR_TIMEOUT", "45s"}};
    return env;
}

// Looks up an argument first and then a flag, the same order the typed accessors use.
// "<undeclared>" makes a misspelt Want name fail visibly instead of matching the empty text of an
// absent value.
std::string value_text(const ParseContext& c, const std::string& name) {
    const Value* v = c.arg(name);
    if (!v) v = c.flag(name);
    if (!v) return "<undeclared>";
    if (v->kind() == Kind::kList) {
        std::string out;
        for (const auto& s : v->list) out += (out.empty() ? "" : "|") + s;
        return out;
    }
    return v->text;
}

// For failing rows only the message prefix is compared. The exit status is checked only when an
// error exists, since a missing error already fails the prefix check.
void run_cases(const std::vector<Case>& cases, const Environment* env) {
    for (const auto& tc : cases) {
        std::string line;
        for (const auto& a : tc.args) line += a + " ";
        ParseContext c = parse_line(tc.args, tc.grammar, env);
        if (tc.error.empty()) {
            EXPECT_FALSE(c.error) << line << ": " << error_text(c);
        } else {
            EXPECT_TRUE(error_text(c).starts_with(tc.error)) << line << ": got \"" << error_text(c) << "\"";
            if (c.error) {
                EXPECT_EQ(errs::find_exit_code(c.error), 2) << line;
            }
        }
        // The route is compared even for failures. "workspace list --pages 2" must still report
        // "workspace list", showing that selection finished before the bad flag.
        EXPECT_EQ(c.route(), tc.route) << line;
        // Values and sources are checked on failures too. This covers rows such as "workspace -o
        // json", which fails yet still binds output from the command line.
        for (const auto& w : tc.values) {
            EXPECT_EQ(value_text(c, w.name), w.value) << line << " " << w.name;
            EXPECT_EQ(c.source(w.name), w.source) << line << " " << w.name;
        }
        // The hook runs last, after the common checks have reported their mismatches.
        if (tc.extra) tc.extra(c);
    }
}

// With no environment, a boolean flag without a default reads "false" with source NONE, while
// flags with declared defaults report DEF. A false boolean therefore does not mean a default
// applied. The "--timeout=" row shows that an explicit empty value counts as set from the command
// line, so optional() returns an engaged empty string. The last row shows that a leaf's flags are
// unknown before its command is selected, because lookup searches only the nodes chosen so far.
TEST(Parser, CommonFlagsAndProvenance) {
    const std::vector<Case> cases = {
        // defaults only
        {{"workspace", "list"}, "workspace list", "",
         {{"output", "table", DEF}, {"profile", "", NONE}, {"no-input", "false", NONE}, {"page", "1", DEF},
          {"size", "50", DEF}, {"all", "false", NONE}, {"grammar", "legacy", DEF}, {"result-schema", "legacy", DEF},
          {"workspace-policy", "legacy", DEF}, {"timeout", "", NONE}}},
        // command line before and after the noun
        {{"-o", "json", "workspace", "list", "--page", "3", "--size=20"}, "workspace list", "",
         {{"output", "json", CL}, {"page", "3", CL}, {"size", "20", CL}}},
        {{"workspace", "list", "--output=yaml", "--all"}, "workspace list", "",
         {{"output", "yaml", CL}, {"all", "true", CL}}},
        {{"-ojson", "workspace", "list"}, "workspace list", "", {{"output", "json", CL}}},
        {{"--profile", "work", "--workspace=finance", "lakehouse", "list"}, "lakehouse list", "",
         {{"profile", "work", CL}, {"workspace", "finance", CL}}},
        {{"--no-input", "--timeout", "30s", "--deadline=1m", "version"}, "version", "",
         {{"no-input", "true", CL}, {"timeout", "30s", CL}, {"deadline", "1m", CL}}},
        {{"--timeout=", "version"}, "version", "",
         {{"timeout", "", CL}},
         Grammar::kLegacy,
         [](const ParseContext& c) { EXPECT_TRUE(c.optional("timeout").has_value()); }},
        {{"--no-input=false", "version"}, "version", "", {{"no-input", "false", CL}}},
        {{"--grammar", "canonical", "billing", "plan", "show"}, "billing plan show", "",
         {{"grammar", "canonical", CL}}, Grammar::kCanonical},
        {{"--error-format", "json", "--result-schema", "v1", "--workspace-policy", "linked", "--all-workspaces",
          "app", "list"},
         "app list", "",
         {{"error-format", "json", CL}, {"result-schema", "v1", CL}, {"workspace-policy", "linked", CL},
          {"all-workspaces", "true", CL}}},
        {{"--version"}, "", "", {{"version", "true", CL}}},
        // allowed values
        {{"-o", "xml", "workspace", "list"}, "", "--output must be one of \"table\",\"json\",\"yaml\" but got \"xml\""},
        {{"--result-schema=v2", "version"}, "", "--result-schema must be one of"},
        {{"--error-format", "text"}, "", "--error-format must be one of"},
        {{"--workspace-policy", "strict", "version"}, "", "--workspace-policy must be one of"},
        {{"--grammar", "modern", "version"}, "", "--grammar must be one of"},
        // unknown and malformed flags
        {{"workspace", "list", "--pages", "2"}, "workspace list", "unknown flag --pages"},
        {{"--frobnicate"}, "", "unknown flag --frobnicate"},
        {{"-x", "workspace"}, "", "unknown flag -x"},
        {{"workspace", "list", "--page", "two"}, "workspace list", "--page: expected a valid integer but got \"two\""},
        {{"workspace", "list", "--page"}, "workspace list", "--page: expected a value"},
        {{"--no-input=maybe", "version"}, "", "--no-input: invalid boolean value \"maybe\""},
        {{"workspace", "list", "--no-all"}, "workspace list", "unknown flag --no-all"},
        // flags of a leaf are not known above it
        {{"--page", "2", "workspace", "list"}, "", "unknown flag --page"},
    };
    // A null environment, so every value in these rows binds from the command line, a default, or
    // nowhere.
    run_cases(cases, nullptr);
}

// The rows show the precedence order. A variable is used only when its flag is absent from the
// command line, and a default only when the variable is empty or unset. A flag with no variable
// stays NONE whatever the environment holds.
TEST(Parser, EnvironmentSitsBetweenCommandLineAndDefault) {
    const std::vector<Case> cases = {
        {{"workspace", "list"}, "workspace list", "",
         {{"output", "yaml", ENV}, {"profile", "envprof", ENV}, {"no-input", "true", ENV}, {"timeout", "45s", ENV},
          {"page", "1", DEF}}},
        {{"-o", "table", "--profile", "cli", "--timeout", "5s", "workspace", "list"}, "workspace list", "",
         {{"output", "table", CL}, {"profile", "cli", CL}, {"timeout", "5s", CL}, {"no-input", "true", ENV}}},
        {{"--no-input=false", "version"}, "version", "", {{"no-input", "false", CL}}},
        // flags without a variable never read the environment
        {{"app", "list"}, "app list", "", {{"all-workspaces", "false", NONE}}},
    };
    run_cases(cases, &test_env());

    // A value from the environment is validated against the allowed values like a command-line
    // value, and the message names the variable it came from.
    const MapEnvironment bad{{"VEXAMOOR_OUTPUT", "xml"}};
    ParseContext c = parse_line({"workspace", "list"}, Grammar::kLegacy, &bad);
    EXPECT_EQ(error_text(c), "--output (from VEXAMOOR_OUTPUT): must be one of \"table\",\"json\",\"yaml\" but got \"xml\"");
    // Variables set to empty read as unset. Output falls back to its default "table" with source
    // DEF, and profile, which has no default, stays NONE.
    const MapEnvironment empty{{"VEXAMOOR_OUTPUT", ""}, {"VEXAMOOR_PROFILE", ""}};
    c = parse_line({"workspace", "list"}, Grammar::kLegacy, &empty);
    EXPECT_FALSE(c.error);
    EXPECT_EQ(c.text("output"), "table");
    EXPECT_EQ(c.source("output"), DEF);
    EXPECT_EQ(c.source("profile"), NONE);
}

// "query SELECT 1" selects the default verb without typing it. The verb gets its own command
// element with an empty word, so route names "execute" while typed_route stays "query".
TEST(Parser, ArgumentsCommandsAndMissingVerbs) {
    const std::vector<Case> cases = {
        // default verb
        {{"query", "SELECT 1", "-l", "sales"}, "query execute", "",
         {{"sql", "SELECT 1", CL}, {"lakehouse", "sales", CL}, {"max-rows", "1000", DEF}},
         Grammar::kLegacy,
         [](const ParseContext& c) {
             // The first path element is the typed noun, and the second is the implied verb that
             // has no word.
             ASSERT_GE(c.path.size(), 2u);
             EXPECT_EQ(c.path[1].type, Element::kCommand);
             EXPECT_TRUE(c.path[1].word.empty());
             EXPECT_EQ(c.typed_route(), "query");
         }},
        {{"query", "-l", "sales", "--max-rows=5", "SELECT 1"}, "query execute", "",
         {{"sql", "SELECT 1", CL}, {"max-rows", "5", CL}}},
        {{"sql", "SELECT 2", "-l", "a,b", "--lakehouse", "c"}, "sql execute", "", {{"lakehouse", "a|b|c", CL}}},
        {{"lake", "query", "SELECT 1", "-l", "x"}, "lake query execute", "", {{"sql", "SELECT 1", CL}}},
        {{"query", "execute", "SELECT 1"}, "query execute", "missing flags: --lakehouse"},
        {{"query", "capture", "q", "--param", "price=DECIMAL(10,2)", "--param=n=BIGINT", "--app", "a,b"},
         "query capture", "",
         {{"param", "price=DECIMAL(10,2)|n=BIGINT", CL}, {"app", "a|b", CL}, {"slug", "q", CL}}},
        {{"query", "test", "q", "--repeat", "3"}, "query test", "", {{"repeat", "3", CL}, {"max-rows", "1000", DEF}}},
        // missing verbs
        {{"workspace"}, "workspace", "expected one of \"member\",  \"init\",  \"migrate\",  \"clone\",  \"list\",  ...",
         {},
         Grammar::kLegacy,
         [](const ParseContext& c) { EXPECT_EQ(c.words_left(), 0u); }},
        {{"query"}, "query", "expected one of \"execute\",  \"capture\",  \"test\""},
        {{"lineage"}, "lineage", "expected \"show\""},
        {{"-o", "json", "--error-format", "json", "workspace"}, "workspace", "expected one of ",
         {},
         Grammar::kLegacy,
         [](const ParseContext& c) { EXPECT_EQ(c.words_after_command(), 0u); }},
        // a flag after the noun: the same failure, but words follow the noun
        {{"workspace", "-o", "json"}, "workspace", "expected one of ",
         {{"output", "json", CL}, {"error-format", "legacy", DEF}},
         Grammar::kLegacy,
         [](const ParseContext& c) {
             // Both words of "-o json" follow the noun, so words_after_command is 2. The flag
             // element consumed them, so words_left is 0. Per the header, words after the noun
             // make this failure an ordinary usage error rather than a bare noun.
             EXPECT_EQ(c.words_after_command(), 2u);
             EXPECT_EQ(c.words_left(), 0u);
         }},
        {{"workspace", "member"}, "workspace member", "expected one of \"list\",  \"add\",  \"remove\",  \"promote\""},
        {{"add"}, "add", ""},
        {{"add", "app", "web", "--template", "dashboard", "--dry-run"}, "add app", "",
         {{"slug", "web", CL}, {"template", "dashboard", CL}, {"dry-run", "true", CL}}},
        {{"add", "app", "--template", "fancy"}, "add app", "--template must be one of"},
        // unexpected words
        {{"workspace", "frobnicate"}, "workspace", "unexpected argument frobnicate",
         {},
         Grammar::kLegacy,
         [](const ParseContext& c) { EXPECT_EQ(c.words_left(), 1u); }},
        {{"workspace", "list", "extra"}, "workspace list", "unexpected argument extra"},
        {{"frobnicate"}, "", "unexpected argument frobnicate"},
        {{"workspace", "show"}, "workspace show", "expected \"<workspace>\""},
        {{"workspace", "show", "finance"}, "workspace show", "", {{"workspace", "finance", CL}}},
        {{"workspace", "clone", "finance"}, "workspace clone", "",
         {{"workspace", "finance", CL}, {"directory", "", NONE}, {"link", "true", DEF}}},
        {{"workspace", "clone", "finance", "dir", "--no-link"}, "workspace clone", "",
         {{"directory", "dir", CL}, {"link", "false", CL}}},
        {{"workspace", "clone", "finance", "--no-link", "--link"}, "workspace clone", "", {{"link", "true", CL}}},
        {{"workspace", "clone", "finance", "--link=false"}, "workspace clone", "", {{"link", "false", CL}}},
        {{"workspace", "update", "w", "--description="}, "workspace update", "",
         {{"description", "", CL}},
         Grammar::kLegacy,
         [](const ParseContext& c) {
             // "--description=" yields an engaged empty optional. An undeclared-on-the-line flag
             // such as icon yields nullopt, so callers can tell "clear it" from "leave it".
             EXPECT_EQ(c.optional("description"), std::optional<std::string>(""));
             EXPECT_EQ(c.optional("icon"), std::nullopt);
         }},
        {{"workspace", "settings", "w", "--icon", "star"}, "workspace settings", "", {{"icon", "star", CL}}},
        {{"workspace", "member", "add", "ada@example.com", "--role", "owner"}, "workspace member add", "",
         {{"role", "owner", CL}, {"access-level", "member", DEF}}},
        {{"workspace", "member", "add", "u", "--access-level", "admin"}, "workspace member add",
         "--access-level must be one of \"viewer\",\"member\",\"owner\" but got \"admin\""},
        // "--" ends flags: words after it are positional
        {{"query", "execute", "-l", "x", "--", "-1"}, "query execute", "", {{"sql", "-1", CL}}},
        {{"ask", "--", "--help"}, "ask", "", {{"question", "--help", CL}, {"max-steps", "6", DEF}}},
        {{"function", "commit", "a.py", "b.py", "-m", "msg"}, "function commit", "",
         {{"paths", "a.py|b.py", CL}, {"message", "msg", CL}, {"branch", "main", DEF}}},
        {{"function", "deploy"}, "function deploy", "expected \"<paths>\""},
        {{"function", "invoke", "f", "--query", "a=1", "--query", "b=2", "--local"}, "function invoke", "",
         {{"query", "a=1|b=2", CL}, {"local", "true", CL}, {"branch", "main", DEF}}},
        {{"runtime", "trigger", "fire", "f", "--input", "-"}, "runtime trigger fire", "", {{"input", "-", CL}}},
        {{"build"}, "build", "", {{"root", ".", DEF}}},
        {{"build", "site", "--offline"}, "build", "", {{"root", "site", CL}, {"offline", "true", CL}}},
        // UUID arguments are checked and made canonical
        {{"user", "deactivate", "11111111-1111-4111-8111-11111111111A"}, "user deactivate", "",
         {{"user-id", "11111111-1111-4111-8111-11111111111a", CL}}},
        {{"user", "remove", "not-a-uuid"}, "user remove", "<user-id>: expected a UUID but got \"not-a-uuid\""},
        // mutually exclusive flags
        {{"agent", "send", "hi", "--private", "--shared"}, "agent send", "--private and --shared can't be used together"},
        {{"agent", "send", "hi", "--shared"}, "agent send", "", {{"shared", "true", CL}, {"private", "false", NONE}}},
        // aliases keep the typed word
        {{"run", "list", "--all"}, "execution list", "",
         {{"all", "true", CL}},
         Grammar::kLegacy,
         [](const ParseContext& c) { EXPECT_EQ(c.typed_route(), "run list"); }},
        {{"job", "view", "x"}, "execution view", "", {{"execution-id", "x", CL}}},
        {{"upgrade", "--channel", "beta"}, "update", "", {{"channel", "beta", CL}}},
        {{"update", "--channel", "alpha"}, "update", "--channel must be one of"},
        {{"update"}, "update", "", {{"channel", "", NONE}}},
        // hidden nodes parse
        {{"file", "get", "lh", "id", "--output-file", "~/out.bin"}, "file get", "",
         {{"output-file", "/home/ada/out.bin", CL}}},
        {{"lake", "file", "download", "lh", "id", "--output-file=rel/./x.bin"}, "lake file download", "",
         {{"output-file", "/work/here/rel/x.bin", CL}}},
        {{"file", "download", "lh", "id", "--output-file", "-"}, "file download", "", {{"output-file", "-", CL}}},
        {{"table", "ls", "--lakehouse", "sales"}, "table ls", "", {{"lakehouse", "sales", CL}}},
        {{"workspace", "git-credential", "get"}, "workspace git-credential", "", {{"action", "get", CL}}},
        {{"billing", "grants", "--all"}, "billing grants", "", {{"limit", "50", DEF}, {"offset", "0", DEF}}},
        {{"billing", "usage", "--since", "2024-01-01T00:00:00Z"}, "billing usage", "",
         {{"since", "2024-01-01T00:00:00Z", CL}}},
        // grammars
        {{"credential", "grant", "c", "w"}, "credential grant", "",
         {{"credential", "c", CL}, {"workspace", "w", CL}}},
        {{"credential", "grant", "c", "w"}, "credential grant",
         "unexpected argument c: expected one of \"list\",  \"create\",  \"delete\"", {}, Grammar::kCanonical},
        {{"credential", "grant"}, "credential grant", "expected \"<credential> <workspace>\""},
        {{"credential", "grant", "delete", "c", "w", "-y"}, "credential grant delete", "",
         {{"yes", "true", CL}}, Grammar::kCanonical},
        {{"lakehouse", "schema", "show", "lh"}, "lakehouse schema", "unexpected argument lh"},
        {{"completion", "tcsh"}, "completion", "unexpected argument tcsh: expected one of \"bash\",  \"zsh\",  \"fish\""},
        {{"lakehouse", "schema", "show", "lh"}, "lakehouse schema show", "", {{"lakehouse", "lh", CL}},
         Grammar::kCanonical},
        {{"billing", "plan"}, "billing plan", ""},
        {{"billing", "plan"}, "billing plan", "expected \"show\"", {}, Grammar::kCanonical},
        {{"billing", "usage", "list", "--offset", "5"}, "billing usage list", "", {{"offset", "5", CL}},
         Grammar::kCanonical},
        // help stops validation
        {{"workspace", "--help"}, "workspace", "",
         {},
         Grammar::kLegacy,
         [](const ParseContext& c) { EXPECT_TRUE(c.help); }},
        {{"-h"}, "", "", {}, Grammar::kLegacy, [](const ParseContext& c) { EXPECT_TRUE(c.help); }},
        {{"lakehouse", "list", "--help", "--bogus"}, "lakehouse list", "",
         {},
         Grammar::kLegacy,
         [](const ParseContext& c) { EXPECT_TRUE(c.help); }},
        // required flags of nested leaves
        {{"shortcut", "add", "lh", "--source-lakehouse", "s", "--source-schema", "p", "--source-table", "t"},
         "shortcut add", "missing flags: --alias"},
        {{"connection", "move", "c"}, "connection move", "missing flags: --to-workspace"},
        {{"connection", "call", "c", "--method", "GET", "--path", "/x", "--max-bytes", "5"}, "connection call", "",
         {{"max-bytes", "5", CL}, {"fail", "false", NONE}}},
        {{"connection", "test", "c", "--probe", "provider", "--bucket", "b"}, "connection test", "",
         {{"probe", "provider", CL}, {"bucket", "b", CL}}},
        {{"auth", "login"}, "auth login", "missing flags: --host"},
        {{"auth", "token", "create", "ci", "--days", "7"}, "auth token create", "", {{"days", "7", CL}}},
        {{"secret", "delete", "s", "-y"}, "secret delete", "", {{"yes", "true", CL}}},
        {{"lakehouse", "delete", "lh", "-y"}, "lakehouse delete", "unknown flag -y"},
        {{"function", "commit", "a.py", "-mfix"}, "function commit", "", {{"message", "fix", CL}}},
        {{"doctor", "--connection", "a", "--connection", "b,c", "--offline"}, "doctor", "",
         {{"connection", "a|b|c", CL}, {"offline", "true", CL}}},
        {{"dev", "--port", "0", "--host", "127.0.0.2"}, "dev", "", {{"port", "0", CL}, {"host", "127.0.0.2", CL}}},
        {{"dev", "--directory", "/nonexistent-vexamoor-dir"}, "dev",
         "--directory: directory \"/nonexistent-vexamoor-dir\" does not exist"},
        {{"dev", "--directory", "/"}, "dev", "", {{"directory", "/", CL}}},
        {{"report", "it broke", "--body", "@notes.md"}, "report", "", {{"body", "@notes.md", CL}}},
        {{"docs"}, "docs", "", {{"topic", "", NONE}, {"raw", "false", NONE}}},
        {{"completion", "zsh"}, "completion zsh", ""},
        {{"completion", "tcsh"}, "completion", "unexpected argument tcsh"},
    };
    run_cases(cases, nullptr);
}

// Each row runs under its own environment, whose workspace variable is empty, and thus unset,
// except in the one row that tests the environment path. Text bound for the platform must be valid
// UTF-8, while local paths and file references accept any bytes. The message names the flag or
// <argument> and never echoes the value.
TEST(Parser, TextForThePlatformMustBeUTF8) {
    // Bytes that are not UTF-8 would reach the platform as U+FFFD; local paths
    // and file references may hold any bytes. The value is never echoed.
    struct Case {
        std::vector<std::string> args;
        std::string env_workspace;
        std::string want_error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"lakehouse", "create", "n\xff" "ame"}, "", "<name> must be valid UTF-8"},
        {{"lakehouse", "create", "sales", "--description", "d\xe2\x82"}, "", "--description must be valid UTF-8"},
        {{"--workspace", "w\xc0\xaf", "lakehouse", "list"}, "", "--workspace must be valid UTF-8"},
        {{"lakehouse", "list"}, "w\xff", "--workspace (from VEXAMOOR_WORKSPACE): must be valid UTF-8"},
        {{"query", "SELECT 1", "-l", "s\xff"}, "", "--lakehouse must be valid UTF-8"},
        {{"function", "deploy", "ok.py", "b\xff" "d.py"}, "", "<paths> must be valid UTF-8"},
        {{"lakehouse", "create", "売上", "--description", "データ"}, "", ""},
        {{"file", "upload", "sales", "r\xff.csv"}, "", ""},
        {{"workspace", "init", "--directory", "d\xff"}, "", ""},
        {{"report", "subject", "--body", "@b\xff.md"}, "", ""},
        {{"build", "r\xff", "--out", "o\xff"}, "", ""},
    };
    for (const auto& c : cases) {
        // Built per case, so a variable from one row cannot leak into the next.
        const MapEnvironment env{{"VEXAMOOR_WORKSPACE", c.env_workspace}};
        const ParseContext pc = parse_line(c.args, Grammar::kLegacy, &env);
        // Expects an exact message: empty for accepted rows, otherwise the complete text including
        // "(from VEXAMOOR_WORKSPACE)" when the value came from the environment.
        EXPECT_EQ(error_text(pc), c.want_error) << c.args.back();
        if (pc.error) {
            EXPECT_EQ(errs::find_exit_code(pc.error), 2);
        }
    }
}

// Five words produce four elements. "-o json" is one flag element using two words and leaves 3.
// "workspace" leaves 2, "show" leaves 1, and the argument "finance" leaves 0.
TEST(Parser, WordsLeftAfterEachElement) {
    ParseContext c = parse_line({"-o", "json", "workspace", "show", "finance"});
    ASSERT_FALSE(c.error);
    ASSERT_EQ(c.path.size(), 4u);
    EXPECT_EQ(c.path[0].type, Element::kFlag);
    EXPECT_EQ(c.path[0].remaining, 3u);
    EXPECT_EQ(c.path[1].type, Element::kCommand);
    EXPECT_EQ(c.path[1].remaining, 2u);
    EXPECT_EQ(c.path[2].remaining, 1u);
    EXPECT_EQ(c.path[3].type, Element::kArgument);
    EXPECT_EQ(c.path[3].remaining, 0u);
    // output was typed while profile was not, so only output counts as explicit.
    EXPECT_TRUE(c.explicit_flag("output"));
    EXPECT_FALSE(c.explicit_flag("profile"));
}

// With only the root selected, the root's flag is found by both its short and long spelling. The
// leaf flag --page is not, and a lone "-" spells no flag.
TEST(Parser, FlagLookupFollowsTheSelectedNodes) {
    const Node& root = root_command(Grammar::kLegacy);
    const Node* nodes[] = {&root};
    EXPECT_EQ(lookup_flag(nodes, "-o")->name, "output");
    EXPECT_EQ(lookup_flag(nodes, "--output")->name, "output");
    EXPECT_EQ(lookup_flag(nodes, "--page"), nullptr);
    EXPECT_EQ(lookup_flag(nodes, "-"), nullptr);
    ParseContext c = parse_line({"workspace", "clone", "w"});
    bool negated = false;
    // After "workspace clone w", the selected nodes include clone, whose negatable link flag
    // answers to "--no-link" and sets negated. profile has no "--no-" form, so that lookup gives
    // null.
    const Flag* link = lookup_flag(c.nodes, "--no-link", &negated);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(negated);
    EXPECT_EQ(lookup_flag(c.nodes, "--no-profile"), nullptr);
}

// A tree of its own: flag aliases and hidden flags, which the real tree does
// not use yet.
constexpr Flag kToyFlags[] = {
    {.name = "colour", .help = "Colour.", .aliases = "color,hue"},
    {.name = "secret-mode", .help = "Hidden switch.", .kind = Kind::kBool, .hidden = true},
};
// A leaf record carrying the toy flags. Parsing reads a leaf's flags from its record, so this leaf
// takes exactly colour and secret-mode.
constexpr Leaf kToyLeaf{LeafId::kDocs, "toyCommand", {}, kToyFlags};
constexpr Node kToyChildren[] = {{.name = "paint", .help = "Paint.", .leaf = &kToyLeaf}};
// A root with one child and no flags. Parsing nothing fails with the quoted single-choice form,
// "expected \"paint\"", rather than "expected one of".
constexpr Node kToyRoot{.name = "", .help = "Toy.", .children = kToyChildren};

// Every alias binds under the declared name "colour" and counts as explicit. The hidden boolean
// still parses and reads true. "--colours" is not accepted as a near match and fails as an unknown
// flag.
TEST(Parser, FlagAliasesAndHiddenFlags) {
    for (std::string spelling : {"--colour", "--color", "--hue"}) {
        std::vector<std::string> args = {"paint", spelling, "red", "--secret-mode"};
        ParseContext c = parse(kToyRoot, std::span<const std::string>(args));
        ASSERT_FALSE(c.error) << spelling << ": " << c.error->message();
        EXPECT_EQ(c.text("colour"), "red");
        EXPECT_TRUE(c.explicit_flag("colour"));
        EXPECT_TRUE(c.boolean("secret-mode"));
    }
    std::vector<std::string> args = {"paint", "--colours", "red"};
    EXPECT_EQ(error_text(parse(kToyRoot, std::span<const std::string>(args))), "unknown flag --colours");
    std::vector<std::string> none = {};
    EXPECT_EQ(error_text(parse(kToyRoot, std::span<const std::string>(none))), "expected \"paint\"");
}

// ${enum} expands to the flag's allowed values joined by commas. A known command variable expands
// to its value, and an unknown placeholder is kept as typed.
TEST(Parser, HelpInterpolation) {
    const Node& root = root_command(Grammar::kLegacy);
    const Flag* output = nullptr;
    for (const Flag& f : root.flags())
        if (f.name == "output") output = &f;
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(interpolate_help(output->help, output->enums),
              "Output format: table,json,yaml; use --output-file PATH for downloads; retained -o/--output after "
              "download selects a path.");
    EXPECT_EQ(interpolate_help("wait ${publishFollowTimeout} at most"), "wait 3m0s at most");
    EXPECT_EQ(interpolate_help("keep ${unknown}"), "keep ${unknown}");
}

}  // namespace parser
}  // namespace
}  // namespace vexamoor::command
