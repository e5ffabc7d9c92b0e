// The runtime conflict rules: the selected runtime record, reserved
// distributions in uv.lock, and reserved imports shadowed by the Workspace.
#include <functional>

#include <gtest/gtest.h>

#include "workspace-build/functionbuild/builder.h"
#include "workspace-build/functionbuild/builder_testutil.h"

namespace vexamoor::functionbuild {
namespace {

namespace fsutil = filesystem::testutil;
using testutil::BuildFixture;
using testutil::describe;

// Reserved digests are stored without a prefix. Lock hashes compare against "sha256:" plus one of
// these.
const std::string kDigestA = std::string(64, 'a');
const std::string kDigestB = std::string(64, 'b');

// A well-formed record of a runtime installed at root.
schemaruntime::FunctionSchemaRuntime runtime_at(const std::string& root) {
    schemaruntime::FunctionSchemaRuntime rt;
    // ABI 1, and both digests carry the "sha256:" prefix that validFunctionSchemaRuntimeDigest
    // requires.
    rt.Identity = {1, "sha256:" + std::string(64, '1'), "sha256:" + std::string(64, '2')};
    rt.Executable = root + "/bin/vexamoor-schema-dump";
    rt.PythonExecutable = root + "/venv/bin/python3";
    // Sorted strictly by name and all in normalised form, so the record passes validation as
    // given. Each entry uses a different policy.
    rt.ReservedDistributions = {
        {"pydantic", "2.11.7", {"exact-registry-artifacts", "https://pypi.org/simple", {kDigestA, kDigestB}}},
        {"vexamoor", "1.4.0", {"local-runtime-exact-version", "", {}}},
        {"vexamoor-api-client", "1.4.0", {"local-runtime-exact-version", "", {}}},
        {"vexamoor-internal", "0.0.1", {"forbidden", "", {}}},
    };
    // Sorted and unique, as runtimeSortedUnique requires.
    rt.ReservedImports = {"pydantic", "vexamoor", "vexamoor_api_client"};
    return rt;
}

TEST(ValidateSelectedRuntime, RecordLayoutPlaceAndClosures) {
    fsutil::TempDir d;
    filesystem::OS os;
    const std::string ws = d / "ws";
    using Edit = std::function<void(schemaruntime::FunctionSchemaRuntime&)>;
    // Returns a reference, so edits through dist() change the record being validated.
    auto dist = [](schemaruntime::FunctionSchemaRuntime& rt, size_t i) -> auto& { return rt.ReservedDistributions[i]; };
    const std::string invalid = "Function schema runtime reserved distributions are invalid";
    struct Case {
        std::string name;
        Edit edit;
        std::string want;
    };
    // "<ok>" stands for a passing status. The "unclean paths are cleaned" and "sibling with a
    // common prefix" cases show that cleaning and element-wise containment let those records pass.
    const std::vector<Case> cases = {
        {"well formed", [](auto&) {}, "<ok>"},
        {"no runtime at all", [](auto& rt) { rt = {}; }, "Function schema runtime identity is invalid"},
        {"abi 2", [](auto& rt) { rt.Identity.ABIVersion = 2; }, "Function schema runtime identity is invalid"},
        {"raw bundle digest", [](auto& rt) { rt.Identity.BundleDigest = std::string(64, '2'); },
         "Function schema runtime identity is invalid"},
        {"relative launcher", [](auto& rt) { rt.Executable = "bin/vexamoor-schema-dump"; },
         "Function schema runtime executable paths must be absolute"},
        {"launcher in libexec", [&](auto& rt) { rt.Executable = d / "rt/libexec/vexamoor-schema-dump"; },
         "Function schema runtime executable layout is invalid"},
        {"python elsewhere", [&](auto& rt) { rt.PythonExecutable = d / "rt/bin/python3"; },
         "Function schema runtime executable layout is invalid"},
        {"unclean paths are cleaned", [&](auto& rt) { rt.PythonExecutable = d / "rt/./venv//bin/python3"; }, "<ok>"},
        {"runtime at the file-system root",
         [](auto& rt) {
             // These clean to the right layout under "/", so the refusal comes only from the
             // runtime_root == "/" check.
             rt.Executable = "/bin/vexamoor-schema-dump";
             rt.PythonExecutable = "/venv/bin/python3";
         },
         "Function schema runtime executable layout is invalid"},
        {"runtime inside the Workspace", [&](auto& rt) { rt = runtime_at(ws + "/.vexamoor/runtime"); },
         "Function schema runtime must be rooted outside the Workspace"},
        {"runtime is the Workspace", [&](auto& rt) { rt = runtime_at(ws); },
         "Function schema runtime must be rooted outside the Workspace"},
        {"sibling with a common prefix", [&](auto& rt) { rt = runtime_at(ws + "-runtime"); }, "<ok>"},
        {"no distributions", [](auto& rt) { rt.ReservedDistributions.clear(); },
         "Function schema runtime reserved distribution closure is empty"},
        {"no imports", [](auto& rt) { rt.ReservedImports.clear(); },
         "Function schema runtime reserved import closure is invalid"},
        {"imports out of order", [](auto& rt) { std::swap(rt.ReservedImports[0], rt.ReservedImports[2]); },
         "Function schema runtime reserved import closure is invalid"},
        {"names descending", [&](auto& rt) { std::swap(dist(rt, 1), dist(rt, 2)); }, invalid},
        {"name not normalised", [&](auto& rt) { dist(rt, 1).Name = "Vexamoor"; }, invalid},
        {"name with an underscore", [&](auto& rt) { dist(rt, 2).Name = "vexamoor_api_client"; }, invalid},
        {"empty version", [&](auto& rt) { dist(rt, 0).Version.clear(); }, invalid},
        {"forbidden with a registry", [&](auto& rt) { dist(rt, 3).WorkspaceCompatibility.Registry = "https://x"; },
         "forbidden Function schema runtime distribution has compatibility artifacts"},
        {"exact without digests", [&](auto& rt) { dist(rt, 0).WorkspaceCompatibility.ArtifactSHA256.clear(); },
         "Function schema runtime compatibility identity is invalid"},
        {"exact with a non-hex digest",
         [&](auto& rt) { dist(rt, 0).WorkspaceCompatibility.ArtifactSHA256[1] = std::string(64, 'g'); },
         "Function schema runtime compatibility digest is invalid"},
        {"local for another name",
         [&](auto& rt) { dist(rt, 3).WorkspaceCompatibility = {"local-runtime-exact-version", "", {}}; },
         "local runtime distribution has compatibility artifacts"},
        {"unknown policy", [&](auto& rt) { dist(rt, 1).WorkspaceCompatibility.Policy = "pinned"; },
         "Function schema runtime compatibility policy is unsupported"},
    };
    for (const auto& c : cases) {
        // Each case starts from a valid record at d/rt, outside ws, so only its edit can cause the
        // expected failure.
        auto rt = runtime_at(d / "rt");
        c.edit(rt);
        auto st = validateSelectedFunctionSchemaRuntime(os, ws, rt);
        // A failed status is compared by its full error text.
        EXPECT_EQ(st.ok() ? "<ok>" : errs::text(st.error()), c.want) << c.name;
    }
}

// The runtime lives at /opt/runtime, outside any temporary Workspace. The two entrypoints make
// functions/report and functions/sales the scan directories after the root.
struct ConflictFixture : BuildFixture {
    ConflictFixture() {
        b.runtime = runtime_at("/opt/runtime");
        b.functions = {{"aaaaaaaa-0000-4000-8000-000000000001", "functions/report/function.py", false},
                       {"bbbbbbbb-0000-4000-8000-000000000002", "functions/sales/function.py", false}};
        fsutil::mkdir_p(workspace() + "/functions/report");
        fsutil::mkdir_p(workspace() + "/functions/sales");
    }
    // Every lock gets the same "version = 1" header, as in the policy test.
    void lock(const std::string& text) const { fsutil::write_file(workspace() + "/uv.lock", "version = 1\n" + text); }
};

// artifacts is raw TOML lines appended after the source, such as sdist and wheels tables.
std::string package(const std::string& name, const std::string& version, const std::string& source,
                    const std::string& artifacts = "") {
    return "\n[[package]]\nname = \"" + name + "\"\nversion = \"" + version + "\"\nsource = " + source + "\n" +
           artifacts;
}

TEST(RuntimeConflicts, ReservedDistributionsInTheLock) {
    // This matches governedPythonSimpleIndexURL for the fixture's governed host only if that host
    // is pypi.vexamoor.com, which the v4 case relies on.
    const std::string governed = "{ registry = \"https://pypi.vexamoor.com/pypi/root/pypi/+simple/\" }";
    const std::string reserved_registry = "{ registry = \"https://pypi.org/simple\" }";
    // The sdist hash is digest A and the wheel hash is digest B. Both are among pydantic's
    // reserved digests, so every artifact is known.
    const std::string wheels_ab = "sdist = { url = \"https://x/a.tar.gz\", hash = \"sha256:" + kDigestA +
                                  "\", size = 10 }\nwheels = [{ url = \"https://x/b.whl\", hash = \"sha256:" + kDigestB +
                                  "\", size = 5 }]\n";
    // One known hash and one 64-'c' hash. These artifacts have no URL or size, yet still decode
    // under the RuntimeConflicts keys.
    const std::string wheel_other = "wheels = [{ hash = \"sha256:" + kDigestA + "\" }, { hash = \"sha256:" +
                                    std::string(64, 'c') + "\" }]\n";
    auto conflict = [](const std::string& name) {
        return "build_function_schema_runtime_conflict [uv.lock] locked distribution \"" + name +
               "\" conflicts with the governed Function schema runtime\n";
    };
    struct Case {
        std::string name;
        uint32_t spec;
        std::string lock, want;
    };
    // "Vexamoor_API.Client" normalises to vexamoor-api-client. Its version is 2.0.0, not 1.4.0, so
    // it conflicts, and the diagnostic quotes the name as locked. The governed index passes only
    // at spec 4, while the reserved registry passes at spec 3.
    const std::vector<Case> cases = {
        {"unreserved packages only", 4, package("requests", "2.32.0", reserved_registry) + package("app", "0", "{ virtual = \".\" }"), ""},
        {"sdk at another version", 4, package("vexamoor", "1.3.9", "{ editable = \"sdk\" }"), conflict("vexamoor")},
        {"sdk at the same version, local", 4, package("vexamoor", "1.4.0", "{ editable = \"sdk\" }"), ""},
        {"sdk from two sources", 4, package("vexamoor", "1.4.0", "{ editable = \"sdk\", registry = \"r\" }"),
         conflict("vexamoor")},
        {"capitals, underscores and a dot", 4, package("Vexamoor_API.Client", "2.0.0", "{ editable = \"c\" }"),
         conflict("Vexamoor_API.Client")},
        {"forbidden", 4, package("vexamoor-internal", "0.0.1", "{ virtual = \"x\" }"), conflict("vexamoor-internal")},
        {"reserved artifacts from the governed index, v4", 4, package("pydantic", "2.11.7", governed, wheels_ab), ""},
        {"reserved artifacts from the governed index, v3", 3, package("pydantic", "2.11.7", governed, wheels_ab),
         conflict("pydantic")},
        {"reserved artifacts from the reserved registry, v3", 3,
         package("pydantic", "2.11.7", reserved_registry, wheels_ab), ""},
        {"no artifacts", 4, package("pydantic", "2.11.7", governed), conflict("pydantic")},
        {"one unknown artifact", 4, package("pydantic", "2.11.7", governed, wheel_other), conflict("pydantic")},
        {"other version", 4, package("pydantic", "2.11.6", governed, wheels_ab), conflict("pydantic")},
        {"every package examined", 4,
         package("vexamoor", "1.0.0", "{ editable = \"a\" }") + package("pydantic", "1.0.0", governed),
         conflict("vexamoor") + conflict("pydantic")},
    };
    for (const auto& c : cases) {
        ConflictFixture fx;
        // spec_version decides whether the governed index may replace the reserved registry.
        fx.b.spec_version = c.spec;
        fx.lock(c.lock);
        // A shadowing file is reported only when the lock passes.
        fsutil::write_file(fx.workspace() + "/functions/report/vexamoor.py", "");
        // Lock conflicts are diagnostics, so the call succeeds in every case.
        ASSERT_TRUE(fx.b.preflightFunctionSchemaRuntimeConflicts().ok()) << c.name;
        const std::string shadow =
            "build_function_schema_runtime_conflict [functions/report/vexamoor.py] Workspace source shadows reserved "
            "platform import \"vexamoor\"\n";
        // A passing lock leads on to the import scan, which reports the shadow file. A conflicting
        // lock reports only the conflicts.
        EXPECT_EQ(describe(fx.diagnostics), c.want.empty() ? shadow : c.want) << c.name;
        // stopped is set either by a lock conflict or by the shadow file, so it is true in every
        // case.
        EXPECT_TRUE(fx.b.stopped) << c.name;
    }
}

TEST(RuntimeConflicts, UnreadableOrMalformedLockEndsTheBuild) {
    ConflictFixture fx;
    // No uv.lock exists yet, so the read fails and is returned as an error.
    auto st = fx.b.preflightFunctionSchemaRuntimeConflicts();
    EXPECT_EQ(st.ok() ? "<ok>" : errs::text(st.error()),
              "read Workspace uv.lock for Function schema runtime compatibility: open " + fx.workspace() +
                  "/uv.lock: no such file or directory");
    // Broken TOML, a registry that is not a string, wheels that are not an array, and package that
    // is not a table all fail to decode.
    for (const std::string& text :
         {std::string("[[package]\nname = 1"), std::string("[[package]]\nname = \"a\"\nsource = { registry = 3 }"),
          std::string("[[package]]\nname = \"a\"\nwheels = { hash = \"x\" }"), std::string("package = \"x\"")}) {
        fx.lock(text);
        auto bad = fx.b.preflightFunctionSchemaRuntimeConflicts();
        ASSERT_FALSE(bad.ok()) << text;
        // Only the prefix is checked, because the decoder's own detail differs from input to
        // input.
        EXPECT_EQ(errs::text(bad.error()).rfind("decode Workspace uv.lock for Function schema runtime compatibility: toml: ", 0),
                  0u)
            << errs::text(bad.error());
    }
    // Neither read nor decode failures add diagnostics.
    EXPECT_EQ(describe(fx.diagnostics), "");
}

TEST(RuntimeConflicts, ReservedImportsShadowedByTheWorkspace) {
    ConflictFixture fx;
    // An empty lock passes, so the import scan runs.
    fx.lock("");
    fsutil::write_file(fx.workspace() + "/functions/report/vexamoor.py", "");
    fsutil::mkdir_p(fx.workspace() + "/functions/report/vexamoor");
    fsutil::mkdir_p(fx.workspace() + "/vexamoor_api_client");
    // A dangling symlink still shadows, because Lstat does not follow it.
    fsutil::symlink("/nonexistent", fx.workspace() + "/functions/sales/pydantic");
    // vexamoor.txt and vexamoor_api.py match neither name.py nor the bare name, so they are not
    // reported.
    fsutil::write_file(fx.workspace() + "/vexamoor.txt", "");
    fsutil::write_file(fx.workspace() + "/functions/sales/vexamoor_api.py", "");
    ASSERT_TRUE(fx.b.preflightFunctionSchemaRuntimeConflicts().ok());
    const std::string e = "build_function_schema_runtime_conflict [";
    // The order follows the scan: the root directory first, then functions/report with .py before
    // the bare directory, then functions/sales.
    EXPECT_EQ(describe(fx.diagnostics),
              e + "vexamoor_api_client] Workspace source shadows reserved platform import \"vexamoor_api_client\"\n" +
                  e + "functions/report/vexamoor.py] Workspace source shadows reserved platform import \"vexamoor\"\n" +
                  e + "functions/report/vexamoor] Workspace source shadows reserved platform import \"vexamoor\"\n" +
                  e + "functions/sales/pydantic] Workspace source shadows reserved platform import \"pydantic\"\n");
    EXPECT_TRUE(fx.b.stopped);

    // An inspection failure other than a missing path ends the Build.
    ConflictFixture broken;
    broken.lock("");
    // Replacing functions/sales with a file makes any path below it fail with "not a directory"
    // instead of "not exist".
    ASSERT_TRUE(broken.os.RemoveAll(broken.workspace() + "/functions/sales").ok());
    fsutil::write_file(broken.workspace() + "/functions/sales", "");
    auto st = broken.b.preflightFunctionSchemaRuntimeConflicts();
    // Nothing shadows in the root or functions/report. pydantic.py is the first candidate under
    // functions/sales, so its failure is the error returned.
    EXPECT_EQ(st.ok() ? "<ok>" : errs::text(st.error()),
              "inspect reserved Function schema runtime import path: lstat " + broken.workspace() +
                  "/functions/sales/pydantic.py: not a directory");
    // An inspection error ends the check without stopping the Build through a diagnostic.
    EXPECT_FALSE(broken.b.stopped);
}

}  // namespace
}  // namespace vexamoor::functionbuild
