// End-to-end runs of the built executable against a hostile platform and a
// hostile local state: answers that echo the session's tokens, names full of
// terminal controls, listings that never end, special files in place of the
// profile store's files and locks, budgets at the clock's end, YAML line
// separators, and answers or arguments that carry nothing usable. One table
// per kind of fault; every case checks the exit status and the streams.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "json/value.h"
#include "timeutil/time.h"

namespace vexamoor::e2e {
namespace {

using namespace std::chrono_literals;

// The fake's own Tenant and user for the tokens it was seeded with.
constexpr const char* kTenant = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
constexpr const char* kUser = "2c4e6a8b-1d3f-4a5b-9c7e-0f2a4c6e8b1d";
// The credential every echoing answer repeats; no output may ever show it.
constexpr const char* kMarker = "vxe2e-marker-5f1c9a7d";
constexpr const char* kRefreshMarker = "vxe2e-refresh-marker-0b8e";

constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kHostile = "f1a2b3c4-0000-4000-8000-000000000002";
constexpr const char* kSales = "5a1e5000-0000-4000-8000-000000000001";
constexpr const char* kRejecting = "5a1e5000-0000-4000-8000-0000000000ee";

constexpr const char* kLegacyErrorNotice =
    "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy during the "
    "compatibility window.\n";

std::string legacy_failure(const std::string& message) { return message + "\n" + kLegacyErrorNotice; }

// A JSON string literal of s.
std::string js(const std::string& s) { return json::compact(json::Value(s)); }

// The Lakehouse whose read answers with `status`.
std::string echo_id(int status) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "ec400000-0000-4000-8000-%012d", status);
    return buf;
}

// Lakehouses of the "hostile" Workspace: names as a hostile platform sends them.
struct HostileName {
    std::string name;  // as the platform has it
    std::string cell;  // as a table shows it
    std::string yaml;  // as YAML writes it
};
const std::vector<HostileName>& hostile_names() {
    static const std::vector<HostileName> names = {
        {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\a", "\"\\e]0;pwned\\a\""},
        {"\x1b[2J", "\\x1b[2J", "\"\\e[2J\""},
        {"two\nforged-row", "two\\nforged-row", "|-\n        two\n        forged-row"},
        {"del\x7f", "del\\x7f", "\"del\\x7F\""},
        {"csi\xc2\x9b" "31m", "csi\\u009b31m", "\"csi\\x9B31m\""},
        {"line\xe2\x80\xa8sep", "line\xe2\x80\xa8sep", "\"line\\Lsep\""},
        {"next\xc2\x85line", "next\\u0085line", "\"next\\x85line\""},
        {"para\xe2\x80\xa9", "para\xe2\x80\xa9", "\"para\\P\""},
    };
    return names;
}

std::string hostile_id(size_t i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "ba000000-0000-4000-8000-%012zu", i + 1);
    return buf;
}

std::string lakehouse_json(const std::string& id, const std::string& name, const std::string& ws,
                           const std::string& ws_name) {
    return R"({"id":")" + id + R"(","name":)" + js(name) + R"(,"slug":)" + js(name) + R"(,"workspace_id":")" + ws +
           R"(","workspace_name":")" + ws_name + R"("})";
}

std::string override_json(const std::string& method, const std::string& path, int status, const std::string& body) {
    return R"({"method":")" + method + R"(","path":")" + path + R"(","status":)" + std::to_string(status) +
           R"(,"body":)" + body + "}";
}

// The message of a rejection the platform vouches for, holding the marker.
std::string rejection_body() {
    const std::string dash = " \xE2\x80\x94 ";
    const std::string message = "rejected: token " + std::string(kMarker) + " may not read this Lakehouse" + dash +
                                "where: lakehouse read" + dash + "fix: sign in again" + dash +
                                "more: vexamoor explain lakehouse_read_denied" + dash +
                                "correlation: c-1 [code=lakehouse_read_denied]";
    return R"({"error":{"code":"lakehouse_read_denied","kind":"authorization","message":)" + js(message) +
           R"(,"correlation_id":"c-1"}})";
}

// The main platform: Workspaces "finance" and "hostile", one answer per
// failing status that echoes the marker, a vouched rejection that does too,
// and a creation answer without an id.
std::string main_seed() {
    std::string s = R"({"tokens":[")" + std::string(kMarker) + R"("],"workspaces":[)";
    s += R"({"id":")" + std::string(kFinance) + R"(","name":"finance","display_name":"Finance"},)";
    s += R"({"id":")" + std::string(kHostile) + R"(","name":"hostile","display_name":"Hostile"}],"lakehouses":[)";
    s += lakehouse_json(kSales, "sales", kFinance, "finance");
    for (size_t i = 0; i < hostile_names().size(); ++i) {
        s += "," + lakehouse_json(hostile_id(i), hostile_names()[i].name, kHostile, "hostile");
    }
    s += R"(],"overrides":[)";
    // The three places an answer's detail is read from, in turn.
    const std::string echo = "token " + std::string(kMarker) + " was refused";
    const std::vector<std::string> bodies = {R"({"detail":)" + js(echo) + "}", R"({"message":)" + js(echo) + "}",
                                             R"({"error":{"message":)" + js(echo) + "}}"};
    int n = 0;
    for (int status : {400, 401, 403, 404, 422, 500, 502, 503}) {
        s += override_json("GET", "/api/lakehouses/" + echo_id(status), status, bodies[size_t(n++) % bodies.size()]);
        s += ",";
    }
    s += override_json("GET", std::string("/api/lakehouses/") + kRejecting, 403, rejection_body()) + ",";
    s += override_json("POST", "/api/lakehouses", 201,
                       R"({"name":"ghost","slug":"ghost","workspace_id":")" + std::string(kFinance) + R"("})");
    return s + "]}";
}

// A platform seeded with the marker and the given scripted answers.
std::string seed_with(const std::vector<std::string>& overrides) {
    std::string s = R"({"tokens":[")" + std::string(kMarker) + R"("],"workspaces":[{"id":")" + kFinance +
                    R"(","name":"finance","display_name":"Finance"}],"lakehouses":[)" +
                    lakehouse_json(kSales, "sales", kFinance, "finance") + R"(],"overrides":[)";
    for (size_t i = 0; i < overrides.size(); ++i) s += (i ? "," : "") + overrides[i];
    return s + "]}";
}

// Whether a run ended with this status within its limit.
::testing::AssertionResult EndedWith(const Outcome& o, int status) {
    if (o.timed_out) return ::testing::AssertionFailure() << "the run was killed after its time limit";
    if (o.status != status) {
        return ::testing::AssertionFailure() << "status: want " << status << ", got " << o.status << "\nstdout:\n"
                                             << o.out << "\nstderr:\n"
                                             << o.err;
    }
    return ::testing::AssertionSuccess();
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Command lines run side by side; each child pays the sanitizers' start-up.
class Batch {
public:
    using Runner = std::function<Outcome(const std::vector<std::string>&)>;
    explicit Batch(Runner runner) : runner_(std::move(runner)) {}
    const Outcome& add(std::vector<std::string> args) {
        calls_.push_back(std::move(args));
        return outcomes_.emplace_back();
    }
    void run() {
        std::vector<std::function<void()>> jobs;
        for (size_t i = 0; i < calls_.size(); ++i) jobs.push_back([this, i] { outcomes_[i] = runner_(calls_[i]); });
        run_parallel(jobs);
    }

private:
    Runner runner_;
    std::vector<std::vector<std::string>> calls_;
    std::deque<Outcome> outcomes_;
};

// The three ways a failure is presented.
const std::vector<std::vector<std::string>> kFormats = {
    {}, {"--error-format", "json", "-o", "json"}, {"--error-format", "json", "-o", "yaml"}};

std::vector<std::string> with_format(const std::vector<std::string>& format, std::vector<std::string> args) {
    args.insert(args.begin(), format.begin(), format.end());
    return args;
}

// Writes a profile (and, when `cred` is given, its credential) the way the
// executable's own store does; the credential goes to the keyring when one
// is given, else to the owner-only fallback file.
void store_profile(const std::string& config, const std::string& host, const std::string& name,
                   const profile::Credential* cred, ports::Keyring* keyring) {
    const auto c = ctx::Context::background();
    filesystem::OS os;
    filesystem::Locker locker(std::chrono::milliseconds(10));
    profile::Store store(config, &os, &locker, keyring);
    profile::Profile p;
    p.Name = name;
    p.Host = host;
    p.TenantID = kTenant;
    p.TenantSlug = "acme";
    p.SharedUserID = kUser;
    p.CredentialKind = profile::CredentialKind(cred ? cred->Kind.str() : "pat");
    ASSERT_TRUE(store.Put(c, p).ok());
    ASSERT_TRUE(store.Use(c, name).ok());
    if (cred) {
        const auto st = store.StoreCredential(c, name, *cred);
        ASSERT_TRUE(st.ok()) << errs::text(st.error());
    }
}

profile::Credential credential(const std::string& kind, const std::string& access, std::chrono::seconds left) {
    profile::Credential cred;
    cred.AccessToken = access;
    cred.Kind = profile::CredentialKind(kind);
    cred.TenantID = kTenant;
    if (kind == "oauth") {
        cred.RefreshToken = kRefreshMarker;
        cred.ExpiresAt = timeutil::Time::now().add_nanos(std::chrono::nanoseconds(left).count());
    }
    return cred;
}

class HardeningE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform_ = new FakePlatformProcess(main_seed()); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(platform_->ok()) << "the fake platform did not start";
        std::filesystem::create_directories(config());
    }

    std::string config() const { return home_.file("config"); }

    // A run with the marker as the environment token against `host`.
    Outcome vx_at(const std::string& host, const std::vector<std::string>& args, std::vector<std::string> set = {},
                  std::chrono::milliseconds limit = 60s) const {
        std::vector<std::string> env = {"VEXAMOOR_TOKEN=" + std::string(kMarker), "VEXAMOOR_HOST=" + host,
                                        "VEXAMOOR_TENANT_ID=" + std::string(kTenant),
                                        "VEXAMOOR_CONFIG_HOME=" + config()};
        // A variable in `set` replaces the default of the same name.
        for (const auto& v : set) {
            const std::string name = v.substr(0, v.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(v);
        }
        return run(vexamoor_path(), args, {scrubbed_environment(env), "", home_.path(), limit});
    }
    Outcome vx(const std::vector<std::string>& args) const { return vx_at(platform_->url(), args); }
    Batch batch_at(const std::string& host) const {
        return Batch([this, host](const std::vector<std::string>& args) { return vx_at(host, args); });
    }

    static FakePlatformProcess* platform_;
    TempDir home_;
};

FakePlatformProcess* HardeningE2E::platform_ = nullptr;

// ---- credentials echoed by the platform ----

struct EchoCase {
    std::string what;
    std::string host;  // empty: the main platform
    std::vector<std::string> args;
    int status;
};

void expect_marker_never_shown(const Outcome& o, const EchoCase& c, const std::vector<std::string>& format) {
    const std::string where = c.what + (format.empty() ? " (legacy)" : " (" + format.back() + ")");
    EXPECT_TRUE(EndedWith(o, c.status)) << where;
    for (const char* secret : {kMarker, kRefreshMarker}) {
        EXPECT_FALSE(contains(o.out, secret)) << where << ": stdout shows it:\n" << o.out;
        EXPECT_FALSE(contains(o.err, secret)) << where << ": stderr shows it:\n" << o.err;
    }
    // The legacy text still carries the platform's words, less the token.
    if (format.empty()) {
        EXPECT_TRUE(contains(o.err, "[redacted]")) << where << ":\n" << o.err;
    }
}

TEST_F(HardeningE2E, EchoedCredentialsNeverReachAnyStream) {
    FakePlatformProcess identity(seed_with({override_json(
        "GET", "/api/context/current", 401, R"({"detail":)" + js("token " + std::string(kMarker) + " revoked") + "}")}));
    FakePlatformProcess discovery(seed_with({override_json(
        "GET", "/.well-known/vexamoor", 500, R"({"detail":)" + js("no issuer for " + std::string(kMarker)) + "}")}));
    ASSERT_TRUE(identity.ok() && discovery.ok());

    std::vector<EchoCase> cases;
    for (auto [status, exit] : std::vector<std::pair<int, int>>{
             {400, 2}, {401, 3}, {403, 5}, {404, 4}, {422, 2}, {500, 1}, {502, 6}, {503, 6}}) {
        cases.push_back({"HTTP " + std::to_string(status), "", {"lakehouse", "show", echo_id(status)}, exit});
    }
    cases.push_back({"vouched rejection", "", {"lakehouse", "show", kRejecting}, 5});
    cases.push_back({"401 on the identity call", identity.url(), {"lakehouse", "list"}, 3});
    cases.push_back({"500 on discovery", discovery.url(), {"lakehouse", "list"}, 1});

    Batch b([this](const std::vector<std::string>& args) {
        // The host travels as the first word, taken off here.
        const std::string host = args.front();
        return vx_at(host, std::vector<std::string>(args.begin() + 1, args.end()));
    });
    std::vector<std::pair<const EchoCase*, const Outcome*>> runs;
    for (const auto& c : cases) {
        for (const auto& format : kFormats) {
            std::vector<std::string> args = with_format(format, c.args);
            args.insert(args.begin(), c.host.empty() ? platform_->url() : c.host);
            runs.emplace_back(&c, &b.add(args));
        }
    }
    b.run();
    for (size_t i = 0; i < runs.size(); ++i) expect_marker_never_shown(*runs[i].second, *runs[i].first, kFormats[i % 3]);

    // The vouched rejection is public: its document shows the platform's
    // message with the token taken out, on both streams.
    const Outcome& doc = *runs[8 * 3 + 1].second;
    EXPECT_TRUE(contains(doc.err, "\"message\":\"rejected: token [redacted] may not read this Lakehouse"))
        << doc.err;
    EXPECT_EQ(doc.out, doc.err);
}

// The same with credentials from a real secret service: a personal access
// token, and an OAuth pair whose refresh the platform answers by echoing the
// refresh token.
TEST_F(HardeningE2E, StoredCredentialsNeverReachAnyStream) {
    if (!PrivateKeyring::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.ok()) << "the private secret service did not start";
    FakePlatformProcess token(seed_with({override_json(
        "POST", "/oauth/token", 500,
        R"({"detail":)" + js("refresh token " + std::string(kRefreshMarker) + " was spent") + "}")}));
    ASSERT_TRUE(token.ok());

    struct Case {
        EchoCase echo;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {{"PAT, HTTP 404", platform_->url(), {"lakehouse", "show", echo_id(404)}, 4}, "pat"},
        {{"PAT, vouched rejection", platform_->url(), {"lakehouse", "show", kRejecting}, 5}, "pat"},
        {{"OAuth refresh answered with 500", token.url(), {"lakehouse", "list"}, 1}, "oauth"},
    };
    auto helper = test_keyring();
    for (const auto& c : cases) {
        TempDir home;
        const std::string config = home.file("config");
        const profile::Credential cred = credential(c.kind, kMarker, 10s);
        store_profile(config, c.echo.host, "web", &cred, helper.get());
        for (const auto& format : kFormats) {
            std::vector<std::string> set = keyring.child_environment();
            set.push_back("VEXAMOOR_CONFIG_HOME=" + config);
            const Outcome o =
                run(vexamoor_path(), with_format(format, c.echo.args), {scrubbed_environment(set), "", home.path()});
            expect_marker_never_shown(o, c.echo, format);
        }
    }
}

// ---- platform text in tables ----

TEST_F(HardeningE2E, TablesShowControlsAsEscapesWhileJSONAndYAMLStayExact) {
    Batch b = batch_at(platform_->url());
    auto& table = b.add({"lakehouse", "list", "--workspace", "hostile"});
    auto& json = b.add({"lakehouse", "list", "--workspace", "hostile", "-o", "json"});
    auto& yaml = b.add({"lakehouse", "list", "--workspace", "hostile", "-o", "yaml"});
    std::vector<const Outcome*> shown;
    for (size_t i = 0; i < hostile_names().size(); ++i) shown.push_back(&b.add({"lakehouse", "show", hostile_id(i)}));
    b.run();

    const auto& names = hostile_names();
    ASSERT_TRUE(EndedWith(json, 0));
    auto parsed = json::parse(json.out);
    ASSERT_TRUE(parsed.ok()) << json.out;
    ASSERT_EQ(parsed->as_array().size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(parsed->as_array()[i].find("name")->as_string(), names[i].name) << i;
    }
    // YAML: every name reads back exactly; the line separators of YAML 1.1
    // are escaped inside double quotes.
    ASSERT_TRUE(EndedWith(yaml, 0));
    for (const auto& n : names) {
        EXPECT_TRUE(contains(yaml.out, "    name: " + n.yaml + "\n")) << n.yaml << "\n" << yaml.out;
    }

    ASSERT_TRUE(EndedWith(table, 0));
    // One header line and one line per Lakehouse: no forged row, and no byte
    // a terminal acts on.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = table.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(table.out.substr(at, nl - at));
    }
    ASSERT_EQ(lines.size(), names.size() + 1) << table.out;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(contains(lines[i + 1], hostile_id(i) + "  " + names[i].cell)) << lines[i + 1];
    }
    for (size_t i = 0; i < table.out.size(); ++i) {
        const auto c = static_cast<unsigned char>(table.out[i]);
        EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << "control byte " << int(c) << " at " << i;
        if (c == 0xc2 && i + 1 < table.out.size()) {
            const auto next = static_cast<unsigned char>(table.out[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next < 0xa0) << "C1 control at " << i;
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(EndedWith(*shown[i], 0)) << i;
        EXPECT_TRUE(contains(shown[i]->out, "\nname         " + names[i].cell + "\n")) << shown[i]->out;
    }
}

// ---- the program's own words ----

// A credential as short as one letter: what came from outside (the platform's
// detail) loses it, the program's own words stay whole, and what is no secret
// (the name of a header) is not treated as one.
TEST_F(HardeningE2E, ShortCredentialsLeaveTheProgramsWordsWhole) {
    const std::string seed =
        R"({"tokens":["x"],"workspaces":[{"id":")" + std::string(kFinance) +
        R"(","name":"finance","display_name":"Finance"}],"lakehouses":[)" +
        lakehouse_json(kSales, "sales", kFinance, "finance") + R"(],"overrides":[)" +
        override_json("GET", "/api/lakehouses/" + echo_id(400), 400, R"({"detail":"token x expired at example.com"})") +
        "]}";
    FakePlatformProcess platform(seed);
    ASSERT_TRUE(platform.ok());
    struct Case {
        std::string what;
        std::string host;
        std::vector<std::string> args;
        int status;
        std::string message;
        std::string document;  // the message of the JSON error document
    };
    const std::vector<Case> cases = {
        {"unreachable platform", "http://127.0.0.1:1", {"lakehouse", "list", "--workspace", kFinance}, 6,
         "could not reach the VexaMoor platform", "could not reach the VexaMoor platform"},
        {"echoed token", platform.url(), {"lakehouse", "show", echo_id(400)}, 2,
         "the server rejected the request: token [redacted] e[redacted]pired at e[redacted]ample.com",
         "invalid argument or required input for vexamoor lakehouse show"},
        {"two injections", platform.url(),
         {"connection", "create", "--custom", "--name", "n", "--inject-header", "h", "--inject-query", "q"}, 2,
         "use only one of --inject-header or --inject-query",
         "use only one of --inject-header or --inject-query for vexamoor connection create"},
        {"reserved header", platform.url(),
         {"connection", "call", "sales", "--method", "GET", "--path", "/", "--header", " Cookie : a=b"}, 2,
         "reserved header \"Cookie\" cannot be supplied",
         "invalid argument or required input for vexamoor connection call"},
    };
    for (const auto& c : cases) {
        const Outcome legacy = vx_at(c.host, c.args, {"VEXAMOOR_TOKEN=x"});
        EXPECT_TRUE(EndedWith(legacy, c.status)) << c.what;
        EXPECT_EQ(legacy.err, legacy_failure(c.message)) << c.what;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--error-format", "json"});
        const Outcome json = vx_at(c.host, args, {"VEXAMOOR_TOKEN=x"});
        EXPECT_TRUE(EndedWith(json, c.status)) << c.what;
        EXPECT_NE(json.err.find("\"message\":" + js(c.document) + ","), std::string::npos) << c.what << ": " << json.err;
    }
}

// A credential holding a quote mark and a backslash: a message that quotes
// the value typed shows it escaped ("vxpat\"Q7...\\Lw..."), and that form is
// taken out as well as the credential as it is.
TEST_F(HardeningE2E, CredentialsAreRedactedInTheirQuotedForm) {
    const std::string token = R"(vxpat"Q7m2Zk9\Lw4Rt8Yp3)";
    const std::string quoted = R"(vxpat\"Q7m2Zk9\\Lw4Rt8Yp3)";
    const struct {
        std::vector<std::string> args;
        std::string message;  // of the legacy text
    } cases[] = {
        {{"-o", token, "lakehouse", "list"}, R"(--output must be one of "table","json","yaml" but got "[redacted]")"},
        {{"--grammar", token, "lakehouse", "list"}, R"(--grammar must be one of "legacy","canonical" but got "[redacted]")"},
        {{"lakehouse", "list", "--page", token}, R"(--page: expected a valid integer but got "[redacted]")"},
    };
    Batch b([this, &token](const std::vector<std::string>& args) {
        return vx_at(platform_->url(), args, {"VEXAMOOR_TOKEN=" + token});
    });
    std::vector<std::pair<const Outcome*, const Outcome*>> runs;
    for (const auto& c : cases) {
        std::vector<std::string> json_args = c.args;
        json_args.insert(json_args.begin(), {"--error-format", "json"});
        runs.emplace_back(&b.add(c.args), &b.add(json_args));
    }
    b.run();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [legacy, json] = runs[i];
        EXPECT_TRUE(EndedWith(*legacy, 2)) << cases[i].message;
        EXPECT_TRUE(contains(legacy->err, "vexamoor: error: " + cases[i].message + "\n")) << legacy->err;
        EXPECT_TRUE(EndedWith(*json, 2)) << cases[i].message;
        for (const Outcome* o : {legacy, json}) {
            for (const std::string& form : {token, quoted}) {
                EXPECT_FALSE(contains(o->out, form)) << cases[i].message << ": stdout shows it:\n" << o->out;
                EXPECT_FALSE(contains(o->err, form)) << cases[i].message << ": stderr shows it:\n" << o->err;
            }
        }
    }
}

// ---- listings that never end ----

TEST_F(HardeningE2E, NameLookupsEndAtTheListingBound) {
    // Every page says there are a billion more.
    const std::string page = R"({"items":[)" + lakehouse_json(kSales, "other", kFinance, "finance") +
                             R"(],"page":1,"pages":1000000000,"size":100,"total":100000000000})";
    const std::string workspaces = R"({"items":[{"id":")" + std::string(kFinance) +
                                   R"(","name":"other","display_name":"Other"}],"page":1,"pages":1000000000,)"
                                   R"("size":100,"total":100000000000})";
    FakePlatformProcess endless(seed_with(
        {override_json("GET", "/api/lakehouses", 200, page), override_json("GET", "/api/workspaces", 200, workspaces)}));
    ASSERT_TRUE(endless.ok());
    const std::string bound = legacy_failure("--all exceeds the 1000-request limit; request individual pages");
    Batch b = batch_at(endless.url());
    auto& lakehouse = b.add({"--timeout", "10s", "lakehouse", "show", "sales"});
    auto& workspace = b.add({"--timeout", "10s", "--workspace", "finance", "lakehouse", "list"});
    b.run();
    for (const Outcome* o : {&lakehouse, &workspace}) {
        EXPECT_TRUE(EndedWith(*o, 2));
        EXPECT_EQ(o->err, bound);
        EXPECT_EQ(o->out, "");
    }
}

// ---- special files in the profile store ----

TEST_F(HardeningE2E, SpecialFilesInTheStoreFailAtOnceNamingTheFile) {
    struct Case {
        std::string what;
        std::string file;                     // in the configuration home
        std::function<void(const std::string&)> make;
        bool profile;                         // a profile "work" without a credential is stored first
        int status;
        std::string err;                      // "" : the profile's missing-credential failure
    };
    auto fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    auto zero = [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); };
    auto huge = [](const std::string& p) {
        std::filesystem::remove(p);
        write_file(p, "");
        std::filesystem::resize_file(p, filesystem::kMaxReadFileBytes + 1);
    };
    auto link = [](const std::string& p) { std::filesystem::create_symlink(p + ".target", p); };
    const std::string missing = legacy_failure("no stored token for profile \"work\" -- run `vexamoor auth login`");
    const std::vector<Case> cases = {
        {"config.json is a named pipe", "config.json", fifo, false, 1, "not a regular file"},
        {"config.json is /dev/zero", "config.json", zero, false, 1, "not a regular file"},
        {"config.json is over the size bound", "config.json", huge, true, 1, "larger than the 16777216-byte limit"},
        {"cache.json is a named pipe", "cache.json", fifo, true, 3, ""},
        {"cache.json is /dev/zero", "cache.json", zero, true, 3, ""},
        {"cache.lock is a named pipe", "cache.lock", fifo, true, 3, ""},
        {"cache.lock is a symbolic link", "cache.lock", link, true, 3, ""},
    };
    for (const auto& c : cases) {
        for (const bool sigterm : {false, true}) {
            TempDir home;
            const std::string config = home.file("config");
            std::filesystem::create_directories(config);
            if (c.profile) store_profile(config, platform_->url(), "work", nullptr, nullptr);
            const std::string path = config + "/" + c.file;
            c.make(path);
            // A command blocked on the file outlives the run's limit (timed_out);
            // one that waited for its own deadline ends with the wrong status.
            RunOptions options{scrubbed_environment({"VEXAMOOR_CONFIG_HOME=" + config}), "", home.path(), 120s};
            std::thread terminator;
            if (sigterm) {
                // SIGTERM while the command runs (or after it ended) ends it.
                options.started = [&](pid_t pid) {
                    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
                    terminator = std::thread([fd] {
                        std::this_thread::sleep_for(300ms);
                        if (fd < 0) return;
                        // The descriptor names this child only, also once it has ended.
                        (void)::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
                        ::close(fd);
                    });
                };
            }
            const Outcome o = run(vexamoor_path(), {"--timeout", "60s", "lakehouse", "list"}, options);
            if (terminator.joinable()) terminator.join();
            const std::string where = c.what + (sigterm ? " (SIGTERM)" : "");
            EXPECT_FALSE(o.timed_out) << where << ": blocked on the file";
            EXPECT_FALSE(std::filesystem::exists(path + ".target")) << where << ": the link was followed";
            if (sigterm) continue;  // where the signal lands decides the status
            EXPECT_TRUE(EndedWith(o, c.status)) << where;
            if (c.err.empty()) {
                EXPECT_EQ(o.err, missing) << where;
            } else {
                EXPECT_EQ(o.err, legacy_failure("read CLI config: read " + path + ": " + c.err)) << where;
            }
        }
    }
}

// ---- refresh lock failures ----

// The refresh lock's real failure is reported, not another process: a
// directory or a link in its place (credential in the secret service), and a
// read-only configuration home (credential in the fallback file, run as an
// unprivileged user when the tests run as root, who may write anywhere).
TEST_F(HardeningE2E, RefreshLockFailuresReportTheirCause) {
    if (!PrivateKeyring::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.ok()) << "the private secret service did not start";
    auto helper = test_keyring();
    struct Case {
        std::string what;
        std::function<void(const std::string& lock)> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a directory", [](const std::string& lock) { std::filesystem::create_directories(lock); }, "is a directory"},
        {"a symbolic link", [](const std::string& lock) { std::filesystem::create_symlink(lock + ".target", lock); },
         "too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        TempDir home;
        const std::string config = home.file("config");
        const profile::Credential cred = credential("oauth", kMarker, 10s);
        store_profile(config, platform_->url(), "web", &cred, helper.get());
        const std::string lock = config + "/refresh-web.lock";
        c.make(lock);
        std::vector<std::string> set = keyring.child_environment();
        set.push_back("VEXAMOOR_CONFIG_HOME=" + config);
        const Outcome o = run(vexamoor_path(), {"lakehouse", "list"}, {scrubbed_environment(set), "", home.path()});
        EXPECT_TRUE(EndedWith(o, 3)) << c.what;
        EXPECT_EQ(o.err, legacy_failure("could not take the refresh lock of profile \"web\": acquire file lock: open " +
                                        lock + ": " + c.reason))
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(lock + ".target")) << c.what;
    }
}

TEST_F(HardeningE2E, RefreshLockInAReadOnlyHome) {
    TempDir home;
    const std::string config = home.file("config");
    const profile::Credential cred = credential("oauth", kMarker, 10s);
    store_profile(config, platform_->url(), "web", &cred, nullptr);
    ASSERT_TRUE(std::filesystem::exists(config + "/credentials.json"));
    std::vector<std::string> args = {vexamoor_path(), "lakehouse", "list"};
    std::string exe = vexamoor_path();
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        const group* nogroup = ::getgrnam("nogroup");
        if (!std::filesystem::exists("/usr/bin/setpriv") || !nobody || !nogroup) {
            GTEST_SKIP() << "setpriv or the nobody user is missing";
        }
        // The run is nobody's, and so are the home and its files.
        ASSERT_EQ(::lchown(home.path().c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
        for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
            ASSERT_EQ(::lchown(e.path().c_str(), nobody->pw_uid, nogroup->gr_gid), 0) << e.path();
        }
        exe = "/usr/bin/setpriv";
        args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", vexamoor_path(), "lakehouse", "list"};
    } else {
        args.erase(args.begin());
    }
    ASSERT_EQ(::chmod(config.c_str(), 0500), 0);
    const Outcome o = run(exe, args,
                          {scrubbed_environment({"VEXAMOOR_CONFIG_HOME=" + config, "HOME=" + home.path()}), "",
                           home.path()});
    ::chmod(config.c_str(), 0700);
    EXPECT_TRUE(EndedWith(o, 3));
    EXPECT_EQ(o.err, legacy_failure("could not take the refresh lock of profile \"web\": acquire file lock: open " +
                                    config + "/refresh-web.lock: permission denied"));
}

// ---- budgets at the clock's end ----

TEST_F(HardeningE2E, BudgetsBeyondTheClockNeverExpire) {
    const std::vector<std::vector<std::string>> budgets = {
        {"--timeout", "2562047h47m16s"},
        {"--deadline", "9223372036854775807ns"},
        {"--timeout", "2562047h47m16s", "--deadline", "9223372036854775807ns"},
    };
    Batch b = batch_at(platform_->url());
    std::vector<const Outcome*> runs;
    for (const auto& budget : budgets) {
        std::vector<std::string> args = budget;
        args.insert(args.end(), {"lakehouse", "list", "--workspace", "finance"});
        runs.push_back(&b.add(args));
    }
    b.run();
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_TRUE(EndedWith(*runs[i], 0)) << budgets[i].front();
        EXPECT_TRUE(contains(runs[i]->out, std::string(kSales) + "  sales")) << runs[i]->out;
    }
}

// ---- answers and arguments that carry nothing usable ----

TEST_F(HardeningE2E, UnusableAnswersAndArgumentsAreRefused) {
    FakePlatformProcess null_listing(seed_with({override_json("GET", "/api/lakehouses", 200, "null")}));
    ASSERT_TRUE(null_listing.ok());
    const std::string malformed = legacy_failure("the VexaMoor platform returned a malformed answer");
    struct Case {
        std::string what;
        std::string host;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a null listing", null_listing.url(), {"lakehouse", "list"}, {}, 6, malformed},
        {"a created record without id", platform_->url(), {"lakehouse", "create", "ghost", "--workspace", "finance"},
         {}, 6, malformed},
        {"a name that is not UTF-8", platform_->url(),
         {"--error-format", "json", "lakehouse", "create", "n\xff" "ame", "--workspace", "finance"}, {}, 2,
         R"({"code":"CLI_INVALID_ARGUMENT","message":"invalid or missing argument for vexamoor lakehouse create",)"
         R"("hint":"Run vexamoor lakehouse create --help for valid verbs, flags, and examples.","docs_url":null})"
         "\n"},
        {"a description that is not UTF-8", platform_->url(),
         {"lakehouse", "create", "ok", "--description", "d\xc3", "--workspace", "finance"}, {}, 2, ""},
        {"a token with a line break", platform_->url(), {"lakehouse", "list"},
         {"VEXAMOOR_TOKEN=" + std::string(kMarker) + "\r\nX-Injected: 1"}, 2,
         legacy_failure("VEXAMOOR_TOKEN must not contain control characters")},
    };
    for (const auto& c : cases) {
        const Outcome o = vx_at(c.host, c.args, c.env);
        EXPECT_TRUE(EndedWith(o, c.status)) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        if (!c.err.empty()) {
            EXPECT_EQ(o.err, c.err) << c.what;
        } else {
            EXPECT_TRUE(contains(o.err, "vexamoor: error: --description must be valid UTF-8\n")) << c.what << o.err;
        }
    }
}

}  // namespace
}  // namespace vexamoor::e2e
