// The keyring store's answers over scripted backends: readiness, the bound on
// every operation, cancellation and the mapping of backend outcomes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "adapters/keyring/keyring.h"
#include "ports/failure.h"
#include "testsupport/waits.h"

namespace vexamoor::keyring {
namespace {

using namespace std::chrono_literals;

class ScriptedBackend final : public Backend, public ReadinessBackend {
public:
    errs::Status ready_result;
    errs::Result<std::string> get_result = std::string("secret");
    errs::Status set_result, delete_result;
    bool hang = false;  // each operation waits until `answer` opens
    testsupport::Gate answer;
    std::atomic<int> calls{0};
    std::atomic<int> ready_calls{0};

    errs::Status Ready(const ctx::Context&) override {
        ++ready_calls;
        return ready_result;
    }
    errs::Result<std::string> Get(const ctx::Context&, const std::string&, const std::string&) override {
        ++calls;
        if (hang) answer.wait();
        return get_result;
    }
    errs::Status Set(const ctx::Context&, const std::string&, const std::string&, const std::string&) override {
        ++calls;
        if (hang) answer.wait();
        return set_result;
    }
    errs::Status Delete(const ctx::Context&, const std::string&, const std::string&) override {
        ++calls;
        if (hang) answer.wait();
        return delete_result;
    }
};

TEST(KeyringStore, MapsBackendOutcomes) {
    auto b = std::make_shared<ScriptedBackend>();
    KeyringStore s(b);
    const auto c = ctx::Context::background();

    auto got = s.Load(c, "svc", "acct");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "secret");

    b->get_result = ErrBackendNotFound();
    b->delete_result = ErrBackendNotFound();
    EXPECT_TRUE(errs::is(s.Load(c, "svc", "acct").error(), ports::ErrSecretNotFound()));
    EXPECT_TRUE(s.Delete(c, "svc", "acct").ok()) << "deleting what is not there is no failure";

    // Any other failure reads as an unavailable store, and its text never leaks.
    const auto leaky = errs::make("helper said tok-123 is bad");
    b->get_result = leaky;
    b->set_result = leaky;
    b->delete_result = leaky;
    for (const auto& e : {s.Load(c, "svc", "acct").error(), s.Store(c, "svc", "acct", "tok-123").error(),
                          s.Delete(c, "svc", "acct").error()}) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e, ports::ErrSecretStoreUnavailable());
    }
}

TEST(KeyringStore, MeanwhileRunsWhileTheWorkerWorks) {
    // The backend answers only after `meanwhile` ran: a store that called it
    // only once the operation ended would see the operation run out its
    // bound instead.
    auto b = std::make_shared<ScriptedBackend>();
    b->hang = true;
    testsupport::OpenAtExit answer{b->answer};
    KeyringStore s(b, 60s);
    int meanwhile = 0;
    auto got = s.Load(ctx::Context::background(), "svc", "a", [&] {
        ++meanwhile;
        b->answer.open();
    });
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "secret");
    EXPECT_EQ(meanwhile, 1);

    // A store that is not ready starts nothing, and nothing meanwhile.
    b->ready_result = errs::make("collection locked");
    meanwhile = 0;
    EXPECT_EQ(s.Load(ctx::Context::background(), "svc", "a", [&] { ++meanwhile; }).error(),
              ports::ErrSecretStoreUnavailable());
    EXPECT_EQ(meanwhile, 0);
}

TEST(KeyringStore, NotReadyMeansUnavailableWithoutAnyOperation) {
    auto b = std::make_shared<ScriptedBackend>();
    b->ready_result = errs::make("collection locked");
    KeyringStore s(b);
    const auto c = ctx::Context::background();
    EXPECT_EQ(s.Load(c, "svc", "a").error(), ports::ErrSecretStoreUnavailable());
    EXPECT_EQ(s.Store(c, "svc", "a", "x").error(), ports::ErrSecretStoreUnavailable());
    EXPECT_EQ(s.Delete(c, "svc", "a").error(), ports::ErrSecretStoreUnavailable());
    EXPECT_EQ(b->calls.load(), 0);
}

TEST(KeyringStore, CancelledCallerGetsItsOwnErrorAndNothingStarts) {
    auto b = std::make_shared<ScriptedBackend>();
    KeyringStore s(b);
    const auto c = ctx::Context::background().with_cancel();
    c.cancel();
    EXPECT_EQ(s.Load(c, "svc", "a").error(), ctx::Canceled());
    KeyringStore patient(b, 10s);
    EXPECT_EQ(patient.Store(c, "svc", "a", "x").error(), ctx::Canceled());
    EXPECT_EQ(s.Delete(c, "svc", "a").error(), ctx::Canceled());
    EXPECT_EQ(b->calls.load(), 0);
    EXPECT_EQ(b->ready_calls.load(), 0);
}

TEST(KeyringStore, SlowBackendIsBoundedAndCallerCancellationWins) {
    // The backend answers only once the test lets it (or ends).
    auto b = std::make_shared<ScriptedBackend>();
    b->hang = true;
    testsupport::OpenAtExit answer{b->answer};
    KeyringStore s(b, 100ms);
    errs::Result<std::string> got = std::string("not run");
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { got = s.Load(ctx::Context::background(), "svc", "a"); },
                                         [&] { b->answer.open(); }))
        << "the bound, not the backend, decides";
    EXPECT_EQ(got.error(), ports::ErrSecretStoreUnavailable());

    const auto c = ctx::Context::background().with_cancel();
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        c.cancel();
    });
    KeyringStore patient(b, 10min);
    errs::Status stored;
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { stored = patient.Store(c, "svc", "a", "x"); },
                                         [&] { b->answer.open(); }))
        << "the caller's cancellation did not end the wait";
    EXPECT_EQ(stored.error(), ctx::Canceled());
    canceller.join();
}


// A worker that outlives its wait may still be running when the process ends:
// what it touches then (the shared errors it hands back) must not have been
// destroyed by the exit. The child process's exit waits long enough for the
// worker to finish; a read of freed memory ends it under AddressSanitizer.
TEST(KeyringStoreDeathTest, AWorkerStillRunningAtExitReadsNoFreedMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the shared errors exist, so it runs after their
            // destructors would have.
            std::atexit([] { std::this_thread::sleep_for(500ms); });
            const errs::Error first = ports::ErrSecretStoreUnavailable();
            (void)first;
            (void)ctx::Canceled();
            (void)ctx::DeadlineExceeded();
            class LateBackend final : public Backend {
            public:
                errs::Result<std::string> Get(const ctx::Context& c, const std::string&, const std::string&) override {
                    std::this_thread::sleep_for(200ms);
                    if (c.done()) return c.err();
                    return ports::ErrSecretStoreUnavailable();
                }
                errs::Status Set(const ctx::Context&, const std::string&, const std::string&,
                                 const std::string&) override {
                    return {};
                }
                errs::Status Delete(const ctx::Context&, const std::string&, const std::string&) override { return {}; }
            };
            KeyringStore s(std::make_shared<LateBackend>(), 10ms);
            auto got = s.Load(ctx::Context::background(), "svc", "acct");
            std::exit(got.ok() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexamoor::keyring
