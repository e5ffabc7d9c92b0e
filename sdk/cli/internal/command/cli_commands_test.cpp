// The cli group in two tables: command lines decoded into leaf records, and
// records run against the real release service (over a recording fake of the
// release origin and the binary installer), the real documentation service
// and the push-rejection catalogue.
#include "command/cli_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "command/leaf_testing.h"
#include "domains/docs/docs.h"
#include "domains/release/release.h"
#include "domains/release/release_testing.h"
#include "domains/version/version.h"
#include "presentation/renderer.h"
#include "workspace-model/rejection/rejection.h"

namespace vexamoor::command {
namespace {

using testing::describe;
using testing::LeafRun;
using testing::parse_line;

// ---- argv -> record ----

TEST(CliCommands, CommandLinesDecodeIntoRecords) {
    // Each pointer renders a decoded record field by field. In the expected texts an unset
    // optional shows as "-", strings are quoted and booleans print as true or false, while "error"
    // stands for a line that must fail to decode.
    const auto version = &describe<kVersionFields>;
    const auto update = &describe<kUpdateFields>;
    const auto docs = &describe<kDocsFields>;
    const auto explain = &describe<kExplainFields>;
    // Rows with a fourth value decode under Grammar::kCanonical, which is how the alias upgrade
    // and the upper-case code are checked; the other rows leave the grammar to expect_decodes. A
    // channel such as edge, a second docs topic, a missing code and a second code must all fail.
    const testing::DecodeCase cases[] = {
        {{"version"}, version, "check=false"},
        {{"update"}, update, "channel=-"},
        {{"update", "--channel", "beta"}, update, R"(channel="beta")"},
        {{"upgrade", "--channel=nightly"}, update, R"(channel="nightly")", Grammar::kCanonical},
        {{"update", "--channel", "edge"}, update, "error"},
        {{"docs"}, docs, "topic=- raw=false"},
        {{"docs", "agents", "--raw"}, docs, R"(topic="agents" raw=true)"},
        {{"docs", "a", "b"}, docs, "error"},
        {{"explain", "git_conflict"}, explain, R"(code="git_conflict")"},
        {{"explain", "GIT_CONFLICT"}, explain, R"(code="GIT_CONFLICT")", Grammar::kCanonical},
        {{"explain"}, explain, "error"},
        {{"explain", "git_conflict", "git_size_limit"}, explain, "error"},
    };
    testing::expect_decodes(cases);
}

// ---- record -> run ----

namespace rt = release::testutil;

// The release origin as a map of URLs; every request is recorded.
class OriginFake final : public ports::HTTPClient {
public:
    // Keyed by absolute URL, so a request must match the published path exactly; requests keeps
    // every URL in call order, misses included.
    std::map<std::string, std::string> files;
    std::vector<std::string> requests;
    // The URL is logged before the lookup, so a 404 still shows in requests. A miss answers 404
    // with body "missing", and that surfaces in the version check's failure text as HTTP 404.
    errs::Result<ports::HTTPResponse> Do(const ctx::Context&, const ports::HTTPRequest& req) override {
        requests.push_back(req.URL);
        auto it = files.find(req.URL);
        if (it == files.end()) return ports::HTTPResponse{.StatusCode = 404, .Header = {}, .Body = "missing"};
        return ports::HTTPResponse{.StatusCode = 200, .Header = {}, .Body = it->second};
    }
};

// Records each replacement as "path <- data" and returns failure as it stands; the last steps of
// the Update test set failure to make the install step fail.
class RecordingInstaller final : public ports::BinaryInstaller {
public:
    std::vector<std::string> calls;
    errs::Error failure;
    errs::Status ReplaceExecutable(const std::string& path, std::string_view data) override {
        calls.push_back(path + " <- " + std::string(data));
        return failure;
    }
};

// Reports the same installation on every call: the executable shadowed by a second PATH candidate,
// status warning and one hint; kInstallationLines is how a table-format check prints it.
class FixedInspector final : public ports::InstallationInspector {
public:
    ports::Installation Inspect(const ctx::Context&) override {
        return {.Executable = "/home/u/.local/bin/vexamoor",
                .Candidates = {{"/home/u/.local/bin/vexamoor", "/opt/vexamoor/bin/vexamoor", "executable"},
                               {"/usr/bin/vexamoor", "/usr/bin/vexamoor", "executable"}},
                .Shadowed = true,
                .Status = "warning",
                .Hints = {"Remove /usr/bin/vexamoor or put ~/.local/bin first on PATH."}};
    }
};

// Every published file lives under this prefix; the Update test strips it so that expected request
// paths stay relative.
const std::string kOrigin = "https://releases.test/r/";
const std::string kNewExecutable = "#!/bin/sh\necho new\n";
// The source commit that every expected output gives for the published releases, distinct from the
// installed build's source of 40 'f'.
const std::string kCommit(40, 'c');
// The check's table lines of FixedInspector's report.
const std::string kInstallationLines =
    "Executable: /home/u/.local/bin/vexamoor\n"
    "Installation: warning\n"
    "PATH: /home/u/.local/bin/vexamoor -> /opt/vexamoor/bin/vexamoor (executable)\n"
    "PATH: /usr/bin/vexamoor -> /usr/bin/vexamoor (executable)\n"
    "Remove /usr/bin/vexamoor or put ~/.local/bin first on PATH.\n";

class CliRun : public ::testing::Test {
protected:
    // Publishes three releases: 1.3.0 behind the stable channel, 1.4.0-rc.1 behind beta, and 1.2.3
    // with no channel file, so 1.2.3 is reachable only by explicit version.
    CliRun() {
        publish("1.3.0", "stable");
        publish("1.4.0-rc.1", "beta");
        publish("1.2.3", "");
    }
    // Each release directory holds the manifest, its signature by key_ and one archive, for
    // linux/amd64 only; that matches the unsupported_platform result expected on freebsd. A
    // channel file holds the version followed by a newline.
    void publish(const std::string& version, const std::string& channel) {
        const std::string archive = rt::valid_archive(kNewExecutable).gz();
        const std::string manifest = json::write(rt::manifest_json(version, archive), {.escape_html = false, .indent = " "});
        const std::string dir = kOrigin + "cli/v" + version + "/";
        origin_.files[dir + "manifest.json"] = manifest;
        origin_.files[dir + "manifest.json.sig"] = key_.signature_document(manifest);
        origin_.files[dir + "vexamoor_" + version + "_linux_amd64.tar.gz"] = archive;
        if (!channel.empty()) origin_.files[kOrigin + "cli/channels/" + channel] = version + "\n";
    }
    // key "": a build without release configuration, as the wiring builds it.
    Releases releases(std::string os = "linux", std::string current = "1.2.0", std::string key = "-") {
        if (key == "-") key = key_.public_base64();
        const bool configured = !key.empty();
        return Releases{.service = std::make_shared<release::Service>(release::New(
            &origin_, &installer_,
            release::Config{.Origin = kOrigin,
                            .TrustedManifestKey = std::move(key),
                            .CurrentVersion = current,
                            .CurrentSource = std::string(40, 'f'),
                            .ExecutablePath = "/home/u/.local/bin/vexamoor",
                            .OS = std::move(os),
                            .Arch = "amd64"},
            {release::WithInstallationInspector(&inspector_)})),
                        .configured = configured};
    }

    rt::TestKey key_;
    OriginFake origin_;
    RecordingInstaller installer_;
    FixedInspector inspector_;
};

// Runs fn and keeps the failure's text.
int run_keeping(LeafRun& lr, std::string& failure, const std::function<errs::Status(RuntimeContext&)>& fn) {
    // Returns whatever LeafRun::run makes of fn's status. The cases expect 0 on success, 2 for the
    // usage conflict, 1 for plain refusals, 4 for unknown topics and codes, and 6 when the version
    // check cannot run. failure is cleared on success, so a stale text never reaches the next
    // assertion.
    return lr.run([&](RuntimeContext& r) {
        auto st = fn(r);
        failure = st.ok() ? "" : errs::text(st.error());
        return st;
    });
}

TEST_F(CliRun, Version) {
    // The identity line follows the running build's version service, so the expectation needs no
    // change from build to build; it reads linux/amd64 even for Releases{}.
    const version::Info info = version::Service().Current();
    const std::string line = "vexamoor " + info.Version + " (source " + info.Source + ", linux/amd64, " +
                             info.Toolchain + ")\n";
    struct Case {
        const char* name;
        std::string_view format;
        bool check;
        Releases releases;
        int status;
        std::string out;
        std::string failure;
    };
    // Identity output is the same with or without release configuration. A check without a
    // configured key and a check without any service both end in 6 with the same text. Installed
    // 1.2.0 against stable 1.3.0 gives upgrade_available, installed 1.3.0 gives current, and
    // freebsd gives unsupported_platform while still naming the latest stable.
    const Case cases[] = {
        {"identity", presentation::kTable, false, releases(), 0, line, ""},
        {"identity without release configuration", presentation::kTable, false, Releases{}, 0, line, ""},
        {"identity as JSON", presentation::kJSON, false, releases(), 0,
         json::compact(json::to_json(info)) + "\n", ""},
        {"check without release configuration", presentation::kTable, true, releases("linux", "1.2.0", ""), 6, "",
         "version check unavailable; use a signed CLI release"},
        {"check without a release service", presentation::kTable, true, Releases{}, 6, "",
         "version check unavailable; use a signed CLI release"},
        {"check", presentation::kTable, true, releases(), 0,
         "Installed: 1.2.0 (source ffffffffffffffffffffffffffffffffffffffff)\n"
         "Latest stable: 1.3.0 (source " + kCommit + ")\n"
         "Status: upgrade_available\n"
         "Platform: linux/amd64\n"
         "Upgrade command: vexamoor upgrade --version 1.3.0\n" + kInstallationLines,
         ""},
        {"check on a platform without a release", presentation::kTable, true, releases("freebsd", "dev"), 0,
         "Installed: dev (source ffffffffffffffffffffffffffffffffffffffff)\n"
         "Latest stable: 1.3.0 (source " + kCommit + ")\n"
         "Status: unsupported_platform\n"
         "Platform: freebsd/amd64\n"
         "No signed upgrade is available for this platform.\n" + kInstallationLines,
         ""},
        {"check as YAML", presentation::kYAML, true, releases("linux", "1.3.0"), 0,
         "installed: 1.3.0\nlatest: 1.3.0\nsource: ffffffffffffffffffffffffffffffffffffffff\nlatest_source: " + kCommit +
             "\nstatus: current\nplatform: linux/amd64\nupgrade_available: false\n"
             "upgrade_command: vexamoor upgrade --version 1.3.0\ninstallation:\n"
             "    executable: /home/u/.local/bin/vexamoor\n    path_candidates:\n"
             "        -   path: /home/u/.local/bin/vexamoor\n            target: /opt/vexamoor/bin/vexamoor\n"
             "            kind: executable\n"
             "        -   path: /usr/bin/vexamoor\n            target: /usr/bin/vexamoor\n            kind: executable\n"
             "    shadowed: true\n    status: warning\n    hints:\n"
             "        - Remove /usr/bin/vexamoor or put ~/.local/bin first on PATH.\n",
         ""},
    };
    for (const auto& c : cases) {
        LeafRun lr;
        lr.flags.output = std::string(c.format);
        std::string failure;
        const int status = run_keeping(lr, failure, [&](RuntimeContext& r) {
            // versionCommand stays default; only r.version_check selects the check here.
            r.version_check = c.check;
            return run_version(r, c.releases, versionCommand{});
        });
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(lr.out.str(), c.out) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
    }

    // A failed check is a network failure with the check's own text.
    origin_.files.erase(kOrigin + "cli/channels/stable");
    LeafRun lr;
    std::string failure;
    // Without the stable channel file the origin answers 404, so run_version reports status 6 with
    // the download error behind the check's prefix and prints nothing.
    EXPECT_EQ(run_keeping(lr, failure, [&](RuntimeContext& r) { return run_version(r, releases(), versionCommand{.check = true}); }),
              6);
    EXPECT_EQ(failure, "version check failed: download release metadata: HTTP 404");
    EXPECT_EQ(lr.out.str(), "");
}

TEST_F(CliRun, Update) {
    struct Case {
        const char* name;
        std::string_view format;
        std::string version;  // --version
        std::optional<std::string> channel;
        int status;
        std::string out;
        std::string failure;
        std::vector<std::string> requested;  // release paths asked for, in order
    };
    const std::string P123 = "cli/v1.2.3/";
    // Giving both --version and --channel is a usage error (2) raised before any download. A
    // channel install fetches the channel file, then the manifest, signature and archive in that
    // order, while an explicit version skips the channel file. A v-prefixed version is refused
    // with status 1 and no request.
    const Case cases[] = {
        {"version and channel", presentation::kTable, "1.2.3", "beta", 2, "",
         "choose either --version or --channel, not both", {}},
        {"stable by default", presentation::kTable, "", std::nullopt, 0,
         "Updated vexamoor from 1.2.0 to 1.3.0 (source " + kCommit + ").\n", "",
         {"cli/channels/stable", "cli/v1.3.0/manifest.json", "cli/v1.3.0/manifest.json.sig",
          "cli/v1.3.0/vexamoor_1.3.0_linux_amd64.tar.gz"}},
        {"beta channel as JSON", presentation::kJSON, "", "beta", 0,
         "{\"previous_version\":\"1.2.0\",\"version\":\"1.4.0-rc.1\",\"source_commit\":\"" + kCommit +
             "\",\"channel\":\"beta\"}\n",
         "",
         {"cli/channels/beta", "cli/v1.4.0-rc.1/manifest.json", "cli/v1.4.0-rc.1/manifest.json.sig",
          "cli/v1.4.0-rc.1/vexamoor_1.4.0-rc.1_linux_amd64.tar.gz"}},
        {"explicit version as YAML", presentation::kYAML, "1.2.3", std::nullopt, 0,
         "previous_version: 1.2.0\nversion: 1.2.3\nsource_commit: " + kCommit + "\n", "",
         {P123 + "manifest.json", P123 + "manifest.json.sig", P123 + "vexamoor_1.2.3_linux_amd64.tar.gz"}},
        {"refusal returned unchanged", presentation::kTable, "v1.2.3", std::nullopt, 1, "",
         "invalid release version \"v1.2.3\"", {}},
    };
    for (const auto& c : cases) {
        // The fixture's recorders outlive the loop, so each case starts from empty lists.
        origin_.requests.clear();
        installer_.calls.clear();
        LeafRun lr;
        lr.flags.output = std::string(c.format);
        std::string failure;
        const int status = run_keeping(lr, failure, [&](RuntimeContext& r) {
            r.update_version = c.version;
            return run_update(r, releases(), updateCommand{.channel = c.channel});
        });
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(lr.out.str(), c.out) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
        std::vector<std::string> requested;
        for (const auto& u : origin_.requests) requested.push_back(u.substr(kOrigin.size()));
        EXPECT_EQ(requested, c.requested) << c.name;
        // A successful update installs exactly once, writing the archive's executable over the
        // configured path; every failing case installs nothing.
        EXPECT_EQ(installer_.calls.size(), c.status == 0 ? 1u : 0u) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(installer_.calls[0], "/home/u/.local/bin/vexamoor <- " + kNewExecutable);
        }
    }

    // Without release configuration the usage rule still comes first.
    LeafRun lr;
    std::string failure;
    // Status 2 here shows that the --version and --channel conflict is judged before the empty key
    // is looked at.
    EXPECT_EQ(run_keeping(lr, failure, [&](RuntimeContext& r) {
                  r.update_version = "1.2.3";
                  return run_update(r, releases("linux", "1.2.0", ""), updateCommand{.channel = "beta"});
              }),
              2);
    // Then the service's configuration check refuses the update with a plain
    // error, before any download.
    origin_.requests.clear();
    // The same LeafRun and failure string serve the remaining runs; only status and failure are
    // checked.
    EXPECT_EQ(run_keeping(lr, failure,
                          [&](RuntimeContext& r) {
                              return run_update(r, releases("linux", "1.2.0", ""), updateCommand{.channel = "beta"});
                          }),
              1);
    EXPECT_EQ(failure, "trusted release manifest key is not configured");
    EXPECT_TRUE(origin_.requests.empty());
    EXPECT_TRUE(installer_.calls.empty());

    // The installer's error comes back with the replace prefix and status 1.
    installer_.failure = errs::make("current executable is not a regular file");
    EXPECT_EQ(run_keeping(lr, failure, [&](RuntimeContext& r) { return run_update(r, releases(), updateCommand{}); }),
              1);
    EXPECT_EQ(failure, "replace vexamoor executable: current executable is not a regular file");
}

TEST(CliDocs, TopicsAndReading) {
    // The expectations are built from the service itself, so adding or removing a topic changes no
    // test text. Only the agents topic is assumed, since Read's result is dereferenced twice
    // without a check.
    const docs::Service service;
    const auto topics = *service.Topics();
    ASSERT_FALSE(topics.empty());
    std::string listing = "Available topics:\n";
    std::string names;
    for (const auto& t : topics) {
        listing += "  - " + t + "\n";
        names += (names.empty() ? "" : ", ") + t;
    }
    listing += "\nRun `vexamoor docs <topic>` to read one.\n";
    const std::string agents = **service.Read("agents");
    std::string topics_json = "{\"topics\":[";
    // The JSON listing is a compact object whose topics array keeps the order of Topics().
    for (size_t i = 0; i < topics.size(); ++i) topics_json += (i ? ",\"" : "\"") + topics[i] + "\"";
    topics_json += "]}\n";

    struct Case {
        const char* name;
        std::string_view format;
        docsCommand cmd;
        int status;
        std::string out;
        std::string failure;
    };
    // raw is ignored when no topic is given. Topic lookup ignores letter case, and the JSON record
    // echoes the topic as typed. raw under JSON prints the content itself plus a newline. An
    // unknown name or a slash-separated path gives status 4 and lists every topic.
    const Case cases[] = {
        {"list", presentation::kTable, {}, 0, listing, ""},
        {"list, raw has no effect", presentation::kTable, {.topic = std::nullopt, .raw = true}, 0, listing, ""},
        {"list as JSON", presentation::kJSON, {}, 0, topics_json, ""},
        {"topic as stored", presentation::kTable, {.topic = "agents", .raw = false}, 0, agents, ""},
        {"topic in upper case", presentation::kTable, {.topic = "AGENTS", .raw = false}, 0, agents, ""},
        {"raw topic under JSON", presentation::kJSON, {.topic = "agents", .raw = true}, 0, agents + "\n", ""},
        {"topic record as JSON", presentation::kJSON, {.topic = "Agents", .raw = false}, 0,
         json::compact(json::Value(json::Object{{"topic", "Agents"}, {"content", agents}})) + "\n", ""},
        {"unknown topic", presentation::kTable, {.topic = "nope", .raw = false}, 4, "",
         "no doc for \"nope\". Available: " + names},
        {"a path is no topic", presentation::kTable, {.topic = "a/b", .raw = false}, 4, "",
         "no doc for \"a/b\". Available: " + names},
    };
    for (const auto& c : cases) {
        LeafRun lr;
        lr.flags.output = std::string(c.format);
        std::string failure;
        const int status = run_keeping(lr, failure, [&](RuntimeContext& r) { return run_docs(r, service, c.cmd); });
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(lr.out.str(), c.out) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
    }
}

TEST(CliExplain, CatalogueEntriesAndUnknownCodes) {
    // The rendered catalogue line; its separators are UTF-8 em dashes, and the code closes the
    // line in brackets.
    const std::string message =
        "rejected: The push would replace remote history \xE2\x80\x94 where: Workspace \xE2\x80\x94 fix: Run git fetch "
        "origin, integrate the remote branch, then retry without --force. \xE2\x80\x94 more: vexamoor explain "
        "git_non_fast_forward [code=git_non_fast_forward]";
    // YAML shows the same entry as separate keys, with message single-quoted because it contains
    // ": ".
    const std::string fields = "kind: conflict\ncode: git_non_fast_forward\nmessage: '" + message +
                               "'\nwhat: The push would replace remote history\nfix: Run git fetch origin, integrate the "
                               "remote branch, then retry without --force.\nmore: vexamoor explain git_non_fast_forward\n";
    const std::string unknown_prefix = "unknown rejection code \"Git_Conflict\". Available codes: ";
    struct Case {
        const char* name;
        std::string_view format;
        std::string code;
        int status;
        std::string out;
        std::string failure;  // for the unknown codes: its beginning
    };
    // Lookup is exact: Git_Conflict differs from git_conflict only by case, yet it still gives
    // status 4 in every format and prints no record.
    const Case cases[] = {
        {"message line", presentation::kTable, "git_non_fast_forward", 0, message + "\n", ""},
        {"record without context keys", presentation::kYAML, "git_non_fast_forward", 0, fields, ""},
        {"record as one JSON line", presentation::kJSON, "git_non_fast_forward", 0,
         "{\"kind\":\"conflict\",\"code\":\"git_non_fast_forward\",\"message\":\"" + message +
             "\",\"what\":\"The push would replace remote history\",\"fix\":\"Run git fetch origin, integrate the "
             "remote branch, then retry without --force.\",\"more\":\"vexamoor explain git_non_fast_forward\"}\n",
         ""},
        {"letter case counts", presentation::kTable, "Git_Conflict", 4, "", unknown_prefix},
        {"no fallback record", presentation::kYAML, "Git_Conflict", 4, "", unknown_prefix},
    };
    for (const auto& c : cases) {
        LeafRun lr;
        lr.flags.output = std::string(c.format);
        std::string failure;
        const int status =
            run_keeping(lr, failure, [&](RuntimeContext& r) { return run_explain(r, explainCommand{c.code}); });
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(lr.out.str(), c.out) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(failure, "") << c.name;
            continue;
        }
        // Every code, in ascending byte order, after the code as typed.
        ASSERT_EQ(failure.rfind(c.failure, 0), 0u) << c.name << ": " << failure;
        const std::string listed = failure.substr(c.failure.size());
        const auto codes = rejection::Codes();
        ASSERT_FALSE(codes.empty());
        // The first and last listed codes are pinned. Then every code from Codes() must appear
        // after the previous one, so the listing keeps that order and leaves none out.
        EXPECT_EQ(listed.rfind("app_capability_unresolved, ", 0), 0u) << listed;
        EXPECT_EQ(listed.size() - listed.rfind(", workspace_contract_regression"),
                  std::string(", workspace_contract_regression").size())
            << listed;
        size_t at = 0;
        for (const auto& code : codes) {
            const size_t found = listed.find(code, at);
            ASSERT_NE(found, std::string::npos) << code;
            at = found + code.size();
        }
    }
}

}  // namespace
}  // namespace vexamoor::command
