// The release manifest's rules, its verification, and the release archive.
#include <gtest/gtest.h>

#include <functional>

#include "domains/release/release.h"
#include "domains/release/release_testing.h"

namespace vexamoor::release {
namespace {

using testutil::TarBuilder;

// Returns a reference into the manifest's "artifacts" array, so each case edits the artifact in
// place; as the expected messages show, index 0 is linux/amd64, 1 is linux/arm64 and 3 is
// darwin/arm64.
json::Value& artifact(json::Value& m, size_t i) { return m.find("artifacts")->as_array()[i]; }

// Two-space indentation without HTML escaping; the resulting text is what the tests decode and
// sign.
std::string pretty(const json::Value& v) { return json::write(v, {.escape_html = false, .indent = "  "}); }

// Each case edits a fresh valid manifest and expects the exact text of Validate's error; where one
// edit could break several rules, the message shows which rule Validate reports first.
TEST(Manifest, ValidationRulesInOrder) {
    const std::string P = "cli/v1.2.3/";
    struct Case {
        const char* name;
        std::function<void(json::Value&)> change;
        // An empty error marks a case where Validate must succeed.
        std::string error;  // empty: valid
    };
    const Case cases[] = {
        {"valid", [](json::Value&) {}, ""},
        {"upper-case artifact digest", [](json::Value& m) {
             // Upper-casing the digest must still validate, since declared digests accept either
             // letter case.
             std::string d = artifact(m, 1).find("sha256")->as_string();
             for (char& c : d) c = char(std::toupper(static_cast<unsigned char>(c)));
             artifact(m, 1).set("sha256", d);
         }, ""},
        {"schema 2", [](json::Value& m) { m.set("schema_version", 2); }, "unsupported release manifest schema"},
        {"compatibility 2", [](json::Value& m) { m.find("compatibility")->set("manifest", 2); },
         "unsupported release manifest schema"},
        {"product", [](json::Value& m) { m.set("product", "other"); }, "unexpected release product \"other\""},
        {"version with v", [](json::Value& m) { m.set("version", "v1.2.3"); }, "invalid release version \"v1.2.3\""},
        {"source commit case", [](json::Value& m) { m.set("source_commit", std::string(40, 'C')); },
         "release source or documentation identity is invalid"},
        {"docs identity", [](json::Value& m) { m.set("docs_identity", "vexamoor-cli/1.2.4"); },
         "release source or documentation identity is invalid"},
        {"three artifacts", [](json::Value& m) { m.find("artifacts")->as_array().pop_back(); },
         "release manifest has 3 platform artifacts, want 4"},
        {"source outside the release", [](json::Value& m) { m.find("source")->set("path", "cli/v1.2.4/src"); },
         "source has invalid immutable path or digest"},
        {"source takes the NOTICE path", [&](json::Value& m) { m.find("source")->set("path", P + "NOTICE"); },
         "release asset NOTICE has invalid immutable path"},
        {"installer file name", [&](json::Value& m) {
             // installer.sh lies under the release prefix and is a safe path, yet the installer
             // asset is refused, so its path must meet more than those two rules.
             m.find("assets")->find("installer")->set("path", P + "installer.sh");
         }, "release asset installer has invalid immutable path"},
        {"skill digest", [](json::Value& m) { m.find("assets")->find("skill")->set("sha256", "abc"); },
         "release asset Agent skill has invalid immutable path or digest"},
        {"linux/amd64 twice", [](json::Value& m) { artifact(m, 1).set("arch", "amd64"); },
         "invalid or duplicate release platform \"linux/amd64\""},
        {"unknown system", [](json::Value& m) { artifact(m, 2).set("os", "windows"); },
         "invalid or duplicate release platform \"windows/amd64\""},
        {"size 0", [](json::Value& m) { artifact(m, 0).set("size", 0); },
         "release artifact for linux/amd64 has invalid immutable metadata"},
        {"artifact outside the release", [](json::Value& m) { artifact(m, 0).set("path", "cli/x.tar.gz"); },
         "release artifact for linux/amd64 has invalid immutable metadata"},
        {"artifact reuses the source", [&](json::Value& m) { artifact(m, 0).set("path", P + "source.tar.gz"); },
         "release artifact for linux/amd64 reuses path \"cli/v1.2.3/source.tar.gz\""},
        {"artifact reuses an artifact", [](json::Value& m) {
             // Copying artifact 0's path into artifact 3 blames darwin/arm64, the later artifact,
             // while linux/amd64 keeps the path without complaint.
             artifact(m, 3).set("path", artifact(m, 0).find("path")->as_string());
         }, "release artifact for darwin/arm64 reuses path \"cli/v1.2.3/vexamoor_1.2.3_linux_amd64.tar.gz\""},
        {"SBOM digest", [](json::Value& m) { artifact(m, 0).find("sbom")->set("sha256", ""); },
         "release artifact for linux/amd64: SBOM has invalid immutable path or digest"},
        {"shared SBOM", [](json::Value& m) { artifact(m, 2).set("sbom", *artifact(m, 0).find("sbom")); },
         "release platform artifacts share non-target-specific SBOM \"cli/v1.2.3/vexamoor_linux_amd64.spdx.json\""},
        {"provenance path", [](json::Value& m) { artifact(m, 1).find("provenance")->set("path", "../p"); },
         "release artifact for linux/arm64: provenance has invalid immutable path or digest"},
        {"provenance digest differs", [](json::Value& m) {
             // Sixty-four "e" characters form a valid declared digest, so the failure comes from
             // the rule that all platform artifacts share one provenance digest, not from the
             // digest's form.
             artifact(m, 3).find("provenance")->set("sha256", std::string(64, 'e'));
         }, "release platform artifacts do not share one provenance identity"},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case keeps one case's edit out of the next.
        json::Value m = testutil::manifest_json("1.2.3", "archive");
        c.change(m);
        // Every edit keeps the manifest's shape, even the empty SBOM digest, so decoding must pass
        // and any failure comes from Validate.
        auto decoded = DecodeStrictSingle<Manifest>(pretty(m));
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << errs::text(decoded.error());
        auto st = decoded->Validate();
        if (c.error.empty()) {
            EXPECT_TRUE(st.ok()) << c.name << ": " << errs::text(st.error());
        } else {
            // The whole message is compared, so a change of wording or of rule order shows up
            // here.
            EXPECT_EQ(errs::text(st.error()), c.error) << c.name;
        }
    }
}

TEST(Manifest, PlatformLookup) {
    auto m = DecodeStrictSingle<Manifest>(pretty(testutil::manifest_json("1.2.3", "archive")));
    ASSERT_TRUE(m.ok());
    auto a = m->Platform("linux", "amd64");
    ASSERT_TRUE(a.ok());
    // 7 is the size the testutil fixture gives the linux/amd64 artifact.
    EXPECT_EQ(a->Size, 7);
    auto missing = m->Platform("linux", "riscv64");
    // A platform the manifest does not list yields an error naming both the release version and
    // the platform.
    EXPECT_EQ(errs::text(missing.error()), "release 1.2.3 does not support linux/riscv64");
}

// VerifyManifest must check the signature over the raw bytes before decoding them, so text that is
// unsigned or wrongly signed never reaches the JSON decoder.
TEST(VerifyManifest, SignatureBeforeAnyParsing) {
    testutil::TestKey key;
    const std::string good = pretty(testutil::manifest_json("1.2.3", "archive"));
    json::Value deep = testutil::manifest_json("1.2.3", "archive");
    // An unknown member nested inside one artifact's SBOM record, showing that strict decoding
    // reaches nested records and not just the top level.
    artifact(deep, 2).find("sbom")->set("extra", 1);
    const std::string extra = pretty(deep);
    // A second JSON value appended after the manifest and covered by a signature of its own.
    const std::string two_values = good + "\n{\"second\": true}\n";

    struct Case {
        const char* name;
        std::string manifest;
        std::string signature;
        std::string key;
        std::string error;  // empty: accepted
    };
    // Key, signature and text are varied one at a time against the valid case; in "garbage under a
    // bad signature" the text is not JSON, yet the signature error is reported, which fixes the
    // order of the checks.
    const Case cases[] = {
        {"valid", good, key.signature_document(good), key.public_raw(), ""},
        // Only the first value is read; the signature covers what follows it.
        {"second JSON value", two_values, key.signature_document(two_values), key.public_raw(), ""},
        {"no key", good, key.signature_document(good), "", "trusted release manifest key is not configured"},
        {"31-byte key", good, key.signature_document(good), key.public_raw().substr(1),
         "trusted release manifest key is not configured"},
        {"signature of other bytes", good + " ", key.signature_document(good), key.public_raw(),
         "release manifest signature is invalid"},
        {"garbage under a bad signature", "\x01garbage{", "AAAA", key.public_raw(),
         "release manifest signature is invalid"},
        {"empty signature", good, "", key.public_raw(), "release manifest signature is invalid"},
        {"another key's signature", good, testutil::TestKey().signature_document(good), key.public_raw(),
         "release manifest signature is invalid"},
        {"extra key deep inside", extra, key.signature_document(extra), key.public_raw(),
         "decode signed release manifest: json: unknown field \"extra\""},
        {"signed garbage", "not json", key.signature_document("not json"), key.public_raw(),
         "decode signed release manifest: invalid character 'o' in literal null (expecting 'u') (offset 1)"},
    };
    for (const auto& c : cases) {
        // The 31-byte key, made by dropping the first byte, must get the same not-configured
        // message as no key at all.
        auto m = VerifyManifest(c.manifest, c.signature, c.key);
        if (c.error.empty()) {
            EXPECT_TRUE(m.ok()) << c.name << ": " << errs::text(m.error());
        } else {
            ASSERT_FALSE(m.ok()) << c.name;
            EXPECT_EQ(errs::text(m.error()), c.error) << c.name;
        }
    }
    // Beyond its message text, the error must be identifiable by errs::is against
    // errReleaseManifestSignatureInvalid.
    auto bad = VerifyManifest(good, "AAAA", key.public_raw());
    EXPECT_TRUE(errs::is(bad.error(), errReleaseManifestSignatureInvalid()));
}

// Allowed names, per the table: the executable and three notice files at top level, and files
// under licenses/ with at least two further non-empty components; names are case-sensitive, and
// dot components, absolute paths, backslashes and the empty name are refused.
TEST(ReleaseArchive, EntryNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    const Case cases[] = {
        {"vexamoor", true},           {"LICENSE", true},
        {"NOTICE", true},             {"THIRD_PARTY_NOTICES", true},
        {"licenses/zlib/LICENSE", true}, {"licenses/a/b/c", true},
        {"licenses/LICENSE", false},  {"licenses/", false},
        {"licenses//LICENSE", false}, {"licenses/a/", false},
        {"licenses/a/../b", false},   {"licenses/../vexamoor", false},
        {"bin/vexamoor", false},      {"./vexamoor", false},
        {"../vexamoor", false},       {"/vexamoor", false},
        {"Vexamoor", false},          {"README", false},
        {"licenses\\a\\b", false},    {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(safeArchiveEntry(c.name), c.safe) << c.name;
}

// extractBinary takes a gzipped tar and returns the executable's contents; each case checks either
// those exact bytes or the exact error text.
TEST(ReleaseArchive, Extraction) {
    // Builds one TarBuilder from a function that adds its entries.
    auto with = [](std::function<void(TarBuilder&)> add) {
        TarBuilder t;
        add(t);
        return t;
    };
    // The four notice entries a release archive needs, with licenses/z/LICENSE meeting the
    // licenses/ requirement.
    auto notices = [](TarBuilder& t) {
        t.add("LICENSE", "l").add("NOTICE", "n").add("THIRD_PARTY_NOTICES", "t").add("licenses/z/LICENSE", "z");
    };
    struct Case {
        const char* name;
        std::string gz;
        std::string error;  // empty: the executable "#!/bin/sh\necho new\n" comes out
    };
    // Tar typeflags: '5' is a directory, '2' a symbolic link and '1' a hard link, the last two
    // with targets; such entries are refused even under an allowed name. A header declaring 257
    // MiB fails on size before any data is read, while 4096 declared bytes with no data fail
    // during the read.
    const Case cases[] = {
        {"valid", testutil::valid_archive().gz(), ""},
        {"long license name", with([&](TarBuilder& t) {
             notices(t);
             // A 217-character name exceeds the 100-byte name field of a tar header, so
             // add_long_name is needed; a long name under licenses/ must still extract.
             t.add_long_name("licenses/" + std::string(200, 'x') + "/LICENSE", "x").add("vexamoor", "#!/bin/sh\necho new\n");
         }).gz(), ""},
        {"bin/vexamoor", with([&](TarBuilder& t) { notices(t); t.add("bin/vexamoor", "x"); }).gz(),
         "release archive contains unsafe entry \"bin/vexamoor\""},
        {"..", with([&](TarBuilder& t) { t.add("../vexamoor", "x"); }).gz(),
         "release archive contains unsafe entry \"../vexamoor\""},
        {"directory entry", with([&](TarBuilder& t) { t.add("licenses/", "", '5'); }).gz(),
         "release archive contains unsafe entry \"licenses/\""},
        {"symbolic link named vexamoor", with([&](TarBuilder& t) { notices(t); t.add("vexamoor", "", '2', "/bin/sh"); }).gz(),
         "release archive contains unsafe entry \"vexamoor\""},
        {"hard link named vexamoor", with([&](TarBuilder& t) { notices(t); t.add("vexamoor", "", '1', "LICENSE"); }).gz(),
         "release archive contains unsafe entry \"vexamoor\""},
        {"license file directly under licenses/", with([&](TarBuilder& t) { t.add("licenses/LICENSE", "x"); }).gz(),
         "release archive contains unsafe entry \"licenses/LICENSE\""},
        {"duplicate", with([&](TarBuilder& t) { notices(t); t.add("NOTICE", "again"); }).gz(),
         "release archive contains duplicate entry \"NOTICE\""},
        {"no licenses/ entry", with([&](TarBuilder& t) {
             // All three top-level notices without any licenses/ file still count as missing
             // notices.
             t.add("vexamoor", "x").add("LICENSE", "l").add("NOTICE", "n").add("THIRD_PARTY_NOTICES", "t");
         }).gz(), "release archive is missing required license notices"},
        {"no NOTICE", with([&](TarBuilder& t) {
             t.add("vexamoor", "x").add("LICENSE", "l").add("THIRD_PARTY_NOTICES", "t").add("licenses/a/b", "b");
         }).gz(), "release archive is missing required license notices"},
        {"no executable", with(notices).gz(), "release archive does not contain vexamoor"},
        {"empty executable", with([&](TarBuilder& t) { notices(t); t.add("vexamoor", ""); }).gz(),
         "release executable has invalid size"},
        {"257 MiB declared, no data", with([&](TarBuilder& t) { notices(t); t.header_only("vexamoor", 257LL << 20); }).gz(),
         "release executable has invalid size"},
        {"executable cut short", with([&](TarBuilder& t) { notices(t); t.header_only("vexamoor", 4096); }).gz(),
         "read release executable"},
        {"cut-off stream", testutil::valid_archive().gz().substr(0, 40), "read release archive: unexpected EOF"},
        {"not gzip", testutil::valid_archive().tar(), "open release archive: gzip: invalid header"},
    };
    // Cases with an expected error use ASSERT_FALSE before reading the error, so a wrongly
    // accepted archive stops the test instead of reading an absent error.
    for (const auto& c : cases) {
        auto exe = extractBinary(c.gz);
        if (c.error.empty()) {
            ASSERT_TRUE(exe.ok()) << c.name << ": " << errs::text(exe.error());
            EXPECT_EQ(*exe, "#!/bin/sh\necho new\n") << c.name;
        } else {
            ASSERT_FALSE(exe.ok()) << c.name;
            EXPECT_EQ(errs::text(exe.error()), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace vexamoor::release
