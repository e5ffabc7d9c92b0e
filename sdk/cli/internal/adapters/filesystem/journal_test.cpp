// Tests of the journal's building blocks: lexical paths and the manifest
// decoder under damaged input.
#include <random>

#include <gtest/gtest.h>

#include "adapters/filesystem/paths.h"
#include "adapters/filesystem/transaction.h"

namespace vexamoor::filesystem {
namespace {

TEST(Paths, CleanJoinDirBaseRel) {
    // Pairs of input and expected cleaned path: leading ".." survives on relative paths but is
    // dropped at the root, as "/../x" becomes "/x".
    const std::vector<std::pair<std::string, std::string>> clean = {
        {"", "."},       {"/", "/"},         {"a//b", "a/b"},  {"a/./b/", "a/b"}, {"a/../..", ".."},
        {"/../x", "/x"}, {"../a/../b", "../b"}, {"./", "."},   {"a/b/..", "a"},
    };
    for (const auto& [in, want] : clean) EXPECT_EQ(paths::clean(in), want) << in;
    EXPECT_EQ(paths::join("/r", "a/b"), "/r/a/b");
    EXPECT_EQ(paths::join("/r", "../x"), "/x");
    EXPECT_EQ(paths::dir("/r/a/b"), "/r/a");
    EXPECT_EQ(paths::dir("file"), ".");
    EXPECT_EQ(paths::dir("/file"), "/");
    EXPECT_EQ(paths::base("/r/a/b/"), "b");
    EXPECT_EQ(paths::base(""), ".");

    struct Rel {
        std::string base, targ, want;
    };
    // Expectations starting with "!" are error texts: a relative target against an absolute base,
    // or a base that climbs out with "..", cannot be made relative.
    const std::vector<Rel> rels = {
        {"/r", "/r/a/b", "a/b"}, {"/r", "/r", "."},       {"/r", "/x", "../x"}, {"/r/a", "/r/b/c", "../b/c"},
        {"/r", "/", ".."},       {".", "a/b", "a/b"},     {"a", "a/../..", "../.."},
        {"/r", "r/a", "!Rel: can't make r/a relative to /r"}, {"..", "a", "!Rel: can't make a relative to .."},
    };
    for (const auto& r : rels) {
        auto got = paths::rel(r.base, r.targ);
        // Failures are turned into "!" plus the error text so that successes and errors are
        // checked against one expected string.
        std::string shown = "!";
        shown.append(got.ok() ? "" : errs::text(got.error()));
        EXPECT_EQ(got.ok() ? *got : shown, r.want) << r.base << " " << r.targ;
    }
}

// Random damage to a valid manifest either is refused or still decodes into
// entries that stay inside the root and outside the metadata directory.
TEST(Manifest, DamagedTextIsRefusedOrStaysInsideTheRoot) {
    // Three entries, the second also replacing an old file, plus two created directories; the
    // encoded text is the seed for every damaged variant.
    tx::transactionManifest m;
    m.version = 1;
    for (int i = 0; i < 3; ++i) {
        tx::transactionEntry e;
        e.path = "apps/web/f" + std::to_string(i);
        e.new_state = {true, tx::artifactName("new", size_t(i)), tx::digestBytes("x"), 1, 0644};
        if (i == 1) e.old_state = {true, tx::artifactName("old", 1), tx::digestBytes("yy"), 2, 0600};
        m.entries.push_back(e);
    }
    m.created_directories = std::vector<std::string>{"apps/web", "apps"};
    const std::string good = tx::encodeManifest(m);
    ASSERT_TRUE(tx::decodeTransactionManifest("/checkout", good).ok());

    // A fixed seed keeps the 8000 rounds reproducible.
    std::mt19937 rng(20261214);
    const std::string alphabet = "{}[]\",:.-/\\0123456789aetrufnlsx \n\x00\xff";
    int accepted = 0;
    for (int round = 0; round < 8000; ++round) {
        std::string t = good;
        // One to three edits per round, each a replacement, a deletion of 1 to 8 bytes, or an
        // insertion at a random offset.
        const int edits = 1 + int(rng() % 3);
        for (int k = 0; k < edits; ++k) {
            const size_t at = rng() % t.size();
            switch (rng() % 3) {
                case 0: t[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: t.erase(at, 1 + rng() % 8); break;
                default: t = t.substr(0, at) + alphabet[rng() % alphabet.size()] + t.substr(at); break;
            }
            // Keeps t non-empty so the next rng() % t.size() never divides by zero.
            if (t.empty()) t = "{";
        }
        auto got = tx::decodeTransactionManifest("/checkout", t);
        if (!got.ok()) continue;
        // Every damaged text that still decodes must keep each entry under the root, off the
        // metadata directory, and with a valid artifact name.
        ++accepted;
        for (const auto& e : got->entries) {
            auto dest = tx::manifestDestination("/checkout", e.path);
            ASSERT_TRUE(dest.ok()) << t;
            EXPECT_EQ(dest->rfind("/checkout/", 0), 0u) << t;
            EXPECT_FALSE(tx::overlapsMetadata(e.path)) << t;
            EXPECT_TRUE(tx::validArtifactName(e.new_state.artifact)) << t;
        }
    }
    // Some damaged texts must decode, so the acceptance path is exercised and not only rejections.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace vexamoor::filesystem
