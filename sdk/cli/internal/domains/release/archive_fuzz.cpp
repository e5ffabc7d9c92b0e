// Fuzz target for the archive readers: the gzip-compressed tar reader and the
// component archive reader (without a destination, so nothing is written).
// Nothing may crash; the reader over bytes in memory and the reader over a
// source that hands out small chunks must see the same entries, data and
// failures; an entry read whole gives exactly its declared bytes; and an
// accepted component archive is a consistent tree whose files hash to what
// the plain reader read.
//
// The first input byte chooses the form: bit 0 feeds the rest as the
// compressed stream itself, otherwise the rest is a tar stream compressed
// here (bit 4 then sets each header's checksum, so that mutations reach
// the fields behind it); bits 1-3 choose the chunk size of the source.
// fuzz-sources: sdk/cli/internal/domains/release/tar.cpp sdk/cli/internal/domains/release/component_archive.cpp sdk/cli/internal/domains/release/private_read.cpp sdk/cli/internal/adapters/filesystem/paths.cpp sdk/cli/internal/digest/sha256.cpp sdk/cli/internal/errs/error.cpp sdk/cli/internal/errs/syserr.cpp sdk/cli/internal/text/text.cpp
// fuzz-libs: -lz
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "domains/release/component_archive.h"
#include "domains/release/metadata.h"
#include "domains/release/private_cache.h"
#include "domains/release/tar.h"
#include "domains/release/toolchain_manifest.h"

// component_archive.cpp also holds the cache and bundle checks, which call
// into sources this target does not link; reading an archive without a
// destination never reaches them.
namespace vexamoor::release {
[[gnu::weak]] std::string digestHex(std::string_view) { std::abort(); }
[[gnu::weak]] bool safeBuildToolchainArchiveEntry(std::string_view) { std::abort(); }
[[gnu::weak]] errs::Status verifyFunctionSchemaRuntimeWheelhouse(std::string_view, std::string_view, std::string_view,
                                                                 const functionSchemaRuntimeWheelhouseArtifact&) {
    std::abort();
}
[[gnu::weak]] errs::Result<std::string> readPrivateRegularFile(ports::PrivateFiles&, const std::string&, int64_t) {
    std::abort();
}
[[gnu::weak]] errs::Status requireExactCacheEntry(ports::PrivateFiles&, const std::string&, bool, mode_t) {
    std::abort();
}
[[gnu::weak]] errs::Status validateExactCacheDirectory(ports::PrivateFiles&, const std::string&, mode_t,
                                                       const std::map<std::string, cacheEntryExpectation>&) {
    std::abort();
}
[[gnu::weak]] errs::Result<std::vector<WalkedPath>> walkTree(ports::PrivateFiles&, const std::string&) {
    std::abort();
}
}  // namespace vexamoor::release

namespace {

namespace rel = vexamoor::release;
namespace paths = vexamoor::filesystem::paths;

constexpr size_t kBlock = 512;

int64_t octal(const char* p, size_t n) {
    int64_t v = 0;
    for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '7' && v < (int64_t(1) << 40); ++i) v = v * 8 + (p[i] - '0');
    return v;
}

// Sets the checksum of each header block, walking the stream as a reader
// would (data after the size field, none for links and directories).
void fixChecksums(std::string& tar) {
    size_t off = 0;
    while (off + kBlock <= tar.size()) {
        char* b = tar.data() + off;
        if (std::all_of(b, b + kBlock, [](char c) { return c == 0; })) break;
        std::memset(b + 148, ' ', 8);
        unsigned sum = 0;
        for (size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(b[i]);
        char field[9];
        std::snprintf(field, sizeof field, "%06o", sum & 0777777);
        std::memcpy(b + 148, field, 7);
        const char type = b[156];
        const int64_t size = octal(b + 124, 12);
        off += kBlock;
        if (type >= '1' && type <= '6') continue;
        const uint64_t data = (uint64_t(size) + kBlock - 1) / kBlock * kBlock;
        if (data > tar.size() - off) break;
        off += size_t(data);
    }
}

std::string gzip(std::string_view raw) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, uLong(raw.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = uInt(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool carriesData(char type) { return !(type >= '1' && type <= '6'); }

// What a reader saw: each entry and the digest of what was read of it, in
// one of three ways by turns (Read in small pieces, not at all, ReadAll
// under a limit), up to the end or the first failure.
std::string trace(rel::TarReader& r) {
    std::string log;
    std::string buf(1000, '\0');
    for (int i = 0;; ++i) {
        auto next = r.Next();
        if (!next.ok()) return log + "fail " + vexamoor::errs::text(next.error());
        if (!*next) return log + "end";
        const rel::TarEntry& e = **next;
        log += "entry " + e.Name + '\0' + e.Type + std::to_string(e.Size) + ' ' + std::to_string(e.Mode) + ' ' +
               e.Linkname + '\n';
        const int64_t expected = carriesData(e.Type) ? e.Size : 0;
        if (i % 3 == 0) {
            vexamoor::digest::Sha256 h;
            int64_t got = 0;
            for (size_t piece = 1;; piece = piece % buf.size() + 97) {
                auto n = r.Read(buf.data(), piece);
                if (!n.ok()) return log + "fail " + vexamoor::errs::text(n.error());
                if (*n == 0) break;
                if (*n > piece) std::abort();
                got += int64_t(*n);
                h.update(std::string_view(buf.data(), *n));
            }
            if (got != expected) std::abort();
            log += "data " + h.finish_hex() + '\n';
        } else if (i % 3 == 2) {
            constexpr int64_t kLimit = 4096;
            auto all = r.ReadAll(kLimit);
            if (!all.ok()) {
                log += "fail " + vexamoor::errs::text(all.error()) + '\n';
                if (expected <= kLimit && vexamoor::errs::text(all.error()) == "entry exceeds the read limit") std::abort();
                // The rest of the entry is skipped by the next call.
            } else {
                if (expected > kLimit || int64_t(all->size()) != expected) std::abort();
                log += "all " + vexamoor::digest::Sha256::hex(*all) + '\n';
            }
        }
    }
}

// Every entry read whole: the cleaned names of the regular files, with the
// digest and size of their data; false on any failure.
bool regularFiles(std::string_view gz, std::map<std::string, std::pair<std::string, int64_t>>& out) {
    rel::TarReader r(gz);
    std::string buf(64 << 10, '\0');
    for (;;) {
        auto next = r.Next();
        if (!next.ok()) return false;
        if (!*next) return true;
        vexamoor::digest::Sha256 h;
        int64_t got = 0;
        for (;;) {
            auto n = r.Read(buf.data(), buf.size());
            if (!n.ok()) return false;
            if (*n == 0) break;
            got += int64_t(*n);
            h.update(std::string_view(buf.data(), *n));
        }
        if ((*next)->Type != '0') continue;
        auto name = rel::safeComponentPath((*next)->Name);
        if (name.ok()) out[*name] = {h.finish_hex(), got};
    }
}

void checkComponentTree(std::string_view gz) {
    auto entries = rel::readComponentArchive(nullptr, gz, "");
    if (!entries.ok()) return;
    std::map<std::string, std::pair<std::string, int64_t>> files;
    if (!regularFiles(gz, files)) std::abort();  // the component reader accepted what the reader refuses
    if (entries->empty()) std::abort();
    for (const auto& [path, entry] : *entries) {
        auto safe = rel::safeComponentPath(path);
        if (!safe.ok() || *safe != path) std::abort();
        for (std::string d = paths::dir(path); d != "."; d = paths::dir(d)) {
            auto it = entries->find(d);
            if (it == entries->end() || it->second.kind != rel::componentEntryKind::directory) std::abort();
        }
        switch (entry.kind) {
            case rel::componentEntryKind::regular: {
                // A file from a hard link (perhaps through others) has the
                // data of the regular file that ends the chain.
                std::string source = path;
                for (size_t hops = 0; !files.count(source) && hops <= entries->size(); ++hops) {
                    auto link = entries->find(source);
                    if (link == entries->end() || link->second.hardlink.empty()) break;
                    source = link->second.hardlink;
                }
                auto it = files.find(source);
                if (it == files.end() || it->second.first != entry.sha256 || it->second.second != entry.size) {
                    std::abort();
                }
                if (!entry.hardlink.empty()) {
                    auto target = entries->find(entry.hardlink);
                    if (target == entries->end() || target->second.kind != rel::componentEntryKind::regular ||
                        target->second.sha256 != entry.sha256) {
                        std::abort();
                    }
                }
                break;
            }
            case rel::componentEntryKind::symlink: {
                auto link = rel::safeComponentLink(path, entry.link);
                if (!link.ok() || *link != entry.link) std::abort();
                break;
            }
            case rel::componentEntryKind::directory:
                break;
            case rel::componentEntryKind::pendingHardlink:
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string gz;
    if (flags & 1) {
        gz = std::move(payload);
    } else {
        if (flags & 0x10) fixChecksums(payload);
        gz = gzip(payload);
    }

    rel::TarReader whole{std::string_view(gz)};
    const std::string seen = trace(whole);

    static constexpr size_t kChunks[] = {1, 2, 3, 7, 64, 511, 4096, 1 << 16};
    const size_t chunk = kChunks[(flags >> 1) & 7];
    size_t at = 0;
    rel::TarReader pieces(rel::ByteSource([&](char* buf, size_t n) -> vexamoor::errs::Result<size_t> {
        const size_t k = std::min({n, chunk, gz.size() - at});
        std::memcpy(buf, gz.data() + at, k);
        at += k;
        return k;
    }));
    if (trace(pieces) != seen) std::abort();

    checkComponentTree(gz);
    return 0;
}
