// The update notifier under a fake clock, with the real file adapter, the
// private reader and the file locker on a scratch cache directory.
#include "domains/release/notice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "testsupport/waits.h"

namespace vexamoor::release {
namespace {

using namespace std::chrono_literals;
namespace fstest = filesystem::testutil;

// Answers every request the same way and counts them.
class ChannelServer final : public ports::HTTPClient {
public:
    // Records each request's URL, body limit and remaining context time. It then fails, enforces
    // MaxResponseBytes as a size-limited client would, or answers with the configured status and
    // body.
    errs::Result<ports::HTTPResponse> Do(const ctx::Context& c, const ports::HTTPRequest& req) override {
        ++requests;
        urls.push_back(req.URL);
        limits.push_back(req.MaxResponseBytes);
        // This shows that Notice's timeout budget reaches the HTTP call.
        remaining = c.remaining();
        if (fail) return errs::make("connection refused");
        if (int64_t(body.size()) > req.MaxResponseBytes) return ports::ErrResponseTooLarge();
        return ports::HTTPResponse{.StatusCode = status, .Header = {}, .Body = body};
    }
    int requests = 0;
    std::vector<std::string> urls;
    std::vector<int64_t> limits;
    std::optional<ctx::Clock::duration> remaining;
    bool fail = false;
    int status = 200;
    // The default answer is newer than the fixture's 1.2.0 and ends in a newline, which
    // fetchStable trims.
    std::string body = "1.3.0\n";
};

// A fixed start instant; every record time in these tests is derived from it.
const timeutil::Time kStart = *timeutil::parse_rfc3339("2025-03-01T10:00:00Z");

// Each test gets a scratch directory, the real file adapter, the private reader, a real file
// locker and a fake clock. A new notifier is built for every call, so state carries between calls
// only through the record file and the server's counters.
class NoticeTest : public ::testing::Test {
protected:
    // The origin has a path prefix, and the cache directory is valid with no error.
    UpdateNoticeConfig config(std::string version = "1.2.0") const {
        return DefaultUpdateNoticeConfig("https://releases.example.com/pre/", std::move(version),
                                         CacheDirectory{dir_.path() + "/cache", nullptr});
    }
    // The clock closure reads the fixture's now_, so advance() changes the time seen by every
    // later notifier.
    UpdateNotifier notifier(UpdateNoticeConfig c) {
        return NewUpdateNotifier(&http_, &files_, &reader_, &locker_, std::move(c),
                                 {WithNoticeClock([this] { return now_; })});
    }
    UpdateNotifier notifier() { return notifier(config()); }
    std::pair<UpdateNotice, bool> notice() { return notifier().Notice(ctx::Context::background()); }
    std::string record_path() const { return dir_.path() + "/cache/vexamoor/update-checks/v1/stable.json"; }
    void advance(std::chrono::nanoseconds d) { now_ = now_.add_nanos(d.count()); }
    // Builds exactly the bytes writeCache should produce: compact JSON, keys in field order,
    // stable_version only when non-empty, and one trailing newline.
    std::string record(const std::string& checked, const std::string& next, const std::string& stable) const {
        std::string r = "{\"schema_version\":1,\"checked_at\":\"" + checked + "\",\"next_check_at\":\"" + next + "\"";
        if (!stable.empty()) r += ",\"stable_version\":\"" + stable + "\"";
        return r + "}\n";
    }
    // chmod sets the exact mode, whatever mode the file was created with.
    void write_record(const std::string& text, mode_t mode = 0600) {
        fstest::mkdir_p(dir_.path() + "/cache/vexamoor/update-checks/v1");
        fstest::write_file(record_path(), text, mode);
        ::chmod(record_path().c_str(), mode);
    }

    fstest::TempDir dir_;
    ChannelServer http_;
    filesystem::OS files_;
    filesystem::PrivateReader reader_;
    filesystem::Locker locker_{10ms};
    timeutil::Time now_ = kStart;
};

// The first call fetches, announces 1.3.0 over 1.2.0, and writes a 0600 record due 24 h later. One
// second before that the record answers with no request. At exactly 24 h the channel is read
// again; an equal version stays silent but still rewrites the record.
TEST_F(NoticeTest, AtMostOneRequestPerDay) {
    auto [n, due] = notice();
    EXPECT_TRUE(due);
    EXPECT_EQ(n.CurrentVersion, "1.2.0");
    EXPECT_EQ(n.AvailableVersion, "1.3.0");
    EXPECT_EQ(http_.requests, 1);
    EXPECT_EQ(http_.urls[0], "https://releases.example.com/pre/cli/channels/stable");
    // The channel body limit that the notifier passes to the client.
    EXPECT_EQ(http_.limits[0], 128);
    ASSERT_TRUE(http_.remaining.has_value());
    // No more than the default 750 ms budget remains when the request is made.
    EXPECT_LE(*http_.remaining, 750ms);
    EXPECT_EQ(fstest::read_file(record_path()),
              record("2025-03-01T10:00:00Z", "2025-03-02T10:00:00Z", "1.3.0"));
    EXPECT_EQ(fstest::perm_of(record_path()), 0600u);

    // Within the day the record answers, and the notice still comes.
    advance(23h + 59min + 59s);
    EXPECT_TRUE(notice().second);
    EXPECT_EQ(http_.requests, 1);

    // At the day's end the channel is read again; now nothing newer.
    advance(1s);
    http_.body = "1.2.0";
    EXPECT_FALSE(notice().second);
    EXPECT_EQ(http_.requests, 2);
    EXPECT_EQ(fstest::read_file(record_path()),
              record("2025-03-02T10:00:00Z", "2025-03-03T10:00:00Z", "1.2.0"));
}

// Record times keep nanoseconds. A failure record leaves out stable_version and blocks requests
// for 59 minutes. At exactly one hour the channel is retried, and since it now answers, the notice
// is due.
TEST_F(NoticeTest, FailureBacksOffForAnHour) {
    now_ = now_.add_nanos(123456789);  // the fraction of a second is kept
    http_.fail = true;
    EXPECT_FALSE(notice().second);
    EXPECT_EQ(http_.requests, 1);
    EXPECT_EQ(fstest::read_file(record_path()),
              record("2025-03-01T10:00:00.123456789Z", "2025-03-01T11:00:00.123456789Z", ""));

    http_.fail = false;
    advance(59min);
    EXPECT_FALSE(notice().second);
    EXPECT_EQ(http_.requests, 1);

    advance(1min);
    EXPECT_TRUE(notice().second);
    EXPECT_EQ(http_.requests, 2);
}

// Redirects, server errors, an oversize body and a non-version body all produce the same one-hour
// failure record as a refused connection.
TEST_F(NoticeTest, FailedAnswersAreBackOffs) {
    struct Case {
        const char* name;
        std::function<void(ChannelServer&)> set;
    };
    const Case cases[] = {
        {"status 302", [](ChannelServer& s) { s.status = 302; }},
        {"status 500", [](ChannelServer& s) { s.status = 500; }},
        {"129 bytes", [](ChannelServer& s) { s.body = "1.3.0" + std::string(124, ' '); }},
        {"not a version", [](ChannelServer& s) { s.body = "v1.3.0"; }},
    };
    for (const auto& c : cases) {
        // Each case starts with no record and a fresh server, so counters and the body reset.
        fstest::remove_tree(dir_.path() + "/cache");
        http_ = ChannelServer();
        c.set(http_);
        EXPECT_FALSE(notice().second) << c.name;
        EXPECT_EQ(fstest::read_file(record_path()), record("2025-03-01T10:00:00Z", "2025-03-01T11:00:00Z", ""))
            << c.name;
    }
    // Exactly 128 bytes is an answer.
    fstest::remove_tree(dir_.path() + "/cache");
    http_ = ChannelServer();
    // 5 + 123 = 128 bytes exactly, which is within the limit, and trimming leaves "1.3.0".
    http_.body = "1.3.0" + std::string(123, '\n');
    EXPECT_TRUE(notice().second);
}

// A stable prerelease newer than the current release is announced, a release is announced over its
// own rc, and 1.10.0 is announced over 1.9.0 by numeric order.
TEST_F(NoticeTest, WhichVersionsAnnounce) {
    struct Case {
        const char* current;
        const char* stable;
        bool due;
    };
    const Case cases[] = {
        {"1.2.0", "1.3.0", true},  {"1.2.0", "1.2.0", false},     {"1.2.0", "1.1.9", false},
        {"1.2.0", "1.3.0-rc.1", true}, {"1.3.0-rc.1", "1.3.0", true}, {"1.9.0", "1.10.0", true},
    };
    for (const auto& c : cases) {
        fstest::remove_tree(dir_.path() + "/cache");
        http_.body = c.stable;
        auto [n, due] = notifier(config(c.current)).Notice(ctx::Context::background());
        EXPECT_EQ(due, c.due) << c.current << " vs " << c.stable;
        if (due) {
            EXPECT_EQ(n.AvailableVersion, c.stable);
        }
    }
}

// Each case writes a record while now is the start instant, then counts requests: 0 means the
// record answered and 1 means it was refused and the channel was read. The +01:00 times equal an
// hour earlier in UTC, so they are fresh. A 0400 mode passes because only group and other bits
// matter. A failure record spanning 61 minutes exceeds 1 h + 1 s. A next check equal to now is
// already due.
TEST_F(NoticeTest, RecordsThatDoNotCount) {
    const std::string fresh = record("2025-03-01T09:00:00Z", "2025-03-02T09:00:00Z", "1.3.0");
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        bool counts;  // the record answers without a request
    };
    const Case cases[] = {
        {"fresh", fresh, 0600, true},
        {"fresh, read-only", fresh, 0400, true},
        {"offset instead of Z", record("2025-03-01T10:00:00+01:00", "2025-03-02T10:00:00+01:00", "1.3.0"), 0600, true},
        {"failure record within the hour", record("2025-03-01T09:30:00Z", "2025-03-01T10:30:00Z", ""), 0600, true},
        {"group-readable", fresh, 0640, false},
        {"world-readable", fresh, 0644, false},
        {"checked 10 minutes ahead", record("2025-03-01T10:10:00Z", "2025-03-02T10:10:00Z", "1.3.0"), 0600, false},
        {"checked 4 minutes ahead", record("2025-03-01T10:04:00Z", "2025-03-02T10:04:00Z", "1.3.0"), 0600, true},
        {"window 24h and 2s", record("2025-03-01T09:00:00Z", "2025-03-02T09:00:02Z", "1.3.0"), 0600, false},
        {"window 24h and 1s", record("2025-03-01T09:00:00Z", "2025-03-02T09:00:01Z", "1.3.0"), 0600, true},
        {"failure window over an hour", record("2025-03-01T09:30:00Z", "2025-03-01T10:31:00Z", ""), 0600, false},
        {"next before checked", record("2025-03-01T09:00:00Z", "2025-03-01T08:00:00Z", "1.3.0"), 0600, false},
        {"due now", record("2025-03-01T09:00:00Z", "2025-03-01T10:00:00Z", "1.3.0"), 0600, false},
        {"bad stable version", record("2025-03-01T09:00:00Z", "2025-03-02T09:00:00Z", "v1.3.0"), 0600, false},
        {"second JSON object", fresh + "{}\n", 0600, false},
        {"stray text", fresh + "x", 0600, false},
        {"extra key", "{\"schema_version\":1,\"checked_at\":\"2025-03-01T09:00:00Z\",\"next_check_at\":"
                      "\"2025-03-02T09:00:00Z\",\"stable_version\":\"1.3.0\",\"by\":\"me\"}\n", 0600, false},
        {"schema 2", "{\"schema_version\":2,\"checked_at\":\"2025-03-01T09:00:00Z\",\"next_check_at\":"
                     "\"2025-03-02T09:00:00Z\"}\n", 0600, false},
        {"no checked_at", "{\"schema_version\":1,\"next_check_at\":\"2025-03-02T09:00:00Z\"}\n", 0600, false},
        {"empty", "", 0600, false},
        {"over 2048 bytes", fresh + std::string(2048, ' '), 0600, false},
    };
    for (const auto& c : cases) {
        fstest::remove_tree(dir_.path() + "/cache");
        write_record(c.text, c.mode);
        http_ = ChannelServer();
        notice();
        EXPECT_EQ(http_.requests, c.counts ? 0 : 1) << c.name;
        // A refused record is replaced by the fetched answer as a 0600 file, even where the old
        // one was 0644.
        if (!c.counts) {
            // Rewritten as a private file.
            EXPECT_EQ(fstest::perm_of(record_path()), 0600u) << c.name;
            EXPECT_EQ(fstest::read_file(record_path()), record("2025-03-01T10:00:00Z", "2025-03-02T10:00:00Z", "1.3.0"))
                << c.name;
        }
    }
}

// A link to a valid record is treated as no record, so a request is made. Afterwards the record
// path exists, and the link's target keeps its old content.
TEST_F(NoticeTest, RecordThatIsNotAPlainFileIsAbsent) {
    const std::string fresh = record("2025-03-01T09:00:00Z", "2025-03-02T09:00:00Z", "1.3.0");
    fstest::mkdir_p(dir_.path() + "/cache/vexamoor/update-checks/v1");
    fstest::write_file(dir_.path() + "/elsewhere.json", fresh, 0600);
    ASSERT_EQ(::symlink((dir_.path() + "/elsewhere.json").c_str(), record_path().c_str()), 0);
    notice();
    EXPECT_EQ(http_.requests, 1);
    // The record path exists after the notice, since perm_of gives mode_t(-1) for a missing path.
    EXPECT_FALSE(fstest::perm_of(record_path()) == mode_t(-1));
    EXPECT_EQ(fstest::read_file(dir_.path() + "/elsewhere.json"), fresh);  // the link's target is left alone

    fstest::remove_tree(record_path());
    ASSERT_EQ(::mkfifo(record_path().c_str(), 0600), 0);
    // A FIFO in the record's place never blocks.
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { notice(); }, [&] { testsupport::free_fifo_readers(record_path()); }))
        << "blocked on the FIFO";
    // The FIFO also counts as no record, so the channel is read a second time.
    EXPECT_EQ(http_.requests, 2);
}

// Another locker holds the lock, so Notice must give up once the 750 ms budget ends. It makes no
// request and writes no record.
TEST_F(NoticeTest, LockHeldPastTheBudgetGivesSilence) {
    fstest::mkdir_p(dir_.path() + "/cache/vexamoor/update-checks/v1");
    filesystem::Locker other(10ms);
    auto held = other.Acquire(ctx::Context::background(), record_path() + ".lock");
    ASSERT_TRUE(held.ok());
    const auto started = std::chrono::steady_clock::now();
    std::pair<UpdateNotice, bool> got;
    // Were the lock waited for beyond the budget, only its release would end
    // the wait.
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { got = notice(); }, [&] { (void)(*held)->Release(); }))
        << "waited for the lock beyond the budget";
    const auto took = std::chrono::steady_clock::now() - started;
    const bool due = got.second;
    EXPECT_FALSE(due);
    // At least 700 ms shows that the notice really waited for the lock rather than giving up at
    // once.
    EXPECT_GE(took, 700ms);
    EXPECT_EQ(http_.requests, 0);
    // No record appears, because reading and writing happen only under the lock.
    EXPECT_FALSE(fstest::exists(record_path()));
    ASSERT_TRUE((*held)->Release().ok());

    // Once free, the next notice goes ahead.
    EXPECT_TRUE(notice().second);
}

// Every case makes valid() false. The missing cache directory afterwards shows that not even the
// lock file was created.
TEST_F(NoticeTest, UnusableConfigurationIsSilent) {
    struct Case {
        const char* name;
        std::function<void(UpdateNoticeConfig&)> change;
    };
    const Case cases[] = {
        {"development build", [](UpdateNoticeConfig& c) { c.CurrentVersion = ""; }},
        {"version with v", [](UpdateNoticeConfig& c) { c.CurrentVersion = "v1.2.0"; }},
        {"initialization error", [](UpdateNoticeConfig& c) { c.InitializationError = errs::make("no cache"); }},
        {"relative cache path", [](UpdateNoticeConfig& c) { c.CachePath = "cache/stable.json"; }},
        {"fresh for 8 days", [](UpdateNoticeConfig& c) { c.FreshFor = 24h * 8; }},
        {"fresh for nothing", [](UpdateNoticeConfig& c) { c.FreshFor = 0s; }},
        {"back-off longer than fresh", [](UpdateNoticeConfig& c) { c.FailureBackoff = 25h; }},
        {"no back-off", [](UpdateNoticeConfig& c) { c.FailureBackoff = 0s; }},
        {"timeout 3 s", [](UpdateNoticeConfig& c) { c.Timeout = 3s; }},
        {"no timeout", [](UpdateNoticeConfig& c) { c.Timeout = 0s; }},
        {"http origin", [](UpdateNoticeConfig& c) { c.Origin = "http://releases.example.com/"; }},
        {"origin with user", [](UpdateNoticeConfig& c) { c.Origin = "https://u@releases.example.com/"; }},
        {"no origin", [](UpdateNoticeConfig& c) { c.Origin = ""; }},
    };
    for (const auto& c : cases) {
        UpdateNoticeConfig cfg = config();
        c.change(cfg);
        EXPECT_FALSE(notifier(cfg).Notice(ctx::Context::background()).second) << c.name;
        EXPECT_EQ(http_.requests, 0) << c.name;
        EXPECT_FALSE(fstest::exists(dir_.path() + "/cache")) << c.name;
    }
    // The upper bounds are inclusive: 7 days fresh, a back-off equal to that, and a 2 s timeout
    // are accepted.
    UpdateNoticeConfig limits = config();
    limits.FreshFor = 24h * 7;
    limits.FailureBackoff = limits.FreshFor;
    limits.Timeout = 2s;
    EXPECT_TRUE(notifier(limits).valid());
}

TEST(NoticeDefaults, CacheDirectoryAndConfiguration) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* path;   // nullptr: an initialization error
        const char* error;
    };
    const Case cases[] = {
        {"/x/cache", "/home/u", "/x/cache/vexamoor/update-checks/v1/stable.json", nullptr},
        {"", "/home/u", "/home/u/.cache/vexamoor/update-checks/v1/stable.json", nullptr},
        {"rel/cache", "/home/u", nullptr, "path in $XDG_CACHE_HOME is relative"},
        {"", "", nullptr, "neither $XDG_CACHE_HOME nor $HOME are defined"},
        {"", "relative", nullptr, "invalid argument"},
        {"", "  ", nullptr, "invalid argument"},
    };
    for (const auto& c : cases) {
        const auto dir = UserCacheDir([&](const char* name) {
            return std::string(std::string(name) == "XDG_CACHE_HOME" ? c.xdg : c.home);
        });
        const auto cfg = DefaultUpdateNoticeConfig("https://o.example/", "1.0.0", dir);
        if (c.path) {
            EXPECT_EQ(cfg.CachePath, c.path);
            EXPECT_EQ(cfg.InitializationError, nullptr);
        } else {
            EXPECT_EQ(cfg.CachePath, "");
            EXPECT_EQ(errs::text(cfg.InitializationError), c.error) << c.xdg << "|" << c.home;
        }
        // The default durations stay the same whether or not the cache directory was usable.
        EXPECT_EQ(cfg.FreshFor, 24h);
        EXPECT_EQ(cfg.FailureBackoff, 1h);
        EXPECT_EQ(cfg.Timeout, 750ms);
    }
}

}  // namespace
}  // namespace vexamoor::release
