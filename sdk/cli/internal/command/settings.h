// Environment settings read once at start-up: the configuration home, the
// environment's authentication facts and the configured limits for lake
// queries, questions and lake file transfers. Nothing here stops start-up: an
// unusable value keeps its default and becomes a deferred failure (exit
// status 2) that only the commands needing that value report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "command/parser.h"
#include "errs/error.h"
#include "text/text.h"

namespace vexamoor::command {

inline constexpr text::Duration kDefaultQueryTimeout = std::chrono::seconds(135);
inline constexpr text::Duration kDefaultAskTimeout = std::chrono::seconds(90);
inline constexpr std::int64_t kDefaultFileMaxBytes = 268435456;
inline constexpr text::Duration kDefaultFileTransferTimeout = std::chrono::seconds(120);
inline constexpr std::string_view kDefaultSandboxTokenFile = "/run/vexamoor/token";

// The configuration home: VEXAMOOR_CONFIG_HOME as given, else the user's home
// joined with ".vexamoor"; when the home directory is unknown, ".vexamoor"
// and the lookup error. home_directory returns the user's home or an error.
struct HomeLookup {
    std::string path;
    errs::Error error;
};
using HomeDirectoryFn = std::function<std::pair<std::string, errs::Error>()>;
HomeLookup config_home(const Environment& env, const HomeDirectoryFn& home_directory);
// The user's home directory from HOME, else the user database.
std::pair<std::string, errs::Error> user_home_directory();

// The environment credential: in sandbox mode the trimmed content of the token
// file (VEXAMOOR_TOKEN_FILE, default /run/vexamoor/token) when readable and not
// blank, with its path; otherwise the trimmed VEXAMOOR_TOKEN and no path.
struct EnvironmentCredential {
    std::string token;
    std::string token_file;
};
using ReadFileFn = std::function<std::pair<std::string, bool>(const std::string& path)>;
EnvironmentCredential environment_credential(const Environment& env, bool sandbox, const ReadFileFn& read_file);
// Reads a whole file; false when it cannot be read.
std::pair<std::string, bool> read_whole_file(const std::string& path);

// The first non-empty argument, or "".
std::string first_environment(std::initializer_list<std::string_view> values);

// The configured limits. Each returns a usable value and, for a value that
// does not parse or is not above zero, a Failure of code 2 naming the variable.
std::pair<text::Duration, errs::Error> configured_query_timeout(std::string_view text);
std::pair<text::Duration, errs::Error> configured_ask_timeout(std::string_view text);
std::pair<text::Duration, errs::Error> configured_file_transfer_timeout(std::string_view text);
std::pair<std::int64_t, errs::Error> configured_file_max_bytes(std::string_view text);

// The authentication facts that come from the environment alone (the checkout
// root, link and initialization errors are added by the wiring).
struct EnvironmentFacts {
    std::string environment_token;
    std::string environment_token_file;
    // A token holding a control character (a line break would end the HTTP
    // header it travels in): every command that would use it fails with this
    // usage error (exit status 2) instead of sending it.
    errs::Error environment_token_error;
    std::string environment_host;
    std::string function_gateway;
    std::string environment_tenant_id;
    std::string environment_profile;
    bool sandbox = false;
    std::string sandbox_tenant_slug;
    std::string environment_workspace_id;
};

// Settings handed to the lake and ask services and to the HTTP clients.
struct LakeSettings {
    std::string lake_query_gateway;
    text::Duration client_timeout = kDefaultQueryTimeout;
    std::int64_t max_file_bytes = kDefaultFileMaxBytes;
    errs::Error initialization_error;  // query timeout, file bytes, transfer timeout failures joined
};
struct AskSettings {
    std::string ask_url;
    text::Duration client_timeout = kDefaultAskTimeout;
    errs::Error initialization_error;
};

struct Settings {
    std::string config_home;
    errs::Error config_home_error;
    EnvironmentFacts facts;
    LakeSettings lake;
    AskSettings ask;
    text::Duration file_transfer_timeout = kDefaultFileTransferTimeout;
    bool workspace_build_override = false;  // VEXAMOOR_WORKSPACE_BUILD is non-empty
    std::string search_path;                // PATH

    // Time-outs of the platform's query and ask HTTP clients.
    text::Duration query_client_timeout() const { return lake.client_timeout + std::chrono::seconds(5); }
    text::Duration ask_client_timeout() const { return ask.client_timeout + std::chrono::seconds(5); }
};

// The start-up error that session resolution reports: without an environment
// token, the configuration-home error and the error of locating the running
// executable, joined in that order; with one, only an unusable token's error
// (neither the profile store nor the keyring is needed).
errs::Error initialization_error(const Settings& settings, const errs::Error& executable_error);

// Reads every start-up variable once, in the documented order.
Settings read_settings(const Environment& env, const HomeDirectoryFn& home_directory = user_home_directory,
                       const ReadFileFn& read_file = read_whole_file);

}  // namespace vexamoor::command
