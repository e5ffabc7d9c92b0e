// The governed Python dependency policy over real uv.lock files: sources,
// artifact URLs, hashes and sizes, and the 1 GiB bound.
#include "workspace-build/functionbuild/python_dependency_policy.h"

#include <gtest/gtest.h>

#include "workspace-build/functionbuild/builder.h"
#include "workspace-build/functionbuild/builder_testutil.h"

namespace vexamoor::functionbuild {
namespace {

namespace fsutil = filesystem::testutil;
using testutil::BuildFixture;
using testutil::describe;

// kHost is passed to governedPythonArtifactAllowed below, and kIndex is the URL that
// governedPythonSimpleIndexURL should give for it, because packages built by governed() use kIndex
// as their registry and must pass.
const std::string kHost = "pypi.vexamoor.com";
const std::string kIndex = "https://pypi.vexamoor.com/pypi/root/pypi/+simple/";
// The hash is "sha256:" followed by 64 lower-case hex digits, which validPythonArtifactHash
// accepts. It is the default hash for every wheel() entry.
const std::string kHash = "sha256:" + std::string(64, 'a');
// Every build_python_dependency_source_unresolvable diagnostic ends with this suffix. It is added
// even when the lock cannot be read. The too-large diagnostic does not carry it.
const std::string kRemedy = "; run uv lock --refresh --index-url " + kIndex + " and commit the resulting uv.lock";

// Writes one inline artifact table under the governed +f path. The fixed "0ab/" element means a
// file such as "a/b" gives three path elements after +f/, so the URL meets the two-element rule. A
// file of "" is not used here.
std::string wheel(const std::string& file, int64_t size, const std::string& hash = kHash) {
    return "{ url = \"https://pypi.vexamoor.com/pypi/root/pypi/+f/0ab/" + file + "\", hash = \"" + hash +
           "\", size = " + std::to_string(size) + " }";
}

// Writes a version 1.0 package whose source is the governed index. The wheels text goes in as
// given, so "" gives "wheels = []". One case then deletes that line with swapped() to get a
// registry package with no artifacts.
std::string governed(const std::string& name, const std::string& wheels) {
    return "\n[[package]]\nname = \"" + name + "\"\nversion = \"1.0\"\nsource = { registry = \"" + kIndex +
           "\" }\nwheels = [" + wheels + "]\n";
}

// s with the first occurrence of from replaced by to.
std::string swapped(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    // A `from` that does not appear in the text is a typo in the test case. This check fails the
    // test instead of letting the case run unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    // The guard keeps replace from being called with npos when the check above has already failed.
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Takes the source as raw TOML text, so cases can write git sources, two-kind tables or paths that
// do not exist.
std::string local(const std::string& name, const std::string& source) {
    return "\n[[package]]\nname = \"" + name + "\"\nversion = \"0.1.0\"\nsource = " + source + "\n";
}

TEST(PythonDependencyPolicy, EveryLockedPackageIsGovernedOrLocal) {
    // The refused lambda below builds the whole line that describe renders for one diagnostic:
    // code, [uv.lock] subject, reason, remedy, then a newline.
    const std::string policy = "build_python_dependency_source_unresolvable [uv.lock] ";
    auto refused = [&](const std::string& why) { return policy + why + kRemedy + "\n"; };
    const std::string not_governed = " does not use the governed Python index or a Workspace-local source";
    // 1073741824 is 2^30 bytes. In "exactly 1 GiB", 1073741000 + 824 reaches the bound and passes.
    // In "one byte more", 1073741000 + 825 = 1073741825 is over it. "same artifact twice counts
    // once" passes because the repeated URL and hash are counted once.
    const std::string gib = "1073741824";
    struct Case {
        std::string name, lock, want;
    };
    // In "first failure only", packages a and b both have git sources, but only a's diagnostic is
    // expected. In "same artifact, two sizes", the second package to name the URL gets the
    // diagnostic.
    const std::vector<Case> cases = {
        {"own project and governed wheels",
         local("ws", "{ virtual = \".\" }") + local("lib", "{ editable = \"libs/shared\" }") +
             governed("requests", wheel("requests-2.32.0-py3-none-any.whl", 64000)),
         ""},
        {"public index", local("ws", "{ virtual = \".\" }") + swapped(governed("x", ""), kIndex, "https://pypi.org/simple"),
         refused("locked package \"x\"" + not_governed)},
        {"index without its trailing slash", swapped(governed("x", wheel("a/b", 1)), "+simple/", "+simple"),
         refused("locked package \"x\"" + not_governed)},
        {"index host in capitals", swapped(governed("x", wheel("a/b", 1)), "https://pypi.vexamoor", "https://PYPI.vexamoor"),
         refused("locked package \"x\"" + not_governed)},
        {"editable outside the Workspace", local("shared", "{ editable = \"../shared\" }"),
         refused("locked package \"shared\"" + not_governed)},
        {"absolute directory", local("d", "{ directory = \"/usr\" }"), refused("locked package \"d\"" + not_governed)},
        {"local source that does not exist", local("gone", "{ editable = \"libs/gone\" }"),
         refused("locked package \"gone\"" + not_governed)},
        {"local link leading outside", local("out", "{ directory = \"libs/out\" }"),
         refused("locked package \"out\"" + not_governed)},
        {"git source", local("g", "{ git = \"https://example.com/g.git\" }"), refused("locked package \"g\"" + not_governed)},
        {"two source kinds", local("t", "{ virtual = \".\", editable = \".\" }"),
         refused("locked package \"t\"" + not_governed)},
        {"registry package without artifacts", swapped(governed("bare", ""), "wheels = []\n", ""),
         refused("locked registry package \"bare\" has no immutable distribution artifact")},
        {"artifact on another host", swapped(governed("x", wheel("a/b", 1)), "https://pypi.vexamoor.com/pypi/root/pypi/+f/", "https://files.example.com/pypi/root/pypi/+f/"),
         refused("locked artifact for \"x\" is not a hashed devpi +f URL")},
        {"upper-case hash", governed("x", wheel("a/b", 1, "sha256:" + std::string(64, 'A'))),
         refused("locked artifact for \"x\" is not a hashed devpi +f URL")},
        {"md5 hash", governed("x", wheel("a/b", 1, "md5:" + std::string(32, 'a'))),
         refused("locked artifact for \"x\" is not a hashed devpi +f URL")},
        {"zero size", governed("x", wheel("a/b", 0)), refused("locked artifact for \"x\" is not a hashed devpi +f URL")},
        {"same artifact twice counts once",
         governed("x", wheel("a/x.whl", 1073741824)) + governed("y", wheel("a/x.whl", 1073741824)), ""},
        {"same artifact, two sizes", governed("x", wheel("a/x.whl", 10)) + governed("y", wheel("a/x.whl", 11)),
         refused("locked artifact for \"y\" has conflicting sizes")},
        {"exactly 1 GiB", governed("x", wheel("a/1.whl", 1073741000) + "," + wheel("a/2.whl", 824)), ""},
        {"one byte more",
         governed("x", wheel("a/1.whl", 1073741000)) + governed("y", wheel("a/2.whl", 825)),
         "build_python_dependency_artifacts_too_large [uv.lock] locked Python distributions contain more than " + gib +
             " bytes before installation\n"},
        {"first failure only", local("a", "{ git = \"g\" }") + local("b", "{ git = \"g\" }"),
         refused("locked package \"a\"" + not_governed)},
        {"size as text", swapped(governed("x", wheel("a/b", 1)), "size = 1", "size = \"1\""),
         refused("cannot decode frozen lock: toml: package[0].wheels[0].size: want integer, got string")},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case, so diagnostics and the stopped flag never carry over from the
        // previous case.
        BuildFixture fx;
        // libs/shared exists for the accepted editable source. libs/gone is never created, so that
        // case fails resolution.
        fsutil::mkdir_p(fx.workspace() + "/libs/shared");
        fsutil::mkdir_p(fx.dir / "outside");
        // libs/out is a symlink to a directory outside the Workspace. Its path text is relative
        // and inside, but its resolved target is outside, so the case is refused.
        fsutil::symlink(fx.dir / "outside", fx.workspace() + "/libs/out");
        // Every lock gets the same "version = 1" header before the package blocks.
        fsutil::write_file(fx.workspace() + "/uv.lock", "version = 1\n" + c.lock);
        const bool passed = fx.b.preflightPythonDependencyPolicy();
        EXPECT_EQ(describe(fx.diagnostics), c.want) << c.name;
        // A clean lock returns true with no diagnostic and leaves stopped false. Any refusal
        // returns false and sets stopped.
        EXPECT_EQ(passed, c.want.empty()) << c.name;
        EXPECT_EQ(fx.b.stopped, !c.want.empty()) << c.name;
    }
}

TEST(PythonDependencyPolicy, UnreadableLockIsOneDiagnostic) {
    // No uv.lock is written, so the read error itself becomes the single diagnostic's reason.
    BuildFixture fx;
    EXPECT_FALSE(fx.b.preflightPythonDependencyPolicy());
    EXPECT_EQ(describe(fx.diagnostics), "build_python_dependency_source_unresolvable [uv.lock] cannot read frozen lock: open " +
                                            fx.workspace() + "/uv.lock: no such file or directory" + kRemedy + "\n");
}

TEST(GovernedPythonArtifactAllowed, CleanHashedPlusFURLsOnTheGovernedHost) {
    const std::string base = "https://pypi.vexamoor.com/pypi/root/pypi/+f/";
    struct Case {
        std::string url;
        bool want;
    };
    // The scheme compares case-insensitively but the host must match exactly. A port, user info,
    // query, fragment, empty, dot or trailing segments, a needless or malformed percent escape, an
    // escaped dot or backslash, and a single element after +f/ are all refused. %20 is accepted.
    const std::vector<Case> cases = {
        {base + "0ab/cdef/requests-2.32.0-py3-none-any.whl", true},
        {base + "0ab/requests-2.32.0.tar.gz", true},
        {base + "0ab/name%20with%20space.whl", true},
        {"HTTPS://pypi.vexamoor.com/pypi/root/pypi/+f/0ab/x.whl", true},
        {base + "x.whl", false},
        {base + "0ab/x.whl?download=1", false},
        {base + "0ab/x.whl#sha256=ab", false},
        {"https://pypi.vexamoor.com:443/pypi/root/pypi/+f/0ab/x.whl", false},
        {"http://pypi.vexamoor.com/pypi/root/pypi/+f/0ab/x.whl", false},
        {"https://user@pypi.vexamoor.com/pypi/root/pypi/+f/0ab/x.whl", false},
        {"https://Pypi.vexamoor.com/pypi/root/pypi/+f/0ab/x.whl", false},
        {base + "0ab//x.whl", false},
        {base + "0ab/./x.whl", false},
        {base + "0ab/../x.whl", false},
        {base + "0ab/x.whl/", false},
        {base + "0ab/%78.whl", false},
        {base + "0ab/%2e%2e/x.whl", false},
        {base + "0ab/x%5cy.whl", false},
        {base + "0ab/x%zz.whl", false},
        {"https://pypi.vexamoor.com/pypi/root/pypi/+simple/0ab/x.whl", false},
        {"not a url", false},
    };
    // A valid hash and size 1 are fixed, so only the URL decides each case.
    for (const auto& c : cases) EXPECT_EQ(governedPythonArtifactAllowed(kHost, c.url, kHash, 1), c.want) << c.url;
    // A negative size is refused. Zero is covered by the lock test above.
    EXPECT_FALSE(governedPythonArtifactAllowed(kHost, base + "0ab/x.whl", kHash, -1));
    EXPECT_TRUE(validPythonArtifactHash("sha256:" + std::string(64, '0')));
    // 63 digits is one short. In the next check, the prefix is compared case-sensitively.
    EXPECT_FALSE(validPythonArtifactHash("sha256:" + std::string(63, '0')));
    EXPECT_FALSE(validPythonArtifactHash("SHA256:" + std::string(64, '0')));
}

}  // namespace
}  // namespace vexamoor::functionbuild
