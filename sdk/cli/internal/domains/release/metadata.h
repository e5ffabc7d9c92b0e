// The rules that every download from the release origin shares: semantic
// versions and source commits, digest texts, safe release paths and immutable
// references, the origin check and the URL of a release path, the trusted key,
// strict single-value JSON decoding and the owner rule of the private caches.
// Plain functions: nothing here keeps state or touches the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"
#include "urlx/url.h"

namespace vexamoor::release {

// Byte limits of the fetches from the release origin.
inline constexpr int64_t kChannelDocumentLimit = 128;
inline constexpr int64_t kMetadataLimit = 1 << 20;         // manifests and signature documents
inline constexpr int64_t kArtifactLimit = 256LL << 20;     // release archives

// --- semantic versions -------------------------------------------------------

// MAJOR.MINOR.PATCH with an optional "-" prerelease; no "v", no "+" build
// suffix, no leading zeros in numbers, no white space.
bool IsSemver(std::string_view v);
// Whether a semantic version has a prerelease part.
bool HasPrerelease(std::string_view v);
// Semantic Versioning 2.0.0 precedence of two valid versions: <0, 0 or >0.
int CompareSemver(std::string_view a, std::string_view b);
// Exactly 40 lower-case hexadecimal digits.
bool IsSourceCommit(std::string_view s);

// --- digests -------------------------------------------------------------------

// A declared digest: hexadecimal (either case) decoding to exactly 32 bytes.
bool ValidDeclaredDigest(std::string_view s);
// SHA-256 of data as 64 lower-case hexadecimal digits.
std::string digestHex(std::string_view data);
// Whether the SHA-256 of data equals the declared digest, ignoring letter case.
bool matchesDigest(std::string_view data, std::string_view declared);

// --- release paths -------------------------------------------------------------

// Relative, clean, not climbing out, without backslashes.
bool safeReleasePath(std::string_view p);

// One immutable file of a release, as manifests reference it.
struct RelatedArtifact {
    std::string Path;
    std::string SHA256;
    VX_FIELDS(RelatedArtifact, VX_F(Path, "path"), VX_F(SHA256, "sha256"))
};

// "<label> has invalid immutable path or digest" unless path lies below
// prefix, is a safe release path and digest is a valid declared digest.
errs::Status validateRelatedArtifact(std::string_view label, std::string_view path, std::string_view digest,
                                     std::string_view prefix);

// --- the origin ----------------------------------------------------------------

// The origin text parsed once; none when it does not parse.
std::optional<urlx::URL> ParseOrigin(std::string_view origin);
// HTTPS, a host, and no user information, query or fragment.
bool UsableOrigin(const std::optional<urlx::URL>& origin);
// The URL of a release path below the origin's path.
std::string ReleaseURL(const urlx::URL& origin, std::string_view release_path);

// --- the trusted key and signatures ---------------------------------------------

// The trusted key's bytes as decoded when a consumer is built; none at all
// when the text is not padded base64, so that no later use accepts a key that
// decoded only in part.
std::string DecodeKey(std::string_view base64_key);

// Plain Ed25519 (no pre-hashing, no context) of message under a 32-byte key.
bool VerifyEd25519(std::string_view public_key, std::string_view message, std::string_view signature);
// The signature rule of every signed manifest: the document's text trimmed,
// decoded as padded base64 into 64 bytes that verify over the exact bytes.
bool VerifySignatureDocument(std::string_view key, std::string_view manifest, std::string_view signature_document);

// --- strict JSON -----------------------------------------------------------------

// Reads the first JSON value of text; *rest_at is where the rest begins.
errs::Result<json::Value> DecodeFirstValue(std::string_view text, size_t* rest_at);
// The second half of strict single-value decoding: only white space may follow
// the first value ("contains multiple JSON values" after a second complete
// value; a decoding failure on the rest is returned as it is).
errs::Status ensureJSONEOF(std::string_view rest);
// The first value of text decoded into T, refusing members that T does not declare.
template <class T>
errs::Result<T> DecodeStrictFirst(std::string_view text, size_t* rest_at) {
    VX_ASSIGN_OR_RETURN(json::Value v, DecodeFirstValue(text, rest_at));
    T out{};
    if (auto e = json::from_json(v, out, json::DecodeOptions{.strict = true})) return e;
    return out;
}
// Exactly one strictly decoded value.
template <class T>
errs::Result<T> DecodeStrictSingle(std::string_view text) {
    size_t rest = 0;
    VX_ASSIGN_OR_RETURN(T out, DecodeStrictFirst<T>(text, &rest));
    VX_RETURN_IF_ERROR(ensureJSONEOF(text.substr(rest)));
    return out;
}

// --- private caches ----------------------------------------------------------------

// A cache file counts as the current user's only when its information carries
// an owner id (it came from the system's stat) equal to the effective user id.
bool managedCacheOwnedByCurrentUser(const ports::FileInfo& info, uid_t effective_uid);

}  // namespace vexamoor::release
