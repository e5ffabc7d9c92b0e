// Function schema capture through the fixture runtime's launcher (a real
// child process), the envelope and entry rules, the limits, the MCP shape
// rule, and the staged promotion with its rollback.
#include <functional>

#include <gtest/gtest.h>

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "errs/syserr.h"
#include "workspace-build/functionbuild/builder.h"
#include "workspace-build/functionbuild/builder_testutil.h"
#include "workspace-build/schemaruntime/fixture_testutil.h"

namespace vexamoor::functionbuild {
namespace {

namespace fsutil = filesystem::testutil;
using testutil::describe;

// Fixed ids whose byte order is kA < kB < kC. kC serves both as the previous Build's Function and
// as the unexpected id.
const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kC = "cccccccc-0000-4000-8000-000000000003";

// One verified fixture runtime for every test of this file.
const schemaruntime::FunctionSchemaRuntime& fixture_runtime() {
    // Both statics live for the whole test process, so the fixture runtime is built and loaded
    // once. Each EXPECT inside the lambda reports against whichever test first calls this
    // function.
    static fsutil::TempDir dir;
    static const schemaruntime::FunctionSchemaRuntime rt = [] {
        auto fx = schemaruntime::testutil::make_fixture_runtime(dir / "runtime");
        EXPECT_EQ(fx.error, "");
        filesystem::OS os;
        auto loaded = schemaruntime::LoadFunctionSchemaRuntime({os, os, os}, fx.root, "linux", "amd64");
        EXPECT_TRUE(loaded.ok()) << errs::text(loaded.error());
        return loaded.ok() ? *loaded : schemaruntime::FunctionSchemaRuntime{};
    }();
    return rt;
}

// Keys are deliberately out of sorted order and the price is written as 1.50, so tests can check
// that canonical output sorts keys and keeps the number's text.
std::string doc(std::string_view title, std::string_view paths = "{}") {
    return R"({"paths":)" + std::string(paths) + R"(,"openapi":"3.1.0","info":{"version":"1","title":")" +
           std::string(title) + R"("},"x-price":1.50})";
}

struct CaptureFixture : testutil::BuildFixture {
    explicit CaptureFixture(std::vector<std::string> env = {}) : BuildFixture(std::move(env)) {
        b.runtime = fixture_runtime();
        // Creates the frozen site-packages directory that the dump step requires. Tests that
        // remove or replace it produce the site-packages errors.
        fsutil::mkdir_p(workspace() + "/.venv/lib/python3.12/site-packages");
    }

    // Writes the entrypoint file and, next to it, the document named openapi.fixture.json. The
    // Function is appended to the Builder with the given MCP flag.
    void add_function(const std::string& id, const std::string& slug, const std::string& openapi, bool mcp = false) {
        fsutil::mkdir_p(workspace() + "/functions/" + slug);
        fsutil::write_file(workspace() + "/functions/" + slug + "/function.py", "# " + slug + "\n");
        fsutil::write_file(workspace() + "/functions/" + slug + "/openapi.fixture.json", openapi);
        b.functions.push_back({id, "functions/" + slug + "/function.py", mcp});
    }

    // The launcher answers with this status line and body instead.
    void reply(const std::string& first_line, const std::string& body, std::vector<std::string> env = {}) {
        fsutil::write_file(dir / "reply", first_line + "\n" + body);
        env.push_back("VX_FIXTURE_SCHEMA_DUMP_REPLY=" + (dir / "reply"));
        use_env(std::move(env));
    }

    std::string out(const std::string& rel) const { return b.output_dir + "/" + rel; }

    // A previous Build's schema tree.
    void previous_schemas() {
        fsutil::mkdir_p(out("functions/" + kC));
        fsutil::write_file(out("functions/" + kC + "/openapi.json"), "old\n");
    }
};

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    auto entries = filesystem::OS().ReadDir(dir);
    if (entries.ok()) {
        for (const auto& e : *entries) out.push_back(e.name);
    }
    return out;
}

// Wraps raw members in a version-1 envelope. The members are inserted verbatim, so callers control
// key order and validity.
std::string envelope(const std::string& members) { return R"({"version":1,"functions":{)" + members + "}}"; }

TEST(CaptureFunctionSchemas, CanonicalDocumentsPromotedInIdOrder) {
    CaptureFixture fx;
    // The launcher log records the arguments it received and the site-packages path, one per line.
    fx.use_env({"VX_FIXTURE_SCHEMA_DUMP_LOG=" + (fx.dir / "launcher.log")});
    // Added as B then A to show that the command and artifacts follow id order, not declaration
    // order.
    fx.add_function(kB, "billing", doc("billing"));
    fx.add_function(kA, "alpha", doc("alpha", R"({"/run":{"post":{"responses":{}}}})"));
    fx.previous_schemas();

    ASSERT_TRUE(fx.b.captureFunctionSchemas().ok());
    EXPECT_EQ(describe(fx.diagnostics), "");
    EXPECT_TRUE(fx.b.runtime_started);
    ASSERT_EQ(fx.b.logs.size(), 1u);
    EXPECT_EQ(fx.b.logs[0].Step, "function schemas");
    EXPECT_EQ(fx.b.logs[0].Command, "vexamoor-schema-dump --function " + kA + "=functions/alpha/function.py --function " +
                                        kB + "=functions/billing/function.py");
    EXPECT_EQ(fx.b.logs[0].ExitCode, 0);
    // The launcher saw the arguments in id order and the real site-packages.
    EXPECT_EQ(fsutil::read_file(fx.dir / "launcher.log"),
              "--function\n" + kA + "=functions/alpha/function.py\n--function\n" + kB +
                  "=functions/billing/function.py\nsite=" + fx.workspace() + "/.venv/lib/python3.12/site-packages\n");

    const std::string alpha = fsutil::read_file(fx.out("functions/" + kA + "/openapi.json"));
    EXPECT_EQ(alpha, canonicalOpenAPI(doc("alpha", R"({"/run":{"post":{"responses":{}}}})"))->bytes);
    // The canonical form is pretty-printed with two-space indentation and sorted keys, so "info"
    // comes before "openapi" even though the source starts with "paths".
    EXPECT_EQ(alpha.rfind("{\n  \"info\": {\n    \"title\": \"alpha\",\n    \"version\": \"1\"\n  },\n  \"openapi\"", 0),
              0u);
    EXPECT_NE(alpha.find("\"x-price\": 1.50\n"), std::string::npos);
    EXPECT_FALSE(fsutil::exists(fx.out("functions/" + kC)));  // the whole tree is replaced
    EXPECT_EQ(fsutil::perm_of(fx.out("functions")), mode_t(0755));
    EXPECT_EQ(fsutil::perm_of(fx.out("functions/" + kA)), mode_t(0755));
    EXPECT_EQ(fsutil::perm_of(fx.out("functions/" + kA + "/openapi.json")), mode_t(0644));
    // Only "functions" remains, which shows that neither a stage nor a backup directory outlives a
    // successful promotion.
    EXPECT_EQ(names_in(fx.b.output_dir), std::vector<std::string>{"functions"});

    ASSERT_EQ(fx.b.function_schemas.size(), 2u);
    EXPECT_EQ(fx.b.function_schemas[0].FunctionID, kA);
    EXPECT_EQ(fx.b.function_schemas[1].FunctionID, kB);
    const Artifact& a = fx.b.function_schemas[0].Artifact;
    const std::string sha = digest::Sha256::hex(alpha);
    EXPECT_EQ(a.TotalSizeBytes, int64_t(alpha.size()));
    ASSERT_EQ(a.Files.size(), 1u);
    EXPECT_EQ(a.Files[0].Path, "openapi.json");
    EXPECT_EQ(a.Files[0].SHA256, sha);
    EXPECT_EQ(a.Files[0].ContentType, "application/json; charset=utf-8");
    // The expected digest is the SHA-256 of one line: the file's hex hash, two spaces, its byte
    // length, two spaces, its path and a newline, prefixed with "sha256:".
    EXPECT_EQ(a.Digest, "sha256:" + digest::Sha256::hex(sha + "  " + std::to_string(alpha.size()) + "  openapi.json\n"));

    // A second Build of the same checkout gives the same bytes; a Function
    // removed in between loses its directory.
    const std::string billing = fsutil::read_file(fx.out("functions/" + kB + "/openapi.json"));
    // This removes kB, which was declared first, so the second run captures only kA.
    fx.b.functions.erase(fx.b.functions.begin());
    fx.b.logs.clear();
    fx.b.function_schemas.clear();
    ASSERT_TRUE(fx.b.captureFunctionSchemas().ok());
    EXPECT_EQ(fsutil::read_file(fx.out("functions/" + kA + "/openapi.json")), alpha);
    EXPECT_FALSE(fsutil::exists(fx.out("functions/" + kB)));
    // billing was read while it still existed, confirming the first run wrote it before it was
    // removed.
    EXPECT_NE(billing, "<missing>");
}

// Each case starts with a fresh fixture containing two Functions and a previous tree. It then
// checks that a dump-level or entry-level failure gives exactly the expected diagnostics, does not
// stop the Build, and writes nothing.
TEST(CaptureFunctionSchemas, DumpFailuresEnvelopeAndEntryRules) {
    const std::string fa = "functions/alpha/function.py", fb = "functions/billing/function.py";
    // A well-formed member for kA, reused so that each case varies only the kB member or the
    // envelope.
    const std::string good_a = "\"" + kA + "\":{\"openapi\":" + doc("alpha") + "}";
    const std::string invalid = "build_function_schema_dump_invalid [] ";
    struct Case {
        std::string name, status, body, want;
    };
    const std::vector<Case> cases = {
        {"launcher fails", "3", "", "build_function_schema_dump_failed [] vexamoor-schema-dump exited with status 3\n"},
        {"not JSON", "0", "nope",
         invalid + "schema dump output is invalid JSON: invalid character 'o' in literal null (expecting 'u') (offset 1)\n"},
        {"two values", "0", envelope(good_a) + " {}", invalid + "schema dump output is invalid JSON: multiple JSON values\n"},
        {"extra envelope key", "0", R"({"version":1,"functions":{},"extra":true})",
         invalid + "schema dump output is invalid JSON: json: unknown field \"extra\"\n"},
        {"version 2", "0", R"({"version":2,"functions":{}})", invalid + "schema dump protocol version is 2, want 1\n"},
        {"version as text", "0", R"({"version":"1","functions":{}})",
         invalid + "schema dump output is invalid JSON: json: cannot unmarshal string into field version of type int\n"},
        {"one missing", "0", envelope(good_a), invalid + "schema dump returned 1 Functions, want 2\n"},
        {"functions null", "0", R"({"version":1,"functions":null})", invalid + "schema dump returned 0 Functions, want 2\n"},
        {"stranger in place of one", "0", envelope(good_a + ",\"" + kC + "\":{\"openapi\":" + doc("c") + "}"),
         invalid + "schema dump returned unexpected Function UUID \"" + kC + "\"\n"},
        {"null entry", "0", envelope(good_a + ",\"" + kB + "\":null"),
         "build_function_schema_dump_invalid [" + fb + "] schema dump Function entry is invalid\n"},
        {"entry without openapi", "0", envelope(good_a + ",\"" + kB + "\":{}"),
         "build_function_schema_dump_invalid [" + fb + "] schema dump Function entry is invalid\n"},
        {"entry with an extra key", "0", envelope(good_a + ",\"" + kB + "\":{\"openapi\":{},\"x\":1}"),
         "build_function_schema_dump_invalid [" + fb + "] schema dump Function entry is invalid: json: unknown field \"x\"\n"},
        {"entry not an object", "0", envelope(good_a + ",\"" + kB + "\":[]"),
         "build_function_schema_dump_invalid [" + fb +
             "] schema dump Function entry is invalid: json: cannot unmarshal array into value of type object\n"},
        {"openapi null", "0", envelope(good_a + ",\"" + kB + "\":{\"openapi\":null}"),
         "build_function_openapi_invalid [" + fb +
             "] captured Function OpenAPI is invalid: openapi must declare an exact supported 3.1.x version\n"},
        {"both documents 3.0", "0",
         envelope("\"" + kB + "\":{\"openapi\":{\"openapi\":\"3.0.3\"}},\"" + kA + "\":{\"openapi\":{\"openapi\":\"3.0.3\"}}"),
         "build_function_openapi_invalid [" + fa +
             "] captured Function OpenAPI is invalid: openapi must declare an exact supported 3.1.x version\n"
             "build_function_openapi_invalid [" +
             fb + "] captured Function OpenAPI is invalid: openapi must declare an exact supported 3.1.x version\n"},
        {"external reference", "0",
         envelope(good_a + ",\"" + kB + "\":{\"openapi\":" +
                  doc("b", R"({"/x":{"$ref":"https://example.com/paths.json#/x"}})") + "}"),
         "build_function_openapi_invalid [" + fb +
             "] captured Function OpenAPI is invalid: parse OpenAPI 3.1 document: external reference "
             "\"https://example.com/paths.json#/x\" is not allowed\n"},
    };
    // A new fixture per case keeps the reply file and diagnostics from leaking between cases.
    for (const auto& c : cases) {
        CaptureFixture fx;
        fx.add_function(kA, "alpha", doc("alpha"));
        fx.add_function(kB, "billing", doc("billing"));
        fx.previous_schemas();
        fx.reply(c.status, c.body);
        auto st = fx.b.captureFunctionSchemas();
        ASSERT_TRUE(st.ok()) << c.name << ": " << errs::text(st.error());
        EXPECT_EQ(describe(fx.diagnostics), c.want) << c.name;
        EXPECT_FALSE(fx.b.stopped) << c.name;
        // The launcher did start in every case, because the failure lies in its output or exit
        // status.
        EXPECT_TRUE(fx.b.runtime_started) << c.name;
        EXPECT_TRUE(fx.b.function_schemas.empty()) << c.name;
        // Nothing is written: the previous tree stays as it was.
        EXPECT_EQ(fsutil::read_file(fx.out("functions/" + kC + "/openapi.json")), "old\n") << c.name;
        EXPECT_FALSE(fsutil::exists(fx.out("functions/" + kA))) << c.name;
    }
}

// A reply status of "0 stderr" puts the envelope on stderr, covering the fallback to combined
// output when stdout is empty.
TEST(CaptureFunctionSchemas, ProtocolOnStandardErrorAndTheStdoutBound) {
    CaptureFixture fx;
    fx.add_function(kA, "alpha", doc("alpha"));
    fx.reply("0 stderr", envelope("\"" + kA + "\":{\"openapi\":" + doc("alpha") + "}"));
    ASSERT_TRUE(fx.b.captureFunctionSchemas().ok());
    EXPECT_EQ(describe(fx.diagnostics), "");
    EXPECT_TRUE(fsutil::exists(fx.out("functions/" + kA + "/openapi.json")));

    CaptureFixture big;
    big.add_function(kA, "alpha", doc("alpha"));
    big.b.max_function_schemas_bytes = 10;  // the bound is 1 MiB and 10 bytes
    // 1048587 spaces is one byte past the 1048586-byte stdout bound, so capture is truncated
    // before any JSON parsing.
    big.reply("0", std::string(1048576 + 11, ' '));
    ASSERT_TRUE(big.b.captureFunctionSchemas().ok());
    EXPECT_EQ(describe(big.diagnostics),
              "build_function_schema_dump_invalid [] schema dump protocol output exceeded the bounded capture limit\n");
}

TEST(CaptureFunctionSchemas, PerFunctionAndAggregateLimits) {
    // The two canonical sizes are measured rather than hard-coded. billing is longer because its
    // title is longer.
    const int64_t a = canonicalOpenAPI(doc("alpha"))->bytes.size();
    const int64_t b = canonicalOpenAPI(doc("billing"))->bytes.size();
    ASSERT_GT(b, a);
    struct Case {
        std::string name;
        int64_t per, total;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"exactly at both limits", b, a + b, ""},
        {"one byte over per Function", b - 1, 0,
         "build_function_schema_too_large [functions/billing/function.py] the canonical Function OpenAPI contains " +
             std::to_string(b) + " bytes, above the " + std::to_string(b - 1) + "-byte per-Function limit\n"},
        {"one byte over in all", 0, a + b - 1,
         "build_function_schemas_total_too_large [] the Build's canonical Function OpenAPI artifacts contain " +
             std::to_string(a + b) + " bytes, above the " + std::to_string(a + b - 1) + "-byte aggregate limit\n"},
    };
    for (const auto& c : cases) {
        CaptureFixture fx;
        fx.add_function(kA, "alpha", doc("alpha"));
        fx.add_function(kB, "billing", doc("billing"));
        // A zero in a case means the fixture's default limit is kept.
        if (c.per) fx.b.max_function_schema_bytes = c.per;
        if (c.total) fx.b.max_function_schemas_bytes = c.total;
        ASSERT_TRUE(fx.b.captureFunctionSchemas().ok()) << c.name;
        EXPECT_EQ(describe(fx.diagnostics), c.want) << c.name;
        // Because promotion is all-or-nothing, either both artifacts are written or no functions
        // tree exists at all.
        EXPECT_EQ(fsutil::exists(fx.out("functions")), c.want.empty()) << c.name;
        EXPECT_EQ(fx.b.function_schemas.size(), c.want.empty() ? 2u : 0u) << c.name;
    }
}

TEST(CaptureFunctionSchemas, MCPShapeRuleFromSpecVersion4) {
    // The type ["object","null"] counts as an object-typed JSON body, while a form-encoded object
    // body does not.
    const std::string object_body = R"({"content":{"application/json":{"schema":{"type":["object","null"]}}}})";
    const std::string form_body = R"({"content":{"application/x-www-form-urlencoded":{"schema":{"type":"object"}}}})";
    // /a is GET only, /b is POST with a form body, /c/{id} has DELETE plus a valid POST, and /d
    // has only a valid POST. So /d and the POST of /c/{id} pass while the rest are reported.
    const std::string paths = R"({"/a/{x}/{y}":{"get":{}},"/b":{"post":{"requestBody":)" + form_body +
                              R"(}},"/c/{id}":{"delete":{},"post":{"requestBody":)" + object_body +
                              R"(}},"/d":{"post":{"requestBody":)" + object_body + "}}}";
    const std::string e = "build_function_mcp_body_not_object [functions/alpha/function.py] ";
    const std::string post_rule =
        " does not declare an object-typed JSON request body; the MCP tool projection only ever forwards a JSON "
        "object as the call body\n";
    const std::string method_rule =
        " is not POST; the MCP tool projection requires every operation to be POST with an object-shaped JSON body\n";
    struct Case {
        std::string name;
        uint32_t spec;
        bool mcp;
        std::string want;
    };
    const std::vector<Case> cases = {
        // Fewer "}" first, then descending byte order: /d, /b, /c/{id}, /a/{x}/{y}.
        {"exposed, v4", 4, true,
         e + "mcp=True Function POST /b" + post_rule + e + "mcp=True Function operation DELETE /c/{id}" + method_rule +
             e + "mcp=True Function operation GET /a/{x}/{y}" + method_rule},
        {"exposed, v3", 3, true, ""},
        {"not exposed, v4", 4, false, ""},
    };
    for (const auto& c : cases) {
        CaptureFixture fx;
        fx.b.spec_version = c.spec;
        fx.add_function(kA, "alpha", doc("alpha", paths), c.mcp);
        ASSERT_TRUE(fx.b.captureFunctionSchemas().ok()) << c.name;
        EXPECT_EQ(describe(fx.diagnostics), c.want) << c.name;
    }
}

TEST(CaptureFunctionSchemas, LauncherAndSitePackagesFailures) {
    {
        CaptureFixture fx;
        fx.add_function(kA, "alpha", doc("alpha"));
        // A launcher path that does not exist makes Run fail with the tool-not-found error, which
        // is turned into a diagnostic plus stopped.
        fx.b.runtime.Executable = fx.dir / "runtime-gone/bin/vexamoor-schema-dump";
        ASSERT_TRUE(fx.b.captureFunctionSchemas().ok());
        EXPECT_EQ(describe(fx.diagnostics),
                  "build_function_schema_dump_failed [] the selected governed Function schema runtime launcher could "
                  "not be started\n");
        EXPECT_TRUE(fx.b.stopped);
        // The launcher never started, so runtime_started stays false and no log entry is recorded.
        EXPECT_FALSE(fx.b.runtime_started);
        EXPECT_TRUE(fx.b.logs.empty());
    }
    const std::string site = ".venv/lib/python3.12/site-packages";
    struct Case {
        std::string name;
        std::function<void(CaptureFixture&)> arrange;
        // These cases break the site-packages location, so captureFunctionSchemas returns an error
        // instead of a diagnostic.
        std::string want;  // "%w" stands for the Workspace
    };
    const std::vector<Case> cases = {
        {"linked .venv",
         [](CaptureFixture& fx) {
             ASSERT_TRUE(fx.os.Rename(fx.workspace() + "/.venv", fx.dir / "venv").ok());
             fsutil::symlink(fx.dir / "venv", fx.workspace() + "/.venv");
         },
         "build output path component \"%w/.venv\" is a symlink; the engine refuses symlinked output locations"},
        {"no site-packages", [&](CaptureFixture& fx) { ASSERT_TRUE(fx.os.RemoveAll(fx.workspace() + "/.venv").ok()); },
         "inspect frozen Workspace Python environment: lstat %w/" + site + ": no such file or directory"},
        {"site-packages a file",
         [&](CaptureFixture& fx) {
             ASSERT_TRUE(fx.os.RemoveAll(fx.workspace() + "/" + site).ok());
             fsutil::write_file(fx.workspace() + "/" + site, "");
         },
         "frozen Workspace Python site-packages is not a directory"},
    };
    for (const auto& c : cases) {
        CaptureFixture fx;
        fx.add_function(kA, "alpha", doc("alpha"));
        c.arrange(fx);
        auto st = fx.b.captureFunctionSchemas();
        std::string want = c.want;
        if (const auto at = want.find("%w"); at != std::string::npos) want.replace(at, 2, fx.workspace());
        EXPECT_EQ(st.ok() ? "<ok>" : errs::text(st.error()), want) << c.name;
        // Site-packages is checked before the dump command is built, so the launcher never runs.
        EXPECT_TRUE(fx.b.logs.empty()) << c.name;
    }
    // A Workspace named through a link hands the dump the real path.
    CaptureFixture fx;
    fx.add_function(kA, "alpha", doc("alpha"));
    fsutil::symlink(fx.workspace(), fx.dir / "via");
    // root goes through a symlink, but the site-packages path handed to the dump is the resolved
    // Workspace path.
    fx.b.root = fx.dir / "via";
    EXPECT_EQ(*fx.b.workspaceFunctionSitePackages(), fx.workspace() + "/" + site);
}

// Passes every call to the file adapter except those a test takes over.
class FaultyWriter final : public ports::TreeWriter {
public:
    explicit FaultyWriter(filesystem::OS& os) : os_(os) {}
    std::function<errs::Status(const std::string&, const std::string&)> rename;
    std::function<errs::Status(const std::string&)> remove_all;

    errs::Status MkdirAll(const std::string& p, mode_t m) override { return os_.MkdirAll(p, m); }
    errs::Result<std::string> MkdirTemp(const std::string& d, std::string_view p) override { return os_.MkdirTemp(d, p); }
    errs::Status WriteFile(const std::string& p, std::string_view d, mode_t m) override { return os_.WriteFile(p, d, m); }
    errs::Status Chmod(const std::string& p, mode_t m) override { return os_.Chmod(p, m); }
    errs::Status Rename(const std::string& from, const std::string& to) override {
        if (rename) {
            if (auto st = rename(from, to); !st.ok()) return st;
        }
        return os_.Rename(from, to);
    }
    errs::Status RemoveAll(const std::string& p) override {
        if (remove_all) {
            if (auto st = remove_all(p); !st.ok()) return st;
        }
        return os_.RemoveAll(p);
    }

private:
    filesystem::OS& os_;
};

TEST(PromoteFunctionSchemas, FailedPromotionRollsBack) {
    auto base = [](const std::string& p) { return filesystem::paths::base(p); };
    struct Case {
        std::string name;
        std::function<void(FaultyWriter&)> faults;
        std::string want;  // prefix of the error; "" for success
        bool old_kept;     // the previous tree is what <out>/functions holds
    };
    // old_kept is false either when the old tree was left under the backup name or when the new
    // tree replaced it.
    const std::vector<Case> cases = {
        {"promotion refused",
         [&](FaultyWriter& w) {
             // Only renaming the stage onto <out>/functions fails. Setting the old tree aside and
             // restoring it both succeed, so the old tree is back in place.
             w.rename = [&](const std::string& from, const std::string&) {
                 return base(from).starts_with(".function-schemas-stage-") ? errs::Status(errs::make("injected"))
                                                                            : errs::ok();
             };
         },
         "promote Function schemas: injected", true},
        {"promotion and restore refused",
         [&](FaultyWriter& w) {
             // Promotion and the restore both fail, so the old tree stays under the backup name
             // and <out>/functions is gone.
             w.rename = [&](const std::string& from, const std::string&) {
                 const std::string b = base(from);
                 if (b.starts_with(".function-schemas-stage-")) return errs::Status(errs::make("first"));
                 if (b.starts_with(".function-schemas-backup-")) return errs::Status(errs::make("second"));
                 return errs::ok();
             };
         },
         "promote Function schemas: first; restore prior artifacts: second", false},
        {"old tree cannot be set aside",
         [&](FaultyWriter& w) {
             // Failing to move the old tree aside aborts before the stage is renamed. The stage is
             // then removed by the cleanup.
             w.rename = [&](const std::string& from, const std::string&) {
                 return base(from) == "functions" ? errs::Status(errs::make("busy")) : errs::ok();
             };
         },
         "stage existing Function schemas for rollback: busy", true},
        {"replaced tree cannot be removed",
         [&](FaultyWriter& w) {
             // The reserved name is removed while empty; the replaced tree is not.
             w.remove_all = [&](const std::string& p) {
                 // The first RemoveAll of a backup name clears the empty reserved directory and is
                 // let through. The later one, made after promotion, finds the replaced tree's
                 // contents and fails.
                 return base(p).starts_with(".function-schemas-backup-") && !names_in(p).empty()
                            ? errs::Status(errs::make("stuck"))
                            : errs::ok();
             };
         },
         "remove replaced Function schema artifacts: stuck", false},
    };
    for (const auto& c : cases) {
        CaptureFixture fx;
        fx.add_function(kA, "alpha", doc("alpha"));
        fx.previous_schemas();
        FaultyWriter w(fx.os);
        c.faults(w);
        // The Builder's writer is swapped for the faulty one, while Lstat still goes through the
        // real file adapter.
        fx.b.files.writer = &w;
        auto st = fx.b.captureFunctionSchemas();
        EXPECT_EQ(st.ok() ? "" : errs::text(st.error()), c.want) << c.name;
        EXPECT_TRUE(fx.b.function_schemas.empty()) << c.name;
        EXPECT_EQ(fsutil::read_file(fx.out("functions/" + kC + "/openapi.json")) == "old\n", c.old_kept) << c.name;
        // No staging directory outlives the step.
        for (const auto& name : names_in(fx.b.output_dir)) {
            EXPECT_FALSE(name.starts_with(".function-schemas-stage-")) << c.name;
        }
    }
}

// The symlinked target is refused before staging, so the directory it points to stays empty.
TEST(PromoteFunctionSchemas, LinkedFunctionsDirectoryIsRefused) {
    CaptureFixture fx;
    fx.add_function(kA, "alpha", doc("alpha"));
    fsutil::mkdir_p(fx.b.output_dir);
    fsutil::mkdir_p(fx.dir / "elsewhere");
    fsutil::symlink(fx.dir / "elsewhere", fx.out("functions"));
    auto st = fx.b.captureFunctionSchemas();
    EXPECT_EQ(st.ok() ? "" : errs::text(st.error()),
              "build output path component \"" + fx.out("functions") +
                  "\" is a symlink; the engine refuses symlinked output locations");
    EXPECT_TRUE(names_in(fx.dir / "elsewhere").empty());
}

// As an unprivileged owner of a read-only output directory: nothing can be
// staged, and the previous tree stays.
TEST(PromoteFunctionSchemas, ReadOnlyOutputLeavesThePreviousTree) {
    fsutil::TempDir d;
    const std::string out = d / "out";
    fsutil::mkdir_p(out + "/functions/" + kC);
    fsutil::write_file(out + "/functions/" + kC + "/openapi.json", "old\n");
    // The temporary tree is handed to an unprivileged user so that the 0500 mode actually blocks
    // writes; an owner with elevated privileges could ignore it.
    fsutil::give_to_unprivileged(d.path());
    const std::string report = fsutil::run_unprivileged([&]() -> std::string {
        filesystem::OS os;
        // With the output directory at 0500, MkdirTemp cannot create the stage, so promotion fails
        // before the old tree is touched.
        if (!os.Chmod(out, 0500).ok()) return "chmod failed";
        std::vector<Diagnostic> diagnostics;
        Builder b;
        b.output_dir = out;
        b.files = {&os, &os};
        b.diagnostics = &diagnostics;
        // promoteFunctionSchemas is called directly with one staged document, bypassing the dump.
        auto st = b.promoteFunctionSchemas({{kA, "functions/alpha/function.py", "{}\n", {}}});
        const std::string want =
            "create Function schema staging directory: mkdir " + out + "/.function-schemas-stage-*: permission denied";
        std::string failures;
        if (st.ok() || errs::text(st.error()) != want) {
            failures += "got " + (st.ok() ? std::string("<ok>") : errs::text(st.error())) + "\n";
        }
        if (fsutil::read_file(out + "/functions/" + kC + "/openapi.json") != "old\n") failures += "old tree changed\n";
        if (names_in(out) != std::vector<std::string>{"functions"}) failures += "leftovers in the output\n";
        (void)os.Chmod(out, 0700);
        return failures;
    });
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace vexamoor::functionbuild
