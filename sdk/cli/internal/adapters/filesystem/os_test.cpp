// Tests of the OS adapter's plain operations, the atomic single-file write,
// the owner-only reader and the executable replacement.
#include "adapters/filesystem/os.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "adapters/filesystem/testutil.h"
#include "errs/syserr.h"
#include "testsupport/waits.h"

namespace vexamoor::filesystem {
namespace {

using testutil::TempDir;

// Returns the names in dir that begin with prefix; rfind at position 0 is a prefix test. A listing
// failure gives an empty list, the same as no leftovers.
std::vector<std::string> temp_leftovers(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    auto entries = OS().ReadDir(dir);
    if (!entries.ok()) return out;
    for (const auto& e : *entries) {
        if (e.name.rfind(prefix, 0) == 0) out.push_back(e.name);
    }
    return out;
}

TEST(WriteAtomic, ModeIsExactWhateverTheMask) {
    TempDir d;
    OS os;
    // Three masks times three modes write the same path nine times, each write replacing the last.
    // Under mask 077 a create with 0666 alone would give 0600, so the check shows that the
    // explicit chmod wins.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        testutil::Umask um(mask);
        for (mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0666)}) {
            const std::string p = d / "f";
            ASSERT_TRUE(os.WriteAtomic(p, "data", mode).ok());
            EXPECT_EQ(testutil::perm_of(p), mode) << "mask " << mask;
            EXPECT_EQ(testutil::read_file(p), "data");
        }
    }
}

TEST(WriteAtomic, ReplacesContentAndCreatesMissingParents) {
    TempDir d;
    testutil::Umask um(022);
    OS os;
    const std::string p = d / "a/b/c/file.json";
    // Creates a, a/b and a/b/c; under umask 022 each is still 0700.
    ASSERT_TRUE(os.WriteAtomic(p, "one", 0600).ok());
    EXPECT_EQ(testutil::perm_of(d / "a"), 0700u);
    EXPECT_EQ(testutil::perm_of(d / "a/b/c"), 0700u);
    // A second write replaces the content, and no ".vexamoor-write-" temporary stays behind in the
    // destination directory.
    ASSERT_TRUE(os.WriteAtomic(p, "two", 0600).ok());
    EXPECT_EQ(testutil::read_file(p), "two");
    EXPECT_TRUE(temp_leftovers(d / "a/b/c", ".vexamoor-write-").empty());
}

TEST(WriteAtomic, MissingParentsFollowTheMask) {
    TempDir d;
    testutil::Umask um(027);
    ASSERT_TRUE(OS().WriteAtomic(d / "x/y/f", "z", 0600).ok());
    // 0700 & ~027 is still 0700, because the mask 027 leaves the owner bits alone.
    EXPECT_EQ(testutil::perm_of(d / "x"), 0700u & ~027u);
}

TEST(WriteAtomic, SymlinkIsReplacedAndTargetUntouched) {
    TempDir d;
    testutil::write_file(d / "target", "keep");
    ASSERT_EQ(::symlink((d / "target").c_str(), (d / "link").c_str()), 0);
    // The link itself is replaced by a regular file: Lstat sees a regular file, and the target
    // keeps "keep".
    ASSERT_TRUE(OS().WriteAtomic(d / "link", "new", 0600).ok());
    auto info = OS().Lstat(d / "link");
    ASSERT_TRUE(info.ok());
    EXPECT_TRUE(info->is_regular());
    EXPECT_EQ(testutil::read_file(d / "link"), "new");
    EXPECT_EQ(testutil::read_file(d / "target"), "keep");
}

// Atomic replacement is for regular files: a device, a named pipe or a
// socket in the destination's place, or behind a link there, is refused and
// left as it was (a rename had swapped /dev/full for a regular file).
TEST(WriteAtomic, SpecialFilesAreRefusedUntouched) {
    TempDir d;
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", (d / "null").c_str()), 0);
    ASSERT_EQ(::symlink((d / "fifo").c_str(), (d / "to-fifo").c_str()), 0);
    // A bound Unix socket leaves a socket node at sock_path. Closing the socket keeps the node,
    // which is all the check needs.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = d / "socket";
    // sun_path is a fixed array. The path must be shorter than it, leaving room for the
    // terminating zero that the zeroed addr already holds.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    sock_path.copy(addr.sun_path, sock_path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
    // (A device node itself is not tried here: as root a regression would
    // replace it for the whole machine; the link to /dev/null stands in.)
    for (const std::string& path : {d / "fifo", d / "null", d / "to-fifo", sock_path}) {
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0) << path;
        auto st = OS().WriteAtomic(path, "data", 0600);
        ASSERT_FALSE(st.ok()) << path;
        EXPECT_EQ(errs::text(st.error()), "destination " + path + " is not a regular file");
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0) << path;
        // The same inode and mode before and after show that nothing was renamed over the path.
        EXPECT_EQ(after.st_ino, before.st_ino) << path;
        EXPECT_EQ(after.st_mode, before.st_mode) << path;
    }
    // The refusal happens before any temporary file is created, so none is left.
    EXPECT_TRUE(temp_leftovers(d.path(), ".vexamoor-write-").empty());
    // A dangling link is still replaced by the new file.
    ASSERT_EQ(::symlink((d / "missing").c_str(), (d / "dangling").c_str()), 0);
    // A link to a missing file is not special: it is replaced, and nothing is created at
    // "missing".
    ASSERT_TRUE(OS().WriteAtomic(d / "dangling", "new", 0600).ok());
    EXPECT_EQ(testutil::read_file(d / "dangling"), "new");
    EXPECT_FALSE(testutil::exists(d / "missing"));
}

TEST(WriteAtomic, FailuresNameTheStepAndLeaveNoTemporaryFile) {
    TempDir d;
    OS os;
    // A directory where the file should go: the rename fails.
    testutil::mkdir_p(d / "dest/inner");
    // The destination is a non-empty directory, so only the final rename fails. The error carries
    // that step's prefix, the temporary file is removed, and the directory's content stays.
    auto st = os.WriteAtomic(d / "dest", "x", 0600);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(errs::text(st.error()).rfind("replace destination file: rename ", 0), 0u) << errs::text(st.error());
    EXPECT_TRUE(temp_leftovers(d.path(), ".vexamoor-write-").empty());
    EXPECT_TRUE(testutil::exists(d / "dest/inner"));

    // A file where a parent directory should be.
    testutil::write_file(d / "plain", "p");
    // mkdir_all meets the regular file "plain" and fails with ENOTDIR, naming that file; the file
    // keeps its content.
    st = os.WriteAtomic(d / "plain/sub/f", "x", 0600);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(errs::text(st.error()), "create parent directory: mkdir " + (d / "plain") + ": not a directory");
    EXPECT_EQ(errs::errno_of(st.error()), ENOTDIR);
    EXPECT_EQ(testutil::read_file(d / "plain"), "p");
}

// Private temporary files: owner-only, named from the pattern, written whole;
// removal tolerates a missing file.
TEST(TempFiles, WriteTempAndRemoveFile) {
    TempDir dir;
    OS os;
    // The "*" in the pattern is replaced by a unique part. The prefix and the ".py" suffix stay,
    // and the file is 0600.
    auto path = os.WriteTemp(dir.path(), "vexamoor-extractor-*.py", "print(1)\n");
    ASSERT_TRUE(path.ok()) << errs::text(path.error());
    EXPECT_EQ(path->rfind(dir.path() + "/vexamoor-extractor-", 0), 0u) << *path;
    EXPECT_EQ(path->substr(path->size() - 3), ".py");
    EXPECT_EQ(testutil::read_file(*path), "print(1)\n");
    EXPECT_EQ(testutil::perm_of(*path), mode_t(0600));
    // Empty data is still written, as an empty file under a new name.
    auto second = os.WriteTemp(dir.path(), "vexamoor-extractor-*.py", "");
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*second, *path);
    EXPECT_TRUE(os.RemoveFile(*path).ok());
    EXPECT_FALSE(testutil::exists(*path));
    // Removing an already removed file succeeds.
    EXPECT_TRUE(os.RemoveFile(*path).ok());

    // A missing directory gives a not-exist error; the directory is not created.
    auto missing = os.WriteTemp(dir / "missing", "x-*", "data");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(errs::is_not_exist(missing.error())) << errs::text(missing.error());
}

TEST(OSReads, ReadFileReadDirOpenAndLstat) {
    TempDir d;
    OS os;
    testutil::write_file(d / "b", "bee");
    testutil::write_file(d / "a", "ay");
    testutil::mkdir_p(d / "c");
    // "b" is written before "a", yet the listing comes back sorted. "." and ".." are left out,
    // which leaves three entries.
    auto entries = os.ReadDir(d.path());
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "a");
    EXPECT_EQ((*entries)[2].name, "c");
    EXPECT_TRUE((*entries)[2].is_dir());

    EXPECT_EQ(*os.ReadFile(d / "b"), "bee");
    auto missing = os.ReadFile(d / "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(errs::is_not_exist(missing.error()));
    // The not-exist error keeps the open step and the path in its text.
    EXPECT_EQ(errs::text(missing.error()), "open " + (d / "nope") + ": no such file or directory");

    auto f = os.Open(d / "a");
    ASSERT_TRUE(f.ok());
    char buf[8];
    auto n = (*f)->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(buf, *n), "ay");
    // A second read at end of file returns 0 bytes.
    EXPECT_EQ((*(*f)->Read(buf, sizeof buf)), 0u);
    EXPECT_EQ((*f)->Stat()->size, 2);
    EXPECT_TRUE((*f)->Close().ok());

    ASSERT_TRUE(os.MkdirAll(d / "m/n", 0755).ok());
    // MkdirAll on an existing directory succeeds.
    EXPECT_TRUE(os.MkdirAll(d / "m/n", 0755).ok());
    EXPECT_TRUE(os.Lstat(d / "m/n")->is_dir());
}

TEST(OSTrees, ListMakeWriteRenameAndRemove) {
    TempDir d;
    testutil::Umask mask(077);
    OS os;
    testutil::mkdir_p(d / "real/sub");
    ASSERT_EQ(::symlink("real", (d / "link").c_str()), 0);
    // No ".stage-" entry exists yet, so "link" sorts before "real" and is entry 0. It is reported
    // as S_IFLNK because it is not followed.
    EXPECT_EQ(os.ReadDir(d.path())->at(0).type, mode_t(S_IFLNK));

    // Two calls with the same pattern give two different directories, each 0700 under mask 077.
    auto t1 = os.MkdirTemp(d.path(), ".stage-*-x");
    auto t2 = os.MkdirTemp(d.path(), ".stage-*-x");
    ASSERT_TRUE(t1.ok() && t2.ok());
    EXPECT_NE(*t1, *t2);
    EXPECT_EQ(t1->rfind(d / ".stage-", 0), 0u);
    EXPECT_EQ(t1->substr(t1->size() - 2), "-x");
    EXPECT_EQ(testutil::perm_of(*t1), mode_t(0700));
    auto denied = os.MkdirTemp(d / "none", "t-*");
    ASSERT_FALSE(denied.ok());
    // The failure names the pattern as given, with its "*" unexpanded.
    EXPECT_EQ(errs::text(denied.error()), "mkdir " + (d / "none/t-*") + ": no such file or directory");

    // The mode is exact whatever the mask, also when the file existed.
    ASSERT_TRUE(os.WriteFile(*t1 + "/f", "one", 0644).ok());
    // Rewriting with 0640 truncates "one" to "2" and sets 0640, even though the file existed as
    // 0644.
    ASSERT_TRUE(os.WriteFile(*t1 + "/f", "2", 0640).ok());
    EXPECT_EQ(testutil::read_file(*t1 + "/f"), "2");
    EXPECT_EQ(testutil::perm_of(*t1 + "/f"), mode_t(0640));
    ASSERT_TRUE(os.Chmod(*t1, 0755).ok());
    EXPECT_EQ(testutil::perm_of(*t1), mode_t(0755));

    ASSERT_TRUE(os.Rename(*t1, d / "moved").ok());
    EXPECT_EQ(testutil::read_file(d / "moved/f"), "2");
    // After the move t1 is gone, so a second rename fails with ENOENT, naming both paths.
    EXPECT_EQ(errs::text(os.Rename(*t1, d / "again").error()),
              "rename " + *t1 + " " + (d / "again") + ": no such file or directory");
    // RemoveAll on a link removes only the link; real/sub stays.
    ASSERT_TRUE(os.RemoveAll(d / "link").ok());
    EXPECT_TRUE(testutil::exists(d / "real/sub"));
    ASSERT_TRUE(os.RemoveAll(d / "moved").ok());
    EXPECT_FALSE(testutil::exists(d / "moved"));
    // Removing a tree that is already gone succeeds.
    EXPECT_TRUE(os.RemoveAll(d / "moved").ok());
}

TEST(OSReads, StatAndCanonicalFollowLinksLstatDoesNot) {
    TempDir d;
    OS os;
    testutil::mkdir_p(d / "real/inner");
    ASSERT_EQ(::symlink("real", (d / "link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (d / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (d / "loop").c_str()), 0);

    // "link/inner/.." resolves through the link to "real".
    EXPECT_EQ(*os.Canonical(d / "link/inner/.."), d / "real");
    EXPECT_TRUE(os.Stat(d / "link")->is_dir());
    EXPECT_TRUE(os.Lstat(d / "link")->is_symlink());
    auto entries = os.ReadDir(d.path());
    ASSERT_TRUE(entries.ok());
    // The sorted names are "dangling", "link", "loop", "real", so entry 1 is "link", typed from
    // the directory entry without following it.
    EXPECT_TRUE(S_ISLNK((*entries)[1].type)) << (*entries)[1].name;  // "link", not followed

    struct Case {
        std::string path;
        int errnum;
    } cases[] = {{d / "dangling", ENOENT}, {d / "loop", ELOOP}, {d / "real/inner/x/y", ENOENT}};
    for (const auto& c : cases) {
        auto st = os.Stat(c.path);
        ASSERT_FALSE(st.ok()) << c.path;
        EXPECT_EQ(errs::errno_of(st.error()), c.errnum) << c.path;
        auto rp = os.Canonical(c.path);
        ASSERT_FALSE(rp.ok()) << c.path;
        EXPECT_EQ(errs::text(rp.error()), "realpath " + c.path + ": " + errs::text(errs::sys(c.errnum)));
    }
    // Lstat still succeeds on the dangling link itself.
    EXPECT_TRUE(os.Lstat(d / "dangling")->is_symlink());
}

TEST(OSReads, ReadFileTakesOnlyABoundedRegularFile) {
    // State files replaced by something hostile: nothing blocks (a named pipe
    // without a writer), nothing grows without end (/dev/zero), and the
    // failure names the file.
    TempDir d;
    OS os;
    // A pipe with no writer would block a plain open or read. The link to /dev/zero leads to a
    // device that never reaches end of file.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (d / "zero").c_str()), 0);
    testutil::mkdir_p(d / "dir");
    {
        const int fd = ::open((d / "huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // kMaxReadFileBytes + 1 is 16777217 bytes, one over the limit. ftruncate makes the file
        // sparse, so it needs no data blocks.
        ASSERT_EQ(::ftruncate(fd, kMaxReadFileBytes + 1), 0);  // sparse
        ::close(fd);
    }
    // 1000 bytes, well under the limit, reads back whole.
    testutil::write_file(d / "edge", std::string(1000, 'x'));
    struct Case {
        std::string name, reason;
    };
    const Case cases[] = {
        {"fifo", "not a regular file"},
        {"zero", "not a regular file"},
        {"dir", "not a regular file"},
        {"huge", "larger than the 16777216-byte limit"},
    };
    for (const auto& c : cases) {
        // A read that blocked on the pipe would end only when a writer came.
        errs::Result<std::string> got = errs::make("not run");
        // If ReadFile blocked on the pipe, the cleanup frees the reader so the test can end and
        // report the block.
        EXPECT_TRUE(testsupport::ends_within(std::chrono::seconds(60), [&] { got = os.ReadFile(d / c.name); },
                                             [&] { testsupport::free_fifo_readers(d / c.name); }))
            << c.name << ": blocked on the file";
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(errs::text(got.error()), "read " + (d / c.name) + ": " + c.reason);
        // None of these failures is reported as a missing file.
        EXPECT_FALSE(errs::is_not_exist(got.error())) << c.name;
    }
    EXPECT_EQ(os.ReadFile(d / "edge")->size(), 1000u);
}

TEST(SameFile, HardLinkYesCopyNoForeignInfoNo) {
    TempDir d;
    OS os;
    testutil::write_file(d / "f", "same");
    testutil::write_file(d / "copy", "same");
    ASSERT_EQ(::link((d / "f").c_str(), (d / "hard").c_str()), 0);
    auto f = *os.Lstat(d / "f");
    EXPECT_TRUE(os.SameFile(f, *os.Lstat(d / "hard")));
    EXPECT_FALSE(os.SameFile(f, *os.Lstat(d / "copy")));
    // Same device and inode, but from_stat is false: not the same file.
    ports::FileInfo forged = f;
    forged.from_stat = false;
    EXPECT_FALSE(os.SameFile(f, forged));
    // Two default infos never compare as the same file.
    EXPECT_FALSE(os.SameFile(ports::FileInfo{}, ports::FileInfo{}));
}

TEST(PrivateReader, AcceptsOnlyPrivateRegularFilesOfTheUser) {
    TempDir d;
    PrivateReader r;
    testutil::write_file(d / "ok", "secret", 0600);
    auto f = r.Open(d / "ok");
    ASSERT_TRUE(f.ok()) << errs::text(f.error());
    char buf[16];
    EXPECT_EQ(std::string(buf, *(*f)->Read(buf, sizeof buf)), "secret");
    EXPECT_TRUE((*f)->Close().ok());

    // 0640 gives group read, 0604 other read, and 0660 group read and write; each is refused.
    for (mode_t mode : {mode_t(0640), mode_t(0604), mode_t(0660)}) {
        testutil::write_file(d / "open", "x", mode);
        auto got = r.Open(d / "open");
        ASSERT_FALSE(got.ok()) << std::oct << mode;
        EXPECT_EQ(errs::text(got.error()), "file must be private and owned by the current OS user");
    }

    ASSERT_EQ(::symlink((d / "ok").c_str(), (d / "link").c_str()), 0);
    auto link = r.Open(d / "link");
    ASSERT_FALSE(link.ok());
    // O_NOFOLLOW makes the open fail with ELOOP, even though the link's target is a valid private
    // file.
    EXPECT_EQ(errs::errno_of(link.error()), ELOOP);
    EXPECT_EQ(errs::text(link.error()), "open " + (d / "link") + ": too many levels of symbolic links");

    auto missing = r.Open(d / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(errs::is_not_exist(missing.error()));

    // A named pipe with no writer must not block the open.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    // The pipe opens without blocking and is then refused as not a regular file, with the same
    // message.
    auto fifo = r.Open(d / "fifo");
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(errs::text(fifo.error()), "file must be private and owned by the current OS user");

    testutil::mkdir_p(d / "dir", 0700);
    EXPECT_FALSE(r.Open(d / "dir").ok());
}

TEST(PrivateReader, RefusesAFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempDir d;
    testutil::write_file(d / "theirs", "x", 0600);
    // The file now belongs to an unprivileged user, while the check compares the owner with the
    // process's real user id.
    ASSERT_EQ(::chown((d / "theirs").c_str(), testutil::unprivileged_uid(), testutil::unprivileged_gid()), 0);
    auto got = PrivateReader().Open(d / "theirs");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(errs::text(got.error()), "file must be private and owned by the current OS user");
}

TEST(ReplaceExecutable, SwapsTheFileKeepingItsPermissionBits) {
    TempDir d;
    BinaryInstaller bi;
    const std::string exe = d / "vexamoor";
    testutil::write_file(exe, "old image", 0755);

    // An empty image is refused, and the old file is untouched.
    auto empty = bi.ReplaceExecutable(exe, "");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(errs::text(empty.error()), "replacement executable is empty");
    EXPECT_EQ(testutil::read_file(exe), "old image");

    ASSERT_TRUE(bi.ReplaceExecutable(exe, "new image").ok());
    EXPECT_EQ(testutil::read_file(exe), "new image");
    EXPECT_EQ(testutil::perm_of(exe), 0755u);
    // No ".vexamoor-update-" temporary remains after the rename.
    EXPECT_TRUE(temp_leftovers(d.path(), ".vexamoor-update-").empty());

    // Set-user-id is not carried over.
    ASSERT_EQ(::chmod(exe.c_str(), 04750), 0);
    // 04750 & 0777 is 0750, so the set-user-id bit is dropped.
    ASSERT_TRUE(bi.ReplaceExecutable(exe, "newer").ok());
    EXPECT_EQ(testutil::perm_of(exe), 0750u);
}

TEST(ReplaceExecutable, LinkIsReplacedByARegularFileAndOddTargetsAreRefused) {
    TempDir d;
    BinaryInstaller bi;
    testutil::mkdir_p(d / "real");
    testutil::write_file(d / "real/vx", "target", 0755);
    ASSERT_EQ(::symlink((d / "real/vx").c_str(), (d / "vx").c_str()), 0);
    // Stat follows the link, so the 0755 mode comes from real/vx. The link becomes a regular file,
    // and real/vx keeps "target".
    ASSERT_TRUE(bi.ReplaceExecutable(d / "vx", "swapped").ok());
    EXPECT_TRUE(OS().Lstat(d / "vx")->is_regular());
    EXPECT_EQ(testutil::read_file(d / "real/vx"), "target");
    EXPECT_EQ(testutil::perm_of(d / "vx"), 0755u);

    // A directory fails the regular-file check.
    auto dir = bi.ReplaceExecutable(d / "real", "x");
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(errs::text(dir.error()), "current executable is not a regular file");
    auto missing = bi.ReplaceExecutable(d / "none", "x");
    ASSERT_FALSE(missing.ok());
    // The stat step's prefix shows which step failed.
    EXPECT_EQ(errs::text(missing.error()), "stat current executable: stat " + (d / "none") + ": no such file or directory");
}

}  // namespace
}  // namespace vexamoor::filesystem
