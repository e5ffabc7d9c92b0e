// Component sources, component archives and runtime trees against the
// generated toolchain release and its hostile archives. Extraction runs as an
// unprivileged user over a scratch directory it owns (root ignores modes).
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "adapters/filesystem/private_files.h"
#include "adapters/filesystem/testutil.h"
#include "domains/release/component_archive.h"
#include "domains/release/private_cache.h"
#include "domains/release/toolchain_testing.h"

namespace vexamoor::release {
namespace {

namespace fst = filesystem::testutil;
using testutil::generated;

using testutil::fail_text;

// Names below dir, recursively, as "rel mode" lines (links as "rel -> target").
std::string listing(const std::string& dir, const std::string& rel = "") {
    // Builds the report as one string so that two listings of the same tree compare equal. If a
    // directory can't be opened it adds no lines and raises no error, so a subtree that is closed
    // to the caller just appears empty.
    std::string out;
    std::vector<std::string> names;
    // With rel empty this opens "dir/", which names the same directory as dir.
    if (DIR* d = ::opendir((dir + "/" + rel).c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            // The self and parent entries are skipped, so the recursion below never walks back up
            // or loops.
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir returns names in an unspecified order. Sorting makes the output deterministic, so it
    // can be compared with the literal expected strings in the tests.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        // lstat is used instead of stat, so a symbolic link is reported as itself and never
        // followed. If lstat fails, st stays zeroed and the line shows mode 0000.
        struct stat st {};
        ::lstat((dir + "/" + r).c_str(), &st);
        char mode[8];
        // Only the permission and special bits are printed, as four octal digits. For example, a
        // directory whose st_mode is 040500 prints as 0500.
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            // readlink does not NUL-terminate and returns -1 on failure. Taking the max with 0
            // turns a failure into an empty target instead of a negative length.
            const ssize_t len = ::readlink((dir + "/" + r).c_str(), buf, sizeof buf);
            out += r + " -> " + std::string(buf, size_t(std::max<ssize_t>(len, 0))) + "\n";
        } else {
            // A directory gets a slash after its mode, as in "bin 0500/", which is how the tests
            // tell directories from files. Links are printed with their target and never descended
            // into.
            out += r + " " + mode + (S_ISDIR(st.st_mode) ? "/" : "") + "\n";
            // Recurses with the same base and a longer rel, so each nested name appears as a full
            // relative path right after its parent's line.
            if (S_ISDIR(st.st_mode)) out += listing(dir, r);
        }
    }
    return out;
}

// Runs body as the unprivileged user over a scratch directory it owns.
void unprivileged(const std::function<std::string(ports::PrivateFiles&, const std::string&)>& body) {
    // The scratch directory is created here and handed over before the body runs, so its mode bits
    // really do restrict the user running the checks.
    fst::TempDir d;
    fst::give_to_unprivileged(d.path());
    // The body gets its own PrivateFiles adapter and returns a failure report as text. An empty
    // string means every check inside it passed.
    const std::string report = fst::run_unprivileged([&]() -> std::string {
        filesystem::PrivateFiles fs;
        return body(fs, d.path());
    });
    // All of the body's checks surface through this one comparison, so each failure line must name
    // its case to be useful.
    EXPECT_EQ(report, "");
}

// One generated archive, named by its file stem. It carries either the exact error text wanted, or
// an empty error together with describe()'s rendering of the accepted entry map.
struct ArchiveCase {
    const char* file;
    std::string error;  // empty: accepted
    std::string entries = {};  // when accepted: the entry map as "path kind" lines
};

// Renders an entry map with one line per path, in map order. Directories show "dir", links show
// "->" and their cleaned target, and pending hard links show "pending". Regular files show "exe"
// or "file" and their size, and a file that came from a hard link adds " = target". For example:
// "a exe 3 = b".
std::string describe(const componentRuntimeEntries& entries) {
    std::string out;
    for (const auto& [path, e] : entries) {
        out += path;
        switch (e.kind) {
            case componentEntryKind::directory: out += " dir"; break;
            case componentEntryKind::symlink: out += " -> " + e.link; break;
            case componentEntryKind::pendingHardlink: out += " pending"; break;
            // Only regular files reach this branch, and they are the only kind whose size is
            // printed.
            default: out += std::string(e.executable ? " exe " : " file ") + std::to_string(e.size);
        }
        if (!e.hardlink.empty()) out += " = " + e.hardlink;
        out += "\n";
    }
    return out;
}

// Each case names an archive below hostile/component and the exact failure readComponentArchive
// must report. Accepted cases give their entry map as describe() lines instead. The static vector
// is shared by the computing test and the extracting test, so both run identical cases.
const std::vector<ArchiveCase>& hostileComponentCases() {
    static const std::vector<ArchiveCase> cases = {
        {"dir-after-file", "", "bin dir\nbin/tool exe 1\n"},
        {"file-parent", "component archive parent bin is not a directory"},
        {"replaces-dir", "component archive entry \"bin\" replaces a required directory"},
        {"dot-slash", "component archive contains unsafe or duplicate entry \"./bin/tool\""},
        {"double-slash", "component archive contains unsafe or duplicate entry \"bin//tool\""},
        {"absolute", "component archive contains unsafe or duplicate entry \"/bin/tool\""},
        {"dot-dot", "component archive contains unsafe or duplicate entry \"bin/../tool\""},
        {"backslash", "component archive contains unsafe or duplicate entry \"bin\\\\tool\""},
        {"twice", "component archive contains unsafe or duplicate entry \"bin/tool\""},
        {"dir-twice", "component archive contains unsafe or duplicate entry \"bin/\""},
        {"link-inside", "", "lib dir\nlib/x -> ../y\n"},
        {"link-escapes", "component archive symlink escapes its root"},
        {"link-absolute", "component archive contains unsafe symlink \"/etc/passwd\""},
        {"link-parent", "component archive parent lib is not a directory"},
        {"hardlink-forward", "", "a exe 3 = b\nb exe 3\n"},
        {"hardlink-chain", "", "a file 3 = b\nb file 3 = c\nc file 3\n"},
        {"hardlink-to-symlink", "component archive hardlink \"s\" does not target a regular file"},
        {"hardlink-to-dir", "component archive hardlink \"d\" does not target a regular file"},
        {"hardlink-cycle", "component archive contains a hardlink cycle"},
        {"hardlink-missing", "component archive contains unresolved hardlink \"nowhere\""},
        {"hardlink-unsafe", "component archive contains unsafe hardlink \"../b\""},
        {"fifo", "component archive contains unsupported entry \"pipe\""},
        {"device", "component archive contains unsupported entry \"dev\""},
        {"empty", "component archive is empty"},
        {"modes", "", "bin dir\nbin/run exe 10\nshare dir\nshare/data file 4\n"},
    };
    return cases;
}

// With a null fs and an empty destination, only the entry map is computed. These cases therefore
// test the path, link, type and hard-link rules without touching the disk.
TEST(ComponentArchive, HostileArchivesComputed) {
    const auto& g = generated();
    for (const auto& c : hostileComponentCases()) {
        auto r = readComponentArchive(nullptr, g.read(std::string("hostile/component/") + c.file + ".tar.gz"), "");
        EXPECT_EQ(fail_text(r), c.error) << c.file;
        // Entries are compared only on success, since a failed result has no map to describe.
        if (r.ok()) {
            EXPECT_EQ(describe(*r), c.entries) << c.file;
        }
    }
}

TEST(ComponentArchive, LimitsOnEntriesAndExpandedSize) {
    const auto& g = generated();
    const std::string entries = "component archive exceeds 200000 entries";
    const std::string expanded = "component archive exceeds the 4294967296-byte expanded limit";
    // Every oversized archive must fail with its exact text. expanded-at-limit is the boundary
    // case: an entry totalling exactly 4294967296 bytes passes the size check, then fails when the
    // archive supplies no data for it.
    const ArchiveCase cases[] = {
        {"entries-over", entries},
        {"parents-over", entries},
        // Exactly 4 GiB passes the limit; the entry then has no data.
        {"expanded-at-limit", "read component archive entry rest"},
        {"expanded-over", expanded},
        {"expanded-one-entry", expanded},
    };
    for (const auto& c : cases) {
        auto r = readComponentArchive(nullptr, g.read(std::string("big/") + c.file + ".tar.gz"), "");
        EXPECT_EQ(fail_text(r), c.error) << c.file;
    }
    // parents-at-limit must be accepted with exactly 200000 entries, the same number named in the
    // over-limit message. The entry limit is therefore inclusive.
    auto half = readComponentArchive(nullptr, g.read("big/parents-at-limit.tar.gz"), "");
    ASSERT_TRUE(half.ok()) << fail_text(half);
    EXPECT_EQ(half->size(), 200000u);
}

TEST(ComponentArchive, SafePathsAndLinks) {
    const std::pair<const char*, const char*> paths[] = {
        {"bin/", "bin"}, {"bin", "bin"}, {"a/b/c", "a/b/c"}, {"...", "..."}};
    // Every safe path succeeds and comes back cleaned. A single trailing slash is dropped ("bin/"
    // becomes "bin"), and "..." is an ordinary name, not a parent reference.
    for (const auto& [in, out] : paths) EXPECT_EQ(fail_text(safeComponentPath(in)), "") << in;
    for (const auto& [in, out] : paths) EXPECT_EQ(*safeComponentPath(in), out);
    // The rejected paths are: empty, "." and ".." segments, doubled slashes (including a trailing
    // "//"), absolute paths, backslashes, and a 16385-byte name. The embedded NUL case is built
    // with an explicit length of 3 so the NUL survives.
    const std::string unsafe[] = {"", ".", "..", "../a", "a//b", "./a", "a/./b", "a/../b", "bin//", "/a", "a\\b",
                                  std::string("a\0b", 3), std::string(16385, 'a')};
    for (const std::string& bad : unsafe) {
        EXPECT_EQ(fail_text(safeComponentPath(bad)), "unsafe component path") << bad;
    }
    // Link targets are resolved from the link's own directory. From lib/x, "../y" lands on y at
    // the root and is kept as "../y", while "./y//z/" cleans to "y/z". From a root-level x, "../x"
    // leaves the root. From a/x, "b/../../.." climbs to a, then to the root, then above it, so it
    // escapes too.
    EXPECT_EQ(*safeComponentLink("lib/x", "../y"), "../y");
    EXPECT_EQ(*safeComponentLink("lib/x", "./y//z/"), "y/z");
    EXPECT_EQ(fail_text(safeComponentLink("x", "../x")), "component archive symlink escapes its root");
    EXPECT_EQ(fail_text(safeComponentLink("a/x", "b/../../..")), "component archive symlink escapes its root");
    EXPECT_EQ(fail_text(safeComponentLink("x", "")), "component archive contains unsafe symlink \"\"");
}

// Every hostile case is extracted for real into its own directory. Afterwards the scratch listing
// may show only the stage directories, each runtime directory, and entries below runtime.
TEST(ComponentArchive, ExtractionWritesOnlyIntoItsDestination) {
    const auto& g = generated();
    unprivileged([&](ports::PrivateFiles& fs, const std::string& d) -> std::string {
        std::string failures;
        int n = 0;
        for (const auto& c : hostileComponentCases()) {
            // Each case gets a freshly numbered stage, so one case's leftovers cannot affect the
            // next.
            const std::string dest = d + "/stage" + std::to_string(n++) + "/runtime";
            if (auto st = fs.MkdirAll(dest, 0700); !st.ok()) return errs::text(st.error());
            auto r = readComponentArchive(&fs, g.read(std::string("hostile/component/") + c.file + ".tar.gz"), dest);
            if (fail_text(r) != c.error) failures += std::string(c.file) + ": " + fail_text(r) + "\n";
        }
        // Nothing beside the staging directories, nothing beside "runtime" in them.
        const std::string l = listing(d);
        // Walks the listing line by line: at is the start of the current line and next is its
        // newline.
        for (size_t at = 0, next; (next = l.find('\n', at)) != std::string::npos; at = next + 1) {
            const std::string line = l.substr(at, next - at);
            const size_t slash = line.find('/');
            // A staging line is a top-level name starting with "stage". It has either no slash or
            // only the slash that listing() appends after a directory's mode, as in "stage0
            // 0700/".
            const bool staging = line.rfind("stage", 0) == 0 && (slash == std::string::npos || slash + 1 == line.size());
            // The comparison starts exactly at the first slash. "stageN/runtime 0700/" itself
            // matches inside, anything deeper matches below, and a sibling such as
            // "stageN/runtimex" matches neither.
            const bool inside = slash != std::string::npos && line.compare(slash, 9, "/runtime ") == 0;
            const bool below = slash != std::string::npos && line.compare(slash, 9, "/runtime/") == 0;
            if (!staging && !inside && !below) failures += "written outside runtime: " + line + "\n";
        }
        return failures;
    });
}

TEST(ComponentArchive, ExtractFreezeAndValidate) {
    const auto& g = generated();
    unprivileged([&](ports::PrivateFiles& fs, const std::string& d) -> std::string {
        const std::string root = d + "/modes";
        if (auto st = fs.MkdirAll(root, 0700); !st.ok()) return errs::text(st.error());
        // Extracting modes.tar.gz into root both writes the tree and returns the entry map that
        // every validation below is checked against.
        auto entries = readComponentArchive(&fs, g.read("hostile/component/modes.tar.gz"), root);
        if (!entries.ok()) return fail_text(entries);
        std::string failures;
        auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
            if (got != want) failures += what + ": got\n" + got + "want\n" + want;
        };
        // 0755 is written as 0700 and 0644 as 0600; freezing makes them 0500 and 0400.
        expect("written", listing(root), "bin 0700/\nbin/run 0700\nshare 0700/\nshare/data 0600\n");
        // freezeToolchainTree removes write permission, and the tree must then validate against
        // the map that was returned while it was written.
        if (auto st = freezeToolchainTree(fs, root); !st.ok()) return errs::text(st.error());
        expect("frozen", listing(root), "bin 0500/\nbin/run 0500\nshare 0500/\nshare/data 0400\n");
        expect("valid", fail_text(validateRuntimeTree(fs, root, *entries)), "");

        // A tree from the generated node archive, with a symbolic and a hard link.
        const std::string node = d + "/node";
        (void)fs.MkdirAll(node, 0700);
        // The node archive is extracted, then read again with no destination. Both maps must
        // render identically, which shows that extraction and pure computation agree, including
        // for the symbolic link and the hard link.
        auto node_entries = readComponentArchive(&fs, g.read("sources/node.tar.gz"), node);
        if (!node_entries.ok()) return "node: " + fail_text(node_entries);
        auto computed = readComponentArchive(nullptr, g.read("sources/node.tar.gz"), "");
        expect("computed", describe(*computed), describe(*node_entries));
        (void)freezeToolchainTree(fs, node);
        expect("node valid", fail_text(validateRuntimeTree(fs, node, *computed)), "");
        expect("node executable", fail_text(componentExecutable("node", node, *computed)), "");
        // The executable's value is read only after a successful call, because a failed result
        // holds no path.
        if (componentExecutable("node", node, *computed).ok()) {
            expect("node path", *componentExecutable("node", node, *computed),
                   node + "/node-v24.14.0-linux-x64/bin/node");
        }

        // Changes to a frozen tree, each made with its directory opened up for a moment.
        const std::string share = root + "/share";
        // Each change opens share to 0700, runs f, then closes it back to 0500. The tree stays
        // frozen apart from the single edit under test.
        auto change = [&](const std::function<void()>& f) {
            ::chmod(share.c_str(), 0700);
            f();
            ::chmod(share.c_str(), 0500);
        };
        change([&] { fst::write_file(share + "/extra", "x", 0400); });
        // An added file is reported by its path relative to the root.
        expect("added", fail_text(validateRuntimeTree(fs, root, *entries)), "runtime contains unexpected entry share/extra");
        // Removing extra and data leaves 3 of the 4 mapped entries (bin, bin/run, share,
        // share/data), so the count check catches it.
        change([&] {
            ::unlink((share + "/extra").c_str());
            ::unlink((share + "/data").c_str());
        });
        expect("removed", fail_text(validateRuntimeTree(fs, root, *entries)),
               "runtime is incomplete: found 3 entries, want 4");
        // "DATA" is 4 bytes, the same size the map records for share/data, and it is written at
        // the frozen mode 0400. Only the content comparison can fail.
        change([&] { fst::write_file(share + "/data", "DATA", 0400); });
        expect("changed", fail_text(validateRuntimeTree(fs, root, *entries)),
               "runtime file share/data differs from its signed source");
        ::chmod((share + "/data").c_str(), 0600);
        // data now has mode 0600 and its bytes are still wrong. The reported failure is about
        // type, size or permissions, so that check comes before the contents are compared.
        expect("mode", fail_text(validateRuntimeTree(fs, root, *entries)),
               "runtime file share/data has the wrong type, size, or permissions");
        ::chmod(share.c_str(), 0700);
        // share itself is left at 0700, and the directory's own permission check reports it.
        expect("directory mode", fail_text(validateRuntimeTree(fs, root, *entries)),
               "runtime directory share has the wrong type or permissions");

        // A hard link replaced by a copy of the same bytes.
        const std::string copy = node + "/node-v24.14.0-linux-x64/share/doc/node";
        ::chmod(copy.c_str(), 0700);
        ::unlink((copy + "/LICENSE.copy").c_str());
        // LICENSE.copy came from a hard link in the node archive. Once it is unlinked and
        // rewritten as an independent file, it is reported as a hard link that differs.
        fst::write_file(copy + "/LICENSE.copy", "license\n", 0400);
        ::chmod(copy.c_str(), 0500);
        expect("hardlink", fail_text(validateRuntimeTree(fs, node, *computed)),
               "runtime hardlink node-v24.14.0-linux-x64/share/doc/node/LICENSE.copy differs from its signed source");
        // A symbolic link pointing elsewhere.
        const std::string bin = node + "/node-v24.14.0-linux-x64/bin";
        ::chmod(bin.c_str(), 0700);
        ::unlink((bin + "/npm").c_str());
        (void)!::symlink("../lib/other", (bin + "/npm").c_str());
        ::chmod(bin.c_str(), 0500);
        // npm was a symbolic link. Pointing it at ../lib/other is reported as a symlink that
        // differs, because link targets are compared as cleaned text.
        expect("symlink", fail_text(validateRuntimeTree(fs, node, *computed)),
               "runtime symlink node-v24.14.0-linux-x64/bin/npm differs from its signed source");
        return failures;
    });
}

TEST(ComponentArchive, ExecutablesPerLayout) {
    // Builds an entry map from path and kind pairs, marking every entry executable or none. Size
    // and digest stay empty, since only the layout matters to componentExecutable.
    auto exe = [](std::vector<std::pair<std::string, componentEntryKind>> paths, bool executable = true) {
        componentRuntimeEntries m;
        for (auto& [p, k] : paths) {
            componentRuntimeEntry e;
            e.kind = k;
            e.executable = executable;
            m[p] = e;
        }
        return m;
    };
    using K = componentEntryKind;
    struct Case {
        const char* name;
        const char* component;
        componentRuntimeEntries entries;
        std::string want;  // the path below /r, or the error
    };
    // The messages give the number of candidates found and the single one wanted.
    const std::string two_node = "managed node component exposes 2 candidate executables, want 1";
    const std::string no_node = "managed node component exposes 0 candidate executables, want 1";
    // For node, x/bin/node counts. A lib/node directory, x/lib/node, a root-level bin/node and a
    // non-executable a/bin/node do not. For python, a symlinked p/bin/python3 counts but a
    // directory there does not, and python3.12 never does. For uv, the name counts at the root or
    // at any depth, so two of them are an error.
    const Case cases[] = {
        {"one node beside a lib/node directory", "node",
         exe({{"x/bin/node", K::regular}, {"lib/node", K::directory}, {"x/lib/node", K::regular}}), "/r/x/bin/node"},
        {"two nodes", "node", exe({{"a/bin/node", K::regular}, {"b/bin/node", K::regular}}), two_node},
        {"bin/node at the root is no candidate", "node", exe({{"bin/node", K::regular}}), no_node},
        {"not executable", "node", exe({{"a/bin/node", K::regular}}, false), no_node},
        {"a symbolic link counts", "python", exe({{"p/bin/python3", K::symlink}, {"p/bin/python3.12", K::regular}}),
         "/r/p/bin/python3"},
        {"a directory does not", "python", exe({{"p/bin/python3", K::directory}}),
         "managed python component exposes 0 candidate executables, want 1"},
        {"uv at the root", "uv", exe({{"uv", K::regular}, {"uvx", K::regular}}), "/r/uv"},
        {"uv at any depth, twice", "uv", exe({{"a/uv", K::regular}, {"a/b/c/uv", K::symlink}}),
         "managed uv component exposes 2 candidate executables, want 1"},
    };
    for (const auto& c : cases) {
        // The root "/r" need not exist: a successful result is just "/r" joined with the chosen
        // relative path.
        auto r = componentExecutable(c.component, "/r", c.entries);
        EXPECT_EQ(r.ok() ? *r : errs::text(r.error()), c.want) << c.name;
    }
}

TEST(ComponentSources, GeneratedBundleAndHostileBundles) {
    const auto& g = generated();
    const auto target = g.linux_amd64();
    // good.tar.gz must yield exactly five sources: four components and the Function schema
    // runtime. Each must be byte for byte equal to its generated source file, and pnpm's source is
    // a bare file rather than an archive.
    auto good = readManagedBuildToolchainSources(g.read("hostile/bundle/good.tar.gz"), target);
    ASSERT_TRUE(good.ok()) << fail_text(good);
    ASSERT_EQ(good->size(), 5u);
    for (const auto& [name, file] : std::map<std::string, std::string>{{"node", "node.tar.gz"}, {"pnpm", "pnpm"},
                                                                        {"python", "python.tar.gz"}, {"uv", "uv.tar.gz"},
                                                                        {"function-schema-runtime",
                                                                         "function-schema-runtime.tar.gz"}}) {
        EXPECT_EQ(good->at(name), g.read("sources/" + file)) << name;
    }
    // The published bundle is the same.
    EXPECT_TRUE(readManagedBuildToolchainSources(
                    g.read("cli/v1.2.3/vexamoor-build-toolchain_1.2.3_linux_amd64.tar.gz"), target)
                    .ok());

    // Each hostile bundle must fail with exact text. The cases are: a missing source, a directory
    // entry, an empty file, unlisted evidence, a duplicate name, and sources, the runtime or its
    // wheelhouse whose bytes differ from their signed digests.
    const std::string omits = "managed Build toolchain bundle omits one or more signed components";
    const ArchiveCase cases[] = {
        {"no-wheelhouse", omits},
        {"no-uv", omits},
        {"directory-entry", "managed Build toolchain bundle contains unsafe or duplicate entry \"components/\""},
        {"empty-file", "managed Build toolchain bundle contains unsafe or duplicate entry \"licenses/empty\""},
        {"unlisted-evidence",
         "managed Build toolchain bundle contains unsafe or duplicate entry \"upstream-evidence/node/other.txt\""},
        {"twice", "managed Build toolchain bundle contains unsafe or duplicate entry \"NOTICE\""},
        {"uv-changed", "managed Build toolchain component uv differs from its signed identity"},
        {"runtime-changed", "managed Function schema runtime differs from its signed identity"},
        {"wheelhouse-changed", "Function schema runtime wheelhouse linux/amd64 archive differs from its signed identity"},
    };
    for (const auto& c : cases) {
        auto r = readManagedBuildToolchainSources(g.read(std::string("hostile/bundle/") + c.file + ".tar.gz"), target);
        EXPECT_EQ(fail_text(r), c.error) << c.file;
    }
    // Input that is not gzip fails while the bundle is being opened. Only the message prefix is
    // checked; rfind with position 0 is a starts-with test.
    EXPECT_EQ(fail_text(readManagedBuildToolchainSources("not gzip", target)).rfind("open managed Build toolchain bundle: ", 0),
              0u);
    // A target whose digests are written in upper case never matches.
    auto upper = target;
    // Upper-casing the first component's digest alone is enough to make that component fail, so
    // digests are compared as exact lower-case text.
    for (char& ch : upper.Components[0].SHA256) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(fail_text(readManagedBuildToolchainSources(g.read("hostile/bundle/good.tar.gz"), upper)),
              "managed Build toolchain component " + upper.Components[0].Name + " differs from its signed identity");
}

// A complete, frozen cache entry of the generated linux/amd64 toolchain.
std::string makeEntry(ports::PrivateFiles& fs, const std::string& d, const buildToolchainManifestTarget& target) {
    const auto& g = generated();
    const std::string root = d + "/entry";
    // Creates the entry root, sources, runtime and runtime/pnpm at 0700 so the writes that follow
    // can proceed before freezing. The MkdirAll results are ignored here.
    for (const char* dir : {"", "/sources", "/runtime", "/runtime/pnpm"}) (void)fs.MkdirAll(root + dir, 0700);
    fst::write_file(root + "/manifest.json", g.manifest(), 0600);
    fst::write_file(root + "/manifest.json.sig", g.signature(), 0600);
    // The five sources are copied under their bundle file names. pnpm is then placed as a single
    // 0700 file in runtime/pnpm, while every other component is extracted from its archive into
    // runtime/<name>.
    for (const char* f : {"node.tar.gz", "pnpm", "python.tar.gz", "uv.tar.gz", "function-schema-runtime.tar.gz"}) {
        fst::write_file(root + "/sources/" + f, g.read(std::string("sources/") + f), 0600);
    }
    fst::write_file(root + "/runtime/pnpm/pnpm", g.read("sources/pnpm"), 0700);
    for (const auto& c : target.Components) {
        if (c.Name == "pnpm") continue;
        (void)fs.MkdirAll(root + "/runtime/" + c.Name, 0700);
        auto r = readComponentArchive(&fs, g.read("sources/" + *buildToolchainSourceFileName(c.Name)),
                                      root + "/runtime/" + c.Name);
        if (!r.ok()) return c.Name + ": " + fail_text(r);
    }
    // The runtime archive is extracted into runtime itself, so its tree lands in
    // runtime/function-schema-runtime beside the components.
    if (auto st = extractFunctionSchemaRuntimeArchive(fs, g.read("sources/function-schema-runtime.tar.gz"),
                                                      root + "/runtime");
        !st.ok()) {
        return fail_text(st);
    }
    // Freezing comes last because a frozen directory no longer accepts writes. An empty return
    // string tells the caller that the entry is complete.
    if (auto st = freezeToolchainTree(fs, root); !st.ok()) return fail_text(st);
    return "";
}

TEST(ComponentSources, CachedSourcesAndLayout) {
    const auto target = generated().linux_amd64();
    unprivileged([&](ports::PrivateFiles& fs, const std::string& d) -> std::string {
        if (auto made = makeEntry(fs, d, target); !made.empty()) return made;
        const std::string root = d + "/entry";
        std::string failures;
        auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
            if (got != want) failures += what + ": got " + got + ", want " + want + "\n";
        };
        // Reading from the cache verifies each source from its file and leaves it there. All five
        // are recorded in files, and the byte map itself stays empty.
        auto cached = readCachedBuildToolchainSources(fs, root, target);
        expect("cached", fail_text(cached), "");
        if (!cached.ok()) return failures;
        // Every source is checked and left in its file, none held in memory.
        expect("cached count", std::to_string(cached->files.size()), "5");
        expect("held in memory", std::to_string(cached->size()), "0");
        for (const auto& c : target.Components) {
            // matches also compares the recorded size, so the same digest with size plus one must
            // not match.
            expect(c.Name + " matches", cached->matches(c.Name, c.Size, c.SHA256) ? "yes" : "no", "yes");
            expect(c.Name + " other size", cached->matches(c.Name, c.Size + 1, c.SHA256) ? "yes" : "no", "no");
        }
        expect("layout", fail_text(validateToolchainLayout(fs, root, target)), "");
        for (const auto& c : target.Components) {
            if (c.Name == "pnpm") continue;
            // Listing from the cached file reads it again and must equal the listing computed from
            // the generated bytes with no destination. The tree on disk must then validate against
            // it and expose one executable.
            auto entries = listComponentSource(fs, *cached, c.Name);
            expect(c.Name + " listing", fail_text(entries), "");
            if (!entries.ok()) continue;
            // The listing from the file is the listing from the bytes.
            auto from_bytes = readComponentArchive(nullptr, generated().read("sources/" + *buildToolchainSourceFileName(c.Name)), "");
            expect(c.Name + " same listing", from_bytes.ok() && *from_bytes == *entries ? "yes" : "no", "yes");
            expect(c.Name + " tree", fail_text(validateRuntimeTree(fs, root + "/runtime/" + c.Name, *entries)), "");
            auto exe = componentExecutable(c.Name, root + "/runtime/" + c.Name, *entries);
            expect(c.Name + " executable", fail_text(exe), "");
        }
        // A source that changes after it was read is not listed: the second
        // read checks the digest again (same size, one byte changed; then
        // grown by one byte).
        {
            const std::string node = root + "/sources/node.tar.gz";
            const std::string bytes = generated().read("sources/node.tar.gz");
            std::string changed = bytes;
            // Flipping the low bit of one byte near the end keeps the size but changes the digest.
            // Appending a byte changes the size. The reread must reject both, and after the bytes
            // are restored the listing succeeds again.
            changed[changed.size() - 5] ^= 1;
            ::chmod((root + "/sources").c_str(), 0700);
            fst::write_file(node, changed, 0400);
            expect("changed after reading", fail_text(listComponentSource(fs, *cached, "node")),
                   "component node differs from its signed identity");
            fst::write_file(node, bytes + "x", 0400);
            expect("grown after reading", fail_text(listComponentSource(fs, *cached, "node")),
                   "component node differs from its signed identity");
            fst::write_file(node, bytes, 0400);
            ::chmod((root + "/sources").c_str(), 0500);
            expect("restored listing", fail_text(listComponentSource(fs, *cached, "node")), "");
        }

        // An extra file in "sources".
        const std::string sources = root + "/sources";
        ::chmod(sources.c_str(), 0700);
        fst::write_file(sources + "/extra", "x", 0400);
        ::chmod(sources.c_str(), 0500);
        const std::string extra = fail_text(validateToolchainLayout(fs, root, target));
        // Only the part before the first colon is compared; the detail after it is left free.
        expect("extra source", extra.substr(0, extra.find(':')), "invalid managed Build toolchain sources");
        ::chmod(sources.c_str(), 0700);
        ::unlink((sources + "/extra").c_str());
        // A cached source that changed, then one that is missing.
        fst::write_file(sources + "/uv.tar.gz", "changed", 0400);
        // A uv source rewritten with other bytes fails the cached read, and the message names the
        // component.
        expect("changed source", fail_text(readCachedBuildToolchainSources(fs, root, target)),
               "cached Build toolchain component uv differs from its signed identity");
        fst::write_file(sources + "/uv.tar.gz", generated().read("sources/uv.tar.gz"), 0400);
        ::rename((sources + "/function-schema-runtime.tar.gz").c_str(), (d + "/saved").c_str());
        // With the runtime source moved out of sources, the read fails at the runtime. Once it is
        // moved back, the layout must validate again.
        const std::string missing = fail_text(readCachedBuildToolchainSources(fs, root, target));
        expect("missing runtime", missing.substr(0, missing.find(':')), "read cached Function schema runtime");
        ::rename((d + "/saved").c_str(), (sources + "/function-schema-runtime.tar.gz").c_str());
        ::chmod(sources.c_str(), 0500);
        expect("restored", fail_text(validateToolchainLayout(fs, root, target)), "");
        // Anything beside pnpm in its runtime directory.
        ::chmod((root + "/runtime/pnpm").c_str(), 0700);
        // runtime/pnpm may hold only pnpm, so an added pnpx makes layout validation fail.
        fst::write_file(root + "/runtime/pnpm/pnpx", "x", 0500);
        ::chmod((root + "/runtime/pnpm").c_str(), 0500);
        const std::string pnpm = fail_text(validateToolchainLayout(fs, root, target));
        expect("extra pnpm", pnpm.substr(0, pnpm.find(':')), "invalid managed pnpm runtime");
        return failures;
    });
}

TEST(SchemaRuntimeArchive, ExtractionSealsEveryDirectory) {
    const auto& g = generated();
    unprivileged([&](ports::PrivateFiles& fs, const std::string& d) -> std::string {
        const std::string root = d + "/runtime";
        (void)fs.MkdirAll(root, 0700);
        if (auto st = extractFunctionSchemaRuntimeArchive(fs, g.read("sources/function-schema-runtime.tar.gz"), root);
            !st.ok()) {
            return fail_text(st);
        }
        std::string failures;
        const std::string l = listing(root);
        size_t lines = 0;
        // Directories must be 0500, and every other entry 0400 or 0500. The mode is read as the
        // four characters after the last space, which excludes the trailing slash on directory
        // lines.
        for (size_t at = 0, next; (next = l.find('\n', at)) != std::string::npos; at = next + 1, ++lines) {
            const std::string line = l.substr(at, next - at);
            const bool dir = line.back() == '/';
            const std::string mode = line.substr(line.rfind(' ') + 1, 4);
            if (dir ? mode != "0500" : (mode != "0400" && mode != "0500")) failures += "mode: " + line + "\n";
        }
        // The venv's python3 must be present as a 0500 file, not a link. At least 20 lines are
        // required, so a nearly empty extraction cannot pass.
        if (l.find("function-schema-runtime/venv/bin/python3 0500\n") == std::string::npos) failures += l;
        if (lines < 20) failures += "too few entries:\n" + l;
        return failures;
    });
}

TEST(SchemaRuntimeArchive, HostileArchives) {
    const auto& g = generated();
    const std::string R = "function-schema-runtime/";
    const ArchiveCase cases[] = {
        {"lib-dir", "unsafe or duplicate runtime entry \"" + R + "lib/\""},
        {"readme", "unsafe or duplicate runtime entry \"" + R + "README\""},
        {"mode-0755", "runtime entry " + R + "bin/extra has mode 0755, want 0400 or 0500"},
        {"python-link", "runtime archive contains a link or special entry \"" + R + "venv/bin/python3\""},
        {"no-launcher", "runtime archive omits " + R + "libexec/schema_dump_launcher.py"},
        {"twice", "unsafe or duplicate runtime entry \"" + R + "venv/pyvenv.cfg\""},
        {"unclean", "unsafe or duplicate runtime entry \"" + R + "venv//x\""},
    };
    unprivileged([&](ports::PrivateFiles& fs, const std::string& d) -> std::string {
        std::string failures;
        int n = 0;
        for (const auto& c : cases) {
            const std::string root = d + "/stage" + std::to_string(n++);
            (void)fs.MkdirAll(root, 0700);
            auto st = extractFunctionSchemaRuntimeArchive(fs, g.read(std::string("hostile/runtime/") + c.file + ".tar.gz"),
                                                          root);
            if (fail_text(st) != c.error) failures += std::string(c.file) + ": " + fail_text(st) + "\n";
            const std::string l = listing(root);
            // After each failed extraction, the stage must be empty or its listing must begin with
            // the function-schema-runtime directory itself. Any other first name would mean a
            // write outside that directory.
            if (!l.empty() && l.rfind("function-schema-runtime 0", 0) != 0) failures += c.file + (": " + l);
        }
        return failures;
    });
    // Accepted: the top directory, names below bin and venv, and the bundle JSON. Rejected: a
    // trailing slash, a prefix match such as binx, a lib subtree, a "./" segment, an absolute path
    // and a different top directory.
    for (const char* ok : {"function-schema-runtime", "function-schema-runtime/bin", "function-schema-runtime/venv/x/y",
                           "function-schema-runtime/schema-runtime-bundle.json"}) {
        EXPECT_TRUE(safeFunctionSchemaRuntimePath(ok)) << ok;
    }
    for (const char* bad : {"function-schema-runtime/", "function-schema-runtime/binx", "function-schema-runtime/lib",
                            "function-schema-runtime/./bin", "/function-schema-runtime", "other/bin"}) {
        EXPECT_FALSE(safeFunctionSchemaRuntimePath(bad)) << bad;
    }
}

}  // namespace
}  // namespace vexamoor::release
