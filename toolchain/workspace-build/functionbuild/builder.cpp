// What every step shares: diagnostics, the step runner and the tool probe,
// the version readers, and the lexical and link checks of output paths.
#include "workspace-build/functionbuild/builder.h"

#include "adapters/filesystem/paths.h"
#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::functionbuild {

namespace paths = filesystem::paths;

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// ^v?[0-9]+(\.[0-9]+)*([-+][0-9A-Za-z.+-]+)?$
bool looks_like_version(std::string_view s) {
    // Accepts "v20.11.1", "10.27.0" and "1.2.3-rc.1+b5". Rejects "20." because a dot must be
    // followed by digits, rejects "1.2-" because the suffix is empty, and rejects "v" alone
    // because no digits follow it.
    size_t i = 0;
    if (i < s.size() && s[i] == 'v') ++i;
    auto number = [&] {
        const size_t start = i;
        while (i < s.size() && digit(s[i])) ++i;
        return i > start;
    };
    if (!number()) return false;
    while (i < s.size() && s[i] == '.') {
        ++i;
        if (!number()) return false;
    }
    // Past the dotted numbers, only a single '-' or '+' may introduce a suffix. Any other trailing
    // text, such as a space, fails the match.
    if (i == s.size()) return true;
    if (s[i] != '-' && s[i] != '+') return false;
    ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (!digit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '.' && c != '+' && c != '-') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Every diagnostic added here has severity error. diagnostics must already point at the Manifest's
// list.
void Builder::addDiagnostic(std::string code, std::string path, std::string message) {
    diagnostics->push_back({workspacemodel::kError, workspacemodel::Code(std::move(code)), std::move(path),
                            std::move(message)});
}

errs::Result<CommandResult> Builder::runCommand(std::string_view step, const Command& cmd) {
    CommandResult r;
    // Only a missing program becomes a diagnostic; any other runner failure returns as an error.
    // After a missing program the caller gets a zero CommandResult and no log entry, so callers
    // must check stopped before trusting the exit code.
    if (auto st = runner->Run(context, cmd, r); !st.ok()) {
        if (errs::is(st.error(), ErrBuildToolNotFound())) {
            addDiagnostic("build_toolchain_unavailable", "",
                          "required build tool " + text::quote(cmd.Name) + " is not available on this host");
            stopped = true;
            return CommandResult{};
        }
        return errs::wrap_prefix("run " + errs::outside(cmd.Name), st.error());
    }
    // Runs that exit non-zero are logged too; only the caller decides whether the status is a
    // failure.
    logs.push_back({std::string(step), cmd.String(), r.Output, r.ExitCode});
    return r;
}

errs::Result<std::string> Builder::probe(const std::string& tool) {
    Command cmd;
    cmd.Name = tool;
    cmd.Args = {"--version"};
    cmd.Dir = root;
    VX_ASSIGN_OR_RETURN(CommandResult r, runCommand("toolchain", cmd));
    // This catches a missing tool that runCommand already diagnosed, so no second diagnostic is
    // added.
    if (stopped) return std::string();
    if (r.ExitCode != 0) {
        addDiagnostic("build_toolchain_unavailable", "",
                      tool + " --version exited with status " + std::to_string(r.ExitCode));
        stopped = true;
        return std::string();
    }
    return versionLine(r.Output);
}

std::string versionLine(std::string_view output) {
    std::string first;
    size_t start = 0;
    // The `<=` lets the text after the final newline be examined, or the whole output when it has
    // no newline; start == size()+1 ends the loop. For "node\nv20.11.1\n", "node" is kept as the
    // fallback and "v20.11.1" is returned.
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string line = text::trim_space(output.substr(start, end - start));
        if (!line.empty()) {
            if (looks_like_version(line)) return line;
            if (first.empty()) first = std::move(line);
        }
        start = end + 1;
    }
    return first;
}

// For prefix "uv" and text "uv 0.5.1 (abc)", token becomes "0.5.1"; words after the second are
// ignored. On a false result, token is left untouched.
bool prefixedVersionToken(std::string_view prefix, std::string_view text, std::string& token) {
    std::vector<std::string_view> words;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    if (words.size() < 2 || words[0] != prefix || !looks_like_version(words[1])) return false;
    token = std::string(words[1]);
    return true;
}

errs::Status rejectSymlinkComponents(ports::Filesystem& fs, const std::string& base, std::string_view rel) {
    const std::string cleaned = paths::clean(rel);
    std::string current = base;
    size_t start = 0;
    // Empty and "." elements are skipped, so a rel of "" or "." inspects nothing and succeeds.
    while (start <= cleaned.size()) {
        size_t slash = cleaned.find('/', start);
        if (slash == std::string::npos) slash = cleaned.size();
        const std::string_view part = std::string_view(cleaned).substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        current = paths::join(current, part);
        // Lstat inspects the link itself rather than its target, so a link to a directory is still
        // refused.
        auto info = fs.Lstat(current);
        if (!info.ok()) {
            // A missing element cannot hide a link below it, because nothing below it exists yet.
            if (errs::is_not_exist(info.error())) return errs::ok();
            return errs::wrap_prefix("inspect build output path", info.error());
        }
        if (info->is_symlink()) {
            return errs::make("build output path component " + errs::outside(text::quote(current)) +
                              " is a symlink; the engine refuses symlinked output locations");
        }
    }
    return errs::ok();
}

errs::Result<std::string> absolutePath(ports::Filesystem& fs, const std::string& path) {
    if (paths::is_abs(path)) return paths::clean(path);
    VX_ASSIGN_OR_RETURN(std::string cwd, fs.WorkingDirectory());
    return paths::join(cwd, path);
}

bool pathContainedBy(std::string_view base, std::string_view target) {
    auto rel = paths::rel(paths::clean(base), paths::clean(target));
    // Comparing against "../" rather than ".." keeps a sibling named "..cache" inside base. An
    // error from paths::rel counts as not contained.
    return rel.ok() && *rel != ".." && !rel->starts_with("../");
}

}  // namespace vexamoor::functionbuild
