// Release metadata rules: semantic versions and their order, source commits,
// digests, safe release paths, origins, keys, Ed25519 signatures (RFC 8032
// vectors), signature documents, strict JSON and the owner rule.
#include "domains/release/metadata.h"

#include <gtest/gtest.h>

#include "domains/release/release_testing.h"

namespace vexamoor::release {
namespace {

// Turns hex into raw bytes two digits at a time, so "ab" becomes the single byte 0xab and ""
// becomes an empty message. A trailing odd digit is dropped by the i + 1 < size guard.
std::string unhex(std::string_view h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

// The cases pin down the version rules. There must be exactly three numeric core parts, with no
// leading "v", no build metadata and no surrounding spaces. Numeric identifiers have no leading
// zeros ("01", "00", "rc.01"), but "0a" is alphanumeric and allowed. Prerelease identifiers may
// contain hyphens, so "--" is the one identifier "-", but none may be empty or contain "_".
TEST(Semver, ValidForms) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"1.4.0", true},          {"0.0.0", true},         {"10.20.30", true},      {"1.4.0-rc.1", true},
        {"1.4.0-alpha-1.x.0", true}, {"1.0.0-0a", true},   {"1.0.0--", true},       {"1.4.0-rc.01", false},
        {"v1.4.0", false},        {"1.4", false},          {"01.4.0", false},       {"1.04.0", false},
        {"1.4.0+build.5", false}, {" 1.4.0", false},       {"1.4.0 ", false},       {"1.4.0-", false},
        {"1.4.0-rc..1", false},   {"1.4.0-rc.", false},    {"1.4.0-r_c", false},    {"1.4.0.1", false},
        {"", false},              {"a.b.c", false},        {"1..0", false},         {"1.4.0-00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSemver(c.text), c.valid) << c.text;
}

// Every pair is checked in both directions, plus equality with itself, so the list must form a
// total order. It covers several rules: a shorter prerelease comes first (alpha before alpha.1),
// numeric identifiers come before alphanumeric ones, numbers compare as numbers (beta.2 before
// beta.11, 1.9 before 1.10), and a prerelease comes before its release. The last major is one more
// than the largest 64-bit unsigned value, so comparison must not depend on 64-bit parsing.
TEST(Semver, PrecedenceOrder) {
    // Each version orders strictly before the next.
    const char* ordered[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.4.0-rc.1",       "1.4.0",         "1.9.0",            "1.10.0",
                             "2.0.0",            "10.0.0",        "18446744073709551616.0.0"};
    const size_t n = sizeof ordered / sizeof ordered[0];
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(CompareSemver(ordered[i], ordered[i]), 0) << ordered[i];
        for (size_t j = i + 1; j < n; ++j) {
            EXPECT_LT(CompareSemver(ordered[i], ordered[j]), 0) << ordered[i] << " < " << ordered[j];
            EXPECT_GT(CompareSemver(ordered[j], ordered[i]), 0) << ordered[j] << " > " << ordered[i];
        }
    }
}

// Exactly 40 lowercase hex characters. Uppercase, 39 or 41 characters, or one non-hex 'g' are
// rejected.
TEST(SourceCommit, FortyLowerHex) {
    EXPECT_TRUE(IsSourceCommit(std::string(40, 'a')));
    EXPECT_TRUE(IsSourceCommit("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_FALSE(IsSourceCommit(std::string(40, 'A')));
    EXPECT_FALSE(IsSourceCommit(std::string(39, 'a')));
    EXPECT_FALSE(IsSourceCommit(std::string(41, 'a')));
    EXPECT_FALSE(IsSourceCommit(std::string(39, 'a') + "g"));
}

// A declared digest is 64 hex characters in either case, and content comparison ignores case. The
// fixed expected value pins digestHex itself to lowercase output.
TEST(Digest, DeclaredFormsAndComparison) {
    const std::string lower = digestHex("abc");
    EXPECT_EQ(lower, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string upper = lower;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(ValidDeclaredDigest(lower));
    EXPECT_TRUE(ValidDeclaredDigest(upper));
    // Lengths 63 and 65 and a non-hex character are each rejected on their own.
    EXPECT_FALSE(ValidDeclaredDigest(lower.substr(1)));
    EXPECT_FALSE(ValidDeclaredDigest(lower + "0"));
    EXPECT_FALSE(ValidDeclaredDigest(std::string(63, 'a') + "g"));
    EXPECT_TRUE(matchesDigest("abc", lower));
    EXPECT_TRUE(matchesDigest("abc", upper));  // the executable's artifact ignores case
    EXPECT_FALSE(matchesDigest("abd", lower));
    // A truncated digest never matches, even though it is a prefix of the right one.
    EXPECT_FALSE(matchesDigest("abc", lower.substr(0, 63)));
}

// A safe path is relative, non-empty, uses only '/', and is already clean as written: no empty,
// "." or ".." segments and no trailing slash. The single exception is "." itself. "..a" is an
// ordinary name, so it is allowed.
TEST(ReleasePath, SafeForms) {
    struct Case {
        const char* path;
        bool safe;
    };
    const Case cases[] = {
        {"cli/channels/stable", true},
        {"cli/v1.0.0/manifest.json", true},
        {"a", true},
        {"..a/b", true},
        {"", false},
        {"/cli/channels/stable", false},
        {"..", false},
        {"../cli", false},
        {"cli/../../x", false},
        {"cli/../x", false},  // cleans to "x": not clean as written
        {"cli//x", false},
        {"cli/./x", false},
        {"./cli", false},
        {"cli/", false},
        {".", true},  // cleans to itself and stays at the origin
        {"cli\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(safeReleasePath(c.path), c.safe) << c.path;
}

// An artifact must sit under the given release prefix with a safe path and a valid 64-hex digest.
TEST(ReleasePath, ImmutableReference) {
    const std::string digest(64, 'a');
    EXPECT_TRUE(validateRelatedArtifact("source", "cli/v1.0.0/src.tar.gz", digest, "cli/v1.0.0/").ok());
    struct Case {
        const char* path;
        std::string digest;
    };
    const Case bad[] = {
        {"cli/v1.0.1/src.tar.gz", digest},
        {"cli/v1.0.0/../v2/x", digest},
        {"cli/v1.0.0/src.tar.gz", std::string(63, 'a')},
        {"cli/v1.0.0/src.tar.gz", ""},
    };
    // Every failure, whether from the path or the digest, gives the same message naming the
    // artifact kind.
    for (const auto& c : bad) {
        auto st = validateRelatedArtifact("source", c.path, c.digest, "cli/v1.0.0/");
        ASSERT_FALSE(st.ok()) << c.path;
        EXPECT_EQ(errs::text(st.error()), "source has invalid immutable path or digest");
    }
}

// An origin is usable only with https, a host, and no userinfo, query (even an empty "?") or
// fragment. A path and a port are kept. ReleaseURL joins with exactly one slash whether or not the
// origin ends in one.
TEST(Origin, UsableAndJoined) {
    struct Case {
        const char* origin;
        bool usable;
        const char* channel_url;
    };
    const Case cases[] = {
        {"https://releases.example.com/", true, "https://releases.example.com/cli/channels/stable"},
        {"https://releases.example.com", true, "https://releases.example.com/cli/channels/stable"},
        {"https://example.com/releases/", true, "https://example.com/releases/cli/channels/stable"},
        {"https://example.com/releases", true, "https://example.com/releases/cli/channels/stable"},
        {"https://127.0.0.1:8443/a/b/", true, "https://127.0.0.1:8443/a/b/cli/channels/stable"},
        {"http://example.com/", false, nullptr},
        {"https://example.com/?x=1", false, nullptr},
        {"https://example.com/?", false, nullptr},
        {"https://example.com/#top", false, nullptr},
        {"https://user@example.com/", false, nullptr},
        {"https:///path", false, nullptr},
        {"releases.example.com", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseOrigin(c.origin);
        EXPECT_EQ(UsableOrigin(parsed), c.usable) << c.origin;
        // The join is checked only for usable origins, because parsed may hold nothing for the
        // others.
        if (c.channel_url) {
            EXPECT_EQ(ReleaseURL(*parsed, "cli/channels/stable"), c.channel_url) << c.origin;
        }
    }
}

// A key decodes only when the whole text is standard base64. Any bad character, leading space or
// trailing junk gives an empty string rather than partial bytes.
TEST(Key, DecodesOnlyWholeBase64) {
    testutil::TestKey key;
    EXPECT_EQ(DecodeKey(key.public_base64()), key.public_raw());
    EXPECT_EQ(DecodeKey(key.public_base64()).size(), 32u);
    EXPECT_EQ(DecodeKey(""), "");
    // Decoding that fails part-way keeps nothing, so the key is never 32 bytes.
    EXPECT_EQ(DecodeKey(key.public_base64() + "AAAA!"), "");
    // A 32-byte key is 44 base64 characters ending in one '='. Replacing that last character with
    // '*' makes the text invalid.
    EXPECT_EQ(DecodeKey(key.public_base64().substr(0, 43) + "*"), "");
    EXPECT_EQ(DecodeKey(" " + key.public_base64()), "");
}

// The test vectors of RFC 8032, section 7.1 (tests 1 to 3).
TEST(Ed25519, Rfc8032VectorsAndOneByteFlips) {
    struct Vector {
        const char* key;
        const char* message;
        const char* signature;
    };
    const Vector vectors[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f05"
         "95bbe24655141438e7a100b"},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb"
         "4302aeeb00d291612bb0c00"},
        {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e97"
         "16ed28dc027beceea1ec40a"},
    };
    for (const auto& v : vectors) {
        const std::string key = unhex(v.key), msg = unhex(v.message), sig = unhex(v.signature);
        ASSERT_TRUE(VerifyEd25519(key, msg, sig)) << v.key;
        for (size_t i = 0; i < sig.size(); ++i) {
            std::string flipped = sig;
            flipped[i] = char(flipped[i] ^ 0x01);
            EXPECT_FALSE(VerifyEd25519(key, msg, flipped)) << "signature byte " << i;
        }
        // This loop does nothing for the first vector, whose message is empty.
        for (size_t i = 0; i < msg.size(); ++i) {
            std::string flipped = msg;
            flipped[i] = char(flipped[i] ^ 0x80);
            EXPECT_FALSE(VerifyEd25519(key, flipped, sig)) << "message byte " << i;
        }
        std::string other_key = key;
        other_key[0] = char(other_key[0] ^ 0x01);
        EXPECT_FALSE(VerifyEd25519(other_key, msg, sig));
        EXPECT_FALSE(VerifyEd25519(key.substr(0, 31), msg, sig));
        EXPECT_FALSE(VerifyEd25519(key, msg, sig.substr(0, 63)));
        EXPECT_FALSE(VerifyEd25519(key, msg + std::string(1, '\0'), sig));
    }
}

// The signature document is the base64 of the raw signature, and surrounding white space around it
// is trimmed. The manifest bytes must match exactly. Truncated or non-base64 text, a 65-byte
// signature, an empty key or another key all fail.
TEST(SignatureDocument, WhiteSpaceAndExactBytes) {
    testutil::TestKey key;
    const std::string manifest = "{\"a\": 1}\n";
    const std::string sig = testutil::base64(key.sign(manifest));
    EXPECT_TRUE(VerifySignatureDocument(key.public_raw(), manifest, sig));
    EXPECT_TRUE(VerifySignatureDocument(key.public_raw(), manifest, sig + "\n"));
    EXPECT_TRUE(VerifySignatureDocument(key.public_raw(), manifest, " \t" + sig + "\r\n"));
    EXPECT_FALSE(VerifySignatureDocument(key.public_raw(), "{\"a\": 1} \n", sig));  // one byte of white space more
    EXPECT_FALSE(VerifySignatureDocument(key.public_raw(), "{\"a\": 2}\n", sig));
    EXPECT_FALSE(VerifySignatureDocument(key.public_raw(), manifest, sig.substr(0, 40)));
    EXPECT_FALSE(VerifySignatureDocument(key.public_raw(), manifest, "not base64 at all"));
    EXPECT_FALSE(VerifySignatureDocument(key.public_raw(), manifest, testutil::base64(key.sign(manifest) + "x")));
    EXPECT_FALSE(VerifySignatureDocument("", manifest, sig));
    testutil::TestKey other;
    EXPECT_FALSE(VerifySignatureDocument(other.public_raw(), manifest, sig));
}

// A small record with a nested object, so the strictness rules can be checked at both levels.
struct Small {
    std::string a;
    struct Inner {
        int64_t b = 0;
        VX_FIELDS(Inner, VX_F(b, "b"))
    } inner;
    VX_FIELDS(Small, VX_F(a, "a"), VX_F(inner, "inner"))
};

// DecodeStrictSingle needs exactly one value followed only by white space, with no unknown key at
// any depth and matching types. DecodeStrictFirst decodes only the leading value and reports
// through rest where it stopped, so trailing data does not fail it, but unknown keys and type
// errors still do.
TEST(StrictJSON, OneValueAndUnknownKeys) {
    struct Case {
        const char* text;
        const char* single_error;  // nullptr: accepted
        bool first_ok;             // the first value alone decodes
    };
    const Case cases[] = {
        {"{\"a\":\"x\",\"inner\":{\"b\":2}}", nullptr, true},
        {"{\"a\":\"x\"}\n \t", nullptr, true},
        {"{\"a\":\"x\"}{\"a\":\"y\"}", "contains multiple JSON values", true},
        {"{\"a\":\"x\"} 7", "contains multiple JSON values", true},
        {"{\"a\":\"x\"} garbage", "invalid character 'g' looking for beginning of value (offset 1)", true},
        {"{\"a\":\"x\",\"inner\":{\"b\":2,\"c\":3}}", "json: unknown field \"c\"", false},
        {"{\"z\":1}", "json: unknown field \"z\"", false},
        {"{\"a\":1}", "json: cannot unmarshal number 1 into field a of type string", false},
        {"", "unexpected end of JSON input", false},
    };
    for (const auto& c : cases) {
        auto single = DecodeStrictSingle<Small>(c.text);
        if (c.single_error == nullptr) {
            EXPECT_TRUE(single.ok()) << c.text << ": " << errs::text(single.error());
        } else {
            ASSERT_FALSE(single.ok()) << c.text;
            EXPECT_EQ(errs::text(single.error()), c.single_error) << c.text;
        }
        // rest is filled in but not checked by this test.
        size_t rest = 0;
        EXPECT_EQ(DecodeStrictFirst<Small>(c.text, &rest).ok(), c.first_ok) << c.text;
    }
}

// Ownership counts only when from_stat is set. Without it, a matching uid of 1000 is still
// refused. With it, the uid must equal the given effective user id.
TEST(OwnerRule, OnlyStatInformationOfTheEffectiveUser) {
    ports::FileInfo info;
    info.uid = 1000;
    EXPECT_FALSE(managedCacheOwnedByCurrentUser(info, 1000));  // no owner id from the system
    info.from_stat = true;
    EXPECT_TRUE(managedCacheOwnedByCurrentUser(info, 1000));
    EXPECT_FALSE(managedCacheOwnedByCurrentUser(info, 1001));
}

}  // namespace
}  // namespace vexamoor::release
