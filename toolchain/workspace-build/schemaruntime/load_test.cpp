// Loading an installed runtime tree made by the standalone generator: the
// identity both sides compute, and one changed byte, mode or link failing the
// load with its message. Mode and link cases run as an unprivileged user that
// owns the tree (root would pass every mode check it makes on its own).
#include <functional>

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/paths.h"
#include "adapters/filesystem/testutil.h"
#include "digest/sha256.h"
#include "errs/syserr.h"
#include "workspace-build/schemaruntime/fixture_testutil.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

namespace vexamoor::schemaruntime {
namespace {

namespace fsutil = filesystem::testutil;

// Exercises LoadFunctionSchemaRuntime on fixture trees built by the generator helpers, comparing
// each outcome with an exact error text or with the identity the generator reports. The load
// helper hands the OS file adapter in as all three ports and fixes the arch to amd64, so only root
// and os vary per call. The mutation test builds one tree per case and applies its change through
// with_writable and rewrite, which open up a frozen directory or file only for the edit. It then
// loads every tree as the unprivileged owner. rejectRuntimeSymlinkPath is also tested directly on
// a small tree holding one link.
errs::Result<FunctionSchemaRuntime> load(const std::string& root, const std::string& os = "linux") {
    filesystem::OS files;
    return LoadFunctionSchemaRuntime({files, files, files}, root, os, "amd64");
}

// The loader must reproduce the generator's identity field for field, and each executable is the
// root joined with a fixed layout path.
TEST(LoadRuntime, GeneratedTreeGivesTheGeneratorsIdentity) {
    fsutil::TempDir d;
    auto fx = testutil::make_fixture_runtime(d / "rt");
    ASSERT_EQ(fx.error, "");
    auto rt = load(d / "rt");
    ASSERT_TRUE(rt.ok()) << errs::text(rt.error());
    EXPECT_EQ(rt->Identity, fx.identity);
    EXPECT_EQ(rt->Executable, d / "rt/bin/vexamoor-schema-dump");
    EXPECT_EQ(rt->PythonExecutable, d / "rt/venv/bin/python3");
    // Reserved imports come back in the profile's order, which validateRuntimeProfile requires to
    // be sorted and unique.
    EXPECT_EQ(rt->ReservedImports, (std::vector<std::string>{"pydantic", "vexamoor", "vexamoor_api_client"}));
    // ASSERT rather than EXPECT, so a short list stops the test before the indexed reads below.
    ASSERT_EQ(rt->ReservedDistributions.size(), 4u);
    EXPECT_EQ(rt->ReservedDistributions[0].Name, "pydantic");
    EXPECT_EQ(rt->ReservedDistributions[0].WorkspaceCompatibility.Policy, "exact-registry-artifacts");
    EXPECT_EQ(rt->ReservedDistributions[0].WorkspaceCompatibility.Registry, "https://pypi.org/simple");
    // exact-registry-artifacts needs a registry and a non-empty, sorted, unique list of raw
    // digests; the fixture carries two.
    EXPECT_EQ(rt->ReservedDistributions[0].WorkspaceCompatibility.ArtifactSHA256.size(), 2u);
    EXPECT_EQ(rt->ReservedDistributions[1].WorkspaceCompatibility.Policy, "local-runtime-exact-version");
    // The identity names the payload, not the descriptor file.
    EXPECT_NE(rt->Identity.BundleDigest,
              "sha256:" + digest::Sha256::hex(fsutil::read_file(d / "rt/schema-runtime-bundle.json")));
    // Recomputes the payload digest straight from the tree; it comes back as raw hex, so the
    // prefix is added before comparing it with BundleDigest.
    auto payload = [&] {
        filesystem::OS files;
        return digestFunctionSchemaRuntimePayload({files, files, files}, d / "rt");
    }();
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ("sha256:" + *payload, fx.identity.BundleDigest);
}

// A relative root is refused before anything is read, and a tree built for linux fails the target
// binding when it is loaded for darwin.
TEST(LoadRuntime, RelativeRootAndOtherTarget) {
    fsutil::TempDir d;
    ASSERT_EQ(testutil::make_fixture_runtime(d / "rt").error, "");
    EXPECT_EQ(errs::text(load("rt").error()), "Function schema runtime root must be absolute");
    EXPECT_EQ(errs::text(load(d / "rt", "darwin").error()),
              "Function schema runtime bundle does not match the profile and target");
}

// Runs fn with dir (and nothing else) writable by its owner.
void with_writable(const std::string& dir, const std::function<void()>& fn) {
    // Always restores 0500, whatever the mode was before. An ASSERT failing inside fn returns only
    // from fn, so the directory is still refrozen.
    filesystem::OS os;
    EXPECT_TRUE(os.Chmod(dir, 0700).ok());
    fn();
    EXPECT_TRUE(os.Chmod(dir, 0500).ok());
}

// Replaces the bytes of a frozen file in a frozen directory, keeping its mode.
void rewrite(const std::string& path, const std::function<std::string(std::string)>& edit) {
    filesystem::OS os;
    with_writable(filesystem::paths::dir(path), [&] {
        // The mode is captured before the chmod to 0600 below, so WriteFile is given the original
        // mode rather than 0600.
        const auto info = os.Lstat(path);
        ASSERT_TRUE(info.ok());
        // A frozen file is read-only for its owner too, so it is opened up before the write.
        ASSERT_TRUE(os.Chmod(path, 0600).ok());
        ASSERT_TRUE(os.WriteFile(path, edit(fsutil::read_file(path)), info->perm()).ok());
    });
}

TEST(LoadRuntime, EveryChangedByteModeOrLinkFailsWithItsMessage) {
    fsutil::TempDir d;
    // The generator is copied under d, so it is handed to the unprivileged user together with
    // every tree built below.
    const std::string generator = testutil::copy_fixture_generator(d.path());
    ASSERT_NE(generator, "");
    fsutil::give_to_unprivileged(d.path());
    // The venv's installed packages, relative to the runtime root.
    const std::string site = "venv/lib/python3.12/site-packages";
    struct Case {
        std::string name;
        std::vector<std::string> generator_args;
        std::function<void(const std::string& root)> change;
        std::string want;  // "%r" stands for the runtime root
    };
    filesystem::OS os;
    // Each case names the first failure the loader should reach; the checks run in a fixed order,
    // so a change must pass every earlier check to get there.
    const std::vector<Case> cases = {
        {"one byte of a payload file", {},
         [&](const std::string& r) {
             // Flipping the low bit of the first byte keeps the file's size and mode, so only the
             // content part of the payload digest changes.
             rewrite(r + "/" + site + "/vexamoor/__init__.py", [](std::string s) {
                 s[0] ^= 1;
                 return s;
             });
         },
         "Function schema runtime payload digest does not match the installed runtime"},
        {"one byte of the launcher", {},
         [&](const std::string& r) { rewrite(r + "/bin/vexamoor-schema-dump", [](std::string s) { return s + " "; }); },
         "Function schema runtime payload digest does not match the installed runtime"},
        {"payload file 0444", {}, [&](const std::string& r) { (void)os.Chmod(r + "/venv/pyvenv.cfg", 0444); },
         "inspect Function schema runtime payload: runtime payload file venv/pyvenv.cfg is not a canonical "
         "immutable regular file"},
        {"payload file 0700", {}, [&](const std::string& r) { (void)os.Chmod(r + "/venv/pyvenv.cfg", 0700); },
         "inspect Function schema runtime payload: runtime payload file venv/pyvenv.cfg is not a canonical "
         "immutable regular file"},
        {"payload directory 0555", {}, [&](const std::string& r) { (void)os.Chmod(r + "/venv/lib", 0555); },
         "inspect Function schema runtime payload: runtime payload directory venv/lib does not use mode 0500"},
        {"link under venv", {},
         [&](const std::string& r) { with_writable(r + "/venv", [&] { fsutil::symlink("lib", r + "/venv/lib64"); }); },
         "inspect Function schema runtime payload: runtime payload path venv/lib64 is a symlink"},
        {"missing libexec", {},
         [&](const std::string& r) {
             // Removing libexec deletes an entry of the root, so the root is opened up. The walk
             // visits bin first, so the lstat of libexec is the first failure.
             with_writable(r, [&] {
                 (void)os.Chmod(r + "/libexec", 0700);
                 // libexec is 0500 as well, and its entries cannot be removed until it is made
                 // writable.
                 EXPECT_TRUE(os.RemoveAll(r + "/libexec").ok());
             });
         },
         "inspect Function schema runtime payload: lstat %r/libexec: no such file or directory"},
        {"profile 0444", {}, [&](const std::string& r) { (void)os.Chmod(r + "/schema-runtime-profile.json", 0444); },
         "Function schema runtime profile is not a canonical immutable regular file"},
        {"bundle descriptor 0600", {},
         [&](const std::string& r) { (void)os.Chmod(r + "/schema-runtime-bundle.json", 0600); },
         "Function schema runtime bundle descriptor is not a canonical immutable regular file"},
        {"bundle descriptor is a link", {},
         [&](const std::string& r) {
             // Renaming the descriptor and linking back to it keeps a valid descriptor reachable
             // under the expected name. The link check runs before the mode check, so it is the
             // one that fails.
             with_writable(r, [&] {
                 EXPECT_TRUE(os.Rename(r + "/schema-runtime-bundle.json", r + "/bundle.json").ok());
                 fsutil::symlink("bundle.json", r + "/schema-runtime-bundle.json");
             });
         },
         "Function schema runtime path contains a symlink"},
        {"profile missing", {},
         [&](const std::string& r) {
             // With the profile gone, the first lstat in rejectRuntimeSymlinkPath fails, so the
             // message carries that check's prefix.
             with_writable(r, [&] { EXPECT_TRUE(os.RemoveAll(r + "/schema-runtime-profile.json").ok()); });
         },
         "inspect Function schema runtime path: lstat %r/schema-runtime-profile.json: no such file or directory"},
        {"profile with an extra key", {},
         [&](const std::string& r) {
             // Drops the opening brace and puts an unknown key in front of the others; strict
             // decoding refuses it before the canonical comparison runs.
             rewrite(r + "/schema-runtime-profile.json", [](std::string s) { return "{\n  \"x\": 0," + s.substr(1); });
         },
         "decode Function schema runtime profile: json: unknown field \"x\""},
        {"profile changed after the bundle was made", {},
         [&](const std::string& r) {
             rewrite(r + "/schema-runtime-profile.json", [](std::string s) {
                 // Assumes the profile contains this quoted path; on npos, replace throws
                 // std::out_of_range.
                 const auto at = s.find("\"runtime/uv.lock\"");
                 // 17 is the length of the quoted "runtime/uv.lock". The profile stays canonical
                 // and passes its own rules, but its bytes no longer hash to the bundle's
                 // profile_sha256.
                 return s.replace(at, 17, "\"runtime/uv.lock2\"");
             });
         },
         "Function schema runtime bundle does not match the profile and target"},
        {"tree never frozen", {"--no-freeze"}, nullptr,
         "Function schema runtime root must be a canonical immutable directory"},
        {"launcher 0400", {"--launcher-mode", "0400"}, nullptr,
         "Function schema runtime executable is not canonical and immutable"},
    };
    // Every case runs inside one unprivileged run. Mismatches are collected into the report, and a
    // generator failure ends the run early, prefixed with that case's name.
    const std::string report = fsutil::run_unprivileged([&] {
        std::string failures;
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto& c = cases[i];
            // One tree per case, named by its index, so no change leaks into another case.
            const std::string root = d / ("rt" + std::to_string(i));
            auto fx = testutil::make_fixture_runtime(root, c.generator_args, generator);
            if (!fx.error.empty()) return c.name + ": " + fx.error;
            // Cases without a change differ only in their generator arguments.
            if (c.change) c.change(root);
            std::string want = c.want;
            // Only the first "%r" is replaced, with this case's absolute root.
            if (const auto at = want.find("%r"); at != std::string::npos) want.replace(at, 2, root);
            auto rt = load(root);
            // An unexpected success shows as "<loaded>" against the wanted message.
            const std::string got = rt.ok() ? "<loaded>" : errs::text(rt.error());
            if (got != want) failures += c.name + ":\n  got  " + got + "\n  want " + want + "\n";
        }
        // Frozen means frozen for its owner too.
        const std::string root = d / "frozen";
        auto fx = testutil::make_fixture_runtime(root, {}, generator);
        if (!fx.error.empty()) return "frozen: " + fx.error;
        // Overwriting a 0400 file and adding an entry to a 0500 directory must both fail with a
        // permission error, even for the owner; success or any other error is reported.
        auto write = os.WriteFile(root + "/venv/pyvenv.cfg", "x", 0400);
        if (write.ok() || !errs::is_permission(write.error())) failures += "frozen payload file was writable\n";
        auto add = os.WriteFile(root + "/bin/extra", "x", 0400);
        if (add.ok() || !errs::is_permission(add.error())) failures += "frozen bin/ took a new file\n";
        // After the refused writes, the tree must still load.
        if (!load(root).ok()) failures += "frozen tree did not load\n";
        return failures;
    });
    EXPECT_EQ(report, "");
}

// The root itself is the link, and the first rejectRuntimeSymlinkPath call, on the profile path,
// catches it.
TEST(LoadRuntime, RootReachedThroughALink) {
    fsutil::TempDir d;
    ASSERT_EQ(testutil::make_fixture_runtime(d / "rt").error, "");
    fsutil::symlink("rt", d / "via");
    EXPECT_EQ(errs::text(load(d / "via").error()), "Function schema runtime path contains a symlink");
}

TEST(RuntimeSymlinkPath, ContainmentAndEveryElement) {
    fsutil::TempDir d;
    fsutil::mkdir_p(d / "r/a/b");
    // r/l links to a, so r/l/b reaches r/a/b through the link.
    fsutil::symlink("a", d / "r/l");
    filesystem::OS os;
    struct Case {
        std::string root, path, want;
    };
    // Both paths are cleaned first, so a trailing slash or a "." element still matches. A missing
    // element fails its lstat, and the message names the first missing prefix.
    const std::vector<Case> cases = {
        {d / "r", d / "r/a/b", "<ok>"},
        {d / "r", d / "r", "<ok>"},
        {d / "r/", d / "r/a/./b/", "<ok>"},
        {"r", d / "r/a", "Function schema runtime paths must be absolute"},
        {d / "r", "a", "Function schema runtime paths must be absolute"},
        {d / "r", d.path(), "Function schema runtime path escapes its root"},
        {d / "r", d / "r/../x", "Function schema runtime path escapes its root"},
        {d / "r", d / "r/l/b", "Function schema runtime path contains a symlink"},
        {d / "r/l", d / "r/l/b", "Function schema runtime path contains a symlink"},
        {d / "r", d / "r/a/none/x",
         "inspect Function schema runtime path: lstat " + (d / "r/a/none") + ": no such file or directory"},
    };
    for (const auto& c : cases) {
        auto st = rejectRuntimeSymlinkPath(os, c.root, c.path);
        // The root and path are printed on a mismatch to tell the cases apart.
        EXPECT_EQ(st.ok() ? "<ok>" : errs::text(st.error()), c.want) << c.root << " " << c.path;
    }
}

}  // namespace
}  // namespace vexamoor::schemaruntime
