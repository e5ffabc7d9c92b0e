// Start-up environment settings and configured limits.
#include "command/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "clierr/clierr.h"
#include "errs/syserr.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::command {
namespace {


// Returns the parsed duration, or the fallback with a usage failure whose message names the
// variable; an empty value counts as unset and gives the fallback with no error, so a bad limit
// never stops start-up.
std::pair<text::Duration, errs::Error> positive_or_default(std::string_view value, text::Duration fallback,
                                                           std::string_view variable) {
    if (value.empty()) return {fallback, nullptr};
    auto d = text::parse_duration(value);
    // A failed parse and a non-positive result both land here: "abc", "0s" and "-5s" each return
    // the fallback, and the tests expect a bare "5" here too.
    if (!d || d.value() <= text::Duration::zero())
        return {fallback, ports::NewPublicFailure(clierr::kInvalidArgument, errs::outside(std::string(variable)) +
                                                                                " must be a positive duration")};
    return {d.value(), nullptr};
}

}  // namespace

// HOME wins when set and non-empty; otherwise the user database entry for the real user id is read
// with getpwuid_r into a 16384-byte scratch buffer that holds the entry's strings.
std::pair<std::string, errs::Error> user_home_directory() {
    if (const char* h = std::getenv("HOME"); h && *h) return {h, nullptr};
    struct passwd pw{};
    struct passwd* result = nullptr;
    std::string buf(16384, '\0');
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    // Success needs rc zero, a found entry and a non-empty pw_dir; a non-zero rc is wrapped as a
    // system error, while a clean lookup that finds nothing usable reports "$HOME is not defined".
    if (rc == 0 && result && result->pw_dir && *result->pw_dir) return {result->pw_dir, nullptr};
    if (rc != 0) return {"", errs::wrap_prefix("user: lookup of the current user's home directory", errs::sys(rc))};
    return {"", errs::make("$HOME is not defined")};
}

// VEXAMOOR_CONFIG_HOME is used exactly as given, neither cleaned nor made absolute, and
// home_directory is then never called.
HomeLookup config_home(const Environment& env, const HomeDirectoryFn& home_directory) {
    std::string configured = env.get("VEXAMOOR_CONFIG_HOME");
    if (!configured.empty()) return {configured, nullptr};
    auto [home, err] = home_directory();
    // A lookup error and an empty home both fall back to the relative ".vexamoor"; an empty home
    // without an error gets a made-up "$HOME is not defined", so the caller always has a reason.
    if (err || home.empty()) return {".vexamoor", err ? err : errs::make("$HOME is not defined")};
    // The separator is added only when missing: "/home/ada" and "/home/ada/" both give
    // "/home/ada/.vexamoor"; home is non-empty here, so back() is valid.
    return {home + (home.back() == '/' ? "" : "/") + ".vexamoor", nullptr};
}

// Reads in 4096-byte chunks until end of file; false means the file could not be opened or a read
// failed, while an empty file gives "" and true.
std::pair<std::string, bool> read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {"", false};
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried; any other error closes the descriptor and
            // discards what was read so far.
            if (errno == EINTR) continue;
            ::close(fd);
            return {"", false};
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {out, true};
}

EnvironmentCredential environment_credential(const Environment& env, bool sandbox, const ReadFileFn& read_file) {
    if (sandbox) {
        std::string path = env.get("VEXAMOOR_TOKEN_FILE");
        if (path.empty()) path = std::string(kDefaultSandboxTokenFile);
        auto [content, ok] = read_file(path);
        // An unreadable or blank file falls through silently to VEXAMOOR_TOKEN with an empty
        // token_file, which read_settings later uses to word its control-character error.
        if (ok) {
            std::string token = text::trim_space(content);
            if (!token.empty()) return {token, path};
        }
    }
    return {text::trim_space(env.get("VEXAMOOR_TOKEN")), ""};
}

// Argument order is preference order; an empty string counts as unset.
std::string first_environment(std::initializer_list<std::string_view> values) {
    for (auto v : values)
        if (!v.empty()) return std::string(v);
    return {};
}

std::pair<text::Duration, errs::Error> configured_query_timeout(std::string_view text) {
    return positive_or_default(text, kDefaultQueryTimeout, "VEXAMOOR_QUERY_TIMEOUT");
}
std::pair<text::Duration, errs::Error> configured_ask_timeout(std::string_view text) {
    return positive_or_default(text, kDefaultAskTimeout, "VEXAMOOR_ASK_TIMEOUT");
}
std::pair<text::Duration, errs::Error> configured_file_transfer_timeout(std::string_view text) {
    return positive_or_default(text, kDefaultFileTransferTimeout, "VEXAMOOR_FILE_TRANSFER_TIMEOUT");
}

std::pair<std::int64_t, errs::Error> configured_file_max_bytes(std::string_view text) {
    if (text.empty()) return {kDefaultFileMaxBytes, nullptr};
    std::string_view digits = text;
    // text is non-empty here, so front() is valid; only one '+' is removed, so "++5" still starts
    // with '+' and is rejected below.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The empty check catches a lone "+"; from_chars rejects leading space and, through ec, values
    // too big for int64; p must reach the end, so "5 " and "1k" fail.
    const bool parsed = !digits.empty() && digits.front() != '+' && ec == std::errc() &&
                        p == digits.data() + digits.size();
    // "-3" parses and is caught by v <= 0.
    if (!parsed || v <= 0)
        return {kDefaultFileMaxBytes, ports::NewPublicFailure(clierr::kInvalidArgument, "VEXAMOOR_FILE_MAX_BYTES must be a positive integer")};
    return {v, nullptr};
}

// With a non-empty token only that token's own error counts, which is null for a usable token.
errs::Error initialization_error(const Settings& settings, const errs::Error& executable_error) {
    if (!settings.facts.environment_token.empty()) return settings.facts.environment_token_error;
    return errs::join({settings.config_home_error, executable_error});
}

Settings read_settings(const Environment& env, const HomeDirectoryFn& home_directory, const ReadFileFn& read_file) {
    Settings s;
    auto home = config_home(env, home_directory);
    s.config_home = std::move(home.path);
    s.config_home_error = std::move(home.error);

    EnvironmentFacts& f = s.facts;
    const std::string backend = env.get("VEXAMOOR_BACKEND_INTERNAL_URL");
    // Sandbox mode depends only on a non-empty backend URL and must be known before
    // environment_credential, which reads the token file only in that mode.
    f.sandbox = !backend.empty();
    auto credential = environment_credential(env, f.sandbox, read_file);
    f.environment_token = std::move(credential.token);
    f.environment_token_file = std::move(credential.token_file);
    // The token is already trimmed, so a trailing "\r\n" never trips this; any byte below 0x20 or
    // DEL inside it does.
    const bool control = std::any_of(f.environment_token.begin(), f.environment_token.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
    });
    if (control) {
        f.environment_token_error =
            f.environment_token_file.empty()
                ? ports::NewPublicFailure(2, "VEXAMOOR_TOKEN must not contain control characters")
                : ports::NewFailure(2, "the token file " + errs::outside(text::quote(f.environment_token_file)) +
                                           " must not contain control characters");
    }
    const std::string host = env.get("VEXAMOOR_HOST");
    const std::string gateway = env.get("VEXAMOOR_FUNCTION_GATEWAY_URL");
    // The backend URL overrides VEXAMOOR_HOST; the function gateway prefers its own variable, then
    // the backend, then the host.
    f.environment_host = first_environment({backend, host});
    f.function_gateway = first_environment({gateway, backend, host});
    f.environment_tenant_id = env.get("VEXAMOOR_TENANT_ID");
    f.environment_profile = env.get("VEXAMOOR_PROFILE");
    f.sandbox_tenant_slug = env.get("VEXAMOOR_TENANT_SLUG");
    f.environment_workspace_id = env.get("VEXAMOOR_WORKSPACE_ID");

    auto [query_timeout, query_err] = configured_query_timeout(env.get("VEXAMOOR_QUERY_TIMEOUT"));
    auto [ask_timeout, ask_err] = configured_ask_timeout(env.get("VEXAMOOR_ASK_TIMEOUT"));
    auto [max_bytes, bytes_err] = configured_file_max_bytes(env.get("VEXAMOOR_FILE_MAX_BYTES"));
    auto [transfer_timeout, transfer_err] = configured_file_transfer_timeout(env.get("VEXAMOOR_FILE_TRANSFER_TIMEOUT"));

    s.lake.lake_query_gateway = env.get("VEXAMOOR_LAKE_QUERY_GATEWAY_URL");
    s.lake.client_timeout = query_timeout;
    s.lake.max_file_bytes = max_bytes;
    // The lake error joins query, bytes and transfer failures in that order, although the transfer
    // timeout itself is stored on Settings; ask carries only its own failure.
    s.lake.initialization_error = errs::join({query_err, bytes_err, transfer_err});
    s.ask.ask_url = env.get("VEXAMOOR_ASK_URL");
    s.ask.client_timeout = ask_timeout;
    s.ask.initialization_error = ask_err;
    s.file_transfer_timeout = transfer_timeout;
    s.search_path = env.get("PATH");
    s.workspace_build_override = !env.get("VEXAMOOR_WORKSPACE_BUILD").empty();
    return s;
}

}  // namespace vexamoor::command
