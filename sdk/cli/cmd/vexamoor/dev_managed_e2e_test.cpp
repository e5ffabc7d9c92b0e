// End-to-end runs of `vexamoor dev --managed`: the test variant in the dev
// checkout (Apps served by the fake pnpm) against the fake platform, with a
// launch file naming a loopback wss:// registration endpoint whose
// certificate comes from a test CA that the executable trusts through
// SSL_CERT_FILE. The platform accepts and the loop runs until an interrupt,
// refuses the upgrade with 401 or 403, or ends the lease while the loop runs.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/e2e/dev_e2e_support.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/http_server.h"
#include "testsupport/tls.h"

namespace vexamoor::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "vxe2e-managed-token";
constexpr const char* kLinked = "de7de7de-0000-4000-8000-000000000002";
constexpr const char* kSales = "5a1e5000-0000-4000-8000-0000000000d2";

constexpr const char* kTenant = "0b5c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f";
constexpr const char* kSandbox = "2d7e4b60-af3c-4e5d-9091-3c4d5e6f7081";
constexpr const char* kAttempt = "3e8f5c71-b04d-4f6e-a1a2-4d5e6f708192";
constexpr const char* kRegistrationID = "4f906d82-c15e-4a7f-b2b3-5e6f708192a3";
constexpr const char* kCredential = "vxl-e2e.Credential_0123456789~!";
constexpr const char* kRegisterPath = "/api/managed-studio/register/sess-e2e";

std::string python312() {
    const char* p = std::getenv("VEXAMOOR_WORKSPACE_MODEL_PYTHON");
    EXPECT_TRUE(p && *p) << "VEXAMOOR_WORKSPACE_MODEL_PYTHON must name a CPython 3.12";
    return p ? p : "";
}

// How the registration endpoint answers.
enum class Answer {
    Registered,  // the accepting reply and a message to ignore; open until the client closes
    Lost,        // as Registered, then the platform closes once the test lets it
    Status401,
    Status403,
};

// The registration endpoint over TLS, recording what the executable sent
// and how it closed.
class Registration {
public:
    explicit Registration(Answer answer) : front_(ca(), http_.port()) {
        http_.route("GET", kRegisterPath, [this, answer](testsupport::Exchange& ex) { serve(answer, ex); });
    }
    // The CA the executable trusts (one per process, like the dialer's roots).
    static testsupport::TestCertificateAuthority& ca() {
        static auto* made = new testsupport::TestCertificateAuthority();
        return *made;
    }
    std::string url() const { return front_.wss_url(kRegisterPath); }

    // Lets a Lost endpoint close its side.
    void release() {
        std::lock_guard lk(mu_);
        released_ = true;
        cv_.notify_all();
    }
    // Waits until the connection ended (or the upgrade was answered).
    bool wait_ended(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [this] { return ended_; });
    }

    std::string authorization() const { return locked(authorization_); }
    std::optional<std::string> handshake() const {
        std::lock_guard lk(mu_);
        return handshake_;
    }
    int close_code() const {
        std::lock_guard lk(mu_);
        return close_code_;
    }
    std::string close_reason() const { return locked(close_reason_); }

private:
    std::string locked(const std::string& field) const {
        std::lock_guard lk(mu_);
        return field;
    }
    void finish(testsupport::WebSocketPeer* peer) {
        std::lock_guard lk(mu_);
        if (peer) {
            close_code_ = peer->received_close_code();
            close_reason_ = peer->received_close_reason();
        }
        ended_ = true;
        cv_.notify_all();
    }
    void serve(Answer answer, testsupport::Exchange& ex) {
        {
            std::lock_guard lk(mu_);
            authorization_ = ex.request().header("Authorization");
        }
        if (answer == Answer::Status401 || answer == Answer::Status403) {
            ex.respond(answer == Answer::Status401 ? 401 : 403, {{"Content-Type", "application/json"}},
                       R"({"error":"refused"})");
            finish(nullptr);
            return;
        }
        ex.accept_websocket([&](testsupport::WebSocketPeer& peer) {
            auto first = peer.read();
            {
                std::lock_guard lk(mu_);
                if (first && !first->binary) handshake_ = first->data;
            }
            peer.send_text(std::string(R"({"type":"managed_studio.registered","protocol_version":1,)") +
                           R"("registration_id":")" + kRegistrationID + R"("})");
            peer.send_text(R"({"type":"managed_studio.heartbeat"})");
            if (answer == Answer::Lost) {
                {
                    std::unique_lock lk(mu_);
                    cv_.wait_for(lk, 120s, [this] { return released_; });
                }
                peer.close(1001, "lease ended");
                while (peer.read()) {
                }
                finish(nullptr);
                return;
            }
            while (peer.read()) {
            }
            finish(&peer);
        });
    }

    testsupport::HttpServer http_;
    testsupport::TlsFront front_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    bool ended_ = false;
    std::string authorization_;
    std::optional<std::string> handshake_;
    int close_code_ = 0;
    std::string close_reason_;
};

// A valid launch file's content for the registration URL.
std::string launch_text(const std::string& url) {
    return std::string(R"({"schema_version":1,"registration_url":")") + url + R"(","credential":")" + kCredential +
           R"(","tenant_id":")" + kTenant + R"(","workspace_id":")" + kLinked + R"(","sandbox_session_id":")" +
           kSandbox + R"(","allocation_generation":3,"session_incarnation":2,"create_attempt_id":")" + kAttempt +
           R"(","process_class":"vexamoor_dev_managed"})";
}

// The handshake the executable must send for launch_text.
std::string expected_handshake() {
    return std::string(R"({"protocol_version":1,"tenant_id":")") + kTenant + R"(","workspace_id":")" + kLinked +
           R"(","sandbox_session_id":")" + kSandbox +
           R"(","allocation_generation":3,"session_incarnation":2,"create_attempt_id":")" + kAttempt +
           R"(","process_class":"vexamoor_dev_managed"})";
}

std::vector<pid_t> pids_in(const std::string& path) {
    std::vector<pid_t> out;
    std::istringstream in(read_file(path));
    for (long p; in >> p;) out.push_back(pid_t(p));
    return out;
}

class DevManagedE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform_ = new FakePlatformProcess(dev_seed(kToken, kLinked, kSales)); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(platform_->ok());
        write_fake_pnpm(home_.file("bin"), kRecordDevChild);
        fs::create_directories(home_.file("config"));
    }

    // The child's environment: the fake pnpm first, the model's interpreter,
    // a private configuration and cache, the fake platform's token, the
    // launch file and the test CA as the trusted roots.
    std::vector<std::string> environment(const std::string& launch) const {
        const char* path = std::getenv("PATH");
        return scrubbed_environment({"PATH=" + home_.file("bin") + ":" + (path ? path : "/usr/bin:/bin"),
                                     "VEXAMOOR_WORKSPACE_MODEL_PYTHON=" + python312(),
                                     "VEXAMOOR_CONFIG_HOME=" + home_.file("config"),
                                     "XDG_CACHE_HOME=" + home_.file("cache"),
                                     "DEV_E2E_CHILDREN=" + home_.file("children"),
                                     "VEXAMOOR_TOKEN=" + std::string(kToken),
                                     "VEXAMOOR_HOST=" + platform_->url(),
                                     "VEXAMOOR_TENANT_ID=" + std::string(kFakeTenant),
                                     "VEXAMOOR_MANAGED_STUDIO_LAUNCH_FILE=" + launch,
                                     "SSL_CERT_FILE=" + Registration::ca().ca_file()});
    }
    std::string write_launch(const std::string& url) const {
        const std::string path = home_.file("launch.json");
        write_file(path, launch_text(url));
        ::chmod(path.c_str(), 0600);
        return path;
    }
    static std::string release_test_path() { return binary_dir() + "/bin/vexamoor-release-test"; }
    bool no_session_records(const std::string& root) const {
        std::error_code ec;
        return fs::is_empty(root + "/.vexamoor/dev/sessions", ec) || ec;
    }

    TempDir home_;
    static FakePlatformProcess* platform_;
};

FakePlatformProcess* DevManagedE2E::platform_ = nullptr;

// Registered: the loop runs with its managed lines (no risk note, no Studio
// page, no session record) until the lease ends. An interrupt closes the
// registration with "managed_dev_stopped" and exits 0; the platform's close
// exits 6. Either way every App is stopped. A refused upgrade exits before
// the loop starts anything.
TEST_F(DevManagedE2E, RunsForAsLongAsTheRegistrationHolds) {
    struct Case {
        std::string name;
        Answer answer;
        int status;
        std::string err;  // standard error's one line, or none
    };
    const Case cases[] = {
        {"accepted, then interrupted", Answer::Registered, 0, ""},
        {"lease lost", Answer::Lost, 6, "managed Studio registration connection was lost"},
        {"401", Answer::Status401, 3, "managed Studio registration was refused"},
        {"403", Answer::Status403, 5, "managed Studio registration was refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.file("checkout"));
        fs::remove(home_.file("children"));
        const std::string root = home_.file("checkout");
        write_dev_checkout(root, kLinked, platform_->url());
        Registration registration(c.answer);
        TempDir streams;
        LiveRun dev(release_test_path(), {"dev", "--managed"}, environment(write_launch(registration.url())), root,
                    streams.path());

        const bool registered = c.answer == Answer::Registered || c.answer == Answer::Lost;
        if (registered) {
            ASSERT_TRUE(dev.wait_for({"app shop: ready\n", "app admin: ready\n"}, 60s)) << dev.out() << dev.err();
            const std::string out = dev.out();
            EXPECT_EQ(out.rfind("vexamoor dev --managed - workspace checkout\n", 0), 0u) << out;
            const int port = number_after(out, "studio: protocol v1 on http://127.0.0.1:");
            ASSERT_GT(port, 0) << out;
            EXPECT_NE(out.find("studio: protocol v1 on http://127.0.0.1:" + std::to_string(port) + "\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(out.find("(session in"), std::string::npos) << out;
            EXPECT_EQ(out.find("Note: "), std::string::npos) << out;
            EXPECT_TRUE(no_session_records(root));
            EXPECT_EQ(registration.handshake(), expected_handshake());
            EXPECT_EQ(pids_in(home_.file("children")).size(), 2u);
            if (c.answer == Answer::Registered) {
                dev.signal(SIGINT);
            } else {
                registration.release();
            }
        }
        EXPECT_EQ(dev.wait(60s), c.status) << dev.out() << dev.err();
        EXPECT_EQ(registration.authorization(), std::string("Bearer ") + kCredential);
        const std::string out = dev.out();
        const std::string err = dev.err();
        EXPECT_EQ(err, c.err.empty() ? "" : c.err + "\n");
        // The credential is never shown.
        EXPECT_EQ((out + err).find(kCredential), std::string::npos);
        EXPECT_EQ(out.find("studio: http"), std::string::npos) << out;
        EXPECT_TRUE(no_session_records(root));
        if (registered) {
            for (const std::string line : {"shutting down\n", "app shop: stopped\n", "app admin: stopped\n"}) {
                EXPECT_NE(out.find(line), std::string::npos) << line << out;
            }
            for (pid_t p : pids_in(home_.file("children"))) {
                EXPECT_TRUE(process_gone(p)) << "child " << p << " outlived the loop";
            }
        } else {
            // Refused before the loop: nothing printed, no App started.
            EXPECT_EQ(out, "");
            EXPECT_FALSE(fs::exists(home_.file("children")));
        }
        ASSERT_TRUE(registration.wait_ended(60s));
        if (c.answer == Answer::Registered) {
            EXPECT_EQ(registration.close_code(), 1000);
            EXPECT_EQ(registration.close_reason(), "managed_dev_stopped");
        }
    }
}

}  // namespace
}  // namespace vexamoor::e2e
