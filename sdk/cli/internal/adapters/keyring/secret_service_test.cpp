// The keyring against a real secret service (gnome-keyring on a private
// session bus), a bus without any, no bus at all, and a scripted service for
// the answers a real one never gives.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <cstdio>
#include <thread>

#include "adapters/keyring/helper.h"
#include "adapters/keyring/secret_service.h"
#include "adapters/keyring/test_support.h"
#include "ports/failure.h"
#include "testsupport/waits.h"

namespace vexamoor::keyring {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::TempDir;

std::string run_python(const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 " + testing::test_data("inspect_item.py");
    for (const auto& a : args) cmd += " '" + a + "'";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// A store like the production one, with its lock file in a temporary directory.
struct RealStore {
    TempDir dir;
    std::shared_ptr<PlatformBackend> backend =
        std::make_shared<PlatformBackend>(testing::self_executable(), dir.file("native-keyring.lock"),
                                          SecretServiceReady);
    KeyringStore store{backend, 10s};
};

TEST(SecretService, StoresLoadsReplacesAndDeletes) {
    PrivateBus bus("keyring");
    ASSERT_TRUE(bus.ok());
    RealStore s;
    const auto c = ctx::Context::background();
    ASSERT_TRUE(SecretServiceReady(c).ok());

    EXPECT_EQ(s.store.Load(c, "vexamoor-cli", "work").error(), ports::ErrSecretNotFound());
    EXPECT_TRUE(s.store.Delete(c, "vexamoor-cli", "work").ok());

    const std::string secret = R"({"access_token":"a<b>&c","refresh_token":null})";
    ASSERT_TRUE(s.store.Store(c, "vexamoor-cli", "work", secret).ok());
    auto got = s.store.Load(c, "vexamoor-cli", "work");
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(*got, secret);

    // The item as other readers see it. gnome-keyring may add its generic
    // schema attribute itself (not always by the time it is read back), and
    // reports every content type as "text/plain".
    std::string seen = run_python({"vexamoor-cli", "work"});
    if (const size_t at = seen.find(",xdg:schema=org.freedesktop.Secret.Generic"); at != std::string::npos) {
        seen.erase(at, std::string(",xdg:schema=org.freedesktop.Secret.Generic").size());
    }
    EXPECT_EQ(seen,
              "1\nPassword for 'work' on 'vexamoor-cli'\n"
              "service=vexamoor-cli,username=work\n"
              "text/plain\n" + secret + "\n");

    ASSERT_TRUE(s.store.Store(c, "vexamoor-cli", "work", "second").ok());
    EXPECT_EQ(s.store.Load(c, "vexamoor-cli", "work").value_or(""), "second");
    EXPECT_EQ(run_python({"vexamoor-cli", "work"}).substr(0, 2), "1\n") << "a store replaces, never duplicates";
    EXPECT_EQ(s.store.Load(c, "vexamoor-cli", "other").error(), ports::ErrSecretNotFound());

    ASSERT_TRUE(s.store.Delete(c, "vexamoor-cli", "work").ok());
    EXPECT_EQ(s.store.Load(c, "vexamoor-cli", "work").error(), ports::ErrSecretNotFound());
    EXPECT_EQ(run_python({"vexamoor-cli", "work"}), "none\n");
}

bool libsecret_loaded() {
    void* h = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// A helper's read goes over the bus without libsecret: loading libsecret and
// GLib costs a helper more than the whole read. Each case runs in a fresh
// process, so that no earlier test has loaded libsecret already.
TEST(SecretServiceDeathTest, AReadLoadsNoLibsecret) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::optional<std::string> stored;  // nothing: no item
        std::string status;
    } cases[] = {
        {"{\"access_token\":\"a<b>&c \xc3\xa9\",\"refresh_token\":null}", "ok"},
        {std::nullopt, "not_found"},
        // The transfer is encrypted in 16-byte blocks: lengths around a
        // block's, and one of many blocks.
        {"", "ok"},
        {std::string(15, 'x'), "ok"},
        {std::string(16, 'y'), "ok"},
        {std::string(17, 'z'), "ok"},
        {std::string(5000, 'w') + "\x01\x10", "ok"},
    };
    for (const auto& tc : cases) {
        EXPECT_EXIT(
            {
                const int code = [&] {
                    PrivateBus bus("keyring");
                    RealStore s;
                    const auto c = ctx::Context::background();
                    if (!bus.ok()) return 10;
                    if (tc.stored && !s.store.Store(c, "vexamoor-cli", "work", *tc.stored).ok()) return 11;
                    const HelperResponse r = RunSecretServiceOperation({1, "get", "vexamoor-cli", "work", ""});
                    if (r.status != tc.status || r.value != tc.stored.value_or("")) return 12;
                    return libsecret_loaded() ? 13 : 0;
                }();
                std::exit(code);
            },
            ::testing::ExitedWithCode(0), "")
            << tc.status << " " << tc.stored.value_or("").size();
    }
}

// What the read over the bus cannot settle goes to libsecret: an item in a
// locked collection (left out of the secrets the service hands over) is read
// there, where the unlock is asked for (refused here: no prompt can be shown).
TEST(SecretServiceDeathTest, ALockedItemIsLeftToLibsecret) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int code = [] {
                PrivateBus bus("keyring");
                RealStore s;
                const auto c = ctx::Context::background();
                if (!bus.ok()) return 10;
                if (!s.store.Store(c, "vexamoor-cli", "work", "secret").ok()) return 11;
                run_python({"lock"});
                const HelperResponse r = RunSecretServiceOperation({1, "get", "vexamoor-cli", "work", ""});
                if (r.status != "unavailable" || !r.value.empty()) return 12;
                return libsecret_loaded() ? 0 : 13;
            }();
            // Without the leak check: libsecret's refused unlock leaves a few
            // bytes of GLib's behind.
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SecretService, AnEmptySecretReadsBackEmpty) {
    PrivateBus bus("keyring");
    ASSERT_TRUE(bus.ok());
    RealStore s;
    const auto c = ctx::Context::background();
    ASSERT_TRUE(s.store.Store(c, "vexamoor-cli", "empty", "").ok());
    auto got = s.store.Load(c, "vexamoor-cli", "empty");
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(*got, "");
}

// Another program may keep bytes that are no text under the same attributes:
// they are refused, never handed on altered.
TEST(SecretService, ASecretThatIsNoTextIsRefused) {
    PrivateBus bus("keyring");
    ASSERT_TRUE(bus.ok());
    ASSERT_EQ(run_python({"store", "vexamoor-cli", "work", "fffe0041"}), "stored\n");
    const HelperResponse r = RunSecretServiceOperation({1, "get", "vexamoor-cli", "work", ""});
    EXPECT_EQ(r.status, "unavailable");
    EXPECT_EQ(r.value, "");
    RealStore s;
    EXPECT_EQ(s.store.Load(ctx::Context::background(), "vexamoor-cli", "work").error(),
              ports::ErrSecretStoreUnavailable());
}

// A service that refuses the encrypted transfer leaves the read to libsecret:
// there too, a secret that is not UTF-8 is refused.
TEST(SecretServiceDeathTest, ASecretThatIsNoTextIsRefusedThroughLibsecretToo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int code = [] {
                PrivateBus bus("fake:plain-only");
                if (!bus.ok()) return 10;
                const HelperResponse text = RunSecretServiceOperation({1, "get", "vexamoor-cli", "text", ""});
                if (text.status != "ok" || text.value != "secret") return 11;
                if (!libsecret_loaded()) return 12;
                const HelperResponse bytes = RunSecretServiceOperation({1, "get", "vexamoor-cli", "bytes", ""});
                if (bytes.status != "unavailable" || !bytes.value.empty()) return 13;
                return 0;
            }();
            // Without the leak check: libsecret keeps a few bytes of GLib's.
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

// The secret service's strings end at a NUL: a service or account holding one
// would be taken for the part before it, another account.
TEST(SecretService, AServiceOrAccountHoldingANulIsRefused) {
    PrivateBus bus("keyring");
    ASSERT_TRUE(bus.ok());
    RealStore s;
    const auto c = ctx::Context::background();
    ASSERT_TRUE(s.store.Store(c, "vexamoor-cli", "work", "secret-of-work").ok());
    const std::string nul("\0x", 2);
    using Names = std::pair<std::string, std::string>;
    for (const auto& [service, account] : {Names{"vexamoor-cli", "work" + nul}, Names{"vexamoor-cli" + nul, "work"}}) {
        EXPECT_EQ(s.store.Load(c, service, account).error(), ports::ErrSecretStoreUnavailable()) << account;
        EXPECT_EQ(s.store.Store(c, service, account, "other").error(), ports::ErrSecretStoreUnavailable())
            << account;
        EXPECT_EQ(s.store.Delete(c, service, account).error(), ports::ErrSecretStoreUnavailable()) << account;
    }
    EXPECT_EQ(s.store.Load(c, "vexamoor-cli", "work").value_or("?"), "secret-of-work");
}

TEST(SecretService, ConcurrentStoresFromSeparateProcessesLoseNothing) {
    PrivateBus bus("keyring");
    ASSERT_TRUE(bus.ok());
    TempDir dir;
    const std::string lock = dir.file("native-keyring.lock");
    // Two backends stand for two processes: separate gates, one shared lock file.
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            KeyringStore s(std::make_shared<PlatformBackend>(testing::self_executable(), lock, SecretServiceReady),
                           20s);
            for (int i = 0; i < 3; ++i) {
                const std::string acct = "p" + std::to_string(w) + "-" + std::to_string(i);
                if (!s.Store(ctx::Context::background(), "vexamoor-cli", acct, "v-" + acct).ok()) ++failures;
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    RealStore s;
    for (int w = 0; w < 2; ++w) {
        for (int i = 0; i < 3; ++i) {
            const std::string acct = "p" + std::to_string(w) + "-" + std::to_string(i);
            EXPECT_EQ(s.store.Load(ctx::Context::background(), "vexamoor-cli", acct).value_or("?"), "v-" + acct);
        }
    }
}

TEST(SecretService, LockedCollectionIsUnavailableWithoutStartingAHelper) {
    PrivateBus bus("keyring");
    ASSERT_TRUE(bus.ok());
    run_python({"lock"});
    TempDir dir;
    const std::string marker = dir.file("started");
    testing::write_script(dir.file("helper.sh"), "touch " + marker + "\nexit 1\n");
    KeyringStore s(std::make_shared<PlatformBackend>(dir.file("helper.sh"), dir.file("native-keyring.lock"),
                                                     SecretServiceReady));
    const auto c = ctx::Context::background();
    EXPECT_EQ(s.Load(c, "vexamoor-cli", "work").error(), ports::ErrSecretStoreUnavailable());
    EXPECT_EQ(s.Store(c, "vexamoor-cli", "work", "x").error(), ports::ErrSecretStoreUnavailable());
    EXPECT_EQ(s.Delete(c, "vexamoor-cli", "work").error(), ports::ErrSecretStoreUnavailable());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SecretService, NoServiceAndNoBusAreUnavailable) {
    const auto c = ctx::Context::background();
    {
        PrivateBus bus("empty");
        ASSERT_TRUE(bus.ok());
        EXPECT_FALSE(SecretServiceReady(c).ok());
        RealStore s;
        EXPECT_EQ(s.store.Load(c, "vexamoor-cli", "work").error(), ports::ErrSecretStoreUnavailable());
    }
    TempDir empty_runtime;
    const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* old_rt = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_bus = old_bus ? old_bus : "", saved_rt = old_rt ? old_rt : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", empty_runtime.path().c_str(), 1);
    EXPECT_FALSE(SecretServiceReady(c).ok());
    RealStore s;
    EXPECT_EQ(s.store.Store(c, "vexamoor-cli", "work", "x").error(), ports::ErrSecretStoreUnavailable());
    if (old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    if (old_rt) {
        ::setenv("XDG_RUNTIME_DIR", saved_rt.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

// Desktops commonly leave the secret service to the session bus, which starts
// it on the first call to its name, and some services stop when idle to be
// started the same way again: the first operation, a write or a read, starts
// the service and is answered by it.
TEST(SecretService, AServiceTheBusStartsOnDemandAnswersTheFirstOperation) {
    const auto c = ctx::Context::background();
    {
        PrivateBus bus("on-demand:keyring");
        ASSERT_TRUE(bus.ok());
        EXPECT_FALSE(bus.service_started());
        RealStore s;
        const auto stored = s.store.Store(c, "vexamoor-cli", "work", "secret-of-work");
        ASSERT_TRUE(stored.ok()) << errs::text(stored.error());
        EXPECT_TRUE(bus.service_started());
        ASSERT_TRUE(bus.stop_service());
        EXPECT_EQ(s.store.Load(c, "vexamoor-cli", "work").value_or("?"), "secret-of-work");
        EXPECT_TRUE(bus.service_started()) << "the read started it again";
    }
    {
        // Read through libsecret: this service refuses the encrypted transfer.
        PrivateBus bus("on-demand:fake:plain-only");
        ASSERT_TRUE(bus.ok());
        RealStore s;
        EXPECT_EQ(s.store.Load(c, "vexamoor-cli", "text").value_or("?"), "secret");
        EXPECT_TRUE(bus.service_started());
    }
}

// The helper's own read over the bus starts a stopped service too, without
// falling back to libsecret.
TEST(SecretServiceDeathTest, AReadOverTheBusStartsAStoppedService) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int code = [] {
                PrivateBus bus("on-demand:keyring");
                RealStore s;
                const auto c = ctx::Context::background();
                if (!bus.ok()) return 10;
                if (!s.store.Store(c, "vexamoor-cli", "work", "secret").ok()) return 11;
                if (!bus.stop_service()) return 12;
                const HelperResponse r = RunSecretServiceOperation({1, "get", "vexamoor-cli", "work", ""});
                if (r.status != "ok" || r.value != "secret") return 13;
                if (!bus.service_started()) return 14;
                return libsecret_loaded() ? 15 : 0;
            }();
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

// A name that nobody owns and that the bus cannot start (no service file, or
// one whose program fails) is unavailable as soon as the bus says so: well
// inside the operation's limit, however long that is.
TEST(SecretService, AServiceTheBusCannotStartIsUnavailableAtOnce) {
    for (const std::string mode : {"empty", "on-demand:broken"}) {
        PrivateBus bus(mode);
        ASSERT_TRUE(bus.ok()) << mode;
        TempDir dir;
        KeyringStore s(std::make_shared<PlatformBackend>(testing::self_executable(), dir.file("native-keyring.lock"),
                                                         SecretServiceReady),
                       120s);
        const auto c = ctx::Context::background().with_timeout(120s);
        EXPECT_FALSE(SecretServiceReady(c).ok()) << mode;
        EXPECT_EQ(s.Load(c, "vexamoor-cli", "work").error(), ports::ErrSecretStoreUnavailable()) << mode;
        EXPECT_EQ(s.Store(c, "vexamoor-cli", "work", "x").error(), ports::ErrSecretStoreUnavailable()) << mode;
        EXPECT_FALSE(c.done()) << mode << ": a limit was waited out";
        EXPECT_FALSE(bus.service_started()) << mode;
    }
}

TEST(SecretService, ScriptedServiceAnswers) {
    struct Case {
        std::string behaviour;
        bool ready;
    } cases[] = {
        {"not-paths", false},
        {"not-bool", false},
        {"no-login", true},  // the default alias is read, not the login path
        {"alias-locked", false},
    };
    for (const auto& c : cases) {
        PrivateBus bus("fake:" + c.behaviour);
        ASSERT_TRUE(bus.ok()) << c.behaviour;
        EXPECT_EQ(SecretServiceReady(ctx::Context::background().with_timeout(60s)).ok(), c.ready) << c.behaviour;
    }
}

TEST(SecretService, HangingServiceIsBoundedByTheReadinessTimeout) {
    PrivateBus bus("fake:hang");
    ASSERT_TRUE(bus.ok());
    KeyringStore s(std::make_shared<PlatformBackend>(testing::self_executable(), "/tmp/unused/native-keyring.lock",
                                                     SecretServiceReady),
                   500ms);
    // Unbounded, the exchange would wait for the bus's own 25-second limit on
    // a call: the caller's limit comes first.
    const auto limited = ctx::Context::background().with_timeout(20s);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Load(limited, "vexamoor-cli", "work").error(), ports::ErrSecretStoreUnavailable());
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 450ms);
    EXPECT_FALSE(limited.done()) << "the readiness timeout did not bound the exchange";
}

// A helper works within the time its parent waits for it: once the parent
// has given up, the helper ends and lets the cross-process lock go, however
// long the service would have kept it waiting (the bus's own limit on one
// call is 25 seconds, and libsecret makes several).
TEST(SecretService, AHelperLetsTheLockGoOnceItsParentGaveUp) {
    PrivateBus bus("fake:hang");
    ASSERT_TRUE(bus.ok());
    const std::string calls = bus.dir() + "/daemon.log";  // the members the service was asked for
    for (const std::string op : {"get", "set"}) {
        TempDir dir;
        const std::string lock = dir.file("native-keyring.lock");
        // Ready without asking the service, so that a helper starts.
        KeyringStore s(std::make_shared<PlatformBackend>(testing::self_executable(), lock,
                                                         [](const ctx::Context&) { return errs::Status(); }));
        const size_t asked = testing::read_file(calls).size();
        const auto c = ctx::Context::background();
        const errs::Error got =
            op == "get" ? s.Load(c, "vexamoor-cli", "work").error() : s.Store(c, "vexamoor-cli", "work", "x").error();
        EXPECT_EQ(got, ports::ErrSecretStoreUnavailable()) << op;
        // The helper had the request: it asked the service.
        EXPECT_TRUE(testsupport::wait_until([&] { return testing::read_file(calls).size() > asked; })) << op;
        testing::FlockLocker locker;
        const auto free = locker.Acquire(ctx::Context::background().with_timeout(20s), lock);
        EXPECT_TRUE(free.ok()) << op << ": the lock is still held";
    }
}

}  // namespace
}  // namespace vexamoor::keyring
