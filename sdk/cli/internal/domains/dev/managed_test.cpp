// Managed mode: the launch file's rules over real files, the registration
// URL's checks, and registration and the lease it holds against a loopback
// wss:// platform whose certificate comes from a test certificate authority
// this process trusts.
#include "domains/dev/managed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/websocket/dialer.h"
#include "domains/dev/dev_testing.h"
#include "domains/dev/loop.h"
#include "errs/error.h"
#include "json/value.h"
#include "ports/failure.h"
#include "testsupport/http_server.h"
#include "testsupport/tls.h"

namespace vexamoor::dev {
namespace {

using namespace std::chrono_literals;
namespace fsutil = filesystem::testutil;
using testsupport::Exchange;
using testsupport::WebSocketPeer;

// Table-driven cases pin the managed-mode contract: which environment entry names the launch file,
// which UUID and URL texts pass, which launch fields, file modes and sizes are accepted, and what
// message, exit code and visibility each failure carries. Outcome and outcomeOf reduce every error
// to those three observations so each table compares them directly. ScriptedOpener stands in for
// the file system to count closes, while Platform pairs an HttpServer with a TlsFront and records
// into Seen what each registration connection sent and how it closed. ManagedCheckout writes a
// launch file naming a Platform's URL and builds a managedRuntime from real adapters. The Run
// cases replace the dev loop through runPrepared to watch when it starts and when it sees
// cancellation, and each case that dials calls trustedCA() first.
constexpr const char* kTenant = "0b5c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f";
constexpr const char* kWorkspace = "1c6d3a5f-9e2b-4d4c-8f80-2b3c4d5e6f70";
constexpr const char* kSandbox = "2d7e4b60-af3c-4e5d-9091-3c4d5e6f7081";
constexpr const char* kAttempt = "3e8f5c71-b04d-4f6e-a1a2-4d5e6f708192";
constexpr const char* kRegistrationID = "4f906d82-c15e-4a7f-b2b3-5e6f708192a3";
// Every character lies between '!' and '~' with no space, so it passes validate; the connect cases
// also check that it never appears in an error message.
constexpr const char* kCredential = "vxl-launch.Credential_0123456789~!";
// The registration prefix plus exactly one segment; Platform routes GET on it and every Platform
// URL ends in it.
constexpr const char* kRegisterPath = "/api/managed-studio/register/sess-7";

// The certificate authority of every wss:// test here. The WebSocket adapter
// reads the trusted roots once per process, so SSL_CERT_FILE names this CA
// before the first dial.
testsupport::TestCertificateAuthority& trustedCA() {
    // The static initializer runs once even with concurrent callers, and the authority is
    // heap-allocated and never deleted, so its CA file stays on disk for the whole process.
    static testsupport::TestCertificateAuthority* ca = [] {
        auto* made = new testsupport::TestCertificateAuthority();
        ::setenv("SSL_CERT_FILE", made->ca_file().c_str(), 1);
        return made;
    }();
    return *ca;
}

// A valid launch file's content; edit changes it before it is written.
std::string launchText(const std::string& url, const std::function<void(json::Value&)>& edit = {}) {
    // Builds the launch object key by key; the generation 3 and incarnation 2 differ from
    // validLaunch's 1 so a read can be shown to take them from the file, and process_class is
    // last, which is the key "a missing key" removes with pop_back.
    json::Value v = json::Value::object();
    v.set("schema_version", 1);
    v.set("registration_url", url);
    v.set("credential", kCredential);
    v.set("tenant_id", kTenant);
    v.set("workspace_id", kWorkspace);
    v.set("sandbox_session_id", kSandbox);
    v.set("allocation_generation", 3);
    v.set("session_incarnation", 2);
    v.set("create_attempt_id", kAttempt);
    v.set("process_class", "vexamoor_dev_managed");
    // edit runs after every key is set, so it sees the complete object and can add, change or drop
    // a key before serialization.
    if (edit) edit(v);
    return json::compact(v);
}

// An in-memory launch that passes validate; its RegistrationURL is left valid even though validate
// does not look at it.
managedLaunch validLaunch() {
    managedLaunch l;
    l.SchemaVersion = 1;
    l.RegistrationURL = "wss://studio.example.test/api/managed-studio/register/sess-7";
    l.Credential = kCredential;
    l.TenantID = kTenant;
    l.WorkspaceID = kWorkspace;
    l.SandboxSessionID = kSandbox;
    l.AllocationGeneration = 1;
    l.SessionIncarnation = 1;
    l.CreateAttemptID = kAttempt;
    l.ProcessClass = "vexamoor_dev_managed";
    return l;
}

// The message, exit code and whether the message is shown as it is.
struct Outcome {
    std::string message;
    std::optional<int> code;
    bool shown = false;
};

// A null error yields an empty message, no code and shown false; otherwise shown is true only when
// the safe message equals the full text, meaning the user sees exactly what the error says.
Outcome outcomeOf(const errs::Error& err) {
    if (!err) return {};
    const std::string message = errs::text(err);
    return {message, errs::find_exit_code(err), errs::find_safe_message(err).value_or("") == message};
}

// The cases require the entry whose name matches exactly before the first '=' and comes last: a
// longer name is a different variable, an entry with no '=' is ignored, the value keeps later '='
// signs, and an empty value set last overrides an earlier path and yields "".
TEST(ManagedEnvironment, TheLastEntryOfTheNameWins) {
    const struct {
        const char* name;
        std::vector<std::string> environment;
        std::string want;
    } cases[] = {
        {"absent", {"PATH=/bin", "HOME=/home/x"}, ""},
        {"once", {"VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE=/run/a.json"}, "/run/a.json"},
        {"twice",
         {"VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE=/run/a.json", "X=1", "VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE=/run/b.json"},
         "/run/b.json"},
        {"a longer name is another variable",
         {"VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE=/run/a.json", "VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE_OLD=/run/old.json"},
         "/run/a.json"},
        {"an entry without = names nothing", {"VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE"}, ""},
        {"the value keeps its own =", {"VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE=/run/a=b.json"}, "/run/a=b.json"},
        {"set empty last",
         {"VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE=/run/a.json", "VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE="},
         ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(environmentValue(c.environment, kManagedLaunchFileVar), c.want) << c.name;
    }
}

// Only the hyphenated 8-4-4-4-12 form in lower-case hex passes; a single upper-case digit, braces,
// a urn prefix, missing hyphens, one digit short or a non-hex digit each refuse.
TEST(ManagedUUID, OnlyTheCanonicalLowerCaseForm) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"0b5c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0B5C2F4E-8D1A-4C3B-9E7F-1A2B3C4D5E6F", false},
        {"0b5c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6F", false},
        {"{0b5c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f}", false},
        {"urn:uuid:0b5c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f", false},
        {"0b5c2f4e8d1a4c3b9e7f1a2b3c4d5e6f", false},
        {"0b5c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6", false},
        {"0b5c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6g", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validManagedUUID(c.text), c.valid) << c.text;
}

// On success the result is a normalized text: the scheme is lower-cased, a raw space becomes %20,
// existing escapes such as %61 stay undecoded, and "..." counts as an ordinary segment. Refusals
// cover other schemes, any query or fragment (even an empty "?"), user info, an empty, "." or ".."
// segment in plain or escaped form, an escaped slash in either case, more segments, a trailing
// slash, a bad escape, a differing or escaped prefix, dot segments before the prefix, an empty
// host and a missing authority.
TEST(ManagedRegistrationURL, AcceptsOneSegmentBelowThePrefixOverWss) {
    const struct {
        const char* text;
        const char* want;  // null: refused
    } cases[] = {
        {"wss://studio.example.test/api/managed-studio/register/sess-7",
         "wss://studio.example.test/api/managed-studio/register/sess-7"},
        {"WSS://studio.example.test:8443/api/managed-studio/register/sess-7",
         "wss://studio.example.test:8443/api/managed-studio/register/sess-7"},
        {"wss://[::1]:9/api/managed-studio/register/s", "wss://[::1]:9/api/managed-studio/register/s"},
        {"wss://h.test/api/managed-studio/register/a%20b", "wss://h.test/api/managed-studio/register/a%20b"},
        {"wss://h.test/api/managed-studio/register/a b", "wss://h.test/api/managed-studio/register/a%20b"},
        {"wss://h.test/api/managed-studio/register/%61bc", "wss://h.test/api/managed-studio/register/%61bc"},
        {"wss://h.test/api/managed-studio/register/...", "wss://h.test/api/managed-studio/register/..."},
        {"ws://h.test/api/managed-studio/register/s", nullptr},
        {"https://h.test/api/managed-studio/register/s", nullptr},
        {"wss://h.test/api/managed-studio/register/s?x=1", nullptr},
        {"wss://h.test/api/managed-studio/register/s?", nullptr},
        {"wss://h.test/api/managed-studio/register/s#f", nullptr},
        {"wss://user@h.test/api/managed-studio/register/s", nullptr},
        {"wss://user:pw@h.test/api/managed-studio/register/s", nullptr},
        {"wss://h.test/api/managed-studio/register/", nullptr},
        {"wss://h.test/api/managed-studio/register/..", nullptr},
        {"wss://h.test/api/managed-studio/register/.", nullptr},
        {"wss://h.test/api/managed-studio/register/%2E%2E", nullptr},
        {"wss://h.test/api/managed-studio/register/a%2Fb", nullptr},
        {"wss://h.test/api/managed-studio/register/a%2fb", nullptr},
        {"wss://h.test/api/managed-studio/register/a/b", nullptr},
        {"wss://h.test/api/managed-studio/register/s/", nullptr},
        {"wss://h.test/api/managed-studio/register/%zz", nullptr},
        {"wss://h.test/api/other/register/s", nullptr},
        {"wss://h.test/api/managed-studio/registers", nullptr},
        {"wss://h.test/API/managed-studio/register/s", nullptr},
        {"wss://h.test/api%2Fmanaged-studio/register/s", nullptr},
        {"wss://h.test/x/../api/managed-studio/register/s", nullptr},
        {"wss:///api/managed-studio/register/s", nullptr},
        {"wss://:443/api/managed-studio/register/s", nullptr},
        {"wss:h.test/api/managed-studio/register/s", nullptr},
        {"/api/managed-studio/register/s", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto got = managedRegistrationURL(c.text);
        if (c.want) {
            ASSERT_TRUE(got.ok()) << c.text << ": " << errs::text(got.error());
            EXPECT_EQ(*got, c.want) << c.text;
            continue;
        }
        ASSERT_FALSE(got.ok()) << c.text << " gave " << *got;
        const Outcome o = outcomeOf(got.error());
        // Every refused URL gets this same shown message with exit code 1, so the refusal never
        // echoes the URL text back.
        EXPECT_EQ(o.message, "managed Studio registration URL is invalid") << c.text;
        EXPECT_EQ(o.code, 1) << c.text;
        EXPECT_TRUE(o.shown) << c.text;
    }
}

// validate takes the credential only as 1 to 8192 bytes in '!'..'~', the schema version only as 1,
// the process class only as the exact managed name, and the four identity fields only in canonical
// UUID form; it refuses generation 0 and a negative incarnation.
TEST(ManagedLaunch, ValidateHoldsEveryFieldToItsRule) {
    const struct {
        const char* name;
        std::function<void(managedLaunch&)> edit;
        bool valid;
    } cases[] = {
        {"as given", [](managedLaunch&) {}, true},
        {"the URL is not its business", [](managedLaunch& l) { l.RegistrationURL = "ws://x"; }, true},
        {"credential of 8192 letters", [](managedLaunch& l) { l.Credential.assign(8192, 'a'); }, true},
        {"credential of every printable", [](managedLaunch& l) {
             l.Credential.clear();
             // Appends all 94 characters from '!' to '~'; stopping at '~' keeps the char from
             // stepping past 127.
             for (char ch = '!'; ch <= '~'; ++ch) l.Credential += ch;
         }, true},
        {"credential of 8193", [](managedLaunch& l) { l.Credential.assign(8193, 'a'); }, false},
        {"credential empty", [](managedLaunch& l) { l.Credential.clear(); }, false},
        {"credential with a space", [](managedLaunch& l) { l.Credential = "abc def"; }, false},
        {"credential with a tab", [](managedLaunch& l) { l.Credential = "abc\tdef"; }, false},
        {"credential with DEL", [](managedLaunch& l) { l.Credential = "abc\x7f"; }, false},
        {"credential beyond ASCII", [](managedLaunch& l) { l.Credential = "abc\xc3\xa9"; }, false},
        {"schema version 2", [](managedLaunch& l) { l.SchemaVersion = 2; }, false},
        {"schema version 0", [](managedLaunch& l) { l.SchemaVersion = 0; }, false},
        {"other process class", [](managedLaunch& l) { l.ProcessClass = "vexamoor_dev"; }, false},
        {"generation 0", [](managedLaunch& l) { l.AllocationGeneration = 0; }, false},
        {"incarnation negative", [](managedLaunch& l) { l.SessionIncarnation = -1; }, false},
        {"upper-case tenant", [](managedLaunch& l) { l.TenantID = "0B5C2F4E-8D1A-4C3B-9E7F-1A2B3C4D5E6F"; }, false},
        {"braced workspace", [](managedLaunch& l) { l.WorkspaceID = std::string("{") + kWorkspace + "}"; }, false},
        {"empty sandbox session", [](managedLaunch& l) { l.SandboxSessionID.clear(); }, false},
        {"urn attempt", [](managedLaunch& l) { l.CreateAttemptID = std::string("urn:uuid:") + kAttempt; }, false},
    };
    // Each case edits a fresh copy of validLaunch, so one case's change never carries into the
    // next.
    for (const auto& c : cases) {
        managedLaunch l = validLaunch();
        c.edit(l);
        EXPECT_EQ(l.validate().ok(), c.valid) << c.name;
    }
}

// readLaunch accepts only a regular file with no group or other permission bits and at most 65536
// bytes, holding exactly one JSON object with exactly the expected keys and types. An empty file
// fails as a read rather than as invalid content, and the URL inside is not checked here.
TEST(ManagedLaunch, ReadsOnlyAPrivateBoundedStrictFile) {
    fsutil::TempDir dir;
    filesystem::OS os;
    // No dialer is given because reading the launch file never connects.
    const managedRuntime runtime{&os, nullptr};
    const std::string url = "wss://studio.example.test/api/managed-studio/register/sess-7";
    const std::string valid = launchText(url);
    // A valid object padded with white space to exactly n bytes.
    const auto padded = [&](size_t n) { return valid + std::string(n - valid.size(), ' '); };
    constexpr const char* kRead = "read managed Studio launch file";
    constexpr const char* kUnbounded = "managed Studio launch file is not a bounded regular file";
    constexpr const char* kInvalid = "managed Studio launch file is invalid";
    const struct {
        const char* name;
        std::string content;
        mode_t mode;
        const char* want;  // null: read
    } cases[] = {
        {"private", valid, 0600, nullptr},
        {"owner read only", valid, 0400, nullptr},
        {"group readable", valid, 0640, kUnbounded},
        {"others readable", valid, 0604, kUnbounded},
        {"group writable", valid, 0620, kUnbounded},
        {"exactly 65536 bytes", padded(65536), 0600, nullptr},
        {"65537 bytes", padded(65537), 0600, kUnbounded},
        {"empty", "", 0600, kRead},
        {"white space only", "  \n", 0600, kInvalid},
        {"an extra key", launchText(url, [](json::Value& v) { v.set("note", "x"); }), 0600, kInvalid},
        {"two objects", valid + valid, 0600, kInvalid},
        {"an object and a stray byte", valid + " x", 0600, kInvalid},
        {"schema version 2", launchText(url, [](json::Value& v) { v.set("schema_version", 2); }), 0600, kInvalid},
        {"schema version as text", launchText(url, [](json::Value& v) { v.set("schema_version", "1"); }), 0600,
         kInvalid},
        {"generation as a fraction",
         launchText(url, [](json::Value& v) { v.set("allocation_generation", json::Number{"1.5"}); }), 0600, kInvalid},
        {"a missing key", launchText(url, [](json::Value& v) { v.as_object().pop_back(); }), 0600, kInvalid},
        {"credential with a space", launchText(url, [](json::Value& v) { v.set("credential", "a b"); }), 0600,
         kInvalid},
        {"credential of 8192 letters",
         launchText(url, [](json::Value& v) { v.set("credential", std::string(8192, 'k')); }), 0600, nullptr},
        {"credential of 8193 letters",
         launchText(url, [](json::Value& v) { v.set("credential", std::string(8193, 'k')); }), 0600, kInvalid},
        {"upper-case tenant",
         launchText(url, [](json::Value& v) { v.set("tenant_id", "0B5C2F4E-8D1A-4C3B-9E7F-1A2B3C4D5E6F"); }), 0600,
         kInvalid},
        {"an array", "[1]", 0600, kInvalid},
        {"not JSON", "schema_version=1", 0600, kInvalid},
        // The URL is checked only when registering.
        {"a ws:// URL", launchText("ws://x.test/"), 0600, nullptr},
    };
    for (const auto& c : cases) {
        const std::string path = dir / "launch.json";
        // Each case rewrites the same path with its own content and mode before reading it.
        fsutil::write_file(path, c.content, c.mode);
        auto got = runtime.readLaunch(path);
        if (!c.want) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << errs::text(got.error());
            continue;
        }
        ASSERT_FALSE(got.ok()) << c.name;
        const Outcome o = outcomeOf(got.error());
        EXPECT_EQ(o.message, c.want) << c.name;
        EXPECT_EQ(o.code, 1) << c.name;
        EXPECT_TRUE(o.shown) << c.name;
    }

    // A final successful read checks that values are copied from the file: generation 3 and
    // incarnation 2 come from launchText, not from any default.
    fsutil::write_file(dir / "launch.json", valid, 0600);
    auto read = runtime.readLaunch(dir / "launch.json");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->Credential, kCredential);
    EXPECT_EQ(read->RegistrationURL, url);
    EXPECT_EQ(read->AllocationGeneration, 3);
    EXPECT_EQ(read->SessionIncarnation, 2);
    EXPECT_EQ(read->SandboxSessionID, kSandbox);

    // A directory with a private 0700 mode still fails as not a bounded regular file, so the mode
    // check alone does not admit it.
    fsutil::mkdir_p(dir / "a-directory");
    ::chmod((dir / "a-directory").c_str(), 0700);
    EXPECT_EQ(outcomeOf(runtime.readLaunch(dir / "a-directory").error()).message, kUnbounded);
    // A missing file reports the same read message as an empty one.
    EXPECT_EQ(outcomeOf(runtime.readLaunch(dir / "missing.json").error()).message, kRead);
}

// A launch file whose details and reads are scripted, counting its closes.
class ScriptedFile final : public ports::ReadableFile {
public:
    // One file's behaviour: info is what Stat returns, bytes is the content Read hands out, and
    // readFails makes every Read return an error.
    struct Script {
        std::optional<ports::FileInfo> info;  // none: Stat fails
        std::string bytes;
        bool readFails = false;
    };
    // closes_ refers to the opener's counter, so the opener must outlive every file it opens.
    ScriptedFile(Script s, int& closes) : s_(std::move(s)), closes_(closes) {}
    errs::Status Close() override {
        ++closes_;
        return {};
    }
    // Copies up to n bytes from the current position and advances it; once all bytes are handed
    // out it returns 0, which ends the reader's loop.
    errs::Result<size_t> Read(char* buf, size_t n) override {
        if (s_.readFails) return errs::make("read: input/output error");
        // at_ never exceeds bytes.size(), so the subtraction cannot wrap.
        const size_t k = std::min(n, s_.bytes.size() - at_);
        std::copy_n(s_.bytes.data() + at_, k, buf);
        at_ += k;
        return k;
    }
    errs::Result<ports::FileInfo> Stat() override {
        if (!s_.info) return errs::make("fstat: bad file descriptor");
        return *s_.info;
    }

private:
    Script s_;
    size_t at_ = 0;
    int& closes_;
};

// Opens a ScriptedFile for any path, sharing its closes counter with every file it creates.
class ScriptedOpener final : public ports::FileOpener {
public:
    ScriptedFile::Script script;
    int closes = 0;
    // The path is ignored and the script is copied, so each Open starts reading from the
    // beginning.
    errs::Result<std::unique_ptr<ports::ReadableFile>> Open(const std::string&) override {
        return std::unique_ptr<ports::ReadableFile>(std::make_unique<ScriptedFile>(script, closes));
    }
};

// Each case must leave exactly one Close call, whether reading succeeds, Stat fails, Read fails,
// the content overruns the limit, or the JSON is invalid; these errors are compared by errs::text
// alone.
TEST(ManagedLaunch, ClosesTheFileOnEveryWayOut) {
    const std::string valid = launchText("wss://h.test/api/managed-studio/register/s");
    // Every scripted file is a regular 0600 file, so only the size or the scripted failure differs
    // between cases.
    const auto regular = [](int64_t size) {
        ports::FileInfo i;
        i.mode = S_IFREG | 0600;
        i.size = size;
        return i;
    };
    const struct {
        const char* name;
        ScriptedFile::Script script;
        const char* want;  // null: read
    } cases[] = {
        {"read", {regular(int64_t(valid.size())), valid, false}, nullptr},
        {"details unavailable", {std::nullopt, valid, false},
         "managed Studio launch file is not a bounded regular file"},
        {"a read error", {regular(int64_t(valid.size())), valid, true}, "read managed Studio launch file"},
        // The file grew after its size was read: the read stops one byte past the limit.
        {"grew past the limit", {regular(10), valid + std::string(70000, ' '), false},
         "read managed Studio launch file"},
        {"invalid", {regular(2), "{}", false}, "managed Studio launch file is invalid"},
    };
    for (const auto& c : cases) {
        ScriptedOpener opener;
        opener.script = c.script;
        const managedRuntime runtime{&opener, nullptr};
        auto got = runtime.readLaunch("/run/launch.json");
        EXPECT_EQ(got.ok(), c.want == nullptr) << c.name;
        if (c.want) { EXPECT_EQ(errs::text(got.error()), c.want) << c.name; }
        EXPECT_EQ(opener.closes, 1) << c.name;
    }
}

// What the loopback platform saw of one registration connection.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::string authorization;
    std::optional<WebSocketPeer::Message> handshake;
    bool ended = false;
    int closeCode = 0;
    std::string closeReason;

    // Waits until the connection's handler has ended.
    bool waitEnded(std::chrono::milliseconds limit = 60s) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, limit, [this] { return ended; });
    }
};

// How the platform answers a registration.
enum class Answer {
    Registered,      // the accepting reply, then a few messages, then it waits
    RegisteredLost,  // the accepting reply, a few messages, then it closes
    Status401,
    Status403,
    Status500,
    ClosesBeforeReply,
    Silent,
    BinaryReply,
    UnknownKey,
    Protocol2,
    OtherType,
    TwoValues,
    UpperCaseID,
    MissingID,
};

// The accepting reply with exactly type, protocol_version 1 and a registration id; id lets
// UpperCaseID substitute another form.
std::string registeredReply(const std::string& id = kRegistrationID) {
    return std::string(R"({"type":"managed_studio.registered","protocol_version":1,"registration_id":")") + id +
           R"("})";
}

// A loopback platform: the registration endpoint over TLS with a certificate
// of the trusted test CA.
class Platform {
public:
    // http_ is declared before front_, so it is already constructed when its port is passed to the
    // TLS front.
    explicit Platform(Answer answer) : front_(trustedCA(), http_.port()) {
        http_.route("GET", kRegisterPath, [this, answer](Exchange& ex) { serve(answer, ex); });
    }
    std::string url() const { return front_.wss_url(kRegisterPath); }
    Seen seen;
    std::vector<testsupport::RecordedRequest> requests() const { return http_.requests(); }

private:
    // Records the Authorization header before answering, so even status replies are checked for
    // the bearer credential.
    void serve(Answer answer, Exchange& ex) {
        {
            std::lock_guard lk(seen.mu);
            seen.authorization = ex.request().header("Authorization");
        }
        // Marks the connection as ended and wakes waitEnded; with a peer it first records the
        // close code and reason the client sent.
        const auto finish = [this](WebSocketPeer* peer) {
            std::lock_guard lk(seen.mu);
            if (peer) {
                seen.closeCode = peer->received_close_code();
                seen.closeReason = peer->received_close_reason();
            }
            seen.ended = true;
            seen.cv.notify_all();
        };
        switch (answer) {
            case Answer::Status401:
            case Answer::Status403:
            case Answer::Status500:
                ex.respond(answer == Answer::Status401 ? 401 : answer == Answer::Status403 ? 403 : 500,
                           {{"Content-Type", "application/json"}}, R"({"error":"no"})");
                finish(nullptr);
                return;
            default:
                break;
        }
        ex.accept_websocket([&](WebSocketPeer& peer) {
            // The client's first message is its handshake, kept for comparison with
            // kExpectedHandshake.
            auto first = peer.read();
            {
                std::lock_guard lk(seen.mu);
                seen.handshake = first;
            }
            switch (answer) {
                case Answer::Registered:
                case Answer::RegisteredLost:
                    // After the reply, a heartbeat text and a two-byte binary frame follow, so the
                    // client must ignore messages that come after registration.
                    peer.send_text(registeredReply());
                    peer.send_text(R"({"type":"managed_studio.heartbeat"})");
                    peer.send_binary(std::string("\x00\x01", 2));
                    if (answer == Answer::RegisteredLost) {
                        // RegisteredLost waits briefly so the client is already past registration,
                        // then closes with 1001 to end the lease from the platform's side.
                        std::this_thread::sleep_for(100ms);
                        peer.close(1001, "lease ended");
                        finish(&peer);
                        return;
                    }
                    break;
                case Answer::ClosesBeforeReply:
                    // Closing with 1008 before any reply is expected to come out as a refused
                    // registration with exit code 3.
                    peer.close(1008, "credential rejected");
                    finish(&peer);
                    return;
                case Answer::Silent:
                    break;
                case Answer::BinaryReply:
                    peer.send_binary(registeredReply());
                    break;
                case Answer::UnknownKey:
                    peer.send_text(
                        R"({"type":"managed_studio.registered","protocol_version":1,"registration_id":")" +
                        std::string(kRegistrationID) + R"(","lease":30})");
                    break;
                case Answer::Protocol2:
                    peer.send_text(R"({"type":"managed_studio.registered","protocol_version":2,"registration_id":")" +
                                   std::string(kRegistrationID) + R"("})");
                    break;
                case Answer::OtherType:
                    peer.send_text(R"({"type":"managed_studio.accepted","protocol_version":1,"registration_id":")" +
                                   std::string(kRegistrationID) + R"("})");
                    break;
                case Answer::TwoValues:
                    peer.send_text(registeredReply() + registeredReply());
                    break;
                case Answer::UpperCaseID:
                    peer.send_text(registeredReply("4F906D82-C15E-4A7F-B2B3-5E6F708192A3"));
                    break;
                case Answer::MissingID:
                    peer.send_text(R"({"type":"managed_studio.registered","protocol_version":1})");
                    break;
                default:
                    break;
            }
            // Drains messages until the client closes, so the close code and reason are available
            // to finish.
            while (peer.read()) {
            }
            finish(&peer);
        });
    }

    testsupport::HttpServer http_;
    testsupport::TlsFront front_;
};

// A checkout with a launch file for url and the registration adapters.
struct ManagedCheckout {
    fsutil::TempDir dir;
    filesystem::OS os;
    websocket::Dialer dialer;
    std::string launchPath;

    explicit ManagedCheckout(const std::string& url) {
        fsutil::write_file(dir / "vexamoor.toml", "");
        launchPath = dir / "launch.json";
        fsutil::write_file(launchPath, launchText(url), 0600);
    }
    // The third argument is the handshake time-out; the Silent cases shorten it to 400ms.
    managedRuntime runtime(std::chrono::milliseconds timeout = 60s) { return {&os, &dialer, timeout}; }
    // Only PATH and the launch file variable, so nothing else in the process environment affects
    // the run.
    std::vector<std::string> environment() const {
        return {"PATH=/usr/bin", std::string(kManagedLaunchFileVar) + "=" + launchPath};
    }
};

// The exact compact text the client's first frame must carry: protocol_version then the identity
// fields in order, with no credential and no URL, since the credential travels only in the
// Authorization header.
constexpr const char* kExpectedHandshake =
    R"({"protocol_version":1,"tenant_id":"0b5c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f",)"
    R"("workspace_id":"1c6d3a5f-9e2b-4d4c-8f80-2b3c4d5e6f70",)"
    R"("sandbox_session_id":"2d7e4b60-af3c-4e5d-9091-3c4d5e6f7081",)"
    R"("allocation_generation":3,"session_incarnation":2,"create_attempt_id":"3e8f5c71-b04d-4f6e-a1a2-4d5e6f708192",)"
    R"("process_class":"vexamoor_dev_managed"})";

// Status 401 maps to code 3 and 403 to code 5, while a 500 counts as a connection failure with
// code 6. A malformed reply or a malformed identity makes the client close with 1000 and
// "managed_registration_failed".
TEST(ManagedConnect, RegistersOverWssAndSortsEveryFailure) {
    trustedCA();
    const struct {
        const char* name;
        Answer answer;
        std::string message;  // empty: registered
        int code;
        bool closedByUs;  // the client closed with managed_registration_failed
    } cases[] = {
        {"registered", Answer::Registered, "", 0, false},
        {"401", Answer::Status401, "managed Studio registration was refused", 3, false},
        {"403", Answer::Status403, "managed Studio registration was refused", 5, false},
        {"500", Answer::Status500, "could not connect to managed Studio registration", 6, false},
        {"closed before the reply", Answer::ClosesBeforeReply, "managed Studio registration was refused", 3, false},
        {"no reply in time", Answer::Silent, "managed Studio registration timed out", 6, false},
        {"binary reply", Answer::BinaryReply, "managed Studio registration returned an invalid response", 6, true},
        {"unknown key", Answer::UnknownKey, "managed Studio registration returned an invalid response", 6, true},
        {"protocol 2", Answer::Protocol2, "managed Studio registration returned an invalid response", 6, true},
        {"other type", Answer::OtherType, "managed Studio registration returned an invalid response", 6, true},
        {"two values", Answer::TwoValues, "managed Studio registration returned an invalid response", 6, true},
        {"upper-case id", Answer::UpperCaseID, "managed Studio registration returned an invalid identity", 6, true},
        {"no id", Answer::MissingID, "managed Studio registration returned an invalid identity", 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform platform(c.answer);
        ManagedCheckout checkout(platform.url());
        const auto timeout = c.answer == Answer::Silent ? 400ms : 60s;
        // A silent platform is waited for until the handshake's time-out, not
        // until the caller's own limit.
        const ctx::Context limited = ctx::Context::background().with_timeout(120s);
        auto got = checkout.runtime(timeout).connect(limited, checkout.environment());
        // connect returned while the 120s caller limit was still running, so a time-out message
        // can only come from the handshake limit.
        EXPECT_FALSE(limited.done());
        {
            std::lock_guard lk(platform.seen.mu);
            EXPECT_EQ(platform.seen.authorization, std::string("Bearer ") + kCredential);
            // Status replies never upgrade, so no handshake exists to compare.
            if (c.answer != Answer::Status401 && c.answer != Answer::Status403 && c.answer != Answer::Status500) {
                ASSERT_TRUE(platform.seen.handshake.has_value());
                EXPECT_FALSE(platform.seen.handshake->binary);
                EXPECT_EQ(platform.seen.handshake->data, kExpectedHandshake);
            }
        }
        if (c.message.empty()) {
            ASSERT_TRUE(got.ok()) << errs::text(got.error());
            // The registration stays open until closed here.
            ASSERT_TRUE(got->socket);
            // The platform is still reading after 100ms, which shows connect handed over an open
            // socket; the caller owns it and closes it next.
            EXPECT_FALSE(platform.seen.waitEnded(100ms));
            EXPECT_TRUE(got->socket->Close(1000, "done").ok());
            ASSERT_TRUE(platform.seen.waitEnded());
            continue;
        }
        ASSERT_FALSE(got.ok());
        const Outcome o = outcomeOf(got.error());
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.code, c.code);
        EXPECT_TRUE(o.shown);
        // No failure message may contain the credential.
        EXPECT_EQ(o.message.find(kCredential), std::string::npos);
        ASSERT_TRUE(platform.seen.waitEnded());
        if (c.closedByUs) {
            std::lock_guard lk(platform.seen.mu);
            EXPECT_EQ(platform.seen.closeCode, 1000);
            EXPECT_EQ(platform.seen.closeReason, "managed_registration_failed");
        }
    }
}

// Each failure must come before any HTTP request reaches a server: an untrusted certificate stops
// TLS before the request carrying the credential, and a bad URL or missing variable stops before
// dialing.
TEST(ManagedConnect, FailsBeforeSendingTheCredentialAnywhereUnchecked) {
    trustedCA();
    // A platform whose certificate this process does not trust.
    testsupport::TestCertificateAuthority untrusted;
    // A server behind a certificate from another authority that this process never trusted.
    testsupport::HttpServer impostor;
    testsupport::TlsFront impostorFront(untrusted, impostor.port());

    Platform platform(Answer::Registered);
    const struct {
        const char* name;
        std::string url;
        std::vector<std::string> environment;  // empty: the checkout's
        std::string message;
        int code;
        bool shown;
    } cases[] = {
        {"an untrusted certificate", impostorFront.wss_url(kRegisterPath), {},
         "could not connect to managed Studio registration", 6, true},
        {"nothing listening", "wss://127.0.0.1:1/api/managed-studio/register/sess-7", {},
         "could not connect to managed Studio registration", 6, true},
        {"a plain ws:// URL", "ws://127.0.0.1:1/api/managed-studio/register/sess-7", {},
         "managed Studio registration URL is invalid", 1, true},
        {"another path", platform.url() + "/more", {}, "managed Studio registration URL is invalid", 1, true},
        {"no launch file variable", platform.url(), {"PATH=/usr/bin"},
         "VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE is required for managed Studio", 1, false},
        {"the variable set empty last", platform.url(),
         {"VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE=/nowhere", "VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE="},
         "VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE is required for managed Studio", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagedCheckout checkout(c.url);
        auto got = checkout.runtime().connect(ctx::Context::background(),
                                              c.environment.empty() ? checkout.environment() : c.environment);
        ASSERT_FALSE(got.ok());
        const Outcome o = outcomeOf(got.error());
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.shown, c.shown);
    }
    EXPECT_TRUE(impostor.requests().empty()) << "the credential reached an unverified peer";
    // The Registered platform must also see nothing: its URL appears only with an extra segment or
    // with no usable launch file variable.
    EXPECT_TRUE(platform.requests().empty());
}

// The first entry names a stale launch file pointing at port 1, so success shows the later entry
// chose the launch file.
TEST(ManagedConnect, TheLaterVariableNamesTheLaunchFile) {
    trustedCA();
    Platform platform(Answer::Registered);
    ManagedCheckout checkout(platform.url());
    fsutil::write_file(checkout.dir / "stale.json", launchText("wss://127.0.0.1:1/api/managed-studio/register/old"),
                       0600);
    const std::vector<std::string> environment = {
        std::string(kManagedLaunchFileVar) + "=" + (checkout.dir / "stale.json"), "HOME=/home/x",
        std::string(kManagedLaunchFileVar) + "=" + checkout.launchPath};
    auto got = checkout.runtime().connect(ctx::Context::background(), environment);
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_TRUE(got->socket->Close(1000, "done").ok());
}

// How the stand-in loop ends.
enum class LoopEnd { WhenCancelled, SlowlyWhenCancelled, FailsAtOnce, ReturnsAtOnce };

struct LoopProbe {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool sawCancel = false;
    Options options;
};

// The loop runs only after registration succeeds, and its context ends on Ctrl-C or when the
// platform ends the lease. Unless the lease was lost, Run closes the connection with 1000 and
// "managed_dev_stopped", even after a slow stop. A loop error passes through with its own code 2,
// and a loop that returns by itself becomes an error with code 1.
TEST(ManagedRun, HoldsTheLoopToTheRegistration) {
    trustedCA();
    // A public failure carrying exit code 2, used to check that Run keeps the loop's own code.
    const errs::Error loopFailure = ports::NewPublicFailure(2, "the Workspace contract failed to resolve");
    const struct {
        const char* name;
        Answer answer;
        LoopEnd loopEnd;
        bool cancel;  // Ctrl-C once the loop runs
        std::string message;  // empty: no error
        int code;
        bool loopRuns;
        const char* closeReason;  // what the platform received; null: not checked
    } cases[] = {
        {"Ctrl-C", Answer::Registered, LoopEnd::WhenCancelled, true, "", 0, true, "managed_dev_stopped"},
        // Stopping children takes a while: the close with its reason still
        // goes out before the connection ends.
        {"Ctrl-C with a slow stop", Answer::Registered, LoopEnd::SlowlyWhenCancelled, true, "", 0, true,
         "managed_dev_stopped"},
        {"lease lost", Answer::RegisteredLost, LoopEnd::WhenCancelled, false,
         "managed Studio registration connection was lost", 6, true, nullptr},
        {"the loop fails", Answer::Registered, LoopEnd::FailsAtOnce, false, "the Workspace contract failed to resolve",
         2, true, "managed_dev_stopped"},
        {"the loop ends by itself", Answer::Registered, LoopEnd::ReturnsAtOnce, false,
         "managed development process exited unexpectedly", 1, true, "managed_dev_stopped"},
        {"401", Answer::Status401, LoopEnd::WhenCancelled, false, "managed Studio registration was refused", 3, false,
         nullptr},
        {"403", Answer::Status403, LoopEnd::WhenCancelled, false, "managed Studio registration was refused", 5, false,
         nullptr},
        {"time-out", Answer::Silent, LoopEnd::WhenCancelled, false, "managed Studio registration timed out", 6, false,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform platform(c.answer);
        ManagedCheckout checkout(platform.url());
        testing::Files files(checkout.dir.path());
        Service s = New(nullptr, nullptr, nullptr, nullptr, nullptr, checkout.environment(), &files,
                        {WithManagedRuntime(&checkout.os, &checkout.dialer)});
        // Only the Silent case shortens the handshake time-out, so it fails in 400ms.
        s.managed->handshakeTimeout = c.answer == Answer::Silent ? 400ms : 60s;
        LoopProbe probe;
        // Replaces the real development loop: it records that it started and the options it got,
        // then returns at once or waits for its own context.
        s.runPrepared = [&](const ctx::Context& lc, loop& l) -> errs::Status {
            {
                std::lock_guard lk(probe.mu);
                probe.started = true;
                probe.options = l.options;
                probe.cv.notify_all();
            }
            switch (c.loopEnd) {
                case LoopEnd::FailsAtOnce:
                    return loopFailure;
                case LoopEnd::ReturnsAtOnce:
                    return {};
                case LoopEnd::WhenCancelled:
                case LoopEnd::SlowlyWhenCancelled:
                    break;
            }
            while (!lc.done()) lc.sleep_for(10ms);
            if (c.loopEnd == LoopEnd::SlowlyWhenCancelled) std::this_thread::sleep_for(150ms);
            std::lock_guard lk(probe.mu);
            probe.sawCancel = true;
            return {};
        };

        const ctx::Context caller = ctx::Context::background().with_cancel();
        Options o;
        o.Managed = true;
        o.OpenBrowser = true;
        errs::Status result;
        // Run blocks until the loop ends, so it runs on its own thread while this one cancels.
        std::thread command([&] { result = s.Run(caller, o); });
        if (c.cancel) {
            std::unique_lock lk(probe.mu);
            // Cancelling only after the loop has started makes the cancel land after registration,
            // not during it.
            ASSERT_TRUE(probe.cv.wait_for(lk, 60s, [&] { return probe.started; }));
            lk.unlock();
            // Messages after the reply change nothing.
            std::this_thread::sleep_for(150ms);
            caller.cancel();
        }
        command.join();

        // A successful Run maps to an empty Outcome, which matches the empty expected message.
        const Outcome o2 = outcomeOf(result.ok() ? nullptr : result.error());
        EXPECT_EQ(o2.message, c.message);
        if (!c.message.empty()) { EXPECT_EQ(o2.code, c.code); }
        {
            std::lock_guard lk(probe.mu);
            EXPECT_EQ(probe.started, c.loopRuns);
            if (c.loopRuns) {
                EXPECT_TRUE(probe.options.Managed);
                // Run hands the loop OpenBrowser false even though the caller asked for true.
                EXPECT_FALSE(probe.options.OpenBrowser);
            }
            if (c.loopEnd != LoopEnd::FailsAtOnce && c.loopEnd != LoopEnd::ReturnsAtOnce && c.loopRuns) {
                EXPECT_TRUE(probe.sawCancel);
            }
        }
        // Every case waits for the platform's handler to end; status replies end it at once
        // without a peer.
        ASSERT_TRUE(platform.seen.waitEnded());
        if (c.closeReason) {
            std::lock_guard lk(platform.seen.mu);
            EXPECT_EQ(platform.seen.closeCode, 1000);
            EXPECT_EQ(platform.seen.closeReason, c.closeReason);
        }
    }
}

// Without a managed runtime, or with either adapter missing, Run refuses with the same message and
// exit code 1 before reading or dialing anything.
TEST(ManagedRun, NeedsBothAdapters) {
    fsutil::TempDir dir;
    testing::Files files(dir.path());
    filesystem::OS os;
    websocket::Dialer dialer;
    const struct {
        const char* name;
        std::vector<ServiceOption> options;
    } cases[] = {
        {"no managed runtime", {}},
        {"no file opener", {WithManagedRuntime(nullptr, &dialer)}},
        {"no dialer", {WithManagedRuntime(&os, nullptr)}},
    };
    for (const auto& c : cases) {
        // The environment is empty, so the adapter check must come before the launch file variable
        // check to give this message.
        const Service s = New(nullptr, nullptr, nullptr, nullptr, nullptr, {}, &files, c.options);
        Options o;
        o.Managed = true;
        auto got = s.Run(ctx::Context::background(), o);
        ASSERT_FALSE(got.ok()) << c.name;
        const Outcome out = outcomeOf(got.error());
        EXPECT_EQ(out.message, "managed Studio runtime adapters are unavailable") << c.name;
        EXPECT_EQ(out.code, 1) << c.name;
    }
}

}  // namespace
}  // namespace vexamoor::dev
