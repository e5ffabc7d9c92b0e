// The private cache operations on a real file system, run as an unprivileged
// user over a scratch directory it owns (root ignores modes), under the
// file-creation masks 0000 and 0077.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "adapters/filesystem/private_files.h"
#include "adapters/filesystem/testutil.h"
#include "domains/release/buildtoolchain.h"
#include "domains/release/metadata.h"
#include "domains/release/private_cache.h"
#include "errs/syserr.h"

namespace vexamoor::release {
namespace {

namespace fst = filesystem::testutil;
using fst::perm_text;

// One table entry, run once per umask in its own scratch directory.
struct Case {
    std::string name;
    // May be null when run creates everything it needs.
    std::function<void(const std::string& d)> setup;
    // Runs the operation; gives "" or the error text (with "[invalid]" in
    // front when the error wraps ErrBuildToolchainCacheVerification, "[not-exist]"
    // for the bare not-exist error), then what the test checks after it.
    std::function<std::string(ports::PrivateFiles& fs, const std::string& d)> run;
    std::string want;  // "$D" stands for the scratch directory
};

// The checks run in this order, so an error wrapping the verification error is tagged "[invalid]"
// even when it also matches not-exist.
std::string outcome(const errs::Status& st) {
    if (st.ok()) return "";
    if (errs::is(st.error(), ErrBuildToolchainCacheVerification())) return "[invalid] " + errs::text(st.error());
    if (errs::is_not_exist(st.error())) return "[not-exist]";
    return errs::text(st.error());
}

// Reduces any result to the same string form, discarding the value.
template <class T>
std::string outcome(const errs::Result<T>& r) {
    return r.ok() ? "" : outcome(errs::Status(r.error()));
}

// The search resumes after the inserted text, so a replacement that contains the searched text
// cannot loop.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// A file of a few read blocks and a bit, no two blocks alike.
const std::string& several_blocks() {
    // Built once and shared by every case that uses it; the size is 3 MiB and 7 bytes, 3145735.
    static const std::string bytes = [] {
        std::string b((3 << 20) + 7, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = char((i * 131 + i / 4093) & 0xff);
        return b;
    }();
    return bytes;
}

// Each want is run's whole output: the outcome string, usually empty on success, followed by
// whatever the case appends.
std::vector<Case> cases() {
    return {
        {"existing 0755 directory becomes 0700", [](auto& d) { fst::mkdir_p(d + "/c", 0755); },
         [](auto& fs, auto& d) {
             // An empty outcome followed by the mode text, so success reads "0700".
             std::string r = outcome(ensurePrivateDirectory(fs, d + "/c", 0700));
             return r + perm_text(d + "/c");
         },
         "0700"},
        {"new directory chain", nullptr,
         [](auto& fs, auto& d) {
             // Both new directories must come out 0700 under umask 0000 and under 0077.
             std::string r = outcome(ensurePrivateDirectory(fs, d + "/a/b", 0700));
             return r + perm_text(d + "/a") + perm_text(d + "/a/b");
         },
         "07000700"},
        {"link to a directory", [](auto& d) { fst::mkdir_p(d + "/real"); fst::symlink(d + "/real", d + "/c"); },
         [](auto& fs, auto& d) { return outcome(ensurePrivateDirectory(fs, d + "/c", 0700)); },
         "private cache path $D/c is not a plain directory"},
        {"directory below a link", [](auto& d) { fst::mkdir_p(d + "/real/c"); fst::symlink(d + "/real", d + "/home"); },
         [](auto& fs, auto& d) { return outcome(ensurePrivateDirectory(fs, d + "/home/c", 0700)); },
         "private cache path $D/home/c contains a symlinked component"},
        {"exact 0500 directory", [](auto& d) { fst::mkdir_p(d + "/e", 0500); },
         [](auto& fs, auto& d) { return outcome(requireExactCacheEntry(fs, d + "/e", true, 0500)); }, ""},
        {"0500 directory asked as 0700", [](auto& d) { fst::mkdir_p(d + "/e", 0500); },
         [](auto& fs, auto& d) { return outcome(requireExactCacheEntry(fs, d + "/e", true, 0700)); },
         "[invalid] the managed Build toolchain cache failed verification: managed Build toolchain path $D/e has the "
         "wrong type or permissions"},
        {"missing entry", nullptr,
         [](auto& fs, auto& d) { return outcome(requireExactCacheEntry(fs, d + "/none", true, 0700)); }, "[not-exist]"},
        {"file asked as a directory", [](auto& d) { fst::write_file(d + "/f", "x", 0700); },
         [](auto& fs, auto& d) { return outcome(requireExactCacheEntry(fs, d + "/f", true, 0700)); },
         "[invalid] the managed Build toolchain cache failed verification: managed Build toolchain path $D/f is not a "
         "directory"},
        {"pipe asked as a file", [](auto& d) { ::mkfifo((d + "/p").c_str(), 0600); ::chmod((d + "/p").c_str(), 0600); },
         [](auto& fs, auto& d) { return outcome(requireExactCacheEntry(fs, d + "/p", false, 0600)); },
         "[invalid] the managed Build toolchain cache failed verification: managed Build toolchain path $D/p is not a "
         "regular file"},
        {"directory with one extra file",
         [](auto& d) { fst::mkdir_p(d + "/v", 0700); fst::write_file(d + "/v/a", "a", 0400); fst::write_file(d + "/v/b", "b", 0400); },
         [](auto& fs, auto& d) { return outcome(validateExactCacheDirectory(fs, d + "/v", 0700, {{"a", {false, 0400}}})); },
         "$D/v contains 2 entries, want 1"},
        {"directory with a wrong name",
         [](auto& d) { fst::mkdir_p(d + "/v", 0700); fst::write_file(d + "/v/b", "b", 0400); },
         [](auto& fs, auto& d) { return outcome(validateExactCacheDirectory(fs, d + "/v", 0700, {{"a", {false, 0400}}})); },
         "$D/v contains unexpected entry b"},
        {"exact directory", [](auto& d) { fst::mkdir_p(d + "/v/s", 0500); ::chmod((d + "/v").c_str(), 0700); fst::write_file(d + "/v/a", "a", 0400); },
         [](auto& fs, auto& d) {
             // Two entries on disk and two expected, so the count check passes; then a is checked
             // as a 0400 file and s as a 0500 directory, and nothing inside s is examined.
             return outcome(validateExactCacheDirectory(fs, d + "/v", 0700, {{"a", {false, 0400}}, {"s", {true, 0500}}}));
         },
         ""},
        {"read of exactly the limit", [](auto& d) { fst::write_file(d + "/f", std::string(4 << 20, 'x'), 0600); },
         [](auto& fs, auto& d) {
             // 4 << 20 is 4194304 bytes, exactly the limit, which is accepted; the next case
             // writes one more byte and is refused.
             auto r = readPrivateRegularFile(fs, d + "/f", 4 << 20);
             return outcome(r) + (r.ok() ? std::to_string(r->size()) : "");
         },
         "4194304"},
        {"read one byte past the limit", [](auto& d) { fst::write_file(d + "/f", std::string((4 << 20) + 1, 'x'), 0600); },
         [](auto& fs, auto& d) { return outcome(readPrivateRegularFile(fs, d + "/f", 4 << 20)); },
         "$D/f is not one bounded private regular file"},
        {"read of an empty file", [](auto& d) { fst::write_file(d + "/f", "", 0600); },
         [](auto& fs, auto& d) { return outcome(readPrivateRegularFile(fs, d + "/f", 10)); },
         "$D/f is not one bounded private regular file"},
        {"read modes 0400 0600 0700 accepted, 0640 0604 refused", nullptr,
         [](auto& fs, auto& d) {
             std::string out;
             // One letter per mode: the three owner-only modes are accepted, while a group or
             // other read bit is refused, giving "yyynn".
             for (mode_t m : {0400, 0600, 0700, 0640, 0604}) {
                 fst::write_file(d + "/f", "data", m);
                 out += outcome(readPrivateRegularFile(fs, d + "/f", 10)).empty() ? "y" : "n";
             }
             return out;
         },
         "yyynn"},
        {"read of several blocks, whole and as a digest",
         [](auto& d) { fst::write_file(d + "/f", several_blocks(), 0600); },
         [](auto& fs, auto& d) {
             // Both the whole read and the block-by-block digest cover the multi-block file and
             // must match its bytes and its digestHex.
             auto r = readPrivateRegularFile(fs, d + "/f", 4 << 20);
             auto sum = privateFileDigest(fs, d + "/f", 4 << 20);
             return outcome(r) + outcome(sum) + (r.ok() && *r == several_blocks() ? "same" : "differs") + " " +
                    (sum.ok() && sum->size == int64_t(several_blocks().size()) &&
                             sum->sha256 == digestHex(several_blocks())
                         ? "digest"
                         : "other digest");
         },
         "same digest"},
        {"a file that grows or shrinks while it is read",
         [](auto& d) { fst::write_file(d + "/f", several_blocks(), 0600); },
         [](auto& fs, auto& d) {
             std::string out;
             // First a size one byte larger, then one byte smaller than the size at open.
             for (const off_t to : {off_t(several_blocks().size() + 1), off_t(several_blocks().size() - 1)}) {
                 auto r = privateFileReader::open(fs, d + "/f", 4 << 20);
                 if (!r.ok()) return outcome(r);
                 char buf[4096];
                 // One block is read before the truncate, so the size change happens in the middle
                 // of reading.
                 auto first = r->read(buf, sizeof buf);
                 if (::truncate((d + "/f").c_str(), to) != 0) return std::string("truncate");
                 // Reading continues until an error or the end marker 0; the outcome of the last
                 // read is what is recorded.
                 errs::Result<size_t> n = first;
                 while (n.ok() && *n > 0) n = r->read(buf, sizeof buf);
                 out += outcome(n) + ";";
                 // The file is rewritten before the next round so both rounds start from the same
                 // content.
                 fst::write_file(d + "/f", several_blocks(), 0600);
             }
             return out;
         },
         "read bounded private file $D/f;read bounded private file $D/f;"},
        {"read of a link to a good file",
         [](auto& d) { fst::write_file(d + "/f", "data", 0600); fst::symlink(d + "/f", d + "/l"); },
         [](auto& fs, auto& d) { return outcome(readPrivateRegularFile(fs, d + "/l", 10)); },
         "$D/l is not one bounded private regular file"},
        {"lock file of mode 0644 is refused and kept", [](auto& d) { fst::write_file(d + "/l.lock", "", 0644); },
         [](auto& fs, auto& d) {
             std::string r = outcome(openPrivateLockFile(fs, d + "/l.lock"));
             // The refused lock keeps its 0644 mode: nothing was replaced or changed.
             return r + " " + perm_text(d + "/l.lock");
         },
         "managed Build toolchain lock $D/l.lock is not a private regular file 0644"},
        {"missing lock file is made 0600", nullptr,
         [](auto& fs, auto& d) {
             auto f = openPrivateLockFile(fs, d + "/l.lock");
             // The handle is closed before the mode is read; an empty outcome plus "0600" is the
             // expected "0600".
             if (f.ok()) (void)(*f)->Close();
             std::string r = outcome(f);
             return r + perm_text(d + "/l.lock");
         },
         "0600"},
        {"linked lock file", [](auto& d) { fst::write_file(d + "/real", "", 0600); fst::symlink(d + "/real", d + "/l.lock"); },
         [](auto& fs, auto& d) { return outcome(openExistingPrivateLockFile(fs, d + "/l.lock")); },
         "managed Build toolchain lock $D/l.lock is not a private regular file"},
        {"private file is new, exact and refuses to replace", nullptr,
         [](auto& fs, auto& d) {
             // Parents p and p/q are created 0700; the file must be exactly 0400 with content
             // "abc".
             std::string out = outcome(writePrivateFile(fs, d + "/p/q/f", "abc", 0400));
             out += perm_text(d + "/p") + perm_text(d + "/p/q/f") + fst::read_file(d + "/p/q/f");
             const std::string again = outcome(writePrivateFile(fs, d + "/p/q/f", "new", 0600));
             // rfind at position 0 is a starts-with test, so only the create step's wrapped
             // message, whatever follows it, counts as the refusal.
             return out + " " + (again.rfind("create private file " + d + "/p/q/f: ", 0) == 0 ? "refused" : again);
         },
         "07000400abc refused"},
        {"atomic write replaces and leaves no temporary", [](auto& d) { fst::write_file(d + "/sel", "old", 0600); },
         [](auto& fs, auto& d) {
             std::string synced;
             // Records the directory handed to the sync callback so the case can check it was the
             // file's parent.
             auto st = writePrivateAtomic(fs, d + "/sel", "new", 0600, [&](const std::string& dir) {
                 synced = dir;
                 return errs::ok();
             });
             auto entries = fs.ReadDir(d);
             std::string r = outcome(st);
             // A count of 1 means only sel is left, with no temporary; 99 stands in for a failed
             // listing so the comparison fails.
             return r + fst::read_file(d + "/sel") + perm_text(d + "/sel") + " " +
                    std::to_string(entries.ok() ? entries->size() : 99) + " " + (synced == d ? "synced" : synced);
         },
         "new0600 1 synced"},
        {"freeze", [](auto& d) {
             fst::mkdir_p(d + "/t/sub", 0700);
             fst::write_file(d + "/t/x", "x", 0755);
             fst::write_file(d + "/t/sub/y", "y", 0644);
             fst::write_file(d + "/outside", "o", 0644);
             // The link inside the tree points to a file outside it, which freezing must not
             // change.
             fst::symlink(d + "/outside", d + "/t/link");
         },
         [](auto& fs, auto& d) {
             std::string r = outcome(freezeToolchainTree(fs, d + "/t"));
             // t, sub and the executable x become 0500, y becomes 0400, and outside stays 0644
             // because the link to it is skipped.
             return r + perm_text(d + "/t") + perm_text(d + "/t/sub") + perm_text(d + "/t/x") +
                    perm_text(d + "/t/sub/y") + perm_text(d + "/outside");
         },
         "05000500050004000644"},
        {"remove a frozen tree, then a missing one", [](auto& d) {
             fst::mkdir_p(d + "/t/sub/deeper", 0700);
             fst::write_file(d + "/t/sub/deeper/f", "f", 0400);
         },
         [](auto& fs, auto& d) {
             // Freezing first leaves 0500 directories and a 0400 file, so removal has to restore
             // permissions before deleting.
             std::string out = outcome(freezeToolchainTree(fs, d + "/t"));
             out += outcome(removeToolchainTree(fs, d + "/t"));
             out += fst::exists(d + "/t") ? "still there" : "gone";
             // The second removal targets a tree that is already gone and must succeed, so the
             // whole output is just "gone".
             return out + outcome(removeToolchainTree(fs, d + "/t"));
         },
         "gone"},
        {"relative chain: absent root, real chain, climbing, cleaned, linked component", [](auto& d) {
             fst::mkdir_p(d + "/r/a/b", 0700);
             fst::mkdir_p(d + "/r/b", 0700);
             // l is a link to r/a, so l/b reaches a real directory only by following a link.
             fst::symlink(d + "/r/a", d + "/r/l");
         },
         [](auto& fs, auto& d) {
             auto show = [](const errs::Result<bool>& r) -> std::string { return r.ok() ? (*r ? "T" : "F") : errs::text(r.error()); };
             // Absent root gives F; then a/b is T, a/c is F, "../x" is invalid, "a/../b" cleans to
             // "b" and is T, and l/b stops at the link l.
             std::string out = show(plainRelativeDirectoryExists(fs, d + "/none", "a"));
             for (const char* rel : {"a/b", "a/c", "../x", "a/../b", "l/b"}) {
                 out += std::string(" ") + show(plainRelativeDirectoryExists(fs, d + "/r", rel));
             }
             return out;
         },
         "F T F cache entry path ../x is invalid T cache entry component l is not a plain directory"},
        {"inspect a private directory below a link", [](auto& d) { fst::mkdir_p(d + "/real/c", 0700); fst::symlink(d + "/real", d + "/home"); },
         [](auto& fs, auto& d) { return outcome(inspectPrivateDirectory(fs, d + "/home/c", 0700)); },
         "[invalid] the managed Build toolchain cache failed verification: managed Build toolchain path $D/home/c "
         "contains a symlinked component"},
        {"sync a directory", nullptr,
         [](auto& fs, auto& d) {
             std::string r = outcome(syncToolchainDirectory(fs, d));
             auto missing = syncToolchainDirectory(fs, d + "/none");
             // The first 47 characters are exactly the wrapped prefix, so the platform's own
             // message for the missing directory is not compared.
             return r + (missing.ok() ? "ok" : errs::text(missing.error()).substr(0, 47));
         },
         "open managed Build toolchain directory for sync"},
    };
}

TEST(PrivateCache, OperationsAsAnUnprivilegedUserUnderEachMask) {
    // The whole table runs under umask 0000 and again under 0077, so no result may depend on bits
    // the umask removes.
    for (mode_t mask : {mode_t(0000), mode_t(0077)}) {
        for (const Case& c : cases()) {
            fst::TempDir scratch;
            const std::string d = scratch.path();
            // The scratch directory is handed to the unprivileged user before anything is created
            // in it, so the setup and the operations both run as that user.
            fst::give_to_unprivileged(d);
            const std::string report = fst::run_unprivileged([&]() -> std::string {
                fst::Umask um(mask);
                if (c.setup) c.setup(d);
                filesystem::PrivateFiles fs;
                const std::string got = c.run(fs, d);
                const std::string want = replace_all(c.want, "$D", d);
                // An empty report means a match; otherwise both strings are shown with $D already
                // expanded.
                return got == want ? "" : "got  " + got + "\nwant " + want;
            });
            EXPECT_EQ(report, "") << c.name << " (umask " << mask << ")";
        }
    }
}

// Paths owned by another user: only root can make them.
TEST(PrivateCache, AnotherOwnerIsRefused) {
    // Only root can give files to another user, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    fst::TempDir d;
    fst::mkdir_p(d / "theirs", 0700);
    fst::write_file(d / "f", "x", 0600);
    fst::write_file(d / "l.lock", "", 0600);
    for (const auto& p : {d / "theirs", d / "f", d / "l.lock"}) {
        // lchown changes the named paths themselves without following links; afterwards each
        // operation, run as root, sees another owner.
        ASSERT_EQ(::lchown(p.c_str(), fst::unprivileged_uid(), fst::unprivileged_gid()), 0);
    }
    filesystem::PrivateFiles fs;
    // The owner test shares one condition with the type tests, so another owner gets the same "not
    // a plain directory" message.
    EXPECT_EQ(outcome(ensurePrivateDirectory(fs, d / "theirs", 0700)),
              "private cache path " + (d / "theirs") + " is not a plain directory");
    EXPECT_EQ(outcome(requireExactCacheEntry(fs, d / "f", false, 0600)),
              "[invalid] the managed Build toolchain cache failed verification: managed Build toolchain path " +
                  (d / "f") + " is not owned by the current user");
    EXPECT_EQ(outcome(readPrivateRegularFile(fs, d / "f", 10)), d / "f" + " is not one bounded private regular file");
    EXPECT_EQ(outcome(openExistingPrivateLockFile(fs, d / "l.lock")),
              "managed Build toolchain lock " + (d / "l.lock") + " is not a private regular file");
}

// Swaps a directory for a link to another directory, or for another
// directory, after it was inspected and before it is opened.
class SwappingFiles final : public filesystem::PrivateFiles {
public:
    // component is the directory to swap, target what takes its place, and link chooses a symbolic
    // link to target instead of target itself.
    SwappingFiles(std::string component, std::string target, bool link)
        : component_(std::move(component)), target_(std::move(target)), link_(link) {}
    // Only OpenDirectory is overridden; every handle it returns, and every handle opened from one,
    // is wrapped, so the swap can happen at any depth.
    errs::Result<std::unique_ptr<ports::DirectoryHandle>> OpenDirectory(const std::string& p) override {
        VX_ASSIGN_OR_RETURN(auto h, filesystem::PrivateFiles::OpenDirectory(p));
        return std::unique_ptr<ports::DirectoryHandle>(new Handle(std::move(h), this));
    }

private:
    class Handle final : public ports::DirectoryHandle {
    public:
        Handle(std::unique_ptr<ports::DirectoryHandle> h, SwappingFiles* owner) : h_(std::move(h)), owner_(owner) {}
        errs::Result<ports::FileInfo> Stat() override { return h_->Stat(); }
        errs::Result<ports::FileInfo> LstatAt(const std::string& n) override { return h_->LstatAt(n); }
        errs::Result<std::unique_ptr<ports::DirectoryHandle>> OpenAt(const std::string& n) override {
            // Any component whose name matches the swapped directory's last name triggers the
            // swap, at whatever depth it is opened.
            if (n == owner_->basename()) {
                // Between the inspection and the open.
                ::rename(owner_->component_.c_str(), (owner_->component_ + ".moved").c_str());
                if (owner_->link_) {
                    ::symlink(owner_->target_.c_str(), owner_->component_.c_str());
                } else {
                    ::rename(owner_->target_.c_str(), owner_->component_.c_str());
                }
            }
            // The open itself runs after the swap, on whatever now stands under the name.
            VX_ASSIGN_OR_RETURN(auto next, h_->OpenAt(n));
            return std::unique_ptr<ports::DirectoryHandle>(new Handle(std::move(next), owner_));
        }
        errs::Status Close() override { return h_->Close(); }

    private:
        std::unique_ptr<ports::DirectoryHandle> h_;
        SwappingFiles* owner_;
    };
    // The text after the last '/', compared with the names given to OpenAt.
    std::string basename() const { return component_.substr(component_.rfind('/') + 1); }

    std::string component_, target_;
    bool link_;
};

TEST(PrivateCache, ComponentSwappedBetweenInspectionAndOpenIsDetected) {
    // One round puts a link to elsewhere in a's place, the other puts the elsewhere directory
    // itself there.
    for (bool link : {true, false}) {
        fst::TempDir d;
        fst::mkdir_p(d / "root/a/b", 0700);
        fst::mkdir_p(d / "elsewhere/b", 0700);
        SwappingFiles fs(d / "root/a", d / "elsewhere", link);
        // The walk of a/b must fail in both rounds even though elsewhere also contains b.
        auto r = plainRelativeDirectoryExists(fs, d / "root", "a/b");
        ASSERT_FALSE(r.ok()) << link;
        // A link is refused by the open itself; another directory by the identity check.
        EXPECT_EQ(errs::text(r.error()), link ? "open " + (d / "root/a") + ": not a directory"
                                              : "cache entry component a changed while opening");
        // a.moved/b still exists, so the failure came from the swap and not from a missing entry.
        EXPECT_TRUE(fst::exists(d / "root/a.moved/b"));
    }
}

}  // namespace
}  // namespace vexamoor::release
