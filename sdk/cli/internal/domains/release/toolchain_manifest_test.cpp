// The signed Build toolchain manifest as the test release generator writes
// it: signature and strict reading, the validation rules in their order, the
// file names, pinned identities, component paths and bundle entry names.
#include <gtest/gtest.h>

#include <functional>

#include "domains/release/release_testing.h"
#include "domains/release/toolchain_manifest.h"
#include "domains/release/toolchain_testing.h"
#include "text/text.h"

namespace vexamoor::release {
namespace {

using testutil::fail_text;
using testutil::generated;

// On a parse failure the test records a non-fatal failure and goes on with an empty value instead
// of crashing.
json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : json::Value();
}

// These helpers dereference find() unchecked and index without bounds checks, so they assume the
// generated manifest's shape: four targets, each with its components in the order node, pnpm,
// python, uv.
json::Value& target(json::Value& m, size_t i) { return m.find("targets")->as_array()[i]; }
json::Value& component(json::Value& m, size_t t, size_t c) {
    return target(m, t).find("components")->as_array()[c];
}
json::Value& runtime(json::Value& m, size_t t) { return *target(m, t).find("function_schema_runtime"); }

std::string upper(std::string s) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The signature covers the exact bytes. One changed letter, the same JSON re-indented, or a single
// trailing space each fail with the same error text as an undecodable signature.
TEST(BuildToolchainManifest, GeneratedManifestVerifiesAndOnlyItsExactBytes) {
    const auto& g = generated();
    const std::string m = g.manifest();
    const std::string sig = g.signature();
    auto ok = verifyBuildToolchainManifest(m, sig, g.key());
    ASSERT_TRUE(ok.ok()) << fail_text(ok);
    ASSERT_EQ(ok->Targets.size(), 4u);
    EXPECT_EQ(ok->Targets[0].key(), "linux/amd64");
    EXPECT_EQ(ok->Targets[0].FunctionSchemaRuntime.ABIVersion, 1u);

    // White space around the signature text is ignored.
    EXPECT_EQ(fail_text(verifyBuildToolchainManifest(m, "  " + text::trim_space(sig) + " \n\n", g.key())), "");
    std::string changed = m;
    // Turns "node" into "Node" at its first occurrence, a one-byte change.
    changed[changed.find("\"node\"") + 1] = 'N';
    // Same value, different bytes: four-space indent and a final newline.
    const std::string reformatted = json::write(parse(m), {.escape_html = false, .indent = "    "}) + "\n";
    for (const std::string& bytes : {changed, reformatted, m + " "}) {
        EXPECT_EQ(fail_text(verifyBuildToolchainManifest(bytes, sig, g.key())),
                  "Build toolchain manifest signature is invalid");
    }
    EXPECT_EQ(fail_text(verifyBuildToolchainManifest(m, "not base64!", g.key())),
              "Build toolchain manifest signature is invalid");
}

TEST(BuildToolchainManifest, StrictReadingOfOneValue) {
    const auto& g = generated();
    testutil::TestKey key;
    const std::string m = g.manifest();
    // Signs the bytes with the test's own key before verifying, so each check below reaches
    // decoding rather than stopping at the signature.
    auto sign = [&](const std::string& bytes) { return verifyBuildToolchainManifest(bytes, key.signature_document(bytes), key.public_raw()); };
    // Trailing white space after the one JSON value is accepted.
    EXPECT_EQ(fail_text(sign(m + " \n\t")), "");
    EXPECT_EQ(fail_text(sign(m + "{\"schema_version\": 1}\n")),
              "decode signed Build toolchain manifest: contains multiple JSON values");
    json::Value extra = parse(m);
    // An unknown member on pnpm of the third target; strict decoding rejects it and names it in
    // the error.
    component(extra, 2, 1).set("signed_by", "someone");
    const std::string got = fail_text(sign(json::write(extra, {.escape_html = false, .indent = "  "})));
    // rfind(..., 0) == 0 checks that got starts with the prefix.
    EXPECT_EQ(got.rfind("decode signed Build toolchain manifest: ", 0), 0u) << got;
    EXPECT_NE(got.find("signed_by"), std::string::npos) << got;
}

// Each case starts from a fresh copy of the generated manifest and changes one thing, then is
// re-signed with the test key. The expected text is the first rule that fails, so a case must not
// break an earlier rule by accident.
TEST(BuildToolchainManifest, ValidationRulesInOrder) {
    const std::string P = "cli/v1.2.3/";
    struct Case {
        const char* name;
        std::function<void(json::Value&)> change;
        std::string error;  // empty: valid
    };
    const Case cases[] = {
        {"generated", [](json::Value&) {}, ""},
        {"upper-case digests are valid in form", [](json::Value& m) {
             // validDigest accepts either case, so upper-casing bundle, component, runtime and
             // catalog digests on all four targets still validates.
             for (size_t t = 0; t < 4; ++t) {
                 auto& b = *target(m, t).find("bundle");
                 b.set("sha256", upper(b.find("sha256")->as_string()));
                 auto& c = component(m, t, 0);
                 c.set("sha256", upper(c.find("sha256")->as_string()));
                 runtime(m, t).set("sha256", upper(runtime(m, t).find("sha256")->as_string()));
             }
             m.set("catalog_sha256", upper(m.find("catalog_sha256")->as_string()));
         }, ""},
        {"optional members absent", [](json::Value& m) {
             // These members are removed from pnpm of the second target only, and the manifest
             // stays valid.
             for (const char* k : {"support", "packages", "verification", "licenses", "internal_license_inventory",
                                   "url", "release", "artifact_name"}) {
                 auto& obj = component(m, 1, 1).as_object();
                 std::erase_if(obj, [&](const json::Member& x) { return x.key == k; });
             }
         }, ""},
        {"schema 2", [](json::Value& m) { m.set("schema_version", 2); }, "invalid Build toolchain manifest identity"},
        {"product", [](json::Value& m) { m.set("product", "vexamoor-cli"); }, "invalid Build toolchain manifest identity"},
        {"version with v", [](json::Value& m) { m.set("cli_version", "v1.2.3"); },
         "invalid Build toolchain manifest identity"},
        {"catalog digest short", [](json::Value& m) { m.set("catalog_sha256", std::string(63, 'a')); },
         "invalid Build toolchain manifest identity"},
        {"three targets", [](json::Value& m) { m.find("targets")->as_array().pop_back(); },
         "Build toolchain manifest has 3 targets, want 4"},
        {"five targets", [](json::Value& m) { m.find("targets")->push_back(target(m, 1)); },
         "Build toolchain manifest has 5 targets, want 4"},
        {"duplicate linux/amd64", [](json::Value& m) {
             // The third target becomes a second linux/amd64, and the error names the repeated
             // pair.
             target(m, 2).set("os", "linux");
             target(m, 2).set("arch", "amd64");
         }, "invalid or duplicate Build toolchain target \"linux/amd64\""},
        {"windows", [](json::Value& m) { target(m, 3).set("os", "windows"); },
         "invalid or duplicate Build toolchain target \"windows/arm64\""},
        {"schema runtime as a fifth component", [](json::Value& m) {
             // A fifth component, even named as the runtime, is reported as an invalid target, not
             // as an unsupported component.
             json::Value c = component(m, 0, 0);
             c.set("name", "function-schema-runtime");
             c.set("bundle_path", "components/function-schema-runtime.tar.gz");
             target(m, 0).find("components")->push_back(c);
         }, "invalid or duplicate Build toolchain target \"linux/amd64\""},
        {"schema runtime in place of uv", [](json::Value& m) {
             // Replacing uv keeps four components, so the name check is reached and reports the
             // runtime name as unsupported.
             component(m, 0, 3).set("name", "function-schema-runtime");
             component(m, 0, 3).set("bundle_path", "components/function-schema-runtime.tar.gz");
         }, "unsupported Build toolchain component \"function-schema-runtime\""},
        {"bundle size 0", [](json::Value& m) { target(m, 1).find("bundle")->set("size", 0); },
         "Build toolchain target linux/arm64 has invalid bundle identity"},
        {"bundle digest", [](json::Value& m) { target(m, 1).find("bundle")->set("sha256", "abc"); },
         "Build toolchain target linux/arm64 has invalid bundle identity"},
        {"bundle outside the release", [&](json::Value& m) {
             // Another release's directory makes the bundle identity invalid, which is a different
             // error from naming another platform's bundle.
             target(m, 1).find("bundle")->set("path", "cli/v1.2.4/vexamoor-build-toolchain_1.2.3_linux_arm64.tar.gz");
         }, "Build toolchain target linux/arm64 has invalid bundle identity"},
        {"bundle of another platform", [&](json::Value& m) {
             target(m, 1).find("bundle")->set("path", P + "vexamoor-build-toolchain_1.2.3_linux_amd64.tar.gz");
         }, "Build toolchain target linux/arm64 has an unexpected bundle path"},
        {"sbom digest", [](json::Value& m) { target(m, 0).find("sbom")->set("sha256", ""); },
         "Build toolchain SBOM has invalid immutable path or digest"},
        {"sbom name", [&](json::Value& m) { target(m, 0).find("sbom")->set("path", P + "sbom.json"); },
         "Build toolchain target linux/amd64 has an unexpected SBOM path"},
        {"provenance climbing", [&](json::Value& m) {
             // A ".." element makes the provenance path invalid rather than merely unexpected.
             target(m, 0).find("provenance")->set("path", P + "../x.json");
         }, "Build toolchain provenance has invalid immutable path or digest"},
        {"provenance name", [&](json::Value& m) {
             // Changed on all four targets so they stay alike, leaving only the file name wrong.
             for (size_t t = 0; t < 4; ++t) target(m, t).find("provenance")->set("path", P + "provenance.json");
         }, "Build toolchain target linux/amd64 has an unexpected provenance path"},
        {"provenance digests differ", [](json::Value& m) {
             target(m, 1).find("provenance")->set("sha256", std::string(64, 'e'));
         }, "Build toolchain targets do not share one provenance identity"},
        {"provenance digest case differs", [](json::Value& m) {
             // Digests compare as exact text when targets must share provenance, so a case change
             // alone breaks sharing although each digest is valid.
             auto& p = *target(m, 2).find("provenance");
             p.set("sha256", upper(p.find("sha256")->as_string()));
         }, "Build toolchain targets do not share one provenance identity"},
        {"runtime abi 2", [](json::Value& m) { runtime(m, 1).set("abi_version", 2); },
         "Function schema runtime linux/arm64 has an invalid signed identity"},
        {"runtime artifact name upper case", [](json::Value& m) {
             runtime(m, 0).set("artifact_name", "FUNCTION-SCHEMA-RUNTIME.TAR.GZ");
         }, "Function schema runtime linux/amd64 has an invalid signed identity"},
        {"runtime size 0", [](json::Value& m) { runtime(m, 0).set("size", 0); },
         "Function schema runtime linux/amd64 has an invalid signed identity"},
        {"runtime size over 512 MiB", [](json::Value& m) { runtime(m, 0).set("size", (int64_t(512) << 20) + 1); },
         "Function schema runtime linux/amd64 has an invalid signed identity"},
        {"runtime profile digest of 63 digits", [](json::Value& m) {
             runtime(m, 0).set("profile_sha256", std::string(63, 'a'));
         }, "Function schema runtime linux/amd64 has an invalid signed identity"},
        {"runtime payload algorithm", [](json::Value& m) {
             runtime(m, 0).find("runtime_payload")->set("algorithm", "sha256");
         }, "Function schema runtime linux/amd64 has an invalid signed identity"},
        {"wheelhouse bundle path", [](json::Value& m) {
             runtime(m, 3).find("wheelhouse")->set("bundle_path", "components/wheelhouse.tar.gz");
         }, "Function schema runtime wheelhouse darwin/arm64 has an invalid signed identity"},
        {"wheelhouse size over 512 MiB", [](json::Value& m) {
             // 512 << 20 is 536870912 bytes; one byte more fails the wheelhouse identity.
             runtime(m, 0).find("wheelhouse")->set("size", (int64_t(512) << 20) + 1);
         }, "Function schema runtime wheelhouse linux/amd64 has an invalid signed identity"},
        {"component twice", [](json::Value& m) { component(m, 1, 2) = component(m, 1, 0); },
         "Build toolchain target linux/arm64 has invalid component \"node\""},
        {"component without version", [](json::Value& m) { component(m, 1, 1).set("version", ""); },
         "Build toolchain target linux/arm64 has invalid component \"pnpm\""},
        {"component size 0", [](json::Value& m) { component(m, 1, 1).set("size", 0); },
         "Build toolchain target linux/arm64 has invalid component \"pnpm\""},
        {"component digest", [](json::Value& m) { component(m, 1, 1).set("sha256", "zz"); },
         "Build toolchain target linux/arm64 has invalid component \"pnpm\""},
        {"component in another's place", [](json::Value& m) {
             // Python's record names node's bundle path, so the path rule fires after the name and
             // digest checks pass.
             component(m, 1, 2).set("bundle_path", "components/node.tar.gz");
         }, "Build toolchain target linux/arm64 component python has an unexpected bundle path"},
    };
    const auto& g = generated();
    testutil::TestKey key;
    for (const auto& c : cases) {
        json::Value m = parse(g.manifest());
        c.change(m);
        // These bytes differ from the generated manifest even for the unchanged case, which is why
        // each case is signed anew.
        const std::string bytes = json::write(m, {.escape_html = false, .indent = "  "}) + "\n";
        EXPECT_EQ(fail_text(verifyBuildToolchainManifest(bytes, key.signature_document(bytes), key.public_raw())),
                  c.error)
            << c.name;
    }
}

TEST(BuildToolchainManifest, NamesPathsAndPinnedVersions) {
    EXPECT_EQ(buildToolchainManifestName("1.2.3"), "vexamoor-build-toolchain_1.2.3.manifest.json");
    EXPECT_EQ(buildToolchainBundleName("1.2.3", "darwin", "arm64"), "vexamoor-build-toolchain_1.2.3_darwin_arm64.tar.gz");
    EXPECT_EQ(buildToolchainSBOMName("1.2.3", "linux", "amd64"), "vexamoor-build-toolchain_1.2.3_linux_amd64.spdx.json");
    EXPECT_EQ(buildToolchainProvenanceName("1.2.3"), "vexamoor-build-toolchain_1.2.3.provenance.json");

    // The versions canonicalBuildToolchainComponentIdentity must pin; each name must also have a
    // bundle path.
    const std::pair<const char*, const char*> pinned[] = {
        {"node", "24.14.0"}, {"pnpm", "10.27.0"}, {"python", "3.12.12"}, {"uv", "0.9.22"}};
    for (const auto& [name, version] : pinned) {
        auto id = canonicalBuildToolchainComponentIdentity(name);
        ASSERT_TRUE(id) << name;
        EXPECT_EQ(id->Version, version);
        EXPECT_TRUE(buildToolchainComponentBundlePath(name).ok());
    }
    EXPECT_EQ(*buildToolchainComponentBundlePath("pnpm"), "components/pnpm");
    EXPECT_EQ(*buildToolchainComponentBundlePath("uv"), "components/uv.tar.gz");
    EXPECT_FALSE(canonicalBuildToolchainComponentIdentity("function-schema-runtime"));
    EXPECT_EQ(errs::text(buildToolchainComponentBundlePath("function-schema-runtime").error()),
              "unsupported Build toolchain component \"function-schema-runtime\"");
}

TEST(BuildToolchainManifest, BundleEntryNames) {
    for (const char* ok : {"NOTICE", "upstream-verification.json", "licenses/node", "components/pnpm",
                           "upstream-evidence/node/SHASUMS256.txt", "upstream-evidence/node/SHASUMS256.txt.sig",
                           "upstream-evidence/pnpm/linux-arm64-asset-verification.json",
                           "upstream-evidence/pnpm/release-verification.json",
                           "upstream-evidence/python/darwin-amd64-slsa-verification.json",
                           "upstream-evidence/uv/linux-amd64-slsa-verification.json"}) {
        EXPECT_TRUE(safeBuildToolchainArchiveEntry(ok)) << ok;
    }
    // Rejected: nested paths under a component, evidence files not expected, absolute, "."- or
    // ".."-containing paths, empty elements, trailing slashes, backslashes, unknown top-level
    // directories and an unsupported platform.
    for (const char* bad : {"components/node/bin/node", "upstream-evidence/node/other.txt", "/NOTICE",
                            "components/../NOTICE", "components/", "components", "licenses//x", "bin/node",
                            "upstream-evidence/python/windows-amd64-slsa-verification.json", "NOTICE/",
                            "./NOTICE", "components/a\\b", "upstream-evidence/uv/../uv/linux-amd64-slsa-verification.json"}) {
        EXPECT_FALSE(safeBuildToolchainArchiveEntry(bad)) << bad;
    }
    // Four components times thirteen candidate file names is 52 names. The bool results are
    // summed, so 19 counts the names accepted, whichever they are.
    int evidence = 0;
    for (const char* c : {"node", "pnpm", "python", "uv"}) {
        for (const char* p : {"SHASUMS256.txt", "SHASUMS256.txt.sig", "tag-object.txt", "tag-verification.json",
                              "release-verification.json", "linux-amd64-asset-verification.json",
                              "darwin-arm64-asset-verification.json", "linux-arm64-slsa-verification.json",
                              "darwin-amd64-slsa-verification.json", "linux-amd64-slsa-verification.json",
                              "darwin-arm64-slsa-verification.json", "linux-arm64-asset-verification.json",
                              "darwin-amd64-asset-verification.json"}) {
            evidence += isExpectedBuildToolchainEvidenceName(std::string(c) + "/" + p);
        }
    }
    EXPECT_EQ(evidence, 19);

    // ".." is accepted because this check rejects only "." and separators, not climbing.
    for (const char* ok : {"a.whl", "..", "x y", "-"}) EXPECT_TRUE(safeTopLevelName(ok)) << ok;
    // The three-argument string keeps the embedded NUL, which a plain literal would cut off.
    for (const std::string& bad : {std::string(), std::string("."), std::string("a/b"), std::string("a\\b"),
                                  std::string("a\0b", 3), std::string("a/")}) {
        EXPECT_FALSE(safeTopLevelName(bad)) << bad;
    }
}

}  // namespace
}  // namespace vexamoor::release
