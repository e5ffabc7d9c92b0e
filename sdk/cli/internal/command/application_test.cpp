// The command application over the real tree and fake services: help and
// usage failures as goldens, the error document for every exit status,
// deprecation notices, --timeout and --deadline, version, unavailable leaves
// and prompts on standard error.
#include "command/application.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "command/completion_commands.h"
#include "command/exit.h"
#include "domains/docs/docs.h"

namespace vexamoor::command {
namespace {

// Unset names come back as an empty string, so to the application an unset variable looks the same
// as one set to empty. The transparent std::less<> lets find take the string_view without building
// a std::string.
class FakeEnvironment final : public Environment {
public:
    std::map<std::string, std::string, std::less<>> vars;
    std::string get(std::string_view name) const override {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    }
};

// Every call reports an update from 1.2.0 to 1.3.0, and the call count lets a test check exactly
// which command lines make the application ask.
class FakeNotices final : public UpdateNoticeProvider {
public:
    int asked = 0;
    std::pair<UpdateNotice, bool> notice(const ctx::Context&) override {
        ++asked;
        return {{"1.2.0", "1.3.0"}, true};
    }
};

// transcript() is the text the golden files hold. stdout and stderr are joined raw, so stdout that
// does not end in a newline runs straight into the "--- stderr" marker.
struct Outcome {
    int status;
    std::string out, err;
    std::string transcript() const {
        return "exit: " + std::to_string(status) + "\n--- stdout\n" + out + "--- stderr\n" + err;
    }
};

using LeafRunner = std::function<errs::Status(RuntimeContext&, const ParseContext&)>;

// The application with the selected leaf replaced by a test's runner.
class TestApplication final : public Application {
public:
    TestApplication(iox::Reader& in, iox::Writer& out, iox::Writer& err, Services services, const Environment* env,
                    LeafRunner runner)
        : Application(in, -1, out, err, std::move(services), env), runner_(std::move(runner)) {}

protected:
    // When no runner is set, the real leaf runs. That is how UnavailableLeafIsUnsupported reaches
    // the tree's own leaf and gets exit 9.
    errs::Status run_selected(RuntimeContext& rc, const ParseContext& pc) override {
        return runner_ ? runner_(rc, pc) : Application::run_selected(rc, pc);
    }

private:
    LeafRunner runner_;
};

// Each run builds a fresh reader, writers and application. Only env, services, leaf_runner and
// input carry from one run to the next, and a test may change them between runs. A shared
// FakeNotices in services keeps its count across runs.
struct Harness {
    FakeEnvironment env;
    Services services;
    LeafRunner leaf_runner;  // stands in for the selected leaf when set
    std::string input;

    // The context defaults to background. Budgets passes one with a 50ms timeout to produce the
    // caller-deadline failure.
    Outcome run(std::vector<std::string> args, ctx::Context c = ctx::Context::background()) {
        iox::StringReader in(input);
        iox::StringWriter out, err;
        TestApplication app(in, out, err, services, &env, leaf_runner);
        const int status = app.run_context(c, args);
        return {status, out.str(), err.str()};
    }
};

// Compares with testdata/<name>.golden; VX_UPDATE_GOLDEN=1 rewrites the file.
void expect_golden(const std::string& name, const Outcome& o) {
    // VX_TEST_DATA must be set. Otherwise ASSERT_NE fails and returns before any file is touched.
    const char* dir = std::getenv("VX_TEST_DATA");
    ASSERT_NE(dir, nullptr);
    const std::string path = std::string(dir) + "/" + name + ".golden";
    // Only the exact value "1" turns on rewriting. In that mode the transcript is written and the
    // test passes without comparing anything.
    if (const char* u = std::getenv("VX_UPDATE_GOLDEN"); u && std::string(u) == "1") {
        // Binary mode stops the platform's line-ending translation, so a golden written here
        // compares byte for byte when it is read back.
        std::ofstream(path, std::ios::binary) << o.transcript();
        return;
    }
    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(f.good()) << "missing golden file " << path;
    std::stringstream want;
    want << f.rdbuf();
    EXPECT_EQ(o.transcript(), want.str()) << "golden " << name;
}

// Every help form here must exit 0. That includes hidden commands, the alias route, the canonical
// grammar and -h.
TEST(ApplicationHelp, Golden) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"help_root", {}},
        {"help_noun_workspace", {"workspace", "--help"}},
        {"help_leaf_lakehouse_list", {"lakehouse", "list", "--help"}},
        {"help_hidden_sql", {"sql", "--help"}},
        {"help_alias_run_list", {"run", "list", "--help"}},
        {"help_file_download", {"file", "download", "--help"}},
        {"help_canonical_billing_plan", {"--grammar", "canonical", "billing", "plan", "--help"}},
        {"help_legacy_billing_plan", {"billing", "plan", "--help"}},
        {"help_secret_create", {"secret", "create", "--help"}},
        {"help_hidden_git_credential", {"workspace", "git-credential", "--help"}},
        {"help_hidden_file_ls", {"file", "ls", "--help"}},
        {"help_generic_list_tenant", {"tenant", "list", "-h"}},
        {"help_query", {"query", "--help"}},
    };
    for (const auto& c : cases) {
        Harness h;
        const Outcome o = h.run(c.args);
        EXPECT_EQ(o.status, 0) << c.name;
        expect_golden(c.name, o);
    }
}

// Trace of the count: the bare run asks once and -h asks a second time. "--help -o json" is not
// bare help, VEXAMOOR_OUTPUT=yaml is bare but not table output, and "lakehouse --help" is a noun's
// help. None of these three asks, so the count stays at 2.
TEST(ApplicationHelp, BareHelpAnnouncesUpdates) {
    Harness h;
    auto notices = std::make_shared<FakeNotices>();
    h.services.update_notices = notices;
    Outcome o = h.run({});
    EXPECT_EQ(o.status, 0);
    // The notice goes to standard error only, so standard output keeps the help text alone.
    EXPECT_EQ(o.err, "A new VexaMoor CLI version is available.\nRun `vexamoor update` to update from 1.2.0 to 1.3.0.\n");
    o = h.run({"-h"});
    EXPECT_EQ(notices->asked, 2);
    o = h.run({"--help", "-o", "json"});  // not bare help
    EXPECT_EQ(o.err, "");
    h.env.vars["VEXAMOOR_OUTPUT"] = "yaml";  // bare, but not table output
    o = h.run({});
    EXPECT_EQ(o.err, "");
    o = h.run({"lakehouse", "--help"});
    EXPECT_EQ(notices->asked, 2);
}

// A noun with no verb prints the noun's help on stdout and exits 2 with nothing on stderr. Under
// the JSON error format it exits 0 instead. With -o json or -o yaml it produces the documents the
// goldens record.
TEST(ApplicationHelp, NounWithoutVerb) {
    Harness h;
    Outcome o = h.run({"workspace"});
    EXPECT_EQ(o.status, 2);
    // A fresh Harness is used so the expected text comes from an independent run of "workspace
    // --help".
    EXPECT_EQ(o.out, Harness().run({"workspace", "--help"}).out);
    EXPECT_EQ(o.err, "");

    o = h.run({"--error-format", "json", "workspace"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.substr(0, 26), "Usage: vexamoor workspace ");

    expect_golden("noun_document_json", h.run({"-o", "json", "--error-format", "json", "workspace", "member"}));
    expect_golden("noun_document_yaml", h.run({"-o", "yaml", "--error-format", "json", "billing"}));

    // A word after the noun makes it an ordinary usage error.
    o = h.run({"workspace", "-o", "json"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
}

// Each of these must exit 2. The goldens record how each one reads in the legacy and JSON error
// formats, including a flag name 72 characters long counting its dashes.
TEST(ApplicationErrors, UsageFailuresGolden) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"usage_unknown_flag_legacy", {"lakehouse", "list", "--bogus=1"}},
        {"usage_unknown_flag_json", {"-o", "json", "--error-format", "json", "lakehouse", "list", "--bogus=1"}},
        {"usage_unknown_long_flag_json", {"--error-format", "json", "lakehouse", "list", "--" + std::string(70, 'x')}},
        {"usage_unexpected_argument_legacy", {"lakehouse", "list", "s3cret"}},
        {"usage_unexpected_argument_json", {"--error-format=json", "lakehouse", "list", "s3cret"}},
        {"usage_missing_argument_json", {"--error-format=json", "lakehouse", "show"}},
        {"usage_unknown_command_json", {"--error-format=json", "lakehous", "list"}},
        {"usage_bad_output_value", {"-o", "xml", "lakehouse", "list"}},
        {"usage_check_misplaced", {"--check", "workspace", "list"}},
        {"usage_check_value", {"version", "--check=maybe"}},
    };
    for (const auto& c : cases) {
        Harness h;
        const Outcome o = h.run(c.args);
        EXPECT_EQ(o.status, 2) << c.name;
        expect_golden(c.name, o);
    }
}

// Codes 1 through 9 each become the process exit status. With both -o json and --error-format json
// and nothing written by the leaf, the error document appears identically on stdout and stderr.
// The goldens record what the non-public message "internal detail /home/x" turns into.
TEST(ApplicationErrors, DocumentForEveryExitStatus) {
    for (int code = 1; code <= 9; ++code) {
        Harness h;
        h.leaf_runner = [code](RuntimeContext&, const ParseContext&) -> errs::Status {
            return clierr::New(code, "internal detail /home/x");
        };
        const Outcome o = h.run({"--error-format", "json", "-o", "json", "lakehouse", "show", "finance"});
        EXPECT_EQ(o.status, code);
        EXPECT_EQ(o.out, o.err);
        expect_golden("document_status_" + std::to_string(code), o);
    }
}

// process_exit(130) passes its status straight through. In the legacy format it adds no stderr
// text. Under JSON it adds a CLI_PROCESS_FAILED document on stderr only. Doctor keeps its own exit
// 10 and its report on stdout, and adds CLI_DIAGNOSTIC_UNVERIFIED to stderr.
TEST(ApplicationErrors, ProcessExitAndDoctor) {
    Harness h;
    h.leaf_runner = [](RuntimeContext&, const ParseContext&) -> errs::Status { return process_exit(130); };
    Outcome o = h.run({"function", "serve"});
    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(o.err, "");
    o = h.run({"--error-format", "json", "-o", "json", "function", "serve"});
    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(o.err, R"({"code":"CLI_PROCESS_FAILED","message":"operation failed for vexamoor function serve","hint":null,"docs_url":null})" "\n");
    EXPECT_EQ(o.out, "");  // function serve's standard output is a payload

    h.leaf_runner = [](RuntimeContext& rc, const ParseContext&) -> errs::Status {
        (void)rc.output.write("report\n");
        return process_exit(10);
    };
    o = h.run({"--error-format", "json", "-o", "json", "doctor"});
    EXPECT_EQ(o.status, 10);
    EXPECT_EQ(o.out, "report\n");
    EXPECT_NE(o.err.find("CLI_DIAGNOSTIC_UNVERIFIED"), std::string::npos);
}

// Once the leaf has written to stdout, the error document goes to stderr only. Public code 4 is
// expected to appear as CLI_NOT_FOUND with the leaf's message unchanged.
TEST(ApplicationErrors, NoStandardOutputCopyAfterOutput) {
    Harness h;
    h.leaf_runner = [](RuntimeContext& rc, const ParseContext&) -> errs::Status {
        (void)rc.output.write("[]\n");
        return clierr::NewPublic(4, "gone");
    };
    Outcome o = h.run({"--error-format", "json", "-o", "json", "lakehouse", "list"});
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.out, "[]\n");
    EXPECT_EQ(o.err, R"({"code":"CLI_NOT_FOUND","message":"gone","hint":null,"docs_url":null})" "\n");
}

// The --field value VALUE42 is expected as [redacted] in both the message and the hint. The JSON
// message also gains " for vexamoor secret create", while the legacy first line is the leaf's
// message with only the redaction applied.
TEST(ApplicationErrors, SecretsNeverReachErrorOutput) {
    Harness h;
    h.leaf_runner = [](RuntimeContext&, const ParseContext& pc) -> errs::Status {
        // The empty check keeps fields[0] from being read when no --field was parsed.
        const auto& fields = pc.list("field");
        return clierr::WithHint(clierr::NewPublic(2, "bad field " + (fields.empty() ? "" : fields[0]) + " read from -"),
                                "drop VALUE42");
    };
    Outcome o = h.run({"--error-format", "json", "secret", "create", "svc", "--workspace", "w", "--field",
                       "KEY=VALUE42", "--values-from", "-"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, R"({"code":"CLI_INVALID_ARGUMENT","message":"bad field [redacted] read from - for vexamoor secret create","hint":"drop [redacted]","docs_url":null})" "\n");
    o = h.run({"secret", "create", "svc", "--workspace", "w", "--field", "KEY=VALUE42"});
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "bad field [redacted] read from -");
}

// The leaf writes "leaf ran" to stderr, so each golden shows where a deprecation notice falls
// relative to the leaf's own output.
TEST(ApplicationRun, DeprecationNoticesGolden) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"notice_sql", {"sql", "SELECT 1", "-l", "sales"}},
        {"notice_run_view", {"run", "view", "11111111-1111-4111-8111-111111111111"}},
        {"notice_runtime_serve", {"runtime", "serve"}},
        {"notice_lake_file_get", {"lake", "file", "get", "finance", "11111111-1111-4111-8111-111111111111", "--output-file", "x"}},
        {"notice_credential_grant_legacy", {"credential", "grant", "C", "W"}},
        {"notice_billing_usage_legacy", {"billing", "usage"}},
        {"notice_workspace_policy", {"--workspace-policy", "legacy", "workspace", "list"}},
        {"notice_operation_timeout", {"--timeout", "10s", "connection", "call", "graph", "--method", "GET", "--path", "/"}},
        {"notice_none_with_deadline", {"--timeout", "10s", "--deadline", "1m", "connection", "call", "graph", "--method", "GET", "--path", "/"}},
        {"notice_none_current", {"workspace", "list"}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.leaf_runner = [](RuntimeContext& rc, const ParseContext&) -> errs::Status {
            (void)rc.errors.write("leaf ran\n");
            return {};
        };
        const Outcome o = h.run(c.args);
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.err;
        expect_golden(c.name, o);
    }
    Harness h;
    // Setting the legacy policy through the environment prints no notice, unlike the
    // --workspace-policy flag case above.
    h.env.vars["VEXAMOOR_WORKSPACE_POLICY"] = "legacy";
    h.leaf_runner = [](RuntimeContext&, const ParseContext&) -> errs::Status { return {}; };
    EXPECT_EQ(h.run({"workspace", "list"}).err, "");
    // Canonical grammar: the same words need a verb.
    EXPECT_EQ(h.run({"--grammar", "canonical", "credential", "grant", "C", "W"}).status, 2);
    // With VEXAMOOR_GRAMMAR set to canonical, an explicit --grammar legacy still lets "billing
    // usage" run. The canonical form "billing usage list" also runs.
    h.env.vars["VEXAMOOR_GRAMMAR"] = "canonical";
    EXPECT_EQ(h.run({"--grammar", "legacy", "billing", "usage"}).status, 0);
    EXPECT_EQ(h.run({"billing", "usage", "list"}).status, 0);
}

// The leaf sleeps for 5s. sleep_for returns false when the context ends first, and the leaf then
// returns the context's error wrapped. The three runs show which budget is blamed: the 50ms
// --timeout, the 50ms --deadline (as CLI_NETWORK_FAILED), and the caller's own 50ms context. Each
// one exits 6.
TEST(ApplicationRun, Budgets) {
    auto sleeper = [](RuntimeContext& rc, const ParseContext&) -> errs::Status {
        if (rc.context.sleep_for(std::chrono::seconds(5))) return {};
        return errs::wrap("list lakehouses: " + errs::text(rc.context.err()), rc.context.err());
    };
    Harness h;
    h.leaf_runner = sleeper;
    Outcome o = h.run({"--timeout", "50ms", "--deadline", "1m", "lakehouse", "list"});
    EXPECT_EQ(o.status, 6);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "command timed out; increase --timeout and retry");
    o = h.run({"--error-format", "json", "--timeout", "1m", "--deadline", "50ms", "lakehouse", "list"});
    EXPECT_EQ(o.status, 6);
    EXPECT_EQ(o.err, R"({"code":"CLI_NETWORK_FAILED","message":"overall command deadline exceeded; increase --deadline and retry","hint":"Increase --deadline for a longer overall command budget and retry.","docs_url":null})" "\n");
    o = h.run({"--error-format", "json", "lakehouse", "list"},
              ctx::Context::background().with_timeout(std::chrono::milliseconds(50)));
    EXPECT_EQ(o.status, 6);
    EXPECT_NE(o.err.find("caller deadline exceeded"), std::string::npos);

    // Operation-scoped routes keep --timeout for the leaf's own budget.
    h.leaf_runner = [](RuntimeContext& rc, const ParseContext&) -> errs::Status {
        if (rc.operation_context || rc.context.deadline()) return errs::make("unexpected deadline");
        if (rc.operation_budget(std::chrono::seconds(1)) != std::chrono::seconds(10)) return errs::make("budget");
        return {};
    };
    o = h.run({"--timeout", "10s", "connection", "call", "graph", "--method", "GET", "--path", "/"});
    EXPECT_EQ(o.status, 0) << o.err;

    // A zero --deadline is refused as a usage error (exit 2) before any leaf runs.
    o = h.run({"--deadline", "0s", "lakehouse", "list"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "--deadline must be a positive duration such as 90s or 5m");
}

// --version and the version command print the same text, and -o json turns it into an object
// starting with "version". --check without release configuration exits 6. A flag with no command
// exits 2 with CLI_INVALID_ARGUMENT.
TEST(ApplicationRun, VersionAndCheck) {
    Harness h;
    Outcome o = h.run({"--version", "-o", "json"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.substr(0, 11), "{\"version\":");
    o = h.run({"version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.substr(0, 9), "vexamoor ");
    EXPECT_EQ(h.run({"--version"}).out, o.out);
    // Without release configuration there is nothing to check against.
    o = h.run({"--version", "--check"});
    EXPECT_EQ(o.status, 6);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "version check unavailable; use a signed CLI release");
    o = h.run({"--error-format", "json"});  // no command, no --version: help? no, a flag only
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("CLI_INVALID_ARGUMENT"), std::string::npos);
}

// The wiring's second part runs once, and only for command lines that need
// more than help, the version, completion and the other unwired leaves: git's
// store and erase answer without it, its get needs the Workspace service.
TEST(ApplicationRun, RestOfTheWiringOnlyWhenACommandNeedsIt) {
    // wired counts calls to services.complete, which must run exactly once for the rows marked
    // true and never for the others. The misspelled verb fails with 2 before any wiring.
    // "lakehouse list" is wired but still exits 9, because no real service is behind it. An empty
    // out checks nothing about stdout, since substr(0, 0) is always empty.
    struct Case {
        std::vector<std::string> args;
        bool wired;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{}, false, 0, ""},
        {{"--help"}, false, 0, ""},
        {{"lakehouse", "list", "--help"}, false, 0, ""},
        {{"--version"}, false, 0, "vexamoor "},
        {{"version", "-o", "json"}, false, 0, "{\"version\":"},
        {{"completion", "bash"}, false, 0, "# bash"},
        {{"docs"}, false, 0, "Available topics:"},
        {{"workspace", "git-credential", "store"}, false, 0, ""},
        {{"workspace", "git-credential", "erase"}, false, 0, ""},
        {{"workspace", "git-credential", "capability"}, false, 0, "version 0\ncapability authtype\n"},
        {{"lakehouse", "lisst"}, false, 2, ""},
        {{"--version", "--check"}, true, 6, ""},
        {{"workspace", "git-credential", "get"}, true, 9, ""},
        {{"lakehouse", "list"}, true, 9, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        Harness h;
        // This is a git credential request on standard input: key=value lines ended by a blank
        // line. It is read by the store, erase and get rows.
        h.input = "protocol=https\nhost=h.example\npath=git/acme/finance.git\n\n";
        h.services.completion_scripts = std::make_shared<const CompletionScripts>(
            CompletionScripts{"# bash completion\n", "# zsh completion\n", "# fish completion\n"});
        h.services.documentation = std::make_shared<docs::Service>();
        int wired = 0;
        h.services.complete = [&wired](Services&) { ++wired; };
        const Outcome o = h.run(c.args);
        EXPECT_EQ(wired, c.wired ? 1 : 0);
        EXPECT_EQ(o.status, c.status) << o.transcript();
        EXPECT_EQ(o.out.substr(0, c.out.size()), c.out) << o.transcript();
    }
}

TEST(ApplicationRun, UnavailableLeafIsUnsupported) {
    Harness h;
    const Outcome o = h.run({"--error-format", "json", "lakehouse", "list"});
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.err, R"({"code":"CLI_UNSUPPORTED","message":"vexamoor lakehouse list: this command is not available in this build","hint":null,"docs_url":null})" "\n");
}

// Both prompts read from the one input "y\nn\n". The leaf fails unless the first answer is yes and
// the second is no. Under -o json the prompts still go to stderr, and stdout stays empty. With
// --no-input, the confirmation is refused with exit 2.
TEST(ApplicationRun, PromptsUseStandardErrorAndSharedInput) {
    Harness h;
    h.input = "y\nn\n";
    h.leaf_runner = [](RuntimeContext& rc, const ParseContext&) -> errs::Status {
        auto first = confirm(rc.prompt_io(), "Delete workspace finance?");
        if (!first.ok()) return first.error();
        auto second = confirm(rc.prompt_io(), "Really?");
        if (!second.ok() || !*first || *second) return errs::make("answers lost");
        return {};
    };
    Outcome o = h.run({"-o", "json", "workspace", "delete", "finance"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Delete workspace finance? [y/N] Really? [y/N] ");
    o = h.run({"--no-input", "--error-format", "json", "workspace", "delete", "finance"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("confirmation required; pass --yes with --no-input"), std::string::npos);
}

}  // namespace
}  // namespace vexamoor::command
