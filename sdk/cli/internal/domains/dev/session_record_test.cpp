// The session record and the ignore file over real directories, links
// committed into the checkout among them.
#include "domains/dev/session_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "adapters/filesystem/private_files.h"
#include "adapters/filesystem/testutil.h"

namespace vexamoor::dev {
namespace {

namespace fsutil = filesystem::testutil;

// The instance id used by every case; it names both the record and its temporary file.
const char* const kID = "studio-0123456789abcdef";

studioMetadata record(int64_t nanos) {
    studioMetadata m;
    m.url = "http://127.0.0.1:41234";
    // A 48-character token, repeated in expected_record, so a change in escaping or truncation
    // would show.
    m.token = std::string(48, 'a');
    m.studioInstanceID = kID;
    m.pid = 4242;
    // The seconds stay fixed and only the nanoseconds vary. The 3600-second offset checks that the
    // encoder converts to UTC rather than keeping local time.
    m.startedAt = timeutil::Time::from_unix(1765000000, int32_t(nanos), 3600);
    return m;
}

// The exact bytes of an encoded record: two-space indentation, the fixed key order and no newline
// after the closing brace.
std::string expected_record(const std::string& started) {
    return "{\n  \"url\": \"http://127.0.0.1:41234\",\n  \"token\": \"" + std::string(48, 'a') +
           "\",\n  \"protocol_version\": 1,\n  \"studio_instance_id\": \"studio-0123456789abcdef\",\n"
           "  \"pid\": 4242,\n  \"started_at\": \"" + started + "\"\n}";
}

TEST(SessionRecord, EncodesInItsFixedOrderWithTheInstantInUTC) {
    // A zero fraction is omitted and 120000000 ns is trimmed to ".12".
    EXPECT_EQ(encodeStudioMetadata(record(0)), expected_record("2025-12-06T05:46:40Z"));
    EXPECT_EQ(encodeStudioMetadata(record(120000000)), expected_record("2025-12-06T05:46:40.12Z"));
    EXPECT_EQ(sessionRecordPath(kID), ".vexamoor/dev/sessions/studio-0123456789abcdef.json");
}

TEST(SessionRecord, WritesPrivatelyKeepsAnExistingIgnoreFileAndRemoves) {
    filesystem::PrivateFiles files;
    fsutil::TempDir root;
    // Starts from an empty root, so every directory and the ignore file must be created by the
    // call.
    ASSERT_TRUE(writeStudioMetadata(files, root.path(), record(5)).ok());
    const std::string path = root / sessionRecordPath(kID);
    // With 5 ns every one of the nine fraction digits is needed.
    EXPECT_EQ(fsutil::read_file(path), expected_record("2025-12-06T05:46:40.000000005Z"));
    EXPECT_EQ(fsutil::perm_of(path), 0600u);
    EXPECT_EQ(fsutil::perm_of(root / kSessionsDir), 0700u);
    // The temporary file must be gone after the rename.
    EXPECT_FALSE(fsutil::exists(path + ".tmp"));
    EXPECT_EQ(fsutil::read_file(root / ".vexamoor/.gitignore"), "*\n");
    EXPECT_EQ(fsutil::perm_of(root / ".vexamoor/.gitignore"), 0600u);

    removeStudioMetadata(files, root.path(), kID);
    EXPECT_FALSE(fsutil::exists(path));
    // The directories are still there but the record is not; the call must neither fail nor
    // complain.
    removeStudioMetadata(files, root.path(), kID);  // nothing left: no complaint

    fsutil::TempDir other;
    fsutil::mkdir_p(other / ".vexamoor", 0755);
    // An ignore file with other content and mode 0644 must survive the write unchanged, content
    // and mode alike.
    fsutil::write_file(other / ".vexamoor/.gitignore", "dev/\n", 0644);
    ASSERT_TRUE(writeStudioMetadata(files, other.path(), record(0)).ok());
    EXPECT_EQ(fsutil::read_file(other / ".vexamoor/.gitignore"), "dev/\n");
    EXPECT_EQ(fsutil::perm_of(other / ".vexamoor/.gitignore"), 0644u);
}

// A link committed anywhere on the record's way must not carry a write out
// of the checkout.
TEST(SessionRecord, LinksInTheCheckoutAreNeverFollowed) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root, const std::string& outside)> plant;
        // Checked with *tc.error, so an empty string means the write must succeed.
        const char* error;  // "" when the write succeeds
    };
    // The temporary name that writeStudioMetadata uses, built the same way here.
    const std::string tmp = std::string(kID) + ".json.tmp";
    const Case cases[] = {
        {"the state directory", [](auto& r, auto& o) { fsutil::symlink(o, r + "/.vexamoor"); },
         "create .vexamoor/dev/sessions: "},
        {"the dev directory",
         [](auto& r, auto& o) {
             fsutil::mkdir_p(r + "/.vexamoor");
             fsutil::symlink(o, r + "/.vexamoor/dev");
         },
         "create .vexamoor/dev/sessions: "},
        {"the sessions directory",
         [](auto& r, auto& o) {
             fsutil::mkdir_p(r + "/.vexamoor/dev");
             fsutil::symlink(o, r + "/.vexamoor/dev/sessions");
         },
         "create .vexamoor/dev/sessions: "},
        {"the temporary file",
         [tmp](auto& r, auto& o) {
             fsutil::mkdir_p(r + "/.vexamoor/dev/sessions");
             // The link points at a file that does not exist outside, so following it would create
             // "stolen" there.
             fsutil::symlink(o + "/stolen", r + "/.vexamoor/dev/sessions/" + tmp);
         },
         "write .vexamoor/dev/sessions/studio-0123456789abcdef.json: "},
        {"the record itself (replaced, not followed)",
         [](auto& r, auto& o) {
             fsutil::mkdir_p(r + "/.vexamoor/dev/sessions");
             // Here the write succeeds: the rename replaces this link with the real record and
             // never writes through it.
             fsutil::symlink(o + "/stolen", r + "/.vexamoor/dev/sessions/studio-0123456789abcdef.json");
         },
         ""},
        {"the ignore file (kept as it is)",
         [](auto& r, auto& o) {
             fsutil::mkdir_p(r + "/.vexamoor");
             // A dangling link counts as an existing ignore file, so it is kept and nothing is
             // created at its target.
             fsutil::symlink(o + "/stolen", r + "/.vexamoor/.gitignore");
         },
         ""},
    };
    filesystem::PrivateFiles files;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        fsutil::TempDir root, outside;
        tc.plant(root.path(), outside.path());
        auto st = writeStudioMetadata(files, root.path(), record(0));
        if (*tc.error) {
            ASSERT_FALSE(st.ok());
            // rfind with position 0 checks only for a prefix match; the streamed text shows the
            // full message when it fails.
            EXPECT_EQ(errs::text(st.error()).rfind(tc.error, 0), 0u) << errs::text(st.error());
        } else {
            ASSERT_TRUE(st.ok()) << errs::text(st.error());
            const std::string path = root / sessionRecordPath(kID);
            EXPECT_EQ(fsutil::read_file(path), expected_record("2025-12-06T05:46:40Z"));
        }
        // Nothing was written outside the checkout, and removing does not
        // reach out either.
        fsutil::write_file(outside / (std::string(kID) + ".json"), "theirs");
        removeStudioMetadata(files, root.path(), kID);
        EXPECT_EQ(fsutil::read_file(outside / (std::string(kID) + ".json")), "theirs");
        // None of the entries the write could have made may appear in the outside directory,
        // whichever link was planted.
        EXPECT_FALSE(fsutil::exists(outside / "stolen"));
        EXPECT_FALSE(fsutil::exists(outside / ".gitignore"));
        EXPECT_FALSE(fsutil::exists(outside / "dev"));
        EXPECT_FALSE(fsutil::exists(outside / "sessions"));
    }
}

}  // namespace
}  // namespace vexamoor::dev
