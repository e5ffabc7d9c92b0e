// Legacy option scoping, common flag resolution and the route helpers, each
// run through the real tree and parser.
#include "command/flags.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "clierr/clierr.h"

namespace vexamoor::command {
namespace {
namespace flags {

// Test environment backed by a map; an unset name reads as the empty string, so code under test
// cannot tell an unset variable from one set to "".
class MapEnvironment final : public Environment {
public:
    MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> v) : vars_(v) {}
    std::string get(std::string_view name) const override {
        auto it = vars_.find(std::string(name));
        return it == vars_.end() ? std::string() : it->second;
    }

private:
    std::map<std::string, std::string> vars_;
};

// An environment with no variables, so the scope's grammar starts without any VEXAMOOR_GRAMMAR
// value.
const MapEnvironment kNoEnv{};

// Builds an owned argument vector from literals, so each case can write its command line inline.
std::vector<std::string> S(std::initializer_list<const char*> words) { return {words.begin(), words.end()}; }

// ---- scope_legacy_options ----

struct ScopeCase {
    // The command line handed to scope_legacy_options.
    std::vector<std::string> in;
    // The rewritten arguments expected on success; cases that expect an error leave this empty and
    // it is not compared.
    std::vector<std::string> out;
    // When non-empty, the call must fail with exactly this message and carry no exit code.
    std::string error;
    // Optional extra assertions on what the scope learned; left null when only the rewritten
    // arguments matter.
    std::function<void(const LegacyOptionScope&)> check = nullptr;
};

// Walks each retained spelling through the real legacy tree. A case either compares the rewritten
// arguments and runs its check, or expects a plain error with no exit code attached.
TEST(ScopeLegacyOptions, RewritesRetainedSpellings) {
    const std::vector<ScopeCase> cases = {
        // after a download verb every -o is a destination; the last wins
        {S({"file", "download", "LH", "FILE", "-o", "out.bin", "-o", "json"}), S({"file", "download", "LH", "FILE"}), "",
         [](const LegacyOptionScope& s) {
             EXPECT_TRUE(s.file_download_route);
             // The later "-o json" replaced "out.bin": after a download verb even a value that
             // looks like a format is a destination.
             EXPECT_EQ(s.file_destination, "json");
             EXPECT_TRUE(s.file_destination_supplied);
         }},
        // before the word file it is the format
        {S({"-o", "json", "file", "download", "LH", "F"}), S({"-o", "json", "file", "download", "LH", "F"}), "",
         [](const LegacyOptionScope& s) { EXPECT_FALSE(s.file_destination_supplied); }},
        {S({"-ojson", "workspace", "list"}), S({"-ojson", "workspace", "list"}), ""},
        {S({"file", "get", "LH", "F", "-oout.bin"}), S({"file", "get", "LH", "F"}), "",
         [](const LegacyOptionScope& s) { EXPECT_EQ(s.file_destination, "out.bin"); }},
        {S({"lake", "file", "get", "LH", "F", "--output=", "x"}), S({"lake", "file", "get", "LH", "F", "x"}), "",
         [](const LegacyOptionScope& s) {
             // "--output=" gives an empty destination that still counts as supplied; the following
             // "x" stays behind as an ordinary argument.
             EXPECT_EQ(s.file_destination, "");
             EXPECT_TRUE(s.file_destination_supplied);
             // The route words keep the leading "lake" exactly as typed.
             EXPECT_EQ(s.route_words, S({"lake", "file", "get"}));
         }},
        {S({"file", "download", "LH", "F", "-o"}), {}, "option -o requires an argument"},
        {S({"file", "download", "LH", "F", "--output", "--"}), {}, "option --output requires an argument"},
        {S({"file", "download", "LH", "F", "--output-file="}), S({"file", "download", "LH", "F", "--output-file="}), "",
         [](const LegacyOptionScope& s) { EXPECT_TRUE(s.file_output_empty); }},
        {S({"file", "download", "LH", "F", "--output-file", "x"}),
         S({"file", "download", "LH", "F", "--output-file", "x"}), "",
         [](const LegacyOptionScope& s) { EXPECT_FALSE(s.file_output_empty); }},
        // file list is not a download route
        {S({"file", "list", "LH", "-o", "json"}), S({"file", "list", "LH", "-o", "json"}), "",
         [](const LegacyOptionScope& s) { EXPECT_FALSE(s.file_download_route); }},
        // update --version
        {S({"update", "--version", "1.2.3", "--channel", "beta"}), S({"update", "--channel", "beta"}), "",
         [](const LegacyOptionScope& s) { EXPECT_EQ(s.update_version, "1.2.3"); }},
        {S({"upgrade", "--version=2.0.0"}), S({"upgrade"}), "",
         [](const LegacyOptionScope& s) {
             // The "=" form is removed as well, and the alias "upgrade" appears in route_words as
             // typed.
             EXPECT_EQ(s.update_version, "2.0.0");
             EXPECT_EQ(s.route_words, S({"upgrade"}));
         }},
        {S({"--version"}), S({"--version"}), ""},
        // --check
        {S({"--version", "--check"}), S({"--version"}), "",
         [](const LegacyOptionScope& s) {
             EXPECT_TRUE(s.version_check);
             // supplied separates an explicit flag from an absent one, since version_check is also
             // false when --check is missing.
             EXPECT_TRUE(s.version_check_supplied);
         }},
        {S({"version", "--check=false"}), S({"version"}), "",
         [](const LegacyOptionScope& s) {
             // "--check=false" is removed from the arguments but still counts as supplied, with
             // the value false.
             EXPECT_FALSE(s.version_check);
             EXPECT_TRUE(s.version_check_supplied);
         }},
        {S({"version", "--check=maybe"}), {}, "--check requires true or false; use vexamoor version --check"},
        {S({"--check", "workspace", "list"}), S({"workspace", "list"}), "",
         [](const LegacyOptionScope& s) { EXPECT_TRUE(s.version_check_supplied); }},
        {S({"generate", "--check"}), S({"generate", "--check"}), "",
         [](const LegacyOptionScope& s) { EXPECT_FALSE(s.version_check_supplied); }},
        // workspace clone --no-link=VALUE
        {S({"workspace", "clone", "W", "--no-link=false"}), S({"workspace", "clone", "W", "--link=true"}), ""},
        {S({"workspace", "clone", "W", "--no-link"}), S({"workspace", "clone", "W", "--link=false"}), ""},
        {S({"workspace", "clone", "W", "--no-link=perhaps"}), {},
         "--no-link requires true or false; use vexamoor workspace clone --help"},
        // --grammar, last one wins, the token is kept with its value
        {S({"--grammar", "canonical", "--grammar=legacy", "billing", "usage"}),
         S({"--grammar", "canonical", "--grammar=legacy", "billing", "usage"}), "",
         [](const LegacyOptionScope& s) { EXPECT_EQ(s.grammar, "legacy"); }},
        // a flag's value is never taken for a command word
        {S({"--profile", "file", "file", "download", "LH", "F", "-o", "d"}),
         S({"--profile", "file", "file", "download", "LH", "F"}), "",
         [](const LegacyOptionScope& s) {
             // "--profile" took the first "file" as its value, so the route starts at the second
             // "file" and the trailing "-o d" becomes the destination.
             EXPECT_EQ(s.route_words, S({"file", "download"}));
             EXPECT_EQ(s.file_destination, "d");
         }},
        // "--" ends the walk
        {S({"ask", "--", "-o", "x"}), S({"ask", "--", "-o", "x"}), ""},
        // aliases are matched and kept as typed
        {S({"run", "list"}), S({"run", "list"}), "",
         [](const LegacyOptionScope& s) { EXPECT_EQ(s.route_words, S({"run", "list"})); }},
    };
    // VEXAMOOR_GRAMMAR is canonical here, so the "--grammar" case shows flags overriding the
    // variable, and the check below shows the variable used when no flag is given.
    const MapEnvironment env{{"VEXAMOOR_GRAMMAR", "canonical"}};
    for (const auto& tc : cases) {
        std::string line;
        // Space-joined echo of the input, attached to every failure message so a failing case can
        // be identified.
        for (const auto& a : tc.in) line += a + " ";
        // Scoping always walks the legacy tree, whatever grammar the environment selects.
        auto got = scope_legacy_options(tc.in, root_command(Grammar::kLegacy), &env);
        if (!tc.error.empty()) {
            ASSERT_FALSE(got.ok()) << line;
            EXPECT_EQ(got.error()->message(), tc.error) << line;
            // Scoping failures carry no exit code of their own; the caller decides how to present
            // them.
            EXPECT_FALSE(errs::find_exit_code(got.error()).has_value()) << line;
            continue;
        }
        ASSERT_TRUE(got.ok()) << line << got.error()->message();
        EXPECT_EQ(got->args, tc.out) << line;
        // Only cases with extra expectations carry a check.
        if (tc.check) tc.check(got->scope);
    }
    auto plain = scope_legacy_options(S({"version"}), root_command(Grammar::kLegacy), &env);
    // With no --grammar flag, the scope's grammar is the environment's value.
    EXPECT_EQ(plain->scope.grammar, "canonical");
}

// Scoping and parsing together: the retained destination never reaches the
// parser and the output format keeps its default.
TEST(ScopeLegacyOptions, DownloadDestinationLeavesTheFormatAlone) {
    // The same line as the first scoping case, now followed by a real parse.
    auto scoped = scope_legacy_options(S({"file", "download", "LH", "FILE", "-o", "out.bin", "-o", "json"}),
                                       root_command(Grammar::kLegacy), &kNoEnv);
    ASSERT_TRUE(scoped.ok());
    // The parse sees only the rewritten arguments, so neither "-o" pair reaches the root's output
    // flag.
    ParseContext c = parse(root_command(Grammar::kLegacy), std::span<const std::string>(scoped->args));
    ASSERT_FALSE(c.error) << c.error->message();
    // The output format keeps its default even though "-o json" was typed.
    EXPECT_EQ(common_flags(c).output, "table");
    // The last "-o" value is still the destination.
    EXPECT_EQ(scoped->scope.file_destination, "json");
}

// ---- resolve_common_flags ----

struct ResolveCase {
    std::vector<std::string> args;
    // Serves both the parser, for flags bound to variables, and resolve_common_flags, for the two
    // Workspace variables.
    MapEnvironment env;
    // Runtime facts for the case: a start-up profile, bound Sandbox credentials, or a checkout
    // link.
    ResolutionFacts facts;
    int code;                 // 0 for success
    // Compared with both the error's message and its safe message, so every resolution failure is
    // expected to be public.
    std::string message;      // failure text, or "" to skip
    std::string workspace;    // resolved workspace_ref on success
    std::string profile = {};
    // Expected value of profile_explicit, which resolve_common_flags sets.
    bool profile_explicit = false;
};

// Each case must parse cleanly, so only resolve_common_flags can fail. A success checks the three
// fields that resolution writes, and a failure checks the exit code, the message and the safe
// message.
TEST(ResolveCommonFlags, PrecedenceAndChecks) {
    const ResolutionFacts none{};
    // A checkout link to "link-ws": it is used only under "--workspace-policy linked" on routes
    // that take a Workspace.
    const ResolutionFacts linked{.environment_profile = "", .sandbox = false, .has_checkout_link = true,
                                 .checkout_link_workspace = "link-ws"};
    // Bound Sandbox credentials: "--all-workspaces" then fails with code 5 rather than 2.
    const ResolutionFacts sandbox{.environment_profile = "", .sandbox = true};
    // A profile read at start-up: it loses to "--profile" and to VEXAMOOR_PROFILE seen through the
    // parser.
    const ResolutionFacts envprof{.environment_profile = "envprof"};
    // Some orderings are visible only here. "--deadline 0s --timeout nope" reports the deadline,
    // so the deadline is checked first. The disagreeing Workspace variables fail "lakehouse list"
    // but not "table list" or "workspace list", which take "a". A positional Workspace equal to
    // --workspace is accepted.
    const std::vector<ResolveCase> cases = {
        {S({"lakehouse", "list"}), {}, none, 0, "", ""},
        // budgets first
        {S({"--deadline", "0s", "--timeout", "nope", "version"}), {}, none, 2,
         "--deadline must be a positive duration such as 90s or 5m", ""},
        {S({"--timeout", " nope ", "version"}), {}, none, 2, "--timeout must be a positive duration such as 90s or 5m", ""},
        {S({"--timeout", " 90s ", "--deadline", "5m", "version"}), {}, none, 0, "", ""},
        {S({"version"}), {{"VEXAMOOR_TIMEOUT", "-5s"}}, none, 2, "--timeout must be a positive duration such as 90s or 5m", ""},
        // profile
        {S({"version"}), {}, envprof, 0, "", "", "envprof", false},
        {S({"--profile", "cli", "version"}), {}, envprof, 0, "", "", "cli", true},
        {S({"version"}), {{"VEXAMOOR_PROFILE", "fromflagenv"}}, envprof, 0, "", "", "fromflagenv", false},
        // the two Workspace variables
        {S({"lakehouse", "list"}), {{"VEXAMOOR_WORKSPACE", "a"}, {"VEXAMOOR_WORKSPACE_ID", "b"}}, none, 2,
         "VEXAMOOR_WORKSPACE and VEXAMOOR_WORKSPACE_ID disagree; set one Workspace value", ""},
        {S({"--workspace", "c", "lakehouse", "list"}), {{"VEXAMOOR_WORKSPACE", "a"}, {"VEXAMOOR_WORKSPACE_ID", "b"}},
         none, 0, "", "c"},
        {S({"table", "list"}), {{"VEXAMOOR_WORKSPACE", "a"}, {"VEXAMOOR_WORKSPACE_ID", "b"}}, none, 0, "", "a"},
        {S({"--workspace-policy", "linked", "table", "list"}),
         {{"VEXAMOOR_WORKSPACE", "a"}, {"VEXAMOOR_WORKSPACE_ID", "b"}}, none, 2,
         "VEXAMOOR_WORKSPACE and VEXAMOOR_WORKSPACE_ID disagree; set one Workspace value", ""},
        {S({"workspace", "list"}), {{"VEXAMOOR_WORKSPACE", "a"}, {"VEXAMOOR_WORKSPACE_ID", "b"}}, none, 0, "", "a"},
        {S({"lakehouse", "list"}), {{"VEXAMOOR_WORKSPACE", "a"}, {"VEXAMOOR_WORKSPACE_ID", "a"}}, none, 0, "", "a"},
        {S({"lakehouse", "list"}), {{"VEXAMOOR_WORKSPACE_ID", "b"}}, none, 0, "", "b"},
        // --all-workspaces
        {S({"--all-workspaces", "lakehouse", "show", "x"}), {}, none, 2,
         "lakehouse show does not support --all-workspaces; use a Workspace-filterable list command", ""},
        {S({"--all-workspaces", "--workspace", "w", "lakehouse", "list"}), {}, none, 2,
         "--all-workspaces conflicts with --workspace", ""},
        {S({"--all-workspaces", "lakehouse", "list"}), {}, sandbox, 5,
         "bound Sandbox credentials cannot select --all-workspaces", ""},
        {S({"--all-workspaces", "lake", "table", "ls"}), {{"VEXAMOOR_WORKSPACE", "a"}, {"VEXAMOOR_WORKSPACE_ID", "b"}},
         linked, 0, "", ""},
        {S({"--all-workspaces", "file", "ls", "lh"}), {{"VEXAMOOR_WORKSPACE", "a"}}, none, 0, "", ""},
        // the linked policy and the checkout link
        {S({"--workspace-policy", "linked", "lakehouse", "list"}), {}, linked, 0, "", "link-ws"},
        {S({"lakehouse", "list"}), {}, linked, 0, "", ""},
        {S({"--workspace-policy", "linked", "workspace", "list"}), {}, linked, 0, "", ""},
        {S({"--workspace-policy", "linked", "secret", "create"}), {}, linked, 0, "", "link-ws"},
        // positional conflicts
        {S({"--workspace", "a", "credential", "grant", "c", "b"}), {}, none, 2,
         "credential grant: positional Workspace conflicts with --workspace", ""},
        {S({"--workspace", "a", "credential", "grant", "c", "a"}), {}, none, 0, "", "a"},
        {S({"credential", "grant", "c", "b"}), {{"VEXAMOOR_WORKSPACE", "a"}}, none, 0, "", "a"},
        {S({"--profile", "p", "auth", "switch", "q"}), {}, none, 2,
         "auth switch: positional profile conflicts with --profile", ""},
        {S({"--profile", "p", "profile", "use", "q"}), {}, none, 2,
         "profile use: positional profile conflicts with --profile", ""},
        {S({"--profile", "p", "profile", "show", "p"}), {}, none, 0, "", "", "p", true},
        {S({"profile", "use", "q"}), {{"VEXAMOOR_PROFILE", "p"}}, none, 0, "", "", "p", false},
        // Workspace-required routes
        {S({"secret", "create"}), {}, none, 2, "secret create: --workspace is required", ""},
        {S({"secret", "create"}), {}, linked, 2, "secret create: --workspace is required", ""},
        {S({"secret", "create"}), {{"VEXAMOOR_WORKSPACE_ID", "w"}}, none, 0, "", "w"},
        {S({"workspace", "member", "list"}), {}, none, 2, "workspace member list: --workspace is required", ""},
        {S({"member", "list", "w"}), {}, none, 0, "", ""},
    };
    for (const auto& tc : cases) {
        std::string line;
        for (const auto& a : tc.args) line += a + " ";
        // The case's environment goes to the parser, which is how VEXAMOOR_TIMEOUT "-5s" fails as
        // "--timeout".
        ParseContext c = parse(root_command(Grammar::kLegacy), std::span<const std::string>(tc.args),
                               ParseOptions{.environment = &tc.env});
        ASSERT_FALSE(c.error) << line << c.error->message();
        CommonFlags flags = common_flags(c);
        // common_flags reads the parse, and resolve_common_flags then rewrites the same struct in
        // place.
        errs::Status st = resolve_common_flags(c, flags, tc.facts, &tc.env);
        if (tc.code == 0) {
            EXPECT_TRUE(st.ok()) << line << (st.ok() ? "" : st.error()->message());
            // On success only the fields that resolution writes are compared.
            EXPECT_EQ(flags.workspace_ref, tc.workspace) << line;
            EXPECT_EQ(flags.profile_name, tc.profile) << line;
            EXPECT_EQ(flags.profile_explicit, tc.profile_explicit) << line;
        } else {
            ASSERT_FALSE(st.ok()) << line;
            // The exit code is read through clierr, because resolution failures such as the
            // Sandbox case use codes other than 2.
            EXPECT_EQ(clierr::ExitCode(st.error()), tc.code) << line;
            EXPECT_EQ(st.error()->message(), tc.message) << line;
            EXPECT_EQ(errs::find_safe_message(st.error()), tc.message) << line;
        }
    }
}

TEST(CommonFlags, ReadsTheRootValues) {
    // Every root flag except "--deadline" and "--all-workspaces" is set, so those two are checked
    // at their defaults.
    const auto args = S({"--result-schema=v1", "--error-format", "json", "--grammar", "canonical", "--profile", "p",
                         "--workspace", "w", "-o", "yaml", "--no-input", "--timeout", "1m", "--workspace-policy",
                         "linked", "--version"});
    ParseContext c = parse(root_command(Grammar::kLegacy), std::span<const std::string>(args));
    ASSERT_FALSE(c.error);
    CommonFlags f = common_flags(c);
    EXPECT_EQ(f.result_schema, "v1");
    EXPECT_EQ(f.error_format, "json");
    EXPECT_EQ(f.grammar, "canonical");
    EXPECT_EQ(f.profile_name, "p");
    EXPECT_EQ(f.workspace_ref, "w");
    EXPECT_EQ(f.output, "yaml");
    EXPECT_TRUE(f.no_input);
    EXPECT_EQ(f.timeout, std::optional<std::string>("1m"));
    // A flag that was not given stays nullopt rather than an empty string.
    EXPECT_EQ(f.deadline, std::nullopt);
    EXPECT_EQ(f.workspace_policy, "linked");
    EXPECT_FALSE(f.all_workspaces);
    EXPECT_TRUE(f.show_version);
}

// Uses the parsed "--all" value and the names "page" and "size"; a conflict is code 2 with no safe
// message.
TEST(ValidateAllOptions, OnlyCommandLinePagingFlagsConflict) {
    const std::string_view names[] = {"page", "size"};
    auto check = [&](std::vector<std::string> args, std::string want) {
        ParseContext c = parse(root_command(Grammar::kLegacy), std::span<const std::string>(args));
        ASSERT_FALSE(c.error);
        errs::Status st = validate_all_options(c, c.boolean("all"), names);
        if (want.empty()) {
            EXPECT_TRUE(st.ok());
        } else {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error()->message(), want);
            EXPECT_EQ(clierr::ExitCode(st.error()), 2);
            // A missing safe message compares as empty through value_or.
            EXPECT_EQ(errs::find_safe_message(st.error()).value_or(""), "");
        }
    };
    check(S({"workspace", "list", "--all"}), "");
    // "--all" after "--page" still conflicts, so the order on the line does not matter.
    check(S({"workspace", "list", "--page", "1", "--all"}), "--all cannot be combined with --page");
    // With both paging flags given, "--page" is reported, matching the order of names rather than
    // the order on the line.
    check(S({"workspace", "list", "--all", "--size", "10", "--page", "2"}), "--all cannot be combined with --page");
    check(S({"execution", "list", "--all", "--size", "10"}), "--all cannot be combined with --size");
    // Paging flags without "--all" pass.
    check(S({"workspace", "list", "--page", "2"}), "");
}

TEST(OperationBudget, TimeoutOrDefault) {
    CommonFlags f;
    // With timeout unset, the fallback is returned unchanged.
    EXPECT_EQ(operation_budget(f, std::chrono::minutes(3)), std::chrono::minutes(3));
    // The surrounding blanks are trimmed before parsing, giving 10 seconds.
    f.timeout = " 10s ";
    EXPECT_EQ(operation_budget(f, std::chrono::minutes(3)), std::chrono::seconds(10));
    // Compound units add up: 1m30s is 60 + 30 = 90 seconds.
    EXPECT_EQ(positive_duration("1m30s").value(), std::chrono::seconds(90));
    // Zero and empty text are both refused.
    EXPECT_FALSE(positive_duration("0s").ok());
    EXPECT_FALSE(positive_duration("").ok());
}

TEST(Routes, Classes) {
    // Returns the parsed leaf without checking the parse error, so each route listed below must
    // parse.
    auto leaf_of = [](std::vector<std::string> args) {
        return parse(root_command(Grammar::kLegacy), std::span<const std::string>(args)).leaf();
    };
    EXPECT_TRUE(operation_timeout_leaf(leaf_of(S({"connection", "reauthorize", "c"}))));
    EXPECT_TRUE(operation_timeout_leaf(leaf_of(S({"publication", "rollback", "m"}))));
    EXPECT_FALSE(operation_timeout_leaf(leaf_of(S({"connection", "list"}))));
    EXPECT_TRUE(workspace_required(leaf_of(S({"workspace", "member", "promote", "u"}))));
    // The plain "member add" route is not Workspace-required, unlike "workspace member promote"
    // above.
    EXPECT_FALSE(workspace_required(leaf_of(S({"member", "add", "u"}))));
    EXPECT_TRUE(download_destination(leaf_of(S({"lake", "file", "get", "l", "f"}))));
    EXPECT_FALSE(download_destination(leaf_of(S({"file", "put", "l", "s"}))));
    EXPECT_TRUE(consumes_workspace_flag(leaf_of(S({"table", "ls"}))));
    EXPECT_FALSE(consumes_workspace_fallback(leaf_of(S({"lake", "table", "list"}))));
    // The two fallback checks show that "lake table list" does not take the Workspace fallback
    // while "sql capture" does.
    EXPECT_TRUE(consumes_workspace_fallback(leaf_of(S({"sql", "capture"}))));
    EXPECT_TRUE(aggregate_workspace_list(leaf_of(S({"job", "list"}))));
    EXPECT_FALSE(aggregate_workspace_list(leaf_of(S({"workspace", "list"}))));
    EXPECT_TRUE(consumes_workspace_flag(leaf_of(S({"runtime", "trigger", "fire", "f"}))));
    EXPECT_FALSE(consumes_workspace_flag(leaf_of(S({"function", "serve"}))));
    EXPECT_TRUE(consumes_workspace_flag(leaf_of(S({"connection", "reauthorize", "c"}))));
    // A null leaf belongs to no class.
    EXPECT_FALSE(consumes_workspace_flag(nullptr));
}

}  // namespace flags
}  // namespace
}  // namespace vexamoor::command
