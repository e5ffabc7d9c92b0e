// Bounded private regular files of the managed caches, read in fixed blocks
// and never held whole unless asked for.
#include <algorithm>
#include <memory>

#include "digest/sha256.h"
#include "domains/release/internal.h"
#include "domains/release/metadata.h"
#include "domains/release/private_cache.h"

namespace vexamoor::release {

bool managedCacheOwnedByCurrentUser(const ports::FileInfo& info, uid_t effective_uid) {
    return info.from_stat && info.uid == effective_uid;
}

errs::Result<privateFileReader> privateFileReader::open(ports::PrivateFiles& fs, const std::string& path,
                                                       int64_t limit) {
    VX_ASSIGN_OR_RETURN(ports::FileInfo info, fs.Lstat(path));
    if ((info.mode & internal::kTypeMask) != internal::kRegType || info.size < 1 || info.size > limit ||
        (info.mode & 077) != 0 || !managedCacheOwnedByCurrentUser(info, fs.EffectiveUid())) {
        return errs::make(errs::outside(path) + " is not one bounded private regular file");
    }
    privateFileReader r;
    VX_ASSIGN_OR_RETURN(r.file_, fs.Open(path, ports::PrivateOpen::ReadOnly, 0));
    r.path_ = path;
    r.size_ = info.size;
    return r;
}

privateFileReader::~privateFileReader() {
    if (file_) (void)file_->Close();
}

errs::Result<size_t> privateFileReader::read(char* buf, size_t n) {
    if (n == 0 || !file_) return size_t(0);
    // One byte more than the size is asked for at the end, to see a file
    // that grew.
    auto got = file_->Read(buf, size_t(std::min<int64_t>(int64_t(n), size_ + 1 - got_)));
    if (got.ok() && *got > 0) got_ += int64_t(*got);
    if (!got.ok() || got_ > size_ || (*got == 0 && got_ != size_)) {
        (void)file_->Close();
        file_.reset();
        return errs::make("read bounded private file " + errs::outside(path_));
    }
    if (*got == 0) {
        (void)file_->Close();
        file_.reset();
    }
    return *got;
}

namespace {

// The block a bounded private file is read in.
constexpr size_t kReadBlock = 1 << 20;

}  // namespace

errs::Result<std::string> readPrivateRegularFile(ports::PrivateFiles& fs, const std::string& path, int64_t limit) {
    VX_ASSIGN_OR_RETURN(privateFileReader r, privateFileReader::open(fs, path, limit));
    // Room for the stated size, filled block by block: never zero-filled
    // first.
    std::string out;
    out.reserve(size_t(r.size()));
    const size_t block = size_t(std::min<int64_t>(int64_t(kReadBlock), r.size() + 1));
    std::unique_ptr<char[]> buf(new char[block]);
    for (;;) {
        VX_ASSIGN_OR_RETURN(size_t n, r.read(buf.get(), block));
        if (n == 0) return out;
        out.append(buf.get(), n);
    }
}

errs::Result<privateFileSum> privateFileDigest(ports::PrivateFiles& fs, const std::string& path, int64_t limit) {
    VX_ASSIGN_OR_RETURN(privateFileReader r, privateFileReader::open(fs, path, limit));
    const size_t block = size_t(std::min<int64_t>(int64_t(kReadBlock), r.size() + 1));
    std::unique_ptr<char[]> buf(new char[block]);
    digest::Sha256 h;
    for (;;) {
        VX_ASSIGN_OR_RETURN(size_t n, r.read(buf.get(), block));
        if (n == 0) return privateFileSum{r.size(), h.finish_hex()};
        h.update(std::string_view(buf.get(), n));
    }
}

}  // namespace vexamoor::release
