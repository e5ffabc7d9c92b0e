// The artifact collector over real output trees: hosting rules, content
// types, limits and the artifact digest; streamed digests match whole reads.
#include <gtest/gtest.h>

#include "digest/sha256.h"
#include "workspace-build/builder.h"
#include "workspace-build/engine_testing.h"

namespace vexamoor::workspacebuild {
namespace {

namespace tu = filesystem::testutil;
using Lines = std::vector<std::string>;

struct Collected {
    std::optional<Artifact> artifact;
    Lines diagnostics;
};

// Collects dir as the App apps/web under the given manifest version and limits.
Collected collect(const std::string& dir, int version, Limits limits = {}) {
    // All three ports use the real filesystem, and diagnostics go to the manifest's own list so
    // testing::codes can read them back.
    filesystem::OS os;
    builder b;
    b.ports.fs = &os;
    b.ports.tree = &os;
    b.ports.opener = &os;
    b.limits = withDefaults(limits);
    b.manifest.BuildManifestVersion = version;
    b.diagnostics = &b.manifest.Diagnostics;
    // Calls collectArtifact directly with no build run, so only the walk and its checks are under
    // test.
    auto got = b.collectArtifact("apps/web", dir);
    EXPECT_TRUE(got.ok()) << errs::text(got.error());
    Collected out;
    if (got.ok()) out.artifact = *got;
    out.diagnostics = testing::codes(b.manifest);
    // Every diagnostic must carry the App path passed in, never the temporary directory.
    for (const auto& d : b.manifest.Diagnostics) EXPECT_EQ(d.path, "apps/web");
    return out;
}

// Three directories of 200 bytes and a file of n + 4 bytes: 604 + n bytes.
std::string deep(char c, size_t n) {
    // deep('a', 161) is 600 bytes of directory names, 3 slashes and a 165-byte file name: 768
    // bytes, exactly the default budget.
    const std::string seg(200, c);
    return seg + "/" + seg + "/" + seg + "/" + std::string(n, c) + ".css";
}

// Each case arranges a fresh temporary tree, then compares the exact diagnostic lines in the order
// they were added: walk refusals first, then the checks made after the walk.
TEST(Artifacts, HostingRules) {
    struct Case {
        std::string name;
        int version;
        std::function<void(const std::string&)> arrange;
        // An empty list also means an artifact is expected, as the last check in the loop asserts.
        Lines diagnostics;  // empty: accepted
        Limits limits = {};
    };
    // Creates the parent directories first; the content defaults to a single byte, "x".
    const auto file = [](const std::string& root, const std::string& rel, const std::string& data = "x") {
        const std::string p = root + "/" + rel;
        tu::mkdir_p(p.substr(0, p.rfind('/')));
        tu::write_file(p, data);
    };
    const std::vector<Case> cases = {
        {"index and an upper-case extension", 2, [&](const std::string& d) { file(d, "index.html"); file(d, "assets/app.JS"); }, {}},
        {"a raster image in version 2", 2, [&](const std::string& d) { file(d, "index.html"); file(d, "favicon.png"); },
         {"build_output_content_type_unsupported [apps/web] build output file \"favicon.png\" has no governed serving content type"}},
        {"a raster image in version 1", 1, [&](const std::string& d) { file(d, "index.html"); file(d, "favicon.png"); }, {}},
        {"no extension", 2, [&](const std::string& d) { file(d, "index.html"); file(d, "LICENSE"); },
         {"build_output_content_type_unsupported [apps/web] build output file \"LICENSE\" has no governed serving content type"}},
        {"a directory with a tab and its contents", 2,
         [&](const std::string& d) { file(d, "index.html"); file(d, "a\tb/x.js"); file(d, "a\tb/y.js"); },
         {"build_output_unsafe_path [apps/web] build output path \"a\\tb\" is not a safe UTF-8 path without control characters"}},
        {"a link to index.html", 2,
         [&](const std::string& d) { file(d, "real/index.html"); tu::symlink(d + "/real/index.html", d + "/index.html"); },
         {"build_output_irregular_file [apps/web] build output entry \"index.html\" is not a regular file",
          "build_output_missing_index [apps/web] the App's build produced no root index.html"}},
        {"index only in a subdirectory", 2, [&](const std::string& d) { file(d, "dist/index.html"); },
         {"build_output_missing_index [apps/web] the App's build produced no root index.html"}},
        {"nothing at all", 2, [](const std::string&) {},
         {"build_output_empty [apps/web] the App's build produced no files"}},
        {"paths at and over the storage-key budget", 2,
         [&](const std::string& d) {
             // The root index keeps the missing-index diagnostic out, so only the over-budget path
             // is reported.
             file(d, "index.html");
             file(d, deep('a', 161));  // 768 bytes
             file(d, deep('b', 162));  // 769 bytes
         },
         {"build_output_path_too_long [apps/web] build output path \"" + deep('b', 162) +
          "\" is 769 UTF-8 bytes, above the 768-byte storage-key budget"}},
        {"per-file limit and the total", 2,
         [&](const std::string& d) { file(d, "index.html", "12345"); file(d, "a.js", "12345"); file(d, "b.js", "123456"); },
         {"build_output_file_too_large [apps/web] build output file \"b.js\" is 6 bytes, above the 5-byte hosting limit",
          "build_output_total_too_large [apps/web] the App's build output is 10 bytes, above the 9-byte hosting limit"},
         Limits{.MaxFileBytes = 5, .MaxTotalBytes = 9}},
        {"too many files ends the walk", 2,
         [&](const std::string& d) { file(d, "a.js"); file(d, "b.js"); file(d, "c.js"); },
         {"build_output_too_many_files [apps/web] the App's build output contains at least 3 files, above the 2-file limit"},
         Limits{.MaxFilesPerApp = 2}},
    };
    for (const auto& c : cases) {
        tu::TempDir dir;
        c.arrange(dir.path());
        const Collected got = collect(dir.path(), c.version, c.limits);
        EXPECT_EQ(got.diagnostics, c.diagnostics) << c.name;
        // An artifact exists exactly when the case expects no diagnostics; any refusal must
        // withhold it.
        EXPECT_EQ(got.artifact.has_value(), c.diagnostics.empty()) << c.name;
    }
}

TEST(Artifacts, RecordsDigestAndContentTypes) {
    tu::TempDir dir;
    tu::write_file(dir / "index.html", "abc");
    Collected one = collect(dir.path(), 2);
    ASSERT_TRUE(one.artifact.has_value());
    // The digest input is one line per file: hex hash, two spaces, size, two spaces, path,
    // newline. The artifact digest is "sha256:" followed by the hash of those lines.
    const std::string line = digest::Sha256::hex("abc") + "  3  index.html\n";
    EXPECT_EQ(one.artifact->Digest, "sha256:" + digest::Sha256::hex(line));
    EXPECT_EQ(one.artifact->TotalSizeBytes, 3);
    EXPECT_EQ(one.artifact->Files[0].ContentType, "text/html; charset=utf-8");
    Collected v1 = collect(dir.path(), 1);
    EXPECT_EQ(v1.artifact->Files[0].ContentType, "");
    // The same tree under version 1 has an empty content type but the same digest, so content
    // types stay out of the digest.
    EXPECT_EQ(v1.artifact->Digest, one.artifact->Digest);

    struct Type {
        std::string path;
        std::optional<std::string> want;
    };
    // Covers case folding, a name that is only an extension, a compound extension where the last
    // part wins, and a dot in a directory name, which is ignored.
    for (const auto& t : std::vector<Type>{{"a/b.MJS", "text/javascript; charset=utf-8"},
                                           {".html", "text/html; charset=utf-8"},
                                           {"x.webmanifest", "application/manifest+json; charset=utf-8"},
                                           {"f.woff2", "font/woff2"},
                                           {"m.js.map", "application/json; charset=utf-8"},
                                           {"dir.css/file", std::nullopt},
                                           {"x.png", std::nullopt}}) {
        EXPECT_EQ(artifactContentType(t.path), t.want) << t.path;
    }
    // Covers empty, doubled, dot, dot-dot and trailing-slash segments, a backslash, DEL, a
    // two-byte C1 control, an invalid byte, and an accepted multibyte UTF-8 name.
    for (const auto& [path, safe] : std::vector<std::pair<std::string, bool>>{
             {"a/b.js", true}, {"", false}, {"a//b", false}, {"./a", false}, {"a/..", false}, {"a\\b", false},
             {"a\x7f", false}, {"a\xc2\x85", false}, {"\xc3\xa9t\xc3\xa9.js", true}, {"\xff", false}, {"a/", false}}) {
        EXPECT_EQ(safeArtifactPath(path), safe) << path;
    }
}

TEST(Artifacts, StreamedDigestsMatchWholeReads) {
    tu::TempDir dir;
    filesystem::OS os;
    // The sizes bracket the 256 KiB chunk: empty, one byte, exactly one chunk, one byte over, and
    // 3 MiB plus 7, which spans many chunks and ends on a partial one.
    for (size_t size : {size_t(0), size_t(1), size_t(256 * 1024), size_t(256 * 1024 + 1), size_t(1 << 20) * 3 + 7}) {
        std::string data(size, '\0');
        // A varying byte pattern means a chunk joined at the wrong offset changes the hash.
        for (size_t i = 0; i < size; ++i) data[i] = char(i * 31 + 7);
        tu::write_file(dir / "f", data);
        auto got = digestFile(os, dir / "f");
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got->sha256, digest::Sha256::hex(data)) << size;
        EXPECT_EQ(got->size, int64_t(size));
    }
}

}  // namespace
}  // namespace vexamoor::workspacebuild
