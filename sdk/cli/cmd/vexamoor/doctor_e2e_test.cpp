// doctor end to end: the executable against the standalone fake platform
// with an environment token, offline and online, against an unreachable
// platform, with bad --connection input, and --python and the Proto pin on
// scratch checkouts (a fake proto on the search path).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/value.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {
namespace {

constexpr const char* kToken = "vxe2e-doctor-token";
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";

const std::vector<std::string> kOrder{"profile", "authentication", "checkout", "workspace",
                                      "git",     "git_helper",     "connections", "toolchain",
                                      "proto",   "version",        "latest"};

std::string seed() {
    return R"({"tokens":[")" + std::string(kToken) + R"("],"workspaces":[{"id":")" + kFinance +
           R"(","name":"finance","display_name":"Finance"}]})";
}

class DoctorE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform_ = new FakePlatformProcess(seed()); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(platform_->ok()) << "the fake platform did not start";
        std::filesystem::create_directories(home_.file("config"));
        std::filesystem::create_directories(home_.file("bin"));
    }

    Outcome vx(const std::vector<std::string>& args, const std::string& cwd = "",
               const std::string& host = "") const {
        std::vector<std::string> set{"VEXAMOOR_TOKEN=" + std::string(kToken),
                                     "VEXAMOOR_HOST=" + (host.empty() ? platform_->url() : host),
                                     "VEXAMOOR_TENANT_ID=" + std::string(kFakeTenant),
                                     "VEXAMOOR_CONFIG_HOME=" + home_.file("config"), "HOME=" + home_.path()};
        const char* path = std::getenv("PATH");
        set.push_back("PATH=" + home_.file("bin") + ":" + (path ? path : "/usr/bin:/bin"));
        return run(vexamoor_path(), args, {scrubbed_environment(set), "", cwd.empty() ? home_.path() : cwd});
    }

    static json::Value parse(const Outcome& o) {
        auto v = json::parse(o.out);
        EXPECT_TRUE(v.ok()) << o.out << o.err;
        return v.ok() ? *v : json::Value();
    }

    static const json::Value& check(const json::Value& report, const std::string& id) {
        for (const auto& c : report.find("checks")->as_array()) {
            if (c.find("id")->as_string() == id) return c;
        }
        static const json::Value none;
        ADD_FAILURE() << "no check " << id;
        return none;
    }

    static std::string field(const json::Value& report, const std::string& id, const char* key) {
        const json::Value* v = check(report, id).find(key);
        return v && v->is_string() ? v->as_string() : "";
    }

    static FakePlatformProcess* platform_;
    TempDir home_;
};

FakePlatformProcess* DoctorE2E::platform_ = nullptr;

TEST_F(DoctorE2E, OfflineIsIncomplete) {
    const Outcome o = vx({"doctor", "--offline", "-o", "json"});
    const json::Value r = parse(o);
    ASSERT_TRUE(r.is_object());
    EXPECT_TRUE(r.find("offline")->as_bool());
    EXPECT_FALSE(r.find("complete")->as_bool());
    const auto& checks = r.find("checks")->as_array();
    ASSERT_EQ(checks.size(), kOrder.size());
    for (std::size_t i = 0; i < kOrder.size(); ++i) EXPECT_EQ(checks[i].find("id")->as_string(), kOrder[i]);
    for (const char* id : {"authentication", "workspace", "git_helper", "connections", "latest"}) {
        EXPECT_EQ(field(r, id, "status"), "skipped") << id;
        EXPECT_EQ(field(r, id, "detail"), "Network check skipped in offline mode.") << id;
        EXPECT_FALSE(check(r, id).find("complete")->as_bool());
    }
    EXPECT_EQ(field(r, "checkout", "detail"), "Outside a Workspace checkout.");
    EXPECT_EQ(field(r, "git", "status"), "ok") << field(r, "git", "detail");
    EXPECT_EQ(field(r, "toolchain", "status"), "warn");  // outside a checkout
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
        EXPECT_FALSE(c.find("detail")->as_string().empty()) << c.find("id")->as_string();
    }

    // An unreachable platform: exit 1 and still the whole report, as a table.
    const Outcome down = vx({"doctor", "--workspace", "finance"}, "", "http://127.0.0.1:" + std::to_string(closed_port()));
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.out.rfind("Report: failed (healthy=false, complete=", 0), 0u) << down.out;
    for (const std::string& id : kOrder) EXPECT_NE(down.out.find("\n" + id + " "), std::string::npos) << id;
    EXPECT_NE(down.out.find("Live issuer, identity, Tenant or checkout verification failed."), std::string::npos);
}

TEST_F(DoctorE2E, BadConnectionSelectors) {
    std::vector<std::string> many{"doctor"};
    for (int i = 0; i < 21; ++i) {
        many.push_back("--connection");
        many.push_back("c" + std::to_string(i));
    }
    const Outcome too_many = vx(many);
    EXPECT_EQ(too_many.status, 2);
    EXPECT_NE(too_many.err.find("doctor accepts at most 20 --connection selectors per run"), std::string::npos)
        << too_many.err;
    EXPECT_EQ(too_many.out, "");
    const Outcome blank = vx({"doctor", "--connection", "  "});
    EXPECT_EQ(blank.status, 2);
    EXPECT_NE(blank.err.find("doctor --connection requires a non-empty ref"), std::string::npos) << blank.err;
}

TEST_F(DoctorE2E, PythonAndProtoInACheckout) {
    TempDir co;
    write_file(co.file("vexamoor.toml"), "[workspace]\ncontract = 1\n");
    std::filesystem::create_directories(co.file(".git"));
    std::filesystem::create_directories(co.file("functions/orders"));
    write_file(co.file("functions/orders/function.py"), "import duckdb\nfrom fastapi import (\n    FastAPI)\n");
    const std::string site = co.file(".venv/lib/python3.12/site-packages");
    std::filesystem::create_directories(site + "/duckdb-1.2.9.dist-info");
    write_file(site + "/duckdb-1.2.9.dist-info/METADATA", "Metadata-Version: 2.1\nName: duckdb\nVersion: 1.2.9\n");

    const Outcome py = vx({"doctor", "--python", "--offline"}, co.path());
    EXPECT_EQ(py.status, 10) << py.out << py.err;
    EXPECT_EQ(py.out.rfind("Report: unverified (healthy=true, complete=false, exit=10)\n\n", 0), 0u) << py.out;
    EXPECT_NE(py.out.find("python  warn    false     Required Function Python capabilities are missing or incompatible."),
              std::string::npos)
        << py.out;
    const json::Value r = parse(vx({"doctor", "--python", "-o", "json"}, co.path()));
    ASSERT_TRUE(r.is_object());
    ASSERT_EQ(r.find("checks")->as_array().size(), 1u);
    const json::Value* data = check(r, "python").find("data");
    ASSERT_TRUE(data != nullptr && data->is_object());
    ASSERT_EQ(data->find("closures")->as_array().size(), 4u);
    EXPECT_EQ(json::compact(*data->find("functions")),
              R"([{"path":"functions/orders/function.py","required_extras":["data","serve"],"dynamic_imports":[],"unknown_imports":[]}])");
    EXPECT_EQ(json::compact(*data->find("closures")->as_array()[0].find("incompatible")), R"(["duckdb 1.2.9 < 1.3"])");

    write_file(co.file(".prototools"), "proto = \"0.45.2\"\n");
    write_file(home_.file("bin/proto"), "#!/bin/sh\necho 'proto 0.46.0'\n");
    std::filesystem::permissions(home_.file("bin/proto"), std::filesystem::perms::owner_all);
    const json::Value d = parse(vx({"doctor", "--offline", "-o", "json"}, co.path()));
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(field(d, "proto", "detail"), "The active Proto engine does not match this checkout's pin.");
    EXPECT_EQ(field(d, "proto", "remedy"), "Activate Proto 0.45.2 using this checkout's toolchain instructions.");
    EXPECT_EQ(check(d, "proto").find("data")->find("installed")->as_string(), "0.46.0");
    EXPECT_EQ(field(d, "checkout", "detail"), "The checkout is not linked to a Workspace.");
    EXPECT_EQ(field(d, "toolchain", "status"), "error");  // inside a checkout
}

}  // namespace
}  // namespace vexamoor::e2e
