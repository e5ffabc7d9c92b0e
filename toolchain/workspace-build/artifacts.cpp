// App artifacts: the App's built files walked in byte order without following
// links, checked against the hosting rules (safe storage keys, regular files,
// per-file, per-App and count limits, a root index.html and, in version 2, a
// served content type) and digested, each file streamed through one SHA-256.
#include <algorithm>
#include <array>
#include <memory>

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "text/text.h"
#include "workspace-build/builder.h"

namespace vexamoor::workspacebuild {

namespace paths = filesystem::paths;

namespace {

// 256 KiB, the size of the one buffer that digestFile allocates for each call.
constexpr size_t kDigestChunk = 256 * 1024;

// Extensions include the leading dot and are matched after lower-casing, against the first
// matching row in table order.
struct ContentType {
    std::string_view extension, type;
};
constexpr std::array<ContentType, 14> kContentTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".webmanifest", "application/manifest+json; charset=utf-8"},
    {".manifest", "application/manifest+json; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".map", "application/json; charset=utf-8"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
}};

// The walk of one App's output directory.
struct collector {
    // Supplies the limits, the ports, the manifest version and the diagnostic list.
    builder& b;
    // The App path attached to every diagnostic this walk adds.
    const std::string& app_path;
    std::vector<ArtifactFile> files;
    // Counts every regular file reached, including those later refused for size or content type,
    // so the file-count limit sees them all.
    int64_t regular = 0;
    // Cleared by any refusal; one refusal is enough to withhold the whole artifact.
    bool accepted = true;
    // Set when the file-count limit ends the walk early, leaving files incomplete.
    bool cut_short = false;

    // Records the diagnostic and marks the artifact refused. The walk goes on unless the caller
    // returns, so several problems can be reported in one pass.
    void refuse(std::string code, std::string message) {
        b.addDiagnostic(std::move(code), app_path, std::move(message));
        accepted = false;
    }

    // Recurses depth-first. rel is the path relative to the App's output directory, built from
    // prefix; the first level has an empty prefix and uses the bare name.
    errs::Status walk(const std::string& dir, const std::string& prefix) {
        auto entries = b.ports.tree->ReadDir(dir);
        if (!entries.ok()) return errs::wrap_prefix("validate build output", entries.error());
        for (const auto& e : *entries) {
            const std::string path = paths::join(dir, e.name);
            const std::string rel = prefix.empty() ? e.name : prefix + "/" + e.name;
            mode_t type = e.type & S_IFMT;
            // A type of 0 means ReadDir could not tell the type. Lstat does not follow links, so a
            // symlink is still seen as a link and refused below as irregular.
            if (type == 0) {
                auto info = b.ports.fs->Lstat(path);
                if (!info.ok()) return errs::wrap_prefix("validate build output", info.error());
                type = info->mode & S_IFMT;
            }
            // Checked before the directory test, so a directory with an unsafe name is refused
            // once and its contents are never visited.
            if (!safeArtifactPath(rel)) {
                refuse("build_output_unsafe_path",
                       "build output path " + text::quote(rel) + " is not a safe UTF-8 path without control characters");
                continue;
            }
            // Compares byte length: with a budget of 768, a 768-byte path passes and a 769-byte
            // path is refused.
            if (rel.size() > size_t(b.limits.MaxPathBytes)) {
                refuse("build_output_path_too_long", "build output path " + text::quote(rel) + " is " +
                                                         std::to_string(rel.size()) + " UTF-8 bytes, above the " +
                                                         std::to_string(b.limits.MaxPathBytes) +
                                                         "-byte storage-key budget");
                continue;
            }
            if (S_ISDIR(type)) {
                VX_RETURN_IF_ERROR(walk(path, rel));
                // A count overflow deep in the tree unwinds every level without visiting the
                // remaining siblings.
                if (cut_short) return errs::ok();
                continue;
            }
            if (!S_ISREG(type)) {
                refuse("build_output_irregular_file", "build output entry " + text::quote(rel) + " is not a regular file");
                continue;
            }
            // The count rises before the comparison. With a limit of 2, the third regular file
            // makes regular 3, is refused, and ends the walk; the message says "at least" because
            // the rest of the tree is never counted.
            if (++regular > b.limits.MaxFilesPerApp) {
                refuse("build_output_too_many_files", "the App's build output contains at least " +
                                                          std::to_string(regular) + " files, above the " +
                                                          std::to_string(b.limits.MaxFilesPerApp) + "-file limit");
                cut_short = true;
                return errs::ok();
            }
            // The whole file is hashed before its size is compared, so an oversized file is still
            // read to the end.
            auto digest = digestFile(*b.ports.opener, path);
            if (!digest.ok()) return errs::wrap_prefix("validate build output", digest.error());
            if (digest->size > b.limits.MaxFileBytes) {
                refuse("build_output_file_too_large", "build output file " + text::quote(rel) + " is " +
                                                          std::to_string(digest->size) + " bytes, above the " +
                                                          std::to_string(b.limits.MaxFileBytes) +
                                                          "-byte hosting limit");
                continue;
            }
            std::string content_type;
            // Only version 2 assigns content types and refuses unknown extensions; other versions
            // accept any extension and leave ContentType empty.
            if (b.manifest.BuildManifestVersion == 2) {
                auto ct = artifactContentType(rel);
                if (!ct) {
                    refuse("build_output_content_type_unsupported",
                           "build output file " + text::quote(rel) + " has no governed serving content type");
                    continue;
                }
                content_type = std::move(*ct);
            }
            files.push_back({rel, digest->size, std::move(digest->sha256), std::move(content_type)});
        }
        return errs::ok();
    }
};

// The code point at s[i] (advancing i), for text already known to be valid UTF-8.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes implied by the lead byte. For the bytes C3 A9: C3
    // gives n=1 and bits 0x03, then (0x03<<6)|0x29 = 0xE9.
    int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    ++i;
    // Reads n further bytes without bounds checks; callers run text::valid_utf8 first.
    for (; n > 0; --n, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return cp;
}

}  // namespace

errs::Result<FileDigestResult> digestFile(ports::FileOpener& opener, const std::string& path) {
    digest::Sha256 h;
    std::string buf(kDigestChunk, '\0');
    FileDigestResult out;
    // The same hasher and buffer serve every chunk; the returned count of bytes read becomes the
    // file's size.
    VX_ASSIGN_OR_RETURN(out.size, schemaruntime::streamFileDigest(opener, path, h, buf));
    const auto d = h.finish();
    out.sha256 = digest::Sha256::to_hex(d.data(), d.size());
    return out;
}

bool safeArtifactPath(std::string_view path) {
    // Refuses empty paths, invalid UTF-8 and any backslash, then refuses C0 controls, DEL and C1
    // controls code point by code point.
    if (path.empty() || !text::valid_utf8(path) || path.find('\\') != std::string_view::npos) return false;
    for (size_t i = 0; i < path.size();) {
        const char32_t cp = next_code_point(path, i);
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    }
    size_t start = 0;
    // The condition <= also checks the segment after a final slash. For "a/", start becomes 2,
    // which equals the size, so the empty last segment is refused. Leading and doubled slashes
    // fail the same way.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view seg = path.substr(start, slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        start = slash + 1;
    }
    return true;
}

std::optional<std::string> artifactContentType(std::string_view path) {
    const size_t slash = path.rfind('/');
    // Only the last segment is examined, so "dir.css/file" has no extension. "m.js.map" yields
    // ".map", and ".html" is its own extension.
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string ext(last.substr(dot));
    for (char& c : ext) {
        // ASCII-only lower-casing, so ".JS" matches ".js" and non-ASCII bytes are left unchanged.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    for (const auto& row : kContentTypes) {
        if (row.extension == ext) return std::string(row.type);
    }
    return std::nullopt;
}

errs::Result<std::optional<Artifact>> builder::collectArtifact(const std::string& app_path, const std::string& app_dir) {
    collector c{*this, app_path, {}};
    VX_RETURN_IF_ERROR(c.walk(app_dir, ""));
    // std::string's < gives byte order, so the digest does not depend on the order ReadDir
    // returned entries.
    std::sort(c.files.begin(), c.files.end(), [](const ArtifactFile& a, const ArtifactFile& b) { return a.Path < b.Path; });
    // The empty diagnostic is added only when nothing else was refused. An output whose every
    // entry was refused reports those refusals alone.
    if (c.files.empty() && c.accepted) c.refuse("build_output_empty", "the App's build produced no files");
    int64_t total = 0;
    // Counts only files that passed; files refused for size are not in the list and add nothing.
    for (const auto& f : c.files) total += f.SizeBytes;
    // After a cut-short walk the list is partial, so the missing-index and total checks are
    // skipped rather than judged on incomplete data.
    if (!c.cut_short) {
        const bool has_index =
            std::any_of(c.files.begin(), c.files.end(), [](const ArtifactFile& f) { return f.Path == "index.html"; });
        // Requires files so that an empty output gets only the empty diagnostic, not a
        // missing-index diagnostic as well.
        if (!c.files.empty() && !has_index) {
            c.refuse("build_output_missing_index", "the App's build produced no root index.html");
        }
        if (total > limits.MaxTotalBytes) {
            c.refuse("build_output_total_too_large", "the App's build output is " + std::to_string(total) +
                                                         " bytes, above the " + std::to_string(limits.MaxTotalBytes) +
                                                         "-byte hosting limit");
        }
    }
    // Any refusal yields no artifact, although the diagnostics stay on the manifest.
    if (!c.accepted) return std::optional<Artifact>();
    Artifact a;
    // Digested over the sorted list; the tests show that only hash, size and path enter it, not
    // ContentType.
    a.Digest = functionbuild::artifactDigest(c.files);
    a.TotalSizeBytes = total;
    a.Files = std::move(c.files);
    return std::optional<Artifact>(std::move(a));
}

}  // namespace vexamoor::workspacebuild
