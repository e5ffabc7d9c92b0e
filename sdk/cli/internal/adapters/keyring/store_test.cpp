// The keyring store's answers over scripted backends: readiness, the bound on
// every operation, cancellation and the mapping of backend outcomes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapters/keyring/keyring.h"
#include "ports/failure.h"

namespace vexamoor::keyring {
namespace {

using namespace std::chrono_literals;

class ScriptedBackend final : public Backend, public ReadinessBackend {
public:
    errs::Status ready_result;
    errs::Result<std::string> get_result = std::string("secret");
    errs::Status set_result, delete_result;
    std::chrono::milliseconds delay{0};
    std::atomic<int> calls{0};
    std::atomic<int> ready_calls{0};

    errs::Status Ready(const ctx::Context&) override {
        ++ready_calls;
        return ready_result;
    }
    errs::Result<std::string> Get(const ctx::Context&, const std::string&, const std::string&) override {
        ++calls;
        std::this_thread::sleep_for(delay);
        return get_result;
    }
    errs::Status Set(const ctx::Context&, const std::string&, const std::string&, const std::string&) override {
        ++calls;
        std::this_thread::sleep_for(delay);
        return set_result;
    }
    errs::Status Delete(const ctx::Context&, const std::string&, const std::string&) override {
        ++calls;
        std::this_thread::sleep_for(delay);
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
    auto b = std::make_shared<ScriptedBackend>();
    b->delay = 3s;
    KeyringStore s(b, 100ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Load(ctx::Context::background(), "svc", "a").error(), ports::ErrSecretStoreUnavailable());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the bound, not the backend, decides";

    const auto c = ctx::Context::background().with_cancel();
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        c.cancel();
    });
    KeyringStore patient(b, 10s);
    EXPECT_EQ(patient.Store(c, "svc", "a", "x").error(), ctx::Canceled());
    canceller.join();
}

}  // namespace
}  // namespace vexamoor::keyring
