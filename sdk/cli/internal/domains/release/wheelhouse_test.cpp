// The Function schema runtime's wheelhouse: the generated good and hostile
// wheelhouse archives against their signed identity, and the canonical form
// of the wheelhouse manifest.
#include <gtest/gtest.h>

#include <functional>

#include "domains/release/toolchain_manifest.h"
#include "domains/release/toolchain_testing.h"

namespace vexamoor::release {
namespace {

using testutil::generated;

using testutil::fail_text;

// Each generated archive is verified against an identity built from its own size and digest. Every
// failure therefore comes from inside the archive or its manifest, not from the outer checks.
TEST(Wheelhouse, GeneratedArchivesAgainstTheirIdentity) {
    const auto& g = generated();
    auto index = json::parse(g.read("hostile/index.json"));
    ASSERT_TRUE(index.ok());
    const std::string L = "Function schema runtime wheelhouse linux/amd64";
    struct Case {
        const char* file;
        std::string error;
        // Only the arm64 case overrides this. Its expected message names linux/arm64 because the
        // label uses the requested target.
        const char* arch = "amd64";
    };
    const std::string W = "function-schema-runtime-wheelhouse/";
    const Case cases[] = {
        {"good", ""},
        {"four-space", "decode " + L + " manifest: manifest is not canonical JSON"},
        {"unsorted-keys", "decode " + L + " manifest: manifest is not canonical JSON"},
        {"no-final-newline", "decode " + L + " manifest: manifest is not canonical JSON"},
        {"extra-member", "decode " + L + " manifest: json: unknown field \"signed_by\""},
        {"amd64-in-arm64", "Function schema runtime wheelhouse linux/arm64 manifest has an invalid governed identity",
         "arm64"},
        {"empty-wheels", L + " manifest has an invalid governed identity"},
        {"wheels-b-then-a", L + " manifest has an invalid wheel identity"},
        {"wheel-twice", L + " manifest has an invalid wheel identity"},
        {"wheel-not-whl", L + " manifest has an invalid wheel identity"},
        {"three-for-four", L + " files differ from its manifest"},
        {"wheel-changed", L + " wheel vexamoor_schema_fixture-1.0.0-py3-none-any.whl differs from its manifest"},
        {"wheel-0444", "verify " + L + ": wheelhouse entry " + W +
                           "wheels/vexamoor_schema_fixture-1.0.0-py3-none-any.whl has an invalid identity"},
        {"wheel-0600", "verify " + L + ": wheelhouse entry " + W +
                           "wheels/vexamoor_schema_fixture-1.0.0-py3-none-any.whl has an invalid identity"},
        {"dir-0755", "verify " + L + ": wheelhouse directory function-schema-runtime-wheelhouse has an invalid identity"},
        {"symlink", "verify " + L + ": wheelhouse contains a link or special entry \"" + W + "wheels/link.whl\""},
        {"root-file", "verify " + L + ": unsafe or duplicate wheelhouse entry \"" + W + "README\""},
        {"no-wheels-dir", "verify " + L + ": wheelhouse omits " + W + "wheels"},
        {"manifest-over-4mib", "verify " + L + ": wheelhouse manifest exceeds the metadata limit"},
        // Exactly 4 MiB passes the size rule and fails only as JSON.
        {"manifest-4mib", "decode " + L + " manifest: "},
    };
    // The good case expects the empty string as its failure text.
    for (const auto& c : cases) {
        const std::string archive = g.read(std::string("hostile/wheelhouse/") + c.file + ".tar.gz");
        functionSchemaRuntimeWheelhouseArtifact id;
        id.ArtifactName = std::string(kWheelhouseArtifactName);
        id.BundlePath = std::string(kWheelhouseBundlePath);
        // The manifest digest comes from the index generated alongside the archives, keyed by the
        // case's file name.
        id.ManifestSHA256 = index->find(c.file)->as_string();
        id.SHA256 = digestHex(archive);
        id.Size = int64_t(archive.size());
        const std::string got = fail_text(verifyFunctionSchemaRuntimeWheelhouse(archive, "linux", c.arch, id));
        // An expectation ending in ": " is matched as a prefix. This covers errors whose tail
        // comes from the JSON or archive reader and is not pinned here.
        if (c.error.ends_with(": ")) {
            EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.file << ": " << got;
        } else {
            EXPECT_EQ(got, c.error) << c.file;
        }
    }
}

// Starts from the good archive and changes only the identity, the os or the archive bytes. This
// shows each outer check fails before the archive's contents are examined.
TEST(Wheelhouse, IdentityChecksComeFirst) {
    const auto& g = generated();
    const std::string archive = g.read("hostile/wheelhouse/good.tar.gz");
    const std::string manifest_sha = json::parse(g.read("hostile/index.json"))->find("good")->as_string();
    functionSchemaRuntimeWheelhouseArtifact id{std::string(kWheelhouseArtifactName), std::string(kWheelhouseBundlePath),
                                               manifest_sha, digestHex(archive), int64_t(archive.size())};
    const std::string L = "Function schema runtime wheelhouse linux/amd64";
    struct Case {
        const char* name;
        std::function<void(functionSchemaRuntimeWheelhouseArtifact&, std::string&, std::string&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"good", [](auto&, auto&, auto&) {}, ""},
        {"windows", [](auto&, auto& os, auto&) { os = "windows"; },
         "Function schema runtime wheelhouse windows/amd64 has an invalid signed identity"},
        {"artifact name", [](auto& i, auto&, auto&) { i.ArtifactName = "wheelhouse.tar.gz"; },
         L + " has an invalid signed identity"},
        {"upper-case digest never matches", [](auto& i, auto&, auto&) {
             // Upper-casing keeps the value acceptable to the identity rules, but it no longer
             // equals the computed digest.
             for (char& c : i.SHA256) c = char(std::toupper(static_cast<unsigned char>(c)));
         }, L + " archive differs from its signed identity"},
        {"one byte more", [](auto&, auto&, auto& a) { a.push_back('\0'); },
         L + " archive differs from its signed identity"},
        {"manifest digest", [](auto& i, auto&, auto&) { i.ManifestSHA256 = std::string(64, 'a'); },
         L + " manifest differs from its signed identity"},
        {"not gzip", [](auto& i, auto&, auto& a) {
             // Recomputing size and digest lets the plain text pass every identity check, so it
             // fails only when the reader opens it as an archive.
             a = "plain text";
             i.SHA256 = digestHex(a);
             i.Size = int64_t(a.size());
         }, "verify " + L + ": "},
    };
    for (const auto& c : cases) {
        // Each case works on its own copies, so its changes never leak into later cases.
        auto i = id;
        std::string os = "linux";
        std::string a = archive;
        c.change(i, os, a);
        const std::string got = fail_text(verifyFunctionSchemaRuntimeWheelhouse(a, os, "amd64", i));
        if (c.error.ends_with(": ")) {
            EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.error) << c.name;
        }
    }
}

// Takes the good archive's manifest and edits one string value to show which JSON spellings count
// as canonical.
TEST(Wheelhouse, CanonicalManifestForm) {
    auto contents = readFunctionSchemaRuntimeWheelhouse(generated().read("hostile/wheelhouse/good.tar.gz"));
    ASSERT_TRUE(contents.ok());
    const std::string good = contents->manifest;
    ASSERT_TRUE(decodeFunctionSchemaRuntimeWheelhouseManifest(good).ok());
    EXPECT_EQ(contents->wheels.size(), 1u);

    // Replaces the index URL with the given JSON string literal and returns the decode error text,
    // which is empty on success. The edit relies on the good manifest holding that URL.
    auto with_index = [&](const std::string& written) {
        std::string m = good;
        const std::string from = "\"https://pypi.org/simple\"";
        m.replace(m.find(from), from.size(), written);
        auto r = decodeFunctionSchemaRuntimeWheelhouseManifest(m);
        return r.ok() ? std::string() : errs::text(r.error());
    };
    // <, > and & and the line separators are written as lower-case \u escapes.
    EXPECT_EQ(with_index(R"("a\u003cb\u003e\u0026\u2028\u2029\u001f")"), "");
    const std::string not_canonical = "manifest is not canonical JSON";
    // Each spelling here is accepted as JSON but differs from what the canonical writer produces,
    // so every one fails the byte comparison.
    for (const char* written : {"\"a<b\"", "\"a&b\"", "\"a\\u003Cb\"", "\"a\xe2\x80\xa8\"", "\"a\\/b\"",
                                "\"\\u0061\"", "\"a\\u000ab\""}) {
        EXPECT_EQ(with_index(written), not_canonical) << written;
    }
    // A line feed written with the short escape is the canonical form and passes.
    EXPECT_EQ(with_index("\"a\\nb\""), "");
    std::string spaced = good;
    // 19 is the length of "schema_version": 1 including its quotes, so only the space after the
    // colon is removed.
    spaced.replace(spaced.find("\"schema_version\": 1"), 19, "\"schema_version\":1");
    EXPECT_EQ(errs::text(decodeFunctionSchemaRuntimeWheelhouseManifest(spaced).error()), not_canonical);
    // A second final line feed fails, because exactly one is written.
    EXPECT_EQ(errs::text(decodeFunctionSchemaRuntimeWheelhouseManifest(good + "\n").error()), not_canonical);
    // A trailing value is refused by the strict decoder before the canonical comparison runs.
    EXPECT_EQ(errs::text(decodeFunctionSchemaRuntimeWheelhouseManifest(good + "{}").error()),
              "contains multiple JSON values");
    // A bare object holding only an empty wheels member does not decode.
    EXPECT_FALSE(decodeFunctionSchemaRuntimeWheelhouseManifest("{\"wheels\": {}}\n").ok());
}

// Checks the path and name rules on their own, without an archive.
TEST(Wheelhouse, PathAndWheelNames) {
    for (const char* ok : {"function-schema-runtime-wheelhouse", "function-schema-runtime-wheelhouse/wheels",
                           "function-schema-runtime-wheelhouse/wheelhouse-manifest.json",
                           "function-schema-runtime-wheelhouse/wheels/x-1.0-py3-none-any.whl"}) {
        EXPECT_TRUE(safeFunctionSchemaRuntimeWheelhousePath(ok)) << ok;
    }
    // These are refused: a root file that is not a wheel, a wrong suffix, nested and dot-led names
    // under wheels, a path outside the root, and a leading slash.
    for (const char* bad : {"function-schema-runtime-wheelhouse/README", "function-schema-runtime-wheelhouse/wheels/x.zip",
                            "function-schema-runtime-wheelhouse/wheels/a/b.whl", "wheels/x.whl",
                            "function-schema-runtime-wheelhouse/wheels/.whl.d/x.whl", "/function-schema-runtime-wheelhouse"}) {
        EXPECT_FALSE(safeFunctionSchemaRuntimeWheelhousePath(bad)) << bad;
    }
    // A backslash or the bare suffix fails the name rule.
    EXPECT_TRUE(safeFunctionSchemaRuntimeWheelName("x.whl"));
    EXPECT_FALSE(safeFunctionSchemaRuntimeWheelName("x\\y.whl"));
    EXPECT_FALSE(safeFunctionSchemaRuntimeWheelName("whl"));
}

}  // namespace
}  // namespace vexamoor::release
