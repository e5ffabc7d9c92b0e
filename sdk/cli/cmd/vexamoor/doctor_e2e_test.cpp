// doctor end to end: the executable against the standalone fake platform
// with an environment token, offline and online, against an unreachable
// platform, with bad --connection input, 25 Connections and the latest
// release (the test variant against a signed release origin over TLS), and
// --python and the Proto pin on scratch checkouts (a fake proto on the search
// path).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domains/release/release_testing.h"
#include "json/value.h"
#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_profile.h"

namespace vexamoor::e2e {
namespace {

// The only token the fake platform is seeded with; DoctorSeed hands it to PlatformSuite as kToken,
// so runs through vx authenticate with it.
constexpr const char* kDoctorToken = "vxe2e-doctor-token";
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
// The "many" Workspace owns every seeded Connection; "finance" owns none.
constexpr const char* kMany = "f1a2b3c4-0000-4000-8000-000000000002";
// Above the 20 Connections doctor selects when no --connection is given, so the connections check
// reports a partial selection.
constexpr int kConnections = 25;

// The id of the many Workspace's Connection n; listed in reverse order.
std::string connection_id(int n) {
    // The format fills the last two digits with n, zero-padded, giving 36 characters plus the
    // terminator. For n=7 the id ends in "07", so for 0..24 string order matches numeric order.
    char id[40];
    std::snprintf(id, sizeof id, "c0000000-0000-4000-8000-0000000000%02d", n);
    return id;
}

// Check ids in the order a full report lists them; OfflineIsIncomplete compares positions one by
// one and the unreachable run looks for each id at the start of a table row.
const std::vector<std::string> kOrder{"profile", "authentication", "checkout", "workspace",
                                      "git",     "git_helper",     "connections", "toolchain",
                                      "proto",   "version",        "latest"};

// Static token, tenant and seed text, given to PlatformSuite as its template argument.
struct DoctorSeed {
    static constexpr const char* kToken = kDoctorToken;
    static constexpr const char* kTenant = kFakeTenant;
    static std::string seed();
};

std::string DoctorSeed::seed() {
    std::string connections;
    // Counts down from 24 so the seed lists Connections in reverse id order; the tests expect
    // ascending ids, so the order is doctor's own, not the seed's. The empty check puts a comma
    // before every entry but the first.
    for (int n = kConnections - 1; n >= 0; --n) {
        connections += std::string(connections.empty() ? "" : ",") + R"({"id":")" + connection_id(n) +
                       R"(","workspace_id":")" + kMany + R"(","name":"GitHub )" + std::to_string(n) +
                       R"(","provider_id":"github"})";
    }
    // One token, two Workspaces and the Connection array built above, all in one JSON object.
    return R"({"tokens":[")" + std::string(kDoctorToken) + R"("],"workspaces":[{"id":")" + kFinance +
           R"(","name":"finance","display_name":"Finance"},{"id":")" + kMany +
           R"(","name":"many","display_name":"Many"}],"connections":[)" + connections + "]}";
}

class DoctorE2E : public PlatformSuite<DoctorSeed> {
protected:
    void SetUp() override {
        PlatformSuite::SetUp();
        // bin is put first on PATH by vx, so a test can shadow a tool there, as
        // PythonAndProtoInACheckout does with proto.
        std::filesystem::create_directories(home_.file("bin"));
    }

    // A run with HOME and a bin directory first on PATH, against `host`
    // (empty: the fake platform), of `exe`, with `more` settings.
    Outcome vx(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& host = "",
               const std::string& exe = vexamoor_path(), std::vector<std::string> more = {}) const {
        const char* path = std::getenv("PATH");
        // HOME and PATH are appended after the caller's settings in `more`, then handed to
        // environment() together.
        more.push_back("HOME=" + home_.path());
        more.push_back("PATH=" + home_.file("bin") + ":" + (path ? path : "/usr/bin:/bin"));
        std::vector<std::string> env = environment(more);
        // Rewrites each VEXAMOOR_HOST entry in place; if environment() yields none, no entry is
        // added.
        if (!host.empty()) {
            for (auto& kv : env) {
                if (kv.rfind("VEXAMOOR_HOST=", 0) == 0) kv = "VEXAMOOR_HOST=" + host;
            }
        }
        // With no cwd the run starts in home_, outside any checkout, which is why the offline
        // report reads "Outside a Workspace checkout."
        return run(exe, args, {env, "", cwd.empty() ? home_.path() : cwd});
    }

    // On unparsable output this records a failure with both streams and returns a default Value,
    // so the callers' ASSERT_TRUE(is_object()) ends the test.
    static json::Value parse(const Outcome& o) {
        auto v = json::parse(o.out);
        EXPECT_TRUE(v.ok()) << o.out << o.err;
        return v.ok() ? *v : json::Value();
    }

    // Linear search of the checks array by id. When none matches it records a failure and returns
    // a function-local static, so the returned reference stays valid.
    static const json::Value& check(const json::Value& report, const std::string& id) {
        for (const auto& c : report.find("checks")->as_array()) {
            if (c.find("id")->as_string() == id) return c;
        }
        static const json::Value none;
        ADD_FAILURE() << "no check " << id;
        return none;
    }

    // Gives "" when the key is missing or not a string, so an expectation fails with a readable
    // diff instead of dereferencing null.
    static std::string field(const json::Value& report, const std::string& id, const char* key) {
        const json::Value* v = check(report, id).find(key);
        return v && v->is_string() ? v->as_string() : "";
    }

};

TEST_F(DoctorE2E, OfflineIsIncomplete) {
    const Outcome o = vx({"doctor", "--offline", "-o", "json"});
    const json::Value r = parse(o);
    ASSERT_TRUE(r.is_object());
    EXPECT_TRUE(r.find("offline")->as_bool());
    EXPECT_FALSE(r.find("complete")->as_bool());
    const auto& checks = r.find("checks")->as_array();
    ASSERT_EQ(checks.size(), kOrder.size());
    for (std::size_t i = 0; i < kOrder.size(); ++i) EXPECT_EQ(checks[i].find("id")->as_string(), kOrder[i]);
    // The five checks that need the network; offline each is skipped with the same detail and
    // marked incomplete.
    for (const char* id : {"authentication", "workspace", "git_helper", "connections", "latest"}) {
        EXPECT_EQ(field(r, id, "status"), "skipped") << id;
        EXPECT_EQ(field(r, id, "detail"), "Network check skipped in offline mode.") << id;
        EXPECT_FALSE(check(r, id).find("complete")->as_bool());
    }
    EXPECT_EQ(field(r, "checkout", "detail"), "Outside a Workspace checkout.");
    EXPECT_EQ(field(r, "git", "status"), "ok") << field(r, "git", "detail");
    EXPECT_EQ(field(r, "toolchain", "status"), "warn");  // outside a checkout
    // Exit 10 means healthy but incomplete, 1 unhealthy; offline the report is never complete, so
    // only these two codes are possible here.
    EXPECT_EQ(o.status, r.find("healthy")->as_bool() ? 10 : 1) << o.out;
    EXPECT_EQ(o.err, "");
}

TEST_F(DoctorE2E, OnlineAgainstTheFakeAndUnreachable) {
    const Outcome o = vx({"doctor", "--workspace", "finance", "-o", "json"});
    const json::Value r = parse(o);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(field(r, "authentication", "detail"),
              "Live identity and Tenant authority verified with the current credential.");
    EXPECT_EQ(field(r, "workspace", "detail"), std::string("Live authority verified for Workspace ") + kFinance + ".");
    EXPECT_EQ(check(r, "workspace").find("data")->find("workspace_id")->as_string(), kFinance);
    EXPECT_EQ(field(r, "git_helper", "detail"), "Git helper inspection needs a checkout and selected Workspace.");
    EXPECT_EQ(field(r, "version", "status"), "ok");
    for (const auto& c : r.find("checks")->as_array()) {
        // Every check, whatever its status, must carry a non-empty detail.
        EXPECT_FALSE(c.find("detail")->as_string().empty()) << c.find("id")->as_string();
    }

    // An unreachable platform: exit 1 and still the whole report, as a table.
    const Outcome down = vx({"doctor", "--workspace", "finance"}, "", "http://127.0.0.1:" + std::to_string(closed_port()));
    EXPECT_EQ(down.status, 1);
    // The table starts with the verdict line; each check row starts on a new line with its id and
    // a space.
    EXPECT_EQ(down.out.rfind("Report: failed (healthy=false, complete=", 0), 0u) << down.out;
    for (const std::string& id : kOrder) EXPECT_NE(down.out.find("\n" + id + " "), std::string::npos) << id;
    EXPECT_NE(down.out.find("Live issuer, identity, Tenant or checkout verification failed."), std::string::npos);
}

TEST_F(DoctorE2E, TwentyFiveConnectionsAndTheLatestRelease) {
    namespace rt = release::testutil;
    rt::TestKey key;
    rt::ReleaseOrigin origin;
    // Version 1.2.3 on the stable channel, signed with key; the release settings point the test
    // variant at this origin, key and CA.
    origin.publish(key, "/", "1.2.3", rt::valid_archive().gz(), "stable");
    const std::vector<std::string> release{"VEXAMOOR_TEST_RELEASE_ORIGIN=" + origin.origin("/"),
                                           "VEXAMOOR_TEST_RELEASE_KEY=" + key.public_base64(),
                                           "VEXAMOOR_TEST_RELEASE_CA_FILE=" + rt::ReleaseOrigin::ca().ca_file()};
    const std::string variant = binary_dir() + "/bin/vexamoor-release-test";

    // The test variant is the executable that reads the VEXAMOOR_TEST_RELEASE settings; the same
    // settings go to both the JSON and table runs.
    const Outcome o = vx({"doctor", "--workspace", "many", "-o", "json"}, "", "", variant, release);
    const json::Value r = parse(o);
    ASSERT_TRUE(r.is_object());
    // Twenty Connections probed in sorted id order, each healthy through the
    // fake's egress gateway; the report is healthy but incomplete.
    const json::Value& c = check(r, "connections");
    EXPECT_EQ(field(r, "connections", "status"), "warn");
    EXPECT_EQ(field(r, "connections", "detail"),
              "Connection probes completed without provider response bodies. Only the first 20 of 25 Connections "
              "were selected.");
    EXPECT_EQ(field(r, "connections", "remedy"),
              "Use repeatable --connection refs to inspect the remaining Connections.");
    EXPECT_FALSE(c.find("complete")->as_bool());
    const json::Value* data = c.find("data");
    ASSERT_TRUE(data != nullptr && data->is_object()) << o.out;
    // total counts every Connection of the Workspace (25) while the nested checks hold only the 20
    // selected.
    EXPECT_EQ(data->find("total")->to_int64().value_or(0), kConnections);
    EXPECT_FALSE(data->find("complete")->as_bool());
    const auto& nested = data->find("checks")->as_array();
    ASSERT_EQ(nested.size(), 20u);
    // Ids 00 to 19 in ascending order, though the seed listed them 24 down to 0.
    for (int n = 0; n < 20; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(nested[n].find("id")->as_string(), connection_id(n));
        EXPECT_EQ(nested[n].find("status")->as_string(), "ok") << nested[n].find("detail")->as_string();
        EXPECT_EQ(nested[n].find("data")->find("connection_id")->as_string(), connection_id(n));
    }
    // The latest signed release, read from the release origin.
    EXPECT_EQ(field(r, "latest", "status"), "ok") << field(r, "latest", "detail");
    EXPECT_EQ(check(r, "latest").find("data")->find("latest")->as_string(), "1.2.3");
    // Healthy but incomplete, so exit 10 even with every probe ok.
    EXPECT_EQ(o.status, 10) << o.out;
    EXPECT_TRUE(r.find("healthy")->as_bool()) << o.out;
    EXPECT_FALSE(r.find("complete")->as_bool());

    // The table: the verdict and one nested row per probed Connection.
    const Outcome table = vx({"doctor", "--workspace", "many"}, "", "", variant, release);
    EXPECT_EQ(table.status, 10);
    EXPECT_EQ(table.out.rfind("Report: unverified (healthy=true, complete=false, exit=10)\n", 0), 0u) << table.out;
    // Row for the last selected Connection (19) is present; the first unselected (20) is absent.
    EXPECT_NE(table.out.find("\nconnection/" + connection_id(19) + " "), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("connection/" + connection_id(20)), std::string::npos) << table.out;

    // Named refs: one healthy by name, one matching nothing (unknown health);
    // a bad release signature makes latest an error.
    rt::TestKey other;
    const std::vector<std::string> wrong_key{release[0], "VEXAMOOR_TEST_RELEASE_KEY=" + other.public_base64(),
                                             release[2]};
    // One ref matching a Connection name and one matching nothing; the nested ids echo the refs as
    // given, not Connection ids.
    const json::Value named = parse(vx({"doctor", "--workspace", "many", "--connection", "GitHub 7", "--connection",
                                        "nothing", "-o", "json"},
                                       "", "", variant, wrong_key));
    ASSERT_TRUE(named.is_object());
    EXPECT_EQ(field(named, "connections", "status"), "warn");
    EXPECT_EQ(field(named, "connections", "detail"), "One or more Connections have unknown authentication health.");
    const auto& two = check(named, "connections").find("data")->find("checks")->as_array();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].find("id")->as_string(), "GitHub 7");
    EXPECT_EQ(two[0].find("status")->as_string(), "ok");
    EXPECT_EQ(two[1].find("id")->as_string(), "nothing");
    EXPECT_EQ(two[1].find("status")->as_string(), "warn");
    EXPECT_EQ(field(named, "latest", "status"), "error");
    EXPECT_EQ(field(named, "latest", "detail"), "Could not verify the latest stable CLI release.");
    // The latest error alone is enough to make the report unhealthy.
    EXPECT_FALSE(named.find("healthy")->as_bool());
}

TEST_F(DoctorE2E, BadConnectionSelectors) {
    std::vector<std::string> many{"doctor"};
    // 21 selectors, one over the limit of 20; refused with exit 2 before any report is printed.
    for (int i = 0; i < 21; ++i) {
        many.push_back("--connection");
        many.push_back("c" + std::to_string(i));
    }
    const Outcome too_many = vx(many);
    EXPECT_EQ(too_many.status, 2);
    EXPECT_NE(too_many.err.find("doctor accepts at most 20 --connection selectors per run"), std::string::npos)
        << too_many.err;
    EXPECT_EQ(too_many.out, "");
    // Whitespace-only counts as empty.
    const Outcome blank = vx({"doctor", "--connection", "  "});
    EXPECT_EQ(blank.status, 2);
    EXPECT_NE(blank.err.find("doctor --connection requires a non-empty ref"), std::string::npos) << blank.err;
}

TEST_F(DoctorE2E, PythonAndProtoInACheckout) {
    TempDir co;
    // A scratch checkout: contract 1 and no Workspace link in vexamoor.toml, a .git directory and
    // one Function.
    write_file(co.file("vexamoor.toml"), "[workspace]\ncontract = 1\n");
    std::filesystem::create_directories(co.file(".git"));
    std::filesystem::create_directories(co.file("functions/orders"));
    // The parenthesised import spans two lines; the test expects it still found, giving the extras
    // data and serve.
    write_file(co.file("functions/orders/function.py"), "import duckdb\nfrom fastapi import (\n    FastAPI)\n");
    const std::string site = co.file(".venv/lib/python3.12/site-packages");
    std::filesystem::create_directories(site + "/duckdb-1.2.9.dist-info");
    // A fake installed duckdb 1.2.9 in the checkout's virtual environment, below the 1.3 the
    // expected closure report requires.
    write_file(site + "/duckdb-1.2.9.dist-info/METADATA", "Metadata-Version: 2.1\nName: duckdb\nVersion: 1.2.9\n");

    // Offline --python still exits 10: the python row is warn and incomplete while the report
    // stays healthy.
    const Outcome py = vx({"doctor", "--python", "--offline"}, co.path());
    EXPECT_EQ(py.status, 10) << py.out << py.err;
    EXPECT_EQ(py.out.rfind("Report: unverified (healthy=true, complete=false, exit=10)\n\n", 0), 0u) << py.out;
    EXPECT_NE(py.out.find("python  warn    false     Required Function Python capabilities are missing or incompatible."),
              std::string::npos)
        << py.out;
    const json::Value r = parse(vx({"doctor", "--python", "-o", "json"}, co.path()));
    ASSERT_TRUE(r.is_object());
    // --python narrows the report to the python check alone.
    ASSERT_EQ(r.find("checks")->as_array().size(), 1u);
    const json::Value* data = check(r, "python").find("data");
    ASSERT_TRUE(data != nullptr && data->is_object());
    ASSERT_EQ(data->find("closures")->as_array().size(), 4u);
    EXPECT_EQ(json::compact(*data->find("functions")),
              R"([{"path":"functions/orders/function.py","required_extras":["data","serve"],"dynamic_imports":[],"unknown_imports":[]}])");
    EXPECT_EQ(json::compact(*data->find("closures")->as_array()[0].find("incompatible")), R"(["duckdb 1.2.9 < 1.3"])");

    // Pin 0.45.2 while the fake proto on PATH reports 0.46.0; owner_all makes the script
    // executable.
    write_file(co.file(".prototools"), "proto = \"0.45.2\"\n");
    write_file(home_.file("bin/proto"), "#!/bin/sh\necho 'proto 0.46.0'\n");
    std::filesystem::permissions(home_.file("bin/proto"), std::filesystem::perms::owner_all);
    const json::Value d = parse(vx({"doctor", "--offline", "-o", "json"}, co.path()));
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(field(d, "proto", "detail"), "The active Proto engine does not match this checkout's pin.");
    EXPECT_EQ(field(d, "proto", "remedy"), "Activate Proto 0.45.2 using this checkout's toolchain instructions.");
    EXPECT_EQ(check(d, "proto").find("data")->find("installed")->as_string(), "0.46.0");
    EXPECT_EQ(field(d, "checkout", "detail"), "The checkout is not linked to a Workspace.");
    // Inside a checkout the toolchain check is an error, where outside it is only a warning.
    EXPECT_EQ(field(d, "toolchain", "status"), "error");  // inside a checkout
}

}  // namespace
}  // namespace vexamoor::e2e
