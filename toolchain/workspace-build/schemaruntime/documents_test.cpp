// The two metadata documents: their canonical form (as the standalone
// generator writes it) and the profile and bundle rules.
#include <functional>

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "workspace-build/schemaruntime/fixture_testutil.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

namespace vexamoor::schemaruntime {
namespace {

// The generator's metadata bytes, made once.
struct Documents {
    // profile and bundle are the generator's exact file bytes. profile_digest drops the first
    // seven characters of the identity's ProfileDigest (the length of a "sha256:" prefix), leaving
    // the form validateFinalRuntimeBundle receives here.
    std::string profile, bundle, profile_digest;
};

// The static local runs the generator at most once per test binary. The temporary tree is removed
// on return and only the bytes are kept. A generator failure shows as an expectation failure in
// whichever test calls this first.
const Documents& documents() {
    static const Documents docs = [] {
        filesystem::testutil::TempDir d;
        auto fx = testutil::make_fixture_runtime(d / "rt");
        EXPECT_EQ(fx.error, "");
        Documents out;
        out.profile = filesystem::testutil::read_file(d / "rt/schema-runtime-profile.json");
        out.bundle = filesystem::testutil::read_file(d / "rt/schema-runtime-bundle.json");
        out.profile_digest = fx.identity.ProfileDigest.substr(7);
        return out;
    }();
    return docs;
}

// Maps success to "<ok>" and failure to the error text, so each case compares one string whether
// it expects success or a message.
std::string text_of(const errs::Status& st) { return st.ok() ? "<ok>" : errs::text(st.error()); }

template <class T>
std::string text_of(const errs::Result<T>& r) {
    return r.ok() ? "<ok>" : errs::text(r.error());
}

// Replaces only the first occurrence. A pattern that is absent fails the test and returns the text
// unchanged, so a stale pattern cannot go unnoticed.
std::string replace(std::string s, std::string_view from, std::string_view to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Decoding and then re-encoding must give back the generator's exact bytes. The later rule tests
// rely on the four reserved distributions: index 0 has two artifact digests and a registry, index
// 1 is local, and index 3 is forbidden.
TEST(CanonicalDocuments, GeneratorOutputIsCanonicalAndValid) {
    const auto& docs = documents();
    auto profile = decodeCanonicalRuntimeProfile(docs.profile);
    ASSERT_TRUE(profile.ok()) << text_of(profile);
    EXPECT_EQ(canonicalRuntimeJSON(*profile), docs.profile);
    EXPECT_EQ(text_of(validateRuntimeProfile(*profile)), "<ok>");
    EXPECT_FALSE(profile->sdk_source.excluded_paths.has_value());  // written as null, kept as null
    ASSERT_EQ(profile->reserved_distributions->size(), 4u);
    EXPECT_EQ((*profile->reserved_distributions)[0].workspace_compatibility.artifact_sha256.size(), 2u);

    auto bundle = decodeCanonicalRuntimeBundle(docs.bundle);
    ASSERT_TRUE(bundle.ok()) << text_of(bundle);
    EXPECT_EQ(canonicalRuntimeJSON(*bundle), docs.bundle);
    // The generated bundle is valid only together with the profile's digest, linux and amd64;
    // BundleRules changes each of these.
    EXPECT_EQ(text_of(validateFinalRuntimeBundle(docs.profile_digest, "linux", "amd64", *bundle, *profile)), "<ok>");
}

// Decoding accepts only the canonical bytes. Differences in layout, key order or escaping give
// "document is not canonical JSON", while unknown fields and numbers that do not fit a uint are
// reported by field, before any canonical comparison.
TEST(CanonicalDocuments, AnyOtherSpellingIsRefused) {
    const std::string& p = documents().profile;
    // The removed abi_version line is re-inserted before dependency_lock. The document still
    // decodes, but re-encoding restores the canonical key order, so the bytes differ.
    const std::string reordered = [&] {
        // "abi_version" moved after "build_spec_versions".
        std::string s = replace(p, "  \"abi_version\": 1,\n", "");
        return replace(s, "  \"dependency_lock\"", "  \"abi_version\": 1,\n  \"dependency_lock\"");
    }();
    std::string tabs = p;
    // Each newline followed by two spaces becomes a newline and a tab. Deeper lines keep their
    // remaining spaces, and the loop ends because replaced text no longer matches.
    for (size_t at = 0; (at = tabs.find("\n  ", at)) != std::string::npos;) tabs.replace(at, 3, "\n\t");
    const std::string product = "\"vexamoor-function-schema-runtime-profile\"";
    struct Case {
        std::string name, input, want;
    };
    // A missing reserved_imports and an empty artifact_sha256 list written out are refused as
    // non-canonical, yet [] for excluded_paths decodes: there, an empty list is a distinct value
    // whose canonical spelling is [].
    const std::vector<Case> cases = {
        {"keys reordered", reordered, "document is not canonical JSON"},
        {"tab indentation", tabs, "document is not canonical JSON"},
        {"no final newline", p.substr(0, p.size() - 1), "document is not canonical JSON"},
        {"trailing white space", p + " \n", "document is not canonical JSON"},
        {"compact", json::compact(*json::parse(p)), "document is not canonical JSON"},
        {"second value", p + "{}\n", "multiple JSON values"},
        {"extra key", replace(p, "  \"abi_version\": 1,\n", "  \"abi_version\": 1,\n  \"x\": 1,\n"),
         "json: unknown field \"x\""},
        {"extra nested key", replace(p, "    \"path\": \"runtime/uv.lock\",\n", "    \"more\": 1,\n"),
         "json: unknown field \"more\""},
        {"missing reserved_imports",
         replace(p, "  \"reserved_imports\": [\n    \"pydantic\",\n    \"vexamoor\",\n    \"vexamoor_api_client\"\n  ],\n",
                 ""),
         "document is not canonical JSON"},
        {"negative unsigned", replace(p, "\"abi_version\": 1,", "\"abi_version\": -1,"),
         "json: cannot unmarshal number -1 into field abi_version of type uint"},
        {"fractional unsigned", replace(p, "\"abi_version\": 1,", "\"abi_version\": 1.0,"),
         "json: cannot unmarshal number 1.0 into field abi_version of type uint"},
        {"fraction in a list", replace(p, "    3,\n", "    3.5,\n"),
         "json: cannot unmarshal number 3.5 into field build_spec_versions[1] of type uint"},
        {"escaped letter", replace(p, product, "\"\\u0076examoor-function-schema-runtime-profile\""),
         "document is not canonical JSON"},
        {"escaped line separator", replace(p, "\"runtime/uv.lock\"", "\"runtime/\\u2028uv.lock\""),
         "document is not canonical JSON"},
        {"escaped html", replace(p, "\"runtime/uv.lock\"", "\"runtime/\\u003cuv.lock\""),
         "document is not canonical JSON"},
        {"empty optional list written", replace(p, "\"policy\": \"forbidden\"", "\"artifact_sha256\": [],\n          \"policy\": \"forbidden\""),
         "document is not canonical JSON"},
        // An empty list and null are two values, each with its own spelling.
        {"empty list for null", replace(p, "\"excluded_paths\": null", "\"excluded_paths\": []"), "<ok>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(decodeCanonicalRuntimeProfile(c.input)), c.want) << c.name;
    }
    // Raw U+2028, <, > and & are the canonical spelling.
    const std::string raw = replace(p, "\"runtime/uv.lock\"", "\"runtime/\xE2\x80\xA8<&>uv.lock\"");
    // Raw, unescaped characters decode, and their bytes reach the path field unchanged.
    auto decoded = decodeCanonicalRuntimeProfile(raw);
    ASSERT_TRUE(decoded.ok()) << text_of(decoded);
    EXPECT_EQ(decoded->dependency_lock.path, "runtime/\xE2\x80\xA8<&>uv.lock");
}

// Each case changes one field of the generated profile and expects that rule's message. The
// contract, identity and closure messages each cover a group of rules.
TEST(ProfileRules, EachRuleWithItsMessage) {
    using Edit = std::function<void(runtimeProfileDocument&)>;
    // Indexes the reserved distributions directly; this is valid because the generated profile
    // always holds four.
    auto dist = [](runtimeProfileDocument& p, size_t i) -> runtimeProfileDistribution& {
        return (*p.reserved_distributions)[i];
    };
    const std::string contract = "Function schema runtime profile contract is unsupported";
    const std::string identity = "Function schema runtime profile identity is invalid";
    const std::string closure = "Function schema runtime reserved closure is invalid";
    struct Case {
        std::string name;
        Edit edit;
        std::string want;
    };
    // The build spec versions 1 to 4 pass while 2 and 3, or no list, fail. The contract rule thus
    // checks the listed versions themselves, not just the list's length.
    const std::vector<Case> cases = {
        {"as generated", [](auto&) {}, "<ok>"},
        {"spec versions 2 and 3", [](auto& p) { p.build_spec_versions = std::vector<uint32_t>{2, 3}; }, contract},
        {"spec versions 1 to 4", [](auto& p) { p.build_spec_versions = std::vector<uint32_t>{1, 2, 3, 4}; }, "<ok>"},
        {"spec versions null", [](auto& p) { p.build_spec_versions.reset(); }, contract},
        {"contracts 1 and 2", [](auto& p) { p.workspace_contract_versions = std::vector<uint32_t>{1, 2}; }, contract},
        {"schema version 2", [](auto& p) { p.schema_version = 2; }, contract},
        {"abi 2", [](auto& p) { p.abi_version = 2; }, contract},
        {"product", [](auto& p) { p.product = "vexamoor-function-schema-runtime-bundle"; }, contract},
        {"launcher in libexec", [](auto& p) { p.entrypoint = "libexec/vexamoor-schema-dump"; }, contract},
        {"upper-case digest", [](auto& p) { p.sdk_source.sha256[0] = 'A'; }, identity},
        {"short lock digest", [](auto& p) { p.dependency_lock.source_lock_sha256.pop_back(); }, identity},
        {"recipe algorithm", [](auto& p) { p.runtime_recipe.algorithm = "sha256-path-mode-size-content-v1"; }, identity},
        {"python 3.12.11", [](auto& p) { p.runtime_toolchain.python_version = "3.12.11"; }, identity},
        {"uv 0.9.21", [](auto& p) { p.runtime_toolchain.uv_version = "0.9.21"; }, identity},
        {"duplicate import", [](auto& p) { p.reserved_imports->push_back("vexamoor_api_client"); }, closure},
        {"imports out of order", [](auto& p) { std::swap((*p.reserved_imports)[0], (*p.reserved_imports)[1]); },
         closure},
        {"no imports", [](auto& p) { p.reserved_imports->clear(); }, closure},
        {"no distributions", [](auto& p) { p.reserved_distributions->clear(); }, closure},
        {"empty version", [&](auto& p) { dist(p, 1).version.clear(); },
         "Function schema runtime reserved distribution is invalid"},
        {"forbidden with a registry", [&](auto& p) { dist(p, 3).workspace_compatibility.registry = "https://x"; },
         "forbidden runtime distribution has compatibility artifacts"},
        {"exact digests out of order",
         [&](auto& p) {
             auto& d = dist(p, 0).workspace_compatibility.artifact_sha256;
             std::swap(d[0], d[1]);
         },
         "runtime distribution compatibility identity is invalid"},
        {"exact without registry", [&](auto& p) { dist(p, 0).workspace_compatibility.registry.clear(); },
         "runtime distribution compatibility identity is invalid"},
        {"exact with a bad digest",
         [&](auto& p) { dist(p, 0).workspace_compatibility.artifact_sha256.push_back("zz"); },
         "runtime distribution compatibility digest is invalid"},
        {"local for another name",
         [&](auto& p) { dist(p, 3).workspace_compatibility = {{}, "local-runtime-exact-version", {}}; },
         "local runtime distribution has compatibility artifacts"},
        {"local with digests",
         [&](auto& p) { dist(p, 1).workspace_compatibility.artifact_sha256 = {std::string(64, 'a')}; },
         "local runtime distribution has compatibility artifacts"},
        {"unknown policy", [&](auto& p) { dist(p, 1).workspace_compatibility.policy = "pinned"; },
         "runtime distribution compatibility policy is unsupported"},
        {"names descending", [&](auto& p) { std::swap(dist(p, 1), dist(p, 2)); },
         "Function schema runtime reserved distributions are not sorted and unique"},
    };
    const auto base = *decodeCanonicalRuntimeProfile(documents().profile);
    for (const auto& c : cases) {
        // Each case edits its own copy of the decoded base, so edits never accumulate across
        // cases.
        auto p = base;
        c.edit(p);
        EXPECT_EQ(text_of(validateRuntimeProfile(p)), c.want) << c.name;
    }
}

// Bundle validation has two stages. Missing or wrong descriptor fields (payload, recipe,
// wheelhouse, product) give "not finalized". Fields that disagree with the profile, its digest,
// the requested OS, the ABI or the schema version give "does not match".
TEST(BundleRules, FinalizedThenBoundToProfileAndTarget) {
    using Edit = std::function<void(runtimeBundleDocument&)>;
    const std::string unfinished = "Function schema runtime bundle descriptor is not finalized";
    const std::string unbound = "Function schema runtime bundle does not match the profile and target";
    struct Case {
        std::string name;
        Edit edit;
        std::string os, want;
    };
    const std::vector<Case> cases = {
        {"as generated", [](auto&) {}, "linux", "<ok>"},
        {"no payload", [](auto& b) { b.runtime_payload.reset(); }, "linux", unfinished},
        {"payload algorithm", [](auto& b) { b.runtime_payload->algorithm = "sha256-path-size-content-v1"; }, "linux",
         unfinished},
        {"no recipe", [](auto& b) { b.recipe_sha256.clear(); }, "linux", unfinished},
        {"no wheelhouse", [](auto& b) { b.build_inputs.runtime_wheelhouse_manifest_sha256.clear(); }, "linux",
         unfinished},
        {"product", [](auto& b) { b.product = "x"; }, "linux", unfinished},
        {"other os asked", [](auto&) {}, "darwin", unbound},
        {"other profile", [](auto& b) { b.profile_sha256 = std::string(64, '0'); }, "linux", unbound},
        {"abi", [](auto& b) { b.abi_version = 2; }, "linux", unbound},
        {"lock", [](auto& b) { b.dependency_lock_sha256 = std::string(64, '0'); }, "linux", unbound},
        {"python and uv", [](auto& b) { b.build_inputs.python_uv_inputs_sha256 = std::string(64, '0'); }, "linux",
         unbound},
        {"shim digest", [](auto& b) { b.build_inputs.schema_dump_shim_sha256 = "x"; }, "linux", unbound},
        {"schema version", [](auto& b) { b.schema_version = 0; }, "linux", unbound},
    };
    const auto& docs = documents();
    const auto profile = *decodeCanonicalRuntimeProfile(docs.profile);
    const auto base = *decodeCanonicalRuntimeBundle(docs.bundle);
    // Only the OS varies between cases; the architecture is always amd64 and the profile is always
    // the generated one.
    for (const auto& c : cases) {
        auto b = base;
        c.edit(b);
        EXPECT_EQ(text_of(validateFinalRuntimeBundle(docs.profile_digest, c.os, "amd64", b, profile)), c.want)
            << c.name;
    }
}

TEST(RuntimePathRules, DigestsPathsAndSortedLists) {
    // A raw digest is exactly 64 lower-case hex characters; the prefixed form requires "sha256:"
    // in front of such a digest.
    EXPECT_TRUE(validRawRuntimeDigest(std::string(64, 'f')));
    EXPECT_FALSE(validRawRuntimeDigest(std::string(64, 'F')));
    EXPECT_FALSE(validRawRuntimeDigest(std::string(63, 'a')));
    EXPECT_TRUE(validFunctionSchemaRuntimeDigest("sha256:" + std::string(64, '0')));
    EXPECT_FALSE(validFunctionSchemaRuntimeDigest("sha512:" + std::string(64, '0')));
    for (const char* ok : {"bin/x", "a", "a/b/c"}) EXPECT_TRUE(safeRuntimeRelativePath(ok)) << ok;
    // A safe path is non-empty and relative, with no empty, "." or ".." component, and no leading
    // or trailing slash.
    for (const char* bad : {"", ".", "..", "../a", "/a", "a/../b", "a//b", "./a", "a/"}) {
        EXPECT_FALSE(safeRuntimeRelativePath(bad)) << bad;
    }
    EXPECT_TRUE(runtimeSortedUnique({"a", "b"}));
    // A list counts as sorted and unique only if it is non-empty and strictly increasing, so a
    // duplicate fails as surely as a descending pair.
    EXPECT_FALSE(runtimeSortedUnique({}));
    EXPECT_FALSE(runtimeSortedUnique({"b", "a"}));
    EXPECT_FALSE(runtimeSortedUnique({"a", "a"}));
}

}  // namespace
}  // namespace vexamoor::schemaruntime
