// Start-up settings: the configuration home, the environment credential, the
// authentication facts and the deferred failures of the configured limits.
#include "command/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "clierr/clierr.h"

namespace vexamoor::command {
namespace {
namespace settings {

// Test Environment backed by a map; a missing name reads as "", the same as an unset or empty
// variable to the code under test.
class MapEnvironment final : public Environment {
public:
    MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> v) : vars_(v) {}
    std::string get(std::string_view name) const override {
        auto it = vars_.find(std::string(name));
        return it == vars_.end() ? std::string() : it->second;
    }

private:
    std::map<std::string, std::string> vars_;
};

// Stub home lookups: one succeeds, one fails the way user_home_directory does when no home is
// found.
std::pair<std::string, errs::Error> home_ok() { return {"/home/ada", nullptr}; }
std::pair<std::string, errs::Error> home_missing() { return {"", errs::make("$HOME is not defined")}; }

// Builds a fake ReadFileFn; the map is captured by value so the function outlives its argument,
// and any path not in the map is unreadable.
ReadFileFn files(std::map<std::string, std::string> contents) {
    return [contents](const std::string& path) -> std::pair<std::string, bool> {
        auto it = contents.find(path);
        if (it == contents.end()) return {"", false};
        return {it->second, true};
    };
}

TEST(Settings, ConfigHome) {
    auto h = config_home(MapEnvironment{{"VEXAMOOR_CONFIG_HOME", "rel/cfg/"}}, home_missing);
    EXPECT_EQ(h.path, "rel/cfg/");  // as given, not cleaned
    EXPECT_FALSE(h.error);
    h = config_home(MapEnvironment{}, home_ok);
    EXPECT_EQ(h.path, "/home/ada/.vexamoor");
    EXPECT_FALSE(h.error);
    // With neither the variable nor a home, the relative fallback comes back together with the
    // lookup error.
    h = config_home(MapEnvironment{}, home_missing);
    EXPECT_EQ(h.path, ".vexamoor");
    ASSERT_TRUE(h.error);
}

TEST(Settings, EnvironmentCredential) {
    // The default sandbox path, a blank file and a plain file cover the ways the token file can be
    // read.
    const auto tokens = files({{"/run/vexamoor/token", "  sandbox-token\n"}, {"/blank", " \n\t"}, {"/f", "from-file"}});
    // Outside sandbox mode the file is never read.
    auto c = environment_credential(MapEnvironment{{"VEXAMOOR_TOKEN", " env "}, {"VEXAMOOR_TOKEN_FILE", "/f"}}, false,
                                    tokens);
    EXPECT_EQ(c.token, "env");
    EXPECT_EQ(c.token_file, "");
    // Sandbox mode reads the default file.
    c = environment_credential(MapEnvironment{{"VEXAMOOR_TOKEN", "env"}}, true, tokens);
    EXPECT_EQ(c.token, "sandbox-token");
    EXPECT_EQ(c.token_file, "/run/vexamoor/token");
    // VEXAMOOR_TOKEN_FILE overrides the default path, and token_file echoes whichever path was
    // actually read.
    c = environment_credential(MapEnvironment{{"VEXAMOOR_TOKEN_FILE", "/f"}}, true, tokens);
    EXPECT_EQ(c.token, "from-file");
    EXPECT_EQ(c.token_file, "/f");
    // A blank or unreadable file falls back silently.
    c = environment_credential(MapEnvironment{{"VEXAMOOR_TOKEN", "env"}, {"VEXAMOOR_TOKEN_FILE", "/blank"}}, true, tokens);
    EXPECT_EQ(c.token, "env");
    EXPECT_EQ(c.token_file, "");
    // With no readable file and no VEXAMOOR_TOKEN the token is simply empty, not an error.
    c = environment_credential(MapEnvironment{{"VEXAMOOR_TOKEN_FILE", "/missing"}}, true, tokens);
    EXPECT_EQ(c.token, "");
}

TEST(Settings, ReadWholeFile) {
    // mkstemp replaces the X's in place, so path then names the file it created.
    char path[] = "/tmp/vx-settings-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "tok\n", 4), 4);
    ::close(fd);
    auto [content, ok] = read_whole_file(path);
    EXPECT_TRUE(ok);
    EXPECT_EQ(content, "tok\n");
    ::unlink(path);
    // After unlink the same path cannot be opened, so the bool turns false.
    EXPECT_FALSE(read_whole_file(path).second);
}

TEST(Settings, LimitsKeepTheirDefaultsAndDeferFailures) {
    struct Case {
        std::string text;
        bool ok;
    };
    // "" keeps the default with no error; "0", "0s", "-5s", "abc" and the unitless "5" must each
    // give the default, the exact message and exit code 2.
    for (const auto& [text, ok] : std::vector<Case>{{"", true}, {"90s", true}, {"1h30m", true}, {"0", false},
                                                    {"0s", false}, {"-5s", false}, {"abc", false}, {"5", false}}) {
        auto [d, err] = configured_query_timeout(text);
        EXPECT_EQ(!err, ok) << text;
        if (!ok) {
            EXPECT_EQ(d, kDefaultQueryTimeout) << text;
            EXPECT_EQ(err->message(), "VEXAMOOR_QUERY_TIMEOUT must be a positive duration");
            EXPECT_EQ(clierr::ExitCode(err), 2);
            // The failure is built as public, so its safe message is its whole message.
            EXPECT_EQ(errs::find_safe_message(err), err->message());
        }
    }
    EXPECT_EQ(configured_ask_timeout("").first, kDefaultAskTimeout);
    EXPECT_EQ(configured_ask_timeout("x").second->message(), "VEXAMOOR_ASK_TIMEOUT must be a positive duration");
    EXPECT_EQ(configured_file_transfer_timeout("2m").first, std::chrono::minutes(2));
    EXPECT_EQ(configured_file_transfer_timeout("0s").second->message(),
              "VEXAMOOR_FILE_TRANSFER_TIMEOUT must be a positive duration");

    // One leading '+' is accepted and dropped.
    EXPECT_EQ(configured_file_max_bytes("+42").first, 42);
    EXPECT_FALSE(configured_file_max_bytes("+42").second);
    EXPECT_EQ(configured_file_max_bytes("").first, kDefaultFileMaxBytes);
    // Each value hits one rejection path: a suffix, zero, a negative, leading space, trailing
    // space, a doubled sign, a bare sign and an int64 overflow.
    for (std::string bad : {"1k", "0", "-3", " 5", "5 ", "++5", "+", "99999999999999999999"}) {
        auto [n, err] = configured_file_max_bytes(bad);
        EXPECT_EQ(n, kDefaultFileMaxBytes) << bad;
        ASSERT_TRUE(err) << bad;
        EXPECT_EQ(err->message(), "VEXAMOOR_FILE_MAX_BYTES must be a positive integer");
    }
}

TEST(Settings, InitializationErrorOnlyWithoutAnEnvironmentToken) {
    // No token and a failing home lookup, so both start-up errors must surface.
    Settings s = read_settings(MapEnvironment{}, home_missing, files({}));
    errs::Error exe = errs::make("locate executable: boom");
    errs::Error joined = initialization_error(s, exe);
    ASSERT_TRUE(joined);
    // Parts are joined with a newline, config home first and executable second, and each stays
    // findable through errs::is.
    EXPECT_EQ(joined->message(), "$HOME is not defined\nlocate executable: boom");
    EXPECT_TRUE(errs::is(joined, exe));
    // A working home and no executable error leave nothing to report.
    EXPECT_FALSE(initialization_error(read_settings(MapEnvironment{}, home_ok, files({})), nullptr));
    Settings with_token = read_settings(MapEnvironment{{"VEXAMOOR_TOKEN", "t"}}, home_missing, files({}));
    // A token hides the home and executable errors entirely.
    EXPECT_FALSE(initialization_error(with_token, exe));
}

TEST(Settings, ATokenWithControlCharactersIsAUsageError) {
    // A line break inside the token would end the Authorization header.
    struct Case {
        const char* name;
        MapEnvironment env;
        const char* want;  // empty: usable
    };
    const Case cases[] = {
        {"line feed", {{"VEXAMOOR_TOKEN", "abc\nX-Injected: 1"}}, "VEXAMOOR_TOKEN must not contain control characters"},
        {"carriage return", {{"VEXAMOOR_TOKEN", "abc\rdef"}}, "VEXAMOOR_TOKEN must not contain control characters"},
        {"DEL", {{"VEXAMOOR_TOKEN", "abc\x7f"}}, "VEXAMOOR_TOKEN must not contain control characters"},
        {"surrounding white space is trimmed", {{"VEXAMOOR_TOKEN", " \tabc\r\n"}}, ""},
        {"token file", {{"VEXAMOOR_BACKEND_INTERNAL_URL", "https://b"}, {"VEXAMOOR_TOKEN_FILE", "/t"}},
         "the token file \"/t\" must not contain control characters"},
    };
    for (const auto& c : cases) {
        // Every case sees "/t" as "line\none\n"; trimming keeps the inner line feed, and only the
        // token-file case, made sandbox by the backend URL, reads it.
        Settings s = read_settings(c.env, home_missing, files({{"/t", "line\none\n"}}));
        // The executable error must never appear, because every case ends up with a non-empty
        // token.
        errs::Error err = initialization_error(s, errs::make("locate executable: boom"));
        if (std::string(c.want).empty()) {
            EXPECT_FALSE(err) << c.name;
            continue;
        }
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(err->message(), c.want) << c.name;
        EXPECT_EQ(clierr::ExitCode(err), 2) << c.name;
    }
}

TEST(Settings, ReadSettingsInOrder) {
    // Backend and host are both set to show the backend wins; the query timeout and byte limit are
    // invalid while the ask timeout is valid, so only the lake carries an error.
    const MapEnvironment env{
        {"VEXAMOOR_BACKEND_INTERNAL_URL", "https://backend"},
        {"VEXAMOOR_HOST", "https://host"},
        {"VEXAMOOR_TOKEN", "env-token"},
        {"VEXAMOOR_TENANT_ID", "t-id"},
        {"VEXAMOOR_TENANT_SLUG", "acme"},
        {"VEXAMOOR_PROFILE", "work"},
        {"VEXAMOOR_WORKSPACE_ID", "ws"},
        {"VEXAMOOR_QUERY_TIMEOUT", "abc"},
        {"VEXAMOOR_FILE_MAX_BYTES", "1k"},
        {"VEXAMOOR_ASK_TIMEOUT", "30s"},
        {"VEXAMOOR_LAKE_QUERY_GATEWAY_URL", "https://lake"},
        {"VEXAMOOR_ASK_URL", "https://ask"},
        {"VEXAMOOR_WORKSPACE_BUILD", "engine"},
        {"PATH", "/usr/bin"},
    };
    Settings s = read_settings(env, home_ok, files({}));
    EXPECT_EQ(s.config_home, "/home/ada/.vexamoor");
    EXPECT_TRUE(s.facts.sandbox);
    EXPECT_EQ(s.facts.environment_token, "env-token");  // no token file: falls back
    EXPECT_EQ(s.facts.environment_host, "https://backend");
    EXPECT_EQ(s.facts.function_gateway, "https://backend");
    EXPECT_EQ(s.facts.environment_tenant_id, "t-id");
    EXPECT_EQ(s.facts.sandbox_tenant_slug, "acme");
    EXPECT_EQ(s.facts.environment_profile, "work");
    EXPECT_EQ(s.facts.environment_workspace_id, "ws");
    EXPECT_EQ(s.lake.lake_query_gateway, "https://lake");
    EXPECT_EQ(s.lake.client_timeout, kDefaultQueryTimeout);
    // The client allows five seconds beyond the configured limit: the default 135 s becomes 140 s.
    EXPECT_EQ(s.query_client_timeout(), std::chrono::seconds(140));
    EXPECT_EQ(s.lake.max_file_bytes, kDefaultFileMaxBytes);
    ASSERT_TRUE(s.lake.initialization_error);
    EXPECT_EQ(s.lake.initialization_error->message(),
              "VEXAMOOR_QUERY_TIMEOUT must be a positive duration\nVEXAMOOR_FILE_MAX_BYTES must be a positive integer");
    EXPECT_EQ(clierr::ExitCode(s.lake.initialization_error), 2);
    EXPECT_EQ(s.ask.ask_url, "https://ask");
    EXPECT_EQ(s.ask.client_timeout, std::chrono::seconds(30));
    // The configured 30 s plus 5 gives 35 s.
    EXPECT_EQ(s.ask_client_timeout(), std::chrono::seconds(35));
    EXPECT_FALSE(s.ask.initialization_error);
    EXPECT_TRUE(s.workspace_build_override);
    EXPECT_EQ(s.search_path, "/usr/bin");

    // Without the backend URL sandbox mode is off, the host is used directly and the gateway
    // variable is honoured.
    Settings plain = read_settings(MapEnvironment{{"VEXAMOOR_HOST", "https://host"}, {"VEXAMOOR_FUNCTION_GATEWAY_URL", "https://fn"}},
                                   home_ok, files({}));
    EXPECT_FALSE(plain.facts.sandbox);
    EXPECT_EQ(plain.facts.environment_host, "https://host");
    EXPECT_EQ(plain.facts.function_gateway, "https://fn");
    EXPECT_FALSE(plain.lake.initialization_error);
    EXPECT_EQ(plain.file_transfer_timeout, kDefaultFileTransferTimeout);
}

}  // namespace settings
}  // namespace
}  // namespace vexamoor::command
