// Running git, the version gate, origins and the global helper set-up.
#include "domains/git/git.h"

#include <re2/re2.h>

#include <charconv>
#include <map>

#include "clierr/clierr.h"
#include "domains/git/internal.h"
#include "ports/process.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::git {
namespace {

// The text names the minimum in messages, and the two numbers do the comparison. There is no patch
// minimum, so any 2.49.x passes.
constexpr std::string_view kMinimumVersionText = "2.49";
constexpr int kMinimumMajor = 2;
constexpr int kMinimumMinor = 49;

// Covers every unreadable answer: a nonzero exit, no "git version X.Y" text, or a number that does
// not parse.
errs::Error unknown_version() {
    return clierr::NewPublic(clierr::kInvalidArgument,
                             "could not determine the installed Git version; ordinary Git authentication requires "
                             "Git " +
                                 errs::outside(std::string(kMinimumVersionText)) + " or newer");
}

// Checks the six characters the C locale counts as white space, without depending on the current
// locale.
bool is_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

// Empty text reads as 0, which gives "2.49" its patch 0. A value too large for int, or one
// followed by other characters, fails.
bool read_number(std::string_view digits, int& out) {
    if (digits.empty()) {
        out = 0;
        return true;
    }
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

}  // namespace

// Splits on runs of white space: " a\tb \n" gives {"a", "b"}, and blank input gives no fields.
std::vector<std::string> whitespaceFields(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !is_space(s[j])) ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Looping while i <= size still reads a last line that has no newline. Lines are trimmed and blank
// ones dropped, so "a\n \nb" gives {"a", "b"}.
std::vector<std::string> nonemptyLines(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('\n', i);
        if (j == std::string_view::npos) j = s.size();
        std::string line = text::trim_space(s.substr(i, j - i));
        if (!line.empty()) out.push_back(std::move(line));
        i = j + 1;
    }
    return out;
}

errs::Error gitFailure(const ports::ProcessResult& r, const std::string& operation) {
    std::string message = text::trim_space(r.Stderr);
    if (message.empty()) message = operation + " failed";
    return clierr::New(clierr::kFailure, std::move(message));
}

// For example, {"remote", "get-url"} becomes "git remote get-url". This is the operation name
// gitFailure falls back to when git prints nothing on standard error.
std::string join_args(const std::vector<std::string>& args) {
    std::string out = "git";
    for (const auto& a : args) out += " " + a;
    return out;
}

Service::Service(ports::Git* git, ports::FilesystemIdentity* files, std::vector<std::string> env)
    : git_(git), files_(files), base_env_(std::move(env)) {}

// A port error is replaced by a public failure with a fixed message, and its detail is dropped. A
// nonzero exit still comes back as a result, for callers to judge.
errs::Result<ports::ProcessResult> Service::run(const ctx::Context& c, const std::string& dir,
                                                const std::vector<std::string>& args, bool non_interactive) const {
    ports::GitRequest req;
    req.Dir = dir;
    req.Args = args;
    if (non_interactive) req.Env = nonInteractiveEnv();
    auto r = git_->Run(c, req);
    if (!r.ok()) return clierr::NewPublic(clierr::kFailure, "could not start Git");
    return r;
}

errs::Result<std::string> Service::requiredOutput(const ctx::Context& c, const std::string& dir,
                                                  const std::vector<std::string>& args) const {
    VX_ASSIGN_OR_RETURN(ports::ProcessResult r, run(c, dir, args, false));
    if (r.ExitCode != 0) return gitFailure(r, join_args(args));
    return text::trim_space(r.Stdout);
}

errs::Result<std::string> Service::optionalOutput(const ctx::Context& c, const std::string& dir,
                                                  const std::vector<std::string>& args) const {
    VX_ASSIGN_OR_RETURN(ports::ProcessResult r, run(c, dir, args, false));
    // A nonzero exit reads as empty output. git config exits nonzero for an unset key, so unset
    // and empty look alike to callers.
    if (r.ExitCode != 0) return std::string();
    return text::trim_space(r.Stdout);
}

std::vector<std::string> Service::nonInteractiveEnv() const {
    // One value per name, the later entry winning, in first-seen order.
    std::vector<std::string> names;
    std::map<std::string, std::string, std::less<>> values;
    auto set = [&](const std::string& name, std::string value) {
        if (values.find(name) == values.end()) names.push_back(name);
        values[name] = std::move(value);
    };
    for (const auto& entry : base_env_) {
        // Each entry is split at its first '=', so a value may contain more; texts without '=' are
        // dropped. The four settings below come last and so override inherited values: base
        // {"A=1", "GIT_TERMINAL_PROMPT=1", "A=2"} yields A=2, GIT_TERMINAL_PROMPT=0, GIT_ASKPASS=,
        // GCM_INTERACTIVE=Never, SSH_ASKPASS=.
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        set(entry.substr(0, eq), entry.substr(eq + 1));
    }
    set("GIT_ASKPASS", "");
    set("GIT_TERMINAL_PROMPT", "0");
    set("GCM_INTERACTIVE", "Never");
    set("SSH_ASKPASS", "");
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(n + "=" + values[n]);
    return out;
}

errs::Result<std::string> Service::Version(const ctx::Context& c) const {
    VX_ASSIGN_OR_RETURN(ports::ProcessResult r, run(c, "", {"--version"}, false));
    if (r.ExitCode != 0) return unknown_version();
    // "\b" keeps "git" from matching inside a longer word, and PartialMatch allows text around it.
    // "git version 2.50.1.windows.1" gives 2, 50 and 1, and a missing third group leaves
    // patch_text empty.
    static const re2::RE2 pattern(R"(\bgit version (\d+)\.(\d+)(?:\.(\d+))?)");
    std::string major_text, minor_text, patch_text;
    if (!re2::RE2::PartialMatch(r.Stdout, pattern, &major_text, &minor_text, &patch_text)) return unknown_version();
    int major = 0, minor = 0, patch = 0;
    if (!read_number(major_text, major) || !read_number(minor_text, minor) || !read_number(patch_text, patch)) {
        return unknown_version();
    }
    const std::string found = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // Only major and minor are compared: 2.48.1 fails because 48 < 49, while 3.0 passes on its
    // major alone.
    if (major < kMinimumMajor || (major == kMinimumMajor && minor < kMinimumMinor)) {
        return clierr::New(clierr::kInvalidArgument, "ordinary Git authentication requires Git " +
                                                         errs::outside(std::string(kMinimumVersionText)) +
                                                         " or newer for ephemeral authtype credentials; found Git " +
                                                         errs::outside(found));
    }
    return found;
}

errs::Result<std::string> Origin(const std::string& raw) {
    auto u = urlx::parse(text::trim_space(raw));
    // Refuses parse failures, schemes other than http and https, an empty host and any user
    // information. The message quotes the raw input, redacted, not the trimmed one.
    if (!u.ok() || (u->scheme != "http" && u->scheme != "https") || u->hostname().empty() || u->has_user) {
        return clierr::New(clierr::kInvalidArgument,
                           "Git host " + errs::outside(text::quote(urlx::redacted(raw))) + " is not a usable HTTP URL");
    }
    std::string host = u->hostname();
    // An IPv6 literal keeps its brackets, as git's URL matching expects.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string out = u->scheme + "://" + host;
    if (const std::string port = u->port(); !port.empty()) out += ":" + port;
    return out;
}

errs::Result<std::string> Service::Origin(const std::string& raw) const { return git::Origin(raw); }

std::string helperKey(const std::string& origin) { return "credential." + origin + ".helper"; }
std::string pathKey(const std::string& origin) { return "credential." + origin + ".useHttpPath"; }

errs::Status Service::Setup(const ctx::Context& c, const std::string& git_origin) {
    // The version is checked first, so a git that is too old, or a refused origin, leaves the
    // global configuration untouched.
    VX_RETURN_IF_ERROR(Version(c));
    VX_ASSIGN_OR_RETURN(const std::string origin, git::Origin(git_origin));
    // The empty helper makes git forget the helpers configured before ours
    // for this origin.
    const std::vector<std::vector<std::string>> commands = {
        {"config", "--global", "--replace-all", helperKey(origin), ""},
        {"config", "--global", "--add", helperKey(origin), std::string(kHelperCommand)},
        {"config", "--global", "--replace-all", pathKey(origin), "true"},
    };
    // The commands stop at the first nonzero exit, but earlier ones stay applied: a failing --add
    // leaves the empty helper value in place.
    for (const auto& args : commands) {
        VX_ASSIGN_OR_RETURN(ports::ProcessResult r, run(c, "", args, false));
        if (r.ExitCode == 0) continue;
        std::string why = text::trim_space(r.Stderr);
        if (why.empty()) why = "Git rejected the global configuration";
        return clierr::New(clierr::kFailure, "could not configure the Git credential helper: " + errs::outside(why));
    }
    return {};
}

// Options are appended unquoted: workspace "W" and profile "p" give "!vexamoor workspace
// git-credential --workspace W --profile p". An empty value drops its option.
std::string CloneHelperCommand(const std::string& workspace, const std::string& profile) {
    std::string out(kHelperCommand);
    if (!workspace.empty()) out += " --workspace " + workspace;
    if (!profile.empty()) out += " --profile " + profile;
    return out;
}

// A trimmed line counts only when it equals the command or continues it after a blank, so a longer
// command name sharing the prefix does not count.
bool ConfiguresVexaMoorHelper(std::string_view value) {
    const std::string with_blank = std::string(kHelperCommand) + " ";
    for (const auto& line : nonemptyLines(value)) {
        if (line == kHelperCommand || line.starts_with(with_blank)) return true;
    }
    return false;
}

errs::Result<HelperConfiguration> Service::helperFor(const ctx::Context& c, const std::string& dir,
                                                     const std::string& url) const {
    HelperConfiguration h;
    // These are the values git applies to this URL. An unset key gives empty output, which names
    // no helper.
    VX_ASSIGN_OR_RETURN(const std::string helpers,
                        optionalOutput(c, dir, {"config", "--get-urlmatch", "credential.helper", url}));
    h.Configured = ConfiguresVexaMoorHelper(helpers);
    // Read in place: g++ 12 at -O3 misreads a moved-into string here as uninitialized.
    auto path = optionalOutput(c, dir, {"config", "--get-urlmatch", "credential.useHttpPath", url});
    if (!path.ok()) return path.error();
    // Only the exact printed text "true" counts; any other text, or none, reads as false.
    h.UseHTTPPath = *path == "true";
    return h;
}

errs::Result<HelperConfiguration> Service::InspectHelper(const ctx::Context& c, const std::string& dir,
                                                         const std::string& git_url) const {
    // The URL must pass the origin checks, but the lookup then uses the whole URL, path included.
    VX_RETURN_IF_ERROR(git::Origin(git_url));
    return helperFor(c, dir, git_url);
}

}  // namespace vexamoor::git
