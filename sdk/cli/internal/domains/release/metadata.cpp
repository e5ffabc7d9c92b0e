/*
 * Implements the shared release-origin checks as stateless functions: validating and ordering
 * semantic versions, checking hex digests, judging release-path safety, parsing origins and
 * joining release URLs, verifying Ed25519 signatures through OpenSSL, and the two halves of strict
 * single-value JSON decoding. The version helpers in the anonymous namespace split text into
 * string_view pieces at the first "-" and at each ".". CompareSemver assumes both inputs already
 * passed IsSemver. Signature checks run from VerifySignatureDocument, which trims and
 * base64-decodes the document, into VerifyEd25519.
 */
#include "domains/release/metadata.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "digest/sha256.h"
#include "encoding/base64.h"
#include "text/text.h"

namespace vexamoor::release {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "0" or digits without a leading zero.
bool numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    // Only digits, and a leading zero only in the single digit "0": "0" and "10" pass, "07" fails.
    return s.size() == 1 || s[0] != '0';
}

// Unlike numeric, this accepts leading zeros ("007" is true); CompareSemver uses it only to tell
// numeric prerelease identifiers from words.
bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return !s.empty();
}

// A prerelease identifier: a number without a leading zero, or a run of
// letters, digits and "-" holding at least one letter or "-".
bool prerelease_identifier(std::string_view s) {
    if (s.empty()) return false;
    // Set once any letter or "-" appears; such an identifier may then hold leading zeros, as in
    // "0a".
    bool word = false;
    for (char c : s) {
        if (is_alpha(c) || c == '-') {
            word = true;
        } else if (!is_digit(c)) {
            return false;
        }
    }
    // Without any letter or "-" the identifier is a number and must avoid leading zeros: "7"
    // passes, "07" fails.
    return word || numeric(s);
}

using text::split;

// Holds views into the version text, so it is valid only while that text lives.
struct Parsed {
    std::string_view core[3];
    std::vector<std::string_view> pre;
};

// The parts of a version already known to be valid.
Parsed parse_valid(std::string_view v) {
    Parsed p;
    // Only the first "-" splits core from prerelease, so "1.0.0-rc-1" gives the single identifier
    // "rc-1"; with no dash, substr(0, npos) keeps the whole text.
    const size_t dash = v.find('-');
    const std::string_view core = v.substr(0, dash);
    const auto nums = split(core, '.');
    for (size_t i = 0; i < 3 && i < nums.size(); ++i) p.core[i] = nums[i];
    if (dash != std::string_view::npos) p.pre = split(v.substr(dash + 1), '.');
    return p;
}

// Numbers of any length compared by value (no leading zeros in valid ones).
int compare_numbers(std::string_view a, std::string_view b) {
    // Without leading zeros, a longer digit run is the larger number, so "10" beats "9" on length
    // alone; equal lengths compare as text. No integer conversion, so long numbers cannot
    // overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool IsSemver(std::string_view v) {
    const size_t dash = v.find('-');
    const auto nums = split(v.substr(0, dash), '.');
    if (nums.size() != 3) return false;
    for (auto n : nums) {
        if (!numeric(n)) return false;
    }
    if (dash == std::string_view::npos) return true;
    for (auto id : split(v.substr(dash + 1), '.')) {
        if (!prerelease_identifier(id)) return false;
    }
    return true;
}

// Only looks for a dash, which means a prerelease just for text that passed IsSemver.
bool HasPrerelease(std::string_view v) { return v.find('-') != std::string_view::npos; }

int CompareSemver(std::string_view a, std::string_view b) {
    const Parsed x = parse_valid(a), y = parse_valid(b);
    for (int i = 0; i < 3; ++i) {
        if (int c = compare_numbers(x.core[i], y.core[i])) return c;
    }
    // A version with a prerelease sorts before the same version without one.
    if (x.pre.empty() || y.pre.empty()) {
        // Both absent means equal; if exactly one is absent it decides: "1.0.0-alpha" against
        // "1.0.0" returns -1.
        if (x.pre.empty() == y.pre.empty()) return 0;
        return x.pre.empty() ? 1 : -1;
    }
    for (size_t i = 0; i < x.pre.size() && i < y.pre.size(); ++i) {
        // "alpha.1" against "alpha.beta" returns -1 at the second identifier, because the number
        // sorts first.
        const bool xn = all_digits(x.pre[i]), yn = all_digits(y.pre[i]);
        int c = 0;
        if (xn && yn) {
            c = compare_numbers(x.pre[i], y.pre[i]);
        } else if (xn != yn) {
            c = xn ? -1 : 1;  // numbers before words
        } else {
            // Words compare by byte order, so "alpha" < "beta" and upper-case letters sort before
            // lower-case.
            const int k = x.pre[i].compare(y.pre[i]);
            c = k < 0 ? -1 : (k > 0 ? 1 : 0);
        }
        if (c) return c;
    }
    // When all shared identifiers are equal, the longer list sorts later, so "alpha" < "alpha.1".
    if (x.pre.size() == y.pre.size()) return 0;
    return x.pre.size() < y.pre.size() ? -1 : 1;
}

bool IsSourceCommit(std::string_view s) {
    if (s.size() != 40) return false;
    for (char c : s) {
        // Upper-case hex is refused here, unlike in ValidDeclaredDigest.
        if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
    }
    return true;
}

bool ValidDeclaredDigest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!is_hex(c)) return false;
    }
    return true;
}

std::string digestHex(std::string_view data) { return digest::Sha256::hex(data); }

bool matchesDigest(std::string_view data, std::string_view declared) {
    if (declared.size() != 64) return false;
    const std::string computed = digestHex(data);
    for (size_t i = 0; i < 64; ++i) {
        char c = declared[i];
        // Declared letters are lowered one at a time to match digestHex's lower-case output.
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
        if (c != computed[i]) return false;
    }
    return true;
}

bool safeReleasePath(std::string_view p) {
    if (p.empty() || p[0] == '/') return false;
    // Any path that text::clean_path would rewrite is refused, so only a path already in that form
    // passes.
    if (text::clean_path(p) != p) return false;
    // A clean relative path may still climb out, so ".." and "../x" are checked separately.
    if (p == ".." || p.substr(0, 3) == "../") return false;
    return p.find('\\') == std::string_view::npos;
}

errs::Status validateRelatedArtifact(std::string_view label, std::string_view path, std::string_view digest,
                                     std::string_view prefix) {
    // The prefix is compared as plain text; any one of the three failures gives the same message
    // built from the label.
    if (path.substr(0, prefix.size()) != prefix || !safeReleasePath(path) || !ValidDeclaredDigest(digest)) {
        return errs::make(errs::outside(std::string(label)) + " has invalid immutable path or digest");
    }
    return {};
}

std::optional<urlx::URL> ParseOrigin(std::string_view origin) {
    auto u = urlx::parse(origin);
    // Parse errors are dropped; callers see only an absent origin, which UsableOrigin rejects.
    if (!u.ok()) return std::nullopt;
    return *u;
}

bool UsableOrigin(const std::optional<urlx::URL>& origin) {
    return origin && origin->scheme == "https" && !origin->hostname().empty() && !origin->has_user &&
           !origin->has_query && !origin->has_fragment;
}

std::string ReleaseURL(const urlx::URL& origin, std::string_view release_path) {
    urlx::URL u = origin;
    std::string base = u.path;
    // One trailing slash is dropped so that the join adds exactly one: "/mirror/" and "cli/x" give
    // "/mirror/cli/x".
    if (!base.empty() && base.back() == '/') base.pop_back();
    std::string joined = base.empty() ? std::string(release_path) : base + "/" + std::string(release_path);
    u.path = joined.empty() ? "" : text::clean_path(joined);
    return u.str();
}

std::string DecodeKey(std::string_view base64_key) {
    auto key = encoding::DecodeBase64(base64_key);
    // A failed decode yields an empty key, which the 32-byte size tests in VerifyEd25519 and
    // VerifySignatureDocument refuse.
    return key.ok() ? *key : std::string();
}

bool VerifyEd25519(std::string_view public_key, std::string_view message, std::string_view signature) {
    // Ed25519 public keys are 32 bytes and signatures 64; other sizes fail before OpenSSL is
    // called.
    if (public_key.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                    public_key.size()),
        &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // For Ed25519, OpenSSL takes a null digest type and checks the whole message in a single
    // EVP_DigestVerify call.
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool VerifySignatureDocument(std::string_view key, std::string_view manifest, std::string_view signature_document) {
    if (key.size() != 32) return false;
    // White space around the base64 text is ignored, but the manifest bytes are verified exactly
    // as given.
    auto signature = encoding::DecodeBase64(text::trim_space(signature_document));
    return signature.ok() && VerifyEd25519(key, manifest, *signature);
}

errs::Result<json::Value> DecodeFirstValue(std::string_view text, size_t* rest_at) {
    size_t at = 0;
    VX_ASSIGN_OR_RETURN(json::Value first, json::parse_at(text, at, 0));
    *rest_at = at;
    return first;
}

errs::Status ensureJSONEOF(std::string_view rest) {
    if (text::trim_space(rest).empty()) return {};
    auto second = json::parse_first(rest);
    // The rest is parsed only to choose the message: a broken tail returns its own parse error,
    // and a complete second value gives "contains multiple JSON values".
    if (!second.ok()) return second.error();
    return errs::make("contains multiple JSON values");
}

}  // namespace vexamoor::release
