// The dev Service's construction and the local loop's preparation over a
// real checkout, and the local-run store.
#include "domains/dev/service.h"

#include <gtest/gtest.h>

#include <thread>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "domains/dev/dev_testing.h"
#include "domains/dev/loop.h"
#include "errs/error.h"

namespace vexamoor::dev {
namespace {

namespace fsutil = filesystem::testutil;

// Whether s is prefix followed by n lower-case hexadecimal characters.
bool prefixedHex(std::string_view s, std::string_view prefix, size_t n) {
    // The prefix and total length are checked first. For example, prefix "studio-" with n 16 needs
    // exactly 23 characters.
    if (s.substr(0, prefix.size()) != prefix || s.size() != prefix.size() + n) return false;
    for (const char c : s.substr(prefix.size())) {
        // Upper-case hexadecimal digits are rejected.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

using testing::Files;

// A Browser whose Open always reports that no browser was started.
struct NoBrowser final : Browser {
    bool Open(const ctx::Context&, const std::string&) override { return false; }
};
// A provider whose Ensure always fails with "no runtime".
struct NoRuntime final : FunctionExecutionRuntimeProvider {
    errs::Result<FunctionExecutionRuntime> Ensure(const ctx::Context&, bool) override {
        return errs::make("no runtime");
    }
};

// WithBrowser(nullptr) comes after WithBrowser(&browser), so the browser ends up null.
// WithManagedRuntime still sets the 15 s handshake even with null collaborators.
TEST(Service, NewAppliesItsOptionsInOrder) {
    NoBrowser browser;
    NoRuntime runtime;
    Files files("/");
    const Service s = New(nullptr, nullptr, nullptr, nullptr, nullptr, {"A=1"}, &files,
                          {WithBrowser(&browser), WithFunctionExecutionRuntime(&runtime), WithManagedRuntime(nullptr, nullptr),
                           WithBrowser(nullptr)});
    EXPECT_EQ(s.browser, nullptr) << "a later option wins";
    EXPECT_EQ(s.runtime, &runtime);
    ASSERT_TRUE(s.managed.has_value());
    EXPECT_EQ(s.managed->handshakeTimeout, std::chrono::seconds(15));
    EXPECT_EQ(s.viewers, nullptr);
    EXPECT_EQ(s.environment, std::vector<std::string>{"A=1"});
}

// The working directory is two levels below the marker, so the root is found by the upward search.
// It is compared with the canonical temp path.
TEST(Service, PreparesTheLoopFromTheWorkingDirectory) {
    fsutil::TempDir dir;
    fsutil::write_file(dir / "vexamoor.toml", "[workspace]\ncontract = 1\n");
    fsutil::mkdir_p(dir / "functions/orders");
    Files files(dir / "functions/orders");
    Service s = New(nullptr, nullptr, nullptr, nullptr, nullptr, {"PATH=/bin"}, &files);
    Options o;
    // Normalisation trims the surrounding spaces, as the expectation below shows.
    o.Host = " 127.0.0.1 ";
    auto l = s.prepareLoop(o);
    ASSERT_TRUE(l.ok()) << errs::text(l.error());
    const loop& prepared = **l;
    EXPECT_EQ(prepared.root, *filesystem::OS().Canonical(dir.path()));
    EXPECT_EQ(prepared.options.Host, "127.0.0.1");
    EXPECT_EQ(prepared.options.PollInterval, std::chrono::milliseconds(700));
    // No Output was given, so preparation substitutes the discarding writer.
    EXPECT_NE(prepared.options.Output, nullptr) << "an absent output discards";
    EXPECT_EQ(prepared.sessionTTL, std::chrono::minutes(15));
    // A bare token: an empty prefix and 48 hex characters.
    EXPECT_TRUE(prefixedHex(prepared.studioToken, "", 48)) << prepared.studioToken;
    EXPECT_TRUE(prefixedHex(prepared.instanceID, "studio-", 16)) << prepared.instanceID;
    EXPECT_EQ(prepared.startedAt.offset_seconds(), 0);
    // The credential failure queue is created with capacity 1.
    EXPECT_EQ(prepared.credentialFailures->capacity(), 1u);
    EXPECT_EQ(prepared.runInvoker.timeout, std::chrono::minutes(10));
    EXPECT_EQ(prepared.runInvoker.root, prepared.root);
    // No runtime provider was set, so the executable path is empty.
    EXPECT_EQ(prepared.runInvoker.runtimeExecutable(), "");
    // The run environment here equals the Service's environment as given to New.
    EXPECT_EQ(prepared.runInvoker.environment(), std::vector<std::string>{"PATH=/bin"});

    // Two loops never share a token.
    EXPECT_NE((*s.prepareLoop(o))->studioToken, prepared.studioToken);

    // A given poll interval stays.
    o.PollInterval = std::chrono::milliseconds(50);
    // Only a non-positive interval is replaced by the default.
    EXPECT_EQ((*s.prepareLoop(o))->options.PollInterval, std::chrono::milliseconds(50));
}

// Each case goes through Run, so a preparation error reaches the caller before runPrepared, which
// is unset here, is consulted.
TEST(Service, PreparationFailures) {
    fsutil::TempDir dir;
    struct Case {
        const char* name;
        std::string cwd, directory, host;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"bad host", dir.path(), "", "0.0.0.0", 2,
         "--host must name a specific interface; wildcard addresses such as 0.0.0.0 expose the dev loop beyond the "
         "intended trusted network"},
        {"unreadable working directory", "", "", "", 2, "resolve working directory: getcwd: no such file or directory"},
        {"outside a checkout", "/", "relative/start", "", 4,
         "not inside a Workspace checkout -- no vexamoor.toml bootstrap marker found above relative/start"},
    };
    for (const auto& c : cases) {
        Files files(c.cwd);
        Service s = New(nullptr, nullptr, nullptr, nullptr, nullptr, {}, &files);
        Options o;
        o.Host = c.host;
        o.Directory = c.directory;
        // Managed is false, so Run takes the local path into prepareLoop.
        const auto got = s.Run(ctx::Context::background(), o);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(errs::text(got.error()), c.message) << c.name;
        EXPECT_EQ(errs::find_exit_code(got.error()), c.code) << c.name;
    }
}

// Both runner hooks are replaced to observe the Options each path receives.
TEST(Service, RunHandsThePreparedLoopOnAndRoutesManagedMode) {
    fsutil::TempDir dir;
    fsutil::write_file(dir / "vexamoor.toml", "");
    Files files(dir.path());
    Service s = New(nullptr, nullptr, nullptr, nullptr, nullptr, {}, &files);
    int loops = 0, managed = 0;
    Options seen;
    s.runPrepared = [&](const ctx::Context&, loop& l) {
        ++loops;
        seen = l.options;
        return errs::Status{};
    };
    s.runManaged = [&](const ctx::Context&, const Service&, const Options& o) {
        ++managed;
        seen = o;
        return errs::Status{};
    };
    Options o;
    o.Managed = true;
    o.OpenBrowser = true;
    // Managed mode must see OpenBrowser cleared even though the caller set it.
    EXPECT_TRUE(s.Run(ctx::Context::background(), o).ok());
    EXPECT_EQ(managed, 1);
    EXPECT_FALSE(seen.OpenBrowser);
    o.Managed = false;
    // The same Options with Managed false go to the loop runner with OpenBrowser still true and
    // Managed false.
    EXPECT_TRUE(s.Run(ctx::Context::background(), o).ok());
    EXPECT_EQ(loops, 1);
    EXPECT_TRUE(seen.OpenBrowser);
    EXPECT_FALSE(seen.Managed);
}

TEST(RunStore, CopiesIdsAndUnknownRuns) {
    // The clock is injected, so CreatedAt is exactly the given string.
    runStore store([] { return std::string("2026-01-02T03:04:05+01:00"); });
    const LocalRun created = store.create("orders");
    // Ids are "local-" plus 16 hex characters, 22 in all.
    EXPECT_TRUE(prefixedHex(created.ID, "local-", 16)) << created.ID;
    EXPECT_EQ(created.ID.size(), 22u);
    EXPECT_EQ(created.Status, "queued");
    EXPECT_EQ(created.CreatedAt, "2026-01-02T03:04:05+01:00");

    // get returns a pair of a copy and a found flag.
    auto [got, found] = store.get(created.ID);
    ASSERT_TRUE(found);
    got.Status = "completed";
    got.Result = json::Value::object();
    got.Result.set("x", 1);
    // Changing the fetched copy leaves the stored run untouched.
    EXPECT_EQ(store.get(created.ID).first.Status, "queued") << "a fetched copy changes nothing";

    auto [updated, ok] = store.update(created.ID, [](LocalRun& r) {
        r.Status = "completed";
        r.Result = json::Value::object();
        r.Result.set("n", json::Value::object());
    });
    ASSERT_TRUE(ok);
    // Writing into a nested object of the returned copy must not reach the stored run's nested
    // object.
    updated.Result.find("n")->set("changed", true);
    EXPECT_EQ(store.get(created.ID).first.Result.find("n")->as_object().size(), 0u) << "the handed-out copy is deep";

    // An unknown id reports not found.
    EXPECT_FALSE(store.get("local-0000000000000000").second);
    bool called = false;
    // An unknown id never calls the mutator.
    EXPECT_FALSE(store.update("nope", [&](LocalRun&) { called = true; }).second);
    EXPECT_FALSE(called);
    // Each create draws a new id.
    EXPECT_NE(store.create("orders").ID, created.ID);
}

TEST(RunStore, RecordsEncodeEveryKey) {
    LocalRun run;
    run.ID = "local-0123456789abcdef";
    run.Function = "orders";
    run.Status = "queued";
    run.CreatedAt = "2026-01-02T03:04:05Z";
    // Every key is written, with null for each field left unset.
    EXPECT_EQ(json::write(json::to_json(run)),
              R"({"id":"local-0123456789abcdef","function":"orders","status":"queued","result":null,"error":null,)"
              R"("error_message":null,"created_at":"2026-01-02T03:04:05Z","started_at":null,"completed_at":null})");
    // localTimestamp must parse as RFC 3339 with whole seconds and no fractional part.
    const std::string stamp = localTimestamp();
    auto parsed = timeutil::parse_rfc3339(stamp);
    ASSERT_TRUE(parsed.ok()) << stamp;
    EXPECT_EQ(parsed->nanoseconds(), 0) << stamp;
    EXPECT_EQ(stamp.find('.'), std::string::npos) << stamp;
}

}  // namespace
}  // namespace vexamoor::dev
