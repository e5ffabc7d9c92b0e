// End-to-end runs of the identity commands: the built executable against the
// standalone fake platform, with a scratch configuration home, a real secret
// service on a private session bus, and a real git (2.49 or newer) writing a
// scratch global configuration. Logins by all three roads, the parked login
// across processes, the Tenant switch and logout, personal access tokens,
// scripted platform answers and the local profile commands; then the test
// reads git's global configuration and the keyring itself.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/keyring/keyring.h"
#include "ctx/context.h"
#include "domains/profile/profile.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"
#include "timeutil/time.h"

namespace vexamoor::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAcme = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
constexpr const char* kGlobex = "c3b2a190-8f7e-4d6c-9b5a-4f3e2d1c0b9a";
constexpr const char* kUser = "2c4e6a8b-1d3f-4a5b-9c7e-0f2a4c6e8b1d";
constexpr const char* kSeededPAT = "vm_pat_e2e-seeded-token";
constexpr const char* kLeakyPAT = "vm_pat_e2e-leaky-token";
constexpr const char* kLegacyErrorNotice =
    "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy during the "
    "compatibility window.\n";
constexpr const char* kPendingHint =
    "Sign in yourself at the URL, then poll auth status; accepted pending login is not authenticated.";

std::string seed(const std::string& overrides = "") {
    return R"({"tokens":[")" + std::string(kSeededPAT) + R"("],"overrides":[)" + overrides + "]}";
}

// The text value of a key in a one-line JSON object (no escapes in it).
std::string field(const std::string& json, const std::string& key) {
    const std::string open = "\"" + key + "\":\"";
    const size_t at = json.find(open);
    if (at == std::string::npos) return {};
    const size_t from = at + open.size();
    return json.substr(from, json.find('"', from) - from);
}

// Whether a run ended with exactly this status and these two streams.
::testing::AssertionResult Ended(const Outcome& o, int status, const std::string& out, const std::string& err) {
    std::string why;
    if (o.timed_out) why += "\nthe run was killed after its time limit";
    if (o.status != status) why += "\nstatus: want " + std::to_string(status) + ", got " + std::to_string(o.status);
    if (o.out != out) why += "\nstdout: want\n<<" + out + ">>\ngot\n<<" + o.out + ">>";
    if (o.err != err) why += "\nstderr: want\n<<" + err + ">>\ngot\n<<" + o.err + ">>";
    if (why.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}
#define EXPECT_OUTCOME(r, status, out, err) EXPECT_TRUE(Ended((r), (status), (out), (err)))

class AuthE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!PrivateKeyring::available()) return;
        keyring_ = new PrivateKeyring();
        platform_ = new FakePlatformProcess(seed());
    }
    static void TearDownTestSuite() {
        delete platform_;
        delete keyring_;
        platform_ = nullptr;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (!PrivateKeyring::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
        ASSERT_TRUE(keyring_->ok()) << "the private secret service did not start";
        ASSERT_TRUE(platform_->ok()) << "the fake platform did not start";
        std::filesystem::create_directories(config());
        // A git that is too old, for the version gate.
        std::filesystem::create_directories(home_.file("oldgit"));
        write_file(home_.file("oldgit/git"), "#!/bin/sh\necho 'git version 2.39.5'\n");
        ::chmod(home_.file("oldgit/git").c_str(), 0755);
    }

    std::string config() const { return home_.file("config"); }
    std::string git_config() const { return home_.file("gitconfig"); }

    std::vector<std::string> environment(const std::string& path_first = "",
                                         const PrivateKeyring* keyring = nullptr) const {
        std::vector<std::string> set = (keyring ? keyring : keyring_)->child_environment();
        set.push_back("VEXAMOOR_CONFIG_HOME=" + config());
        set.push_back("HOME=" + home_.path());
        set.push_back("GIT_CONFIG_GLOBAL=" + git_config());
        set.push_back("GIT_CONFIG_NOSYSTEM=1");
        const char* path = std::getenv("PATH");
        set.push_back("PATH=" + (path_first.empty() ? "" : path_first + ":") + (path ? path : "/usr/bin:/bin"));
        return scrubbed_environment(set);
    }
    Outcome vx(const std::vector<std::string>& args, const std::string& input = "") const {
        return run(vexamoor_path(), args, {environment(), input, home_.path()});
    }
    Outcome vx_with_old_git(const std::vector<std::string>& args, const std::string& input = "") const {
        return run(vexamoor_path(), args, {environment(home_.file("oldgit")), input, home_.path()});
    }

    // git's own reading of the scratch global configuration.
    std::string git_helpers(const std::string& origin) const {
        const Outcome o = run("/bin/sh", {"-c", "git config --global --get-all credential." + origin + ".helper"},
                              {environment(), "", home_.path()});
        return o.out;
    }
    // The profile store over the same keyring, as the test reads it.
    std::optional<profile::Credential> credential(const std::string& name, const std::string& tenant) const {
        filesystem::OS os;
        filesystem::Locker locker(std::chrono::milliseconds(10));
        auto keyring = test_keyring();
        profile::Store store(config(), &os, &locker, keyring.get());
        auto c = store.GetCredential(ctx::Context::background(), name, tenant);
        if (!c.ok()) return std::nullopt;
        return *c;
    }
    std::string origin() const { return platform_->url(); }

    // The parked device login of a profile, as the store reads it; and the
    // same login with its next poll moved, so that whether a command polls
    // does not depend on how long the commands before it took.
    struct PendingStore {
        filesystem::OS os;
        filesystem::PrivateReader reader;
        filesystem::Locker locker{std::chrono::milliseconds(10)};
        profile::Store store;
        explicit PendingStore(const std::string& home)
            : store(home, &os, &locker, nullptr, {profile::WithPendingStorage(&reader, std::to_string(::getuid()))}) {}
    };
    std::optional<profile::PendingLogin> parked(const std::string& name) const {
        PendingStore s(config());
        auto p = s.store.ReadPendingLogin(name);
        if (!p.ok()) return std::nullopt;
        return *p;
    }
    void move_next_poll(const std::string& name, const timeutil::Time& at) const {
        PendingStore s(config());
        auto p = s.store.ReadPendingLogin(name);
        ASSERT_TRUE(p.ok() && *p) << "no parked login for " << name;
        (*p)->NextPollAt = at;
        const auto st = s.store.WritePendingLogin(name, **p);
        ASSERT_TRUE(st.ok()) << errs::text(st.error());
    }

    static PrivateKeyring* keyring_;
    static FakePlatformProcess* platform_;
    TempDir home_;
};

PrivateKeyring* AuthE2E::keyring_ = nullptr;
FakePlatformProcess* AuthE2E::platform_ = nullptr;

TEST_F(AuthE2E, TokenLoginStoresInTheKeyringAndConfiguresGit) {
    // The version gate refuses an old git before anything is stored.
    const Outcome old = vx_with_old_git({"auth", "login", "--host", origin(), "--token-stdin"}, kSeededPAT);
    EXPECT_EQ(old.status, 2) << old.err;
    EXPECT_NE(old.err.find("requires Git 2.49 or newer"), std::string::npos) << old.err;
    EXPECT_FALSE(credential("default", kAcme));

    EXPECT_OUTCOME(vx({"auth", "login", "--host", origin(), "--token-stdin"}, std::string(kSeededPAT) + "\n  \n"),
                   0, "Logged in. Active profile: default.\n", "");
    auto cred = credential("default", kAcme);
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->AccessToken, kSeededPAT);
    EXPECT_EQ(cred->Kind.str(), "pat");
    EXPECT_NE(read_file(config() + "/config.json").find("\"keyring\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(config() + "/credentials.json")) << "nothing in the fallback file";
    EXPECT_EQ(git_helpers(origin()), "\n!vexamoor workspace git-credential\n");

    // The logged-in user, the profile and the Tenant in each format.
    EXPECT_OUTCOME(vx({"auth", "status"}), 0,
                   "profile  default\nuser_id  " + std::string(kUser) + "\nemail    ada@example.com\nactive   yes\n",
                   "");
    EXPECT_OUTCOME(vx({"profile", "list", "-o", "json"}), 0,
                   R"([{"active":true,"credential_capabilities":["*:*"],"credential_kind":"pat","host":")" + origin() +
                       R"(","profile":"default","tenant_id":")" + kAcme +
                       R"(","tenant_name":"Acme Corp","tenant_slug":"acme"}])" "\n",
                   "");
    EXPECT_OUTCOME(vx({"profile", "list"}), 0,
                   "profile  host" + std::string(origin().size() - 4, ' ') +
                       "  tenant_slug  credential_kind  active\ndefault  " + origin() + "  acme         pat              yes\n",
                   "");
    EXPECT_OUTCOME(vx({"tenant", "current", "-o", "yaml"}), 0,
                   "id: " + std::string(kAcme) + "\nname: Acme Corp\nprofile: default\nslug: acme\n", "");
    EXPECT_OUTCOME(vx({"tenant", "list", "-o", "json"}), 0,
                   R"([{"active":true,"current":true,"id":")" + std::string(kAcme) +
                       R"(","name":"Acme Corp","slug":"acme"},{"active":true,"current":false,"id":")" + kGlobex +
                       R"(","name":"Globex","slug":"globex"}])" "\n",
                   "");
    EXPECT_OUTCOME(vx({"context", "-o", "json"}), 0,
                   R"({"credential":{"capabilities":["*:*"],"expires_at":null,"kind":"pat"},"host":")" + origin() +
                       R"(","identity":{"shared_user_id":")" + kUser +
                       R"(","tenant_identity_id":null,"tenant_user_id":null},"profile":"default",)"
                       R"("tenant":{"id":")" + kAcme +
                       R"(","name":"Acme Corp","slug":"acme"},"workspace":{"id":null,"root":null}})" "\n",
                   "");
    EXPECT_OUTCOME(vx({"config", "get"}), 0,
                   "profile           default\nhost              " + origin() +
                       "\ntenant            acme\nactive            yes\nlinked_workspace  -\n",
                   "");

    // A token login never switches Tenant.
    EXPECT_OUTCOME(vx({"tenant", "use", "globex"}), 3, "",
                   "personal access tokens are tenant-bound and cannot switch tenants; log in with OAuth\n"
                   "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy "
                   "during the compatibility window.\n");

    // Personal access tokens: created once, listed without their text, revoked.
    const Outcome created = vx({"auth", "token", "create", "ci", "-o", "json"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err, "Store this token now -- it will not be shown again.\n");
    const std::string id = field(created.out, "id"), token = field(created.out, "token");
    EXPECT_EQ(id.size(), 36u) << created.out;
    EXPECT_TRUE(token.starts_with("vm_pat_")) << created.out;
    EXPECT_EQ(field(created.out, "name"), "ci");
    const Outcome listed = vx({"auth", "token", "list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find(id + "  ci    " + token.substr(0, 11)), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find(token), std::string::npos) << "never the token itself";
    EXPECT_OUTCOME(vx({"auth", "token", "revoke", id}), 0, "Revoked token " + id + ".\n", "");

    // Logout deletes the keyring entry and keeps the profile.
    EXPECT_OUTCOME(vx({"auth", "logout"}), 0, "Logged out of profile default.\n", "");
    EXPECT_FALSE(credential("default", kAcme));
    EXPECT_EQ(vx({"auth", "status"}).status, 3);
    EXPECT_EQ(vx({"profile", "show", "-o", "json"}).status, 0);
}

// A command that only reads the stored credential ends at once after the
// keyring read, while the HTTP library's preload (started beside the read)
// may still be initialising: the process must wait for it, or the libraries'
// exit-time cleanup races it (a sanitizer report and exit status 1, or worse).
TEST_F(AuthE2E, CommandsEndingAtOnceAfterAKeyringReadExitCleanly) {
    ASSERT_EQ(vx({"auth", "login", "--host", origin(), "--token-stdin"}, kSeededPAT).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"tenant", "list", "-o", "json"}, {"tenant", "current"}, {"auth", "status"}, {"context", "-o", "json"}};
    for (int round = 0; round < 8; ++round) {
        for (const auto& args : commands) {
            const Outcome o = vx(args);
            EXPECT_EQ(o.status, 0) << args[0] << " " << args[1] << ", round " << round << ":\n" << o.err;
            EXPECT_EQ(o.err, "") << args[0] << " " << args[1] << ", round " << round;
        }
        if (HasFailure()) break;
    }
}

// Many desktops leave the secret service to the session bus, which starts it
// on the first call to its name; some keyrings stop when idle and are started
// again the same way. A login stores its token in such a keyring, not in the
// fallback file, and a command reads it there once the service has stopped.
TEST_F(AuthE2E, AKeyringTheBusStartsOnDemandHoldsTheToken) {
    PrivateKeyring on_demand("on-demand:keyring");
    ASSERT_TRUE(on_demand.ok()) << "the private bus did not start";
    const auto vx_on_demand = [&](const std::vector<std::string>& args, const std::string& input = "") {
        return run(vexamoor_path(), args, {environment("", &on_demand), input, home_.path()});
    };
    ASSERT_FALSE(on_demand.service_started());
    EXPECT_OUTCOME(vx_on_demand({"auth", "login", "--host", origin(), "--token-stdin"}, kSeededPAT), 0,
                   "Logged in. Active profile: default.\n", "");
    EXPECT_TRUE(on_demand.service_started());
    EXPECT_FALSE(std::filesystem::exists(config() + "/credentials.json")) << "the token went to the fallback file";
    ASSERT_TRUE(on_demand.stop_service());
    const std::string status =
        "profile  default\nuser_id  " + std::string(kUser) + "\nemail    ada@example.com\nactive   yes\n";
    EXPECT_OUTCOME(vx_on_demand({"auth", "status"}), 0, status, "");
    EXPECT_TRUE(on_demand.service_started()) << "the read started the service again";
    auto cred = credential("default", kAcme);  // this process's bus is the on-demand one
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->AccessToken, kSeededPAT);
}

TEST_F(AuthE2E, WaitingDeviceLoginThenTenantSwitch) {
    const Outcome r = vx({"--profile", "dev", "auth", "login", "--host", origin()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Logged in. Active profile: dev.\n");
    const std::string opening = "Open " + origin() + "/device?user_code=";
    ASSERT_TRUE(r.err.starts_with(opening)) << r.err;
    const std::string code = r.err.substr(opening.size(), 9);
    EXPECT_EQ(r.err, opening + code + " and confirm code " + code + ".\n");
    auto cred = credential("dev", kAcme);
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->Kind.str(), "oauth");
    EXPECT_FALSE(cred->RefreshToken.empty());
    EXPECT_EQ(git_helpers(origin()), "\n!vexamoor workspace git-credential\n");

    EXPECT_OUTCOME(vx({"tenant", "use", "globex"}), 0,
                   "Profile dev now uses Tenant globex (" + std::string(kGlobex) + ").\n", "");
    EXPECT_FALSE(credential("dev", kAcme)) << "the credential of the Tenant left behind is gone";
    ASSERT_TRUE(credential("dev", kGlobex));
    EXPECT_OUTCOME(vx({"tenant", "current"}), 0,
                   "profile  dev\nid       " + std::string(kGlobex) + "\nslug     globex\nname     Globex\n", "");
    const Outcome ctx_out = vx({"context", "-o", "yaml"});
    EXPECT_EQ(ctx_out.status, 0);
    EXPECT_NE(ctx_out.out.find("    kind: oauth\n"), std::string::npos) << ctx_out.out;
    EXPECT_EQ(ctx_out.out.find("expires_at: null"), std::string::npos) << "an OAuth credential shows its expiry";
    EXPECT_OUTCOME(vx({"auth", "logout", "--profile", "dev"}), 0, "Logged out of profile dev.\n", "");
    EXPECT_FALSE(credential("dev", kGlobex));
}

TEST_F(AuthE2E, ParkedLoginAcrossProcesses) {
    const timeutil::Time before = timeutil::Time::now();
    const Outcome begun = vx({"auth", "login", "--host", origin(), "--no-wait", "--profile", "parked", "-o", "json"});
    const timeutil::Time after = timeutil::Time::now();
    ASSERT_EQ(begun.status, 0) << begun.err;
    EXPECT_EQ(begun.err, "");
    EXPECT_TRUE(begun.out.starts_with(R"({"state":"pending","profile":"parked","url":")" + origin() +
                                      R"(/device","user_code":")"))
        << begun.out;
    EXPECT_EQ(field(begun.out, "poll_command"), "vexamoor auth status --profile parked");
    EXPECT_EQ(field(begun.out, "hint"), kPendingHint);
    EXPECT_NE(begun.out.find(R"(,"interval":1,)"), std::string::npos) << begun.out;

    // The first poll is due one interval after the login began.
    const auto stored = parked("parked");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Interval, 1s);
    EXPECT_GE(stored->NextPollAt, before.add_nanos(1000000000));
    EXPECT_LE(stored->NextPollAt, after.add_nanos(1000000000));
    // However slow this machine is, that time has not come for the next two
    // commands.
    const timeutil::Time later = timeutil::Time::now().add_nanos(3600LL * 1000000000);
    move_next_poll("parked", later);

    // Before the first poll time: pending, exit 3, nothing on standard error.
    const Outcome early = vx({"auth", "status", "--profile", "parked"});
    EXPECT_EQ(early.status, 3);
    EXPECT_EQ(early.err, "");
    EXPECT_EQ(early.out.substr(0, early.out.find('\n')), "Device login: pending (profile parked).");

    // Beginning again keeps it.
    const Outcome again = vx({"auth", "login", "--host", origin() + "/", "--no-wait", "--profile", "parked"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("Existing login retained for host \"" + origin() +
                             "\" and Tenant \"chosen during sign-in\". Continue with"),
              std::string::npos)
        << again.out;
    ASSERT_TRUE(parked("parked"));
    EXPECT_EQ(parked("parked")->NextPollAt, later) << "neither command polled";

    // The first poll time has come. The fake approves on the second poll,
    // and answers slow_down to one that comes within a second of the last.
    move_next_poll("parked", timeutil::Time::now());
    EXPECT_EQ(vx({"auth", "status", "--profile", "parked"}).status, 3);
    EXPECT_FALSE(credential("parked", kAcme));
    std::this_thread::sleep_for(1100ms);
    EXPECT_OUTCOME(vx({"auth", "status", "--profile", "parked"}), 0,
                   "profile  parked\nuser_id  " + std::string(kUser) + "\nemail    ada@example.com\nactive   yes\n", "");
    ASSERT_TRUE(credential("parked", kAcme));
    EXPECT_EQ(git_helpers(origin()), "\n!vexamoor workspace git-credential\n");
    EXPECT_OUTCOME(vx({"config", "get", "active"}), 0, "active  parked\n", "");
}

TEST_F(AuthE2E, ParkedLoginFinalizingAndChangedProfile) {
    // The code is redeemed but git is too old to finish: the login stays
    // parked, holding the approved bundle.
    ASSERT_EQ(vx({"auth", "login", "--host", origin(), "--no-wait"}).status, 0);
    move_next_poll("default", timeutil::Time::now());
    EXPECT_EQ(vx({"auth", "status"}).status, 3);
    std::this_thread::sleep_for(1100ms);
    const Outcome blocked = vx_with_old_git({"auth", "status"});
    EXPECT_EQ(blocked.status, 2) << blocked.err;
    const Outcome finalizing = vx({"auth", "login", "--host", origin(), "--no-wait"});
    EXPECT_OUTCOME(finalizing, 0,
                   "Device login: finalizing (profile default).\nExisting login retained for host \"" + origin() +
                       "\" and Tenant \"chosen during sign-in\". Continue with its auth status command, or repeat auth "
                       "login --no-wait with --restart to replace it. The code was already redeemed; finish credential "
                       "setup with vexamoor auth status --profile default.\n",
                   "");
    EXPECT_EQ(vx({"auth", "status"}).status, 0);
    EXPECT_TRUE(credential("default", kAcme));

    // A profile changed between begin and poll: refused and forgotten.
    ASSERT_EQ(vx({"auth", "login", "--host", origin(), "--no-wait", "--profile", "moved"}).status, 0);
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port());
    EXPECT_OUTCOME(vx({"config", "set", "host", nowhere, "--profile", "moved"}), 0,
                   "Set host=" + nowhere + " on profile moved.\n", "");
    const Outcome changed = vx({"auth", "status", "--profile", "moved"});
    EXPECT_EQ(changed.status, 3);
    EXPECT_EQ(changed.err.substr(0, changed.err.find('\n')),
              "profile changed after device login began; restart auth login to avoid overwriting it");
    EXPECT_EQ(read_file(config() + "/pending-login/moved.json"), "null\n") << "nothing parked any more";
}

// Fake platforms scripted to deny, to ask for slower polling, to let the
// authorization expire, and to echo the token in a refusal.
TEST_F(AuthE2E, ScriptedPlatformAnswers) {
    FakePlatformProcess denying(seed(R"({"method":"POST","path":"/oauth/token","status":400,)"
                                     R"("body":{"error":"access_denied","error_description":"no"}})"));
    FakePlatformProcess slowing(seed(R"({"method":"POST","path":"/oauth/token","status":400,)"
                                     R"("body":{"error":"slow_down","error_description":"slower"}})"));
    FakePlatformProcess expiring(seed(R"({"method":"POST","path":"/oauth/device_authorization","status":200,)"
                                      R"("body":{"device_code":"vxd_fixed","user_code":"ABCD-EFGH","expires_in":1,)"
                                      R"("interval":1,"verification_uri":"http://127.0.0.1:9/device"}})"));
    FakePlatformProcess leaking(
        seed(R"({"method":"GET","path":"/api/context/current","status":401,"body":{"detail":"token )" +
             std::string(kLeakyPAT) + R"( is not valid"}})"));
    ASSERT_TRUE(denying.ok() && slowing.ok() && expiring.ok() && leaking.ok());

    const struct {
        const FakePlatformProcess* platform;
        const char* profile;
        std::string state;
        std::string hint;
    } cases[] = {
        {&denying, "denied", "denied", "Authorization was denied or expired; run auth login again."},
        {&slowing, "slowed", "pending", kPendingHint},
        {&expiring, "expired", "expired", "Device authorization expired; run auth login again."},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(vx({"auth", "login", "--host", c.platform->url(), "--no-wait", "--profile", c.profile}).status, 0)
            << c.profile;
    }
    std::this_thread::sleep_for(1100ms);
    for (const auto& c : cases) {
        const Outcome o = vx({"auth", "status", "--profile", c.profile, "-o", "json"});
        EXPECT_EQ(o.status, 3) << c.profile;
        EXPECT_NE(o.out.find("\"state\":\"" + c.state + "\""), std::string::npos) << c.profile << o.out;
        EXPECT_NE(o.out.find("\"hint\":\"" + c.hint + "\""), std::string::npos) << c.profile << o.out;
        if (std::string(c.profile) == "slowed") {
            EXPECT_NE(o.out.find("\"interval\":6,"), std::string::npos) << o.out;
        }
    }
    // Denied and expired logins are forgotten; the slowed one waits.
    EXPECT_FALSE(std::filesystem::exists(config() + "/pending-login/denied.json") &&
                 read_file(config() + "/pending-login/denied.json") != "null\n");
    EXPECT_EQ(read_file(config() + "/pending-login/expired.json"), "null\n");
    EXPECT_NE(read_file(config() + "/pending-login/slowed.json"), "null\n");

    // A token typed into standard input is kept out of the failure text.
    const Outcome leaked = vx({"auth", "login", "--host", leaking.url(), "--token-stdin"}, kLeakyPAT);
    EXPECT_EQ(leaked.status, 3);
    EXPECT_EQ(leaked.err.find(kLeakyPAT), std::string::npos) << leaked.err;
    EXPECT_NE(leaked.err.find("token [redacted] is not valid"), std::string::npos) << leaked.err;
}

// Platforms whose device challenge would have the device code printed: in
// the complete URL (as written or percent-encoded), in the verification URL,
// or as the user code. Both device logins refuse them, showing nothing of
// the code and parking or storing nothing.
TEST_F(AuthE2E, ChallengesThatWouldShowTheDeviceCodeAreRefused) {
    const std::string code = "vxd_e2e-device-secret";
    const std::string page = "http://127.0.0.1:9/device";
    const auto challenge = [&](const std::string& user_code, const std::string& uri, const std::string& complete) {
        return seed(R"({"method":"POST","path":"/oauth/device_authorization","status":200,"body":{"device_code":")" +
                    code + R"(","user_code":")" + user_code + R"(","expires_in":600,"interval":1,)"
                    R"("verification_uri":")" + uri + R"(","verification_uri_complete":")" + complete + R"("}})");
    };
    FakePlatformProcess in_complete(challenge("ABCD-EFGH", page, page + "?device_code=" + code));
    FakePlatformProcess encoded_in_complete(challenge("ABCD-EFGH", page, page + "?c=%76xd%5Fe2e-device-secret"));
    FakePlatformProcess encoded_in_uri(challenge("ABCD-EFGH", page + "/vxd%5Fe2e%2Ddevice%2Dsecret", page));
    FakePlatformProcess as_user_code(challenge(code, page, page));
    ASSERT_TRUE(in_complete.ok() && encoded_in_complete.ok() && encoded_in_uri.ok() && as_user_code.ok());

    const std::string refused =
        "platform returned an invalid device authorization challenge\n" + std::string(kLegacyErrorNotice);
    for (const FakePlatformProcess* platform : {&in_complete, &encoded_in_complete, &encoded_in_uri, &as_user_code}) {
        for (const bool wait : {true, false}) {
            std::vector<std::string> args = {"auth", "login", "--host", platform->url(), "--profile", "coded"};
            if (!wait) args.push_back("--no-wait");
            const Outcome o = vx(args);
            EXPECT_OUTCOME(o, 3, "", refused);
            EXPECT_EQ(o.err.find("e2e-device-secret"), std::string::npos) << o.err;
            EXPECT_FALSE(parked("coded")) << platform->url();
            EXPECT_EQ(vx({"profile", "show", "coded"}).status, 4) << "no profile was stored";
        }
        EXPECT_EQ(git_helpers(platform->url()), "") << "git was not configured";
    }
}

// What only a parked login refuses, the waiting login takes as given: a
// challenge whose lifetime is 0 is shown (controls in the user code blanked,
// the plain URL when there is no complete one), polled once, and ends as
// expired without a wait.
TEST_F(AuthE2E, TheWaitingLoginTakesAChallengeOnlyAParkedLoginRefuses) {
    const std::string page = "http://127.0.0.1:9/device";
    FakePlatformProcess platform(seed(
        R"({"method":"POST","path":"/oauth/device_authorization","status":200,"body":{"device_code":"vxd_e2e-short",)"
        R"("user_code":"AB\u001b[2JCD","expires_in":0,"interval":120,"verification_uri":")" + page +
        R"(","verification_uri_complete":""}},)"
        R"({"method":"POST","path":"/oauth/token","status":400,"body":{"error":"authorization_pending"}})"));
    ASSERT_TRUE(platform.ok());
    const std::vector<std::string> login = {"auth", "login", "--host", platform.url(), "--profile", "short"};
    EXPECT_OUTCOME(vx(login), 3, "",
                   "Open " + page + " and confirm code AB [2JCD.\ndevice authorization expired before approval\n" +
                       std::string(kLegacyErrorNotice));
    std::vector<std::string> parked_login = login;
    parked_login.push_back("--no-wait");
    EXPECT_OUTCOME(vx(parked_login), 3, "",
                   "platform returned an invalid device authorization challenge\n" + std::string(kLegacyErrorNotice));
    EXPECT_FALSE(parked("short"));
    EXPECT_EQ(vx({"profile", "show", "short"}).status, 4) << "no profile was stored";
}

// A password in a host is never echoed, whichever way the host came: the
// environment, a login's --host, `config set host` (which refuses it, as the
// other host inputs do, and stores nothing), or a configuration that already
// holds one.
TEST_F(AuthE2E, HostsWithAPasswordAreNeverEchoed) {
    const std::string secret = "S3cretPW";
    const std::string host = "http://alice:" + secret + "@127.0.0.1:9";
    const std::string refused = "platform host \"http://alice:***@127.0.0.1:9\" is not an absolute HTTP(S) URL\n" +
                                std::string(kLegacyErrorNotice);

    auto env = environment();
    env.push_back("VEXAMOOR_HOST=" + host);
    env.push_back("VEXAMOOR_TOKEN=" + std::string(kSeededPAT));
    env.push_back("VEXAMOOR_TENANT_ID=" + std::string(kAcme));
    EXPECT_OUTCOME(run(vexamoor_path(), {"workspace", "list"}, {env, "", home_.path()}), 2, "", refused);
    EXPECT_OUTCOME(vx({"auth", "login", "--host", host}), 2, "", refused);
    EXPECT_OUTCOME(vx({"auth", "login", "--host", host, "--no-wait"}), 2, "", refused);
    EXPECT_OUTCOME(vx({"auth", "login", "--host", host, "--token-stdin"}, kSeededPAT), 2, "", refused);

    EXPECT_OUTCOME(vx({"config", "set", "host", "http://alice:" + secret + "@h.example"}), 2, "",
                   "platform host \"http://alice:***@h.example\" is not an absolute HTTP(S) URL\n" +
                       std::string(kLegacyErrorNotice));
    EXPECT_OUTCOME(vx({"config", "set", "host", "alice:" + secret + "@h.example", "--profile", "spare"}), 2, "",
                   "platform host \"alice:***@h.example\" is not an absolute HTTP(S) URL\n" +
                       std::string(kLegacyErrorNotice));
    EXPECT_OUTCOME(vx({"profile", "list"}), 0, "No profiles configured -- run `vexamoor auth login`.\n", "");

    // A configuration written before such hosts were refused.
    {
        filesystem::OS os;
        filesystem::Locker locker(std::chrono::milliseconds(10));
        profile::Store store(config(), &os, &locker, nullptr);
        profile::Profile kept;
        kept.Name = "kept";
        kept.Host = "http://alice:" + secret + "@h.example";
        ASSERT_TRUE(store.Put(ctx::Context::background(), kept).ok());
        ASSERT_TRUE(store.Use(ctx::Context::background(), "kept").ok());
    }
    EXPECT_OUTCOME(vx({"profile", "list"}), 0,
                   "profile  host                        tenant_slug  credential_kind  active\n"
                   "kept     http://alice:***@h.example  -            -                yes\n",
                   "");
    EXPECT_OUTCOME(vx({"profile", "show", "-o", "json"}), 0,
                   R"({"active":true,"credential_capabilities":null,"credential_kind":null,)"
                   R"("host":"http://alice:***@h.example","profile":"kept","tenant_id":null,"tenant_name":null,)"
                   R"("tenant_slug":null})" "\n",
                   "");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"profile", "show"}, {"profile", "list", "-o", "yaml"}, {"config", "list", "-o", "json"},
             {"config", "get"}, {"config", "get", "host", "-o", "yaml"}}) {
        const Outcome o = vx(args);
        EXPECT_EQ(o.status, 0) << args[0] << " " << args[1] << o.err;
        EXPECT_NE(o.out.find("http://alice:***@h.example"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find(secret), std::string::npos) << o.out;
        EXPECT_EQ(o.err.find(secret), std::string::npos) << o.err;
    }
}

TEST_F(AuthE2E, LocalProfileCommands) {
    EXPECT_OUTCOME(vx({"profile", "list"}), 0, "No profiles configured -- run `vexamoor auth login`.\n", "");
    EXPECT_OUTCOME(vx({"profile", "list", "-o", "yaml"}), 0, "[]\n", "");
    EXPECT_OUTCOME(vx({"config", "get", "active"}), 0, "active  default\n", "");
    EXPECT_EQ(vx({"config", "get", "foo"}).status, 4);
    EXPECT_EQ(vx({"profile", "use", "ghost"}).status, 1);
    EXPECT_EQ(vx({"profile", "show", "ghost"}).status, 4);
    EXPECT_EQ(vx({"profile", "delete", "ghost"}).status, 4);

    EXPECT_OUTCOME(vx({"config", "set", "host", "https://a.example/", "--profile", "spare"}), 0,
                   "Set host=https://a.example/ on profile spare.\n", "");
    EXPECT_EQ(vx({"config", "get", "foo", "--profile", "spare"}).status, 2);
    EXPECT_OUTCOME(vx({"config", "get", "tenant", "--profile", "spare", "-o", "json"}), 0, "{\"tenant\":null}\n", "");
    EXPECT_OUTCOME(vx({"auth", "switch", "spare"}), 0,
                   "Warning: `vexamoor auth switch` is deprecated; use `vexamoor profile use`.\nActive profile: spare.\n",
                   "Deprecated spelling auth switch; use profile use. Legacy remains available for two subsequent "
                   "stable releases and at least 30 days; removal requires an announced breaking release.\n");
    EXPECT_OUTCOME(vx({"profile", "show", "-o", "json"}), 0,
                   R"({"active":true,"credential_capabilities":null,"credential_kind":null,"host":"https://a.example/",)"
                   R"("profile":"spare","tenant_id":null,"tenant_name":null,"tenant_slug":null})" "\n",
                   "");
    const Outcome listed = run(vexamoor_path(), {"config", "list", "-o", "json"},
                               {[&] {
                                    auto env = environment();
                                    env.push_back("VEXAMOOR_PROFILE=other");
                                    return env;
                                }(),
                                "", home_.path()});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("\"active\":false"), std::string::npos) << "VEXAMOOR_PROFILE names the active one";
    EXPECT_OUTCOME(vx({"config", "set", "tenant", "acme"}), 2, "",
                   "`config set tenant` was removed because Tenant authority is server-owned; use `vexamoor tenant "
                   "use`\nLegacy error presentation is deprecated; use --error-format json, or select --error-format "
                   "legacy during the compatibility window.\n");
    EXPECT_OUTCOME(vx({"profile", "delete", "spare"}), 0, "Deleted profile spare.\n", "");
    EXPECT_OUTCOME(vx({"config", "get", "active"}), 0, "active  default\n", "");
}

}  // namespace
}  // namespace vexamoor::e2e
