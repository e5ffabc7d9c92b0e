/*
 * Finds every file named vexamoor that the PATH string offers, resolves each to its real location,
 * classifies it, and compares the first with the running executable's resolved path. Inspect
 * splits PATH and walks the entries in order while the context is live. It hands each resolved
 * target to installation_kind, which looks for a uv receipt two directories up and otherwise reads
 * the file's first line. Any doubt along the way sets one flag that turns the status to "unknown"
 * instead of failing: an unresolvable executable, too many entries, stat errors other than a
 * missing file, an unknown kind, or cancellation.
 */
#include "adapters/filesystem/installation.h"

#include "adapters/filesystem/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <vector>

namespace vexamoor::filesystem {
namespace {

// PATH entries beyond this count are dropped and mark the evidence incomplete; 256 entries pass,
// 257 do not.
constexpr size_t kMaxPathEntries = 256;

const char kEvidenceHint[] =
    "Executable/PATH evidence is incomplete. Run `type -a vexamoor` in your shell; shell aliases and cached "
    "commands are not visible to the CLI.";
const char kShadowHint[] =
    "PATH selects a different executable. Put the intended installation directory first in PATH, then run "
    "`hash -r` and `type -a vexamoor`.";
const char kUninstallHint[] =
    "A Python/uv entry exists on PATH. Run `uv tool list`; if it lists the old vexamoor package, remove it with "
    "`uv tool uninstall vexamoor`. For an editable virtualenv install, use that environment's `uv pip uninstall "
    "vexamoor`.";

// Canonical absolute path with links resolved, or nullopt when the path is empty or realpath
// fails, for example on a missing file.
std::optional<std::string> resolve(const std::string& path) {
    if (path.empty()) return std::nullopt;
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

}  // namespace

std::string installation_kind(const std::string& target) {
    struct stat st;
    // A uv tool install keeps its receipt two levels above the resolved executable: for
    // <tool>/bin/vexamoor the receipt is <tool>/uv-receipt.toml, and it decides the kind before
    // the file is opened.
    const std::string receipt = paths::dir(paths::dir(target)) + "/uv-receipt.toml";
    if (::stat(receipt.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return "uv_tool";
    // Non-blocking, so that a named pipe cannot hang the inspection.
    int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A file that cannot be opened is reported as "unknown" rather than as an error.
    if (fd < 0) return "unknown";
    std::string kind = "unknown";
    // Only regular files are read; a FIFO, device or directory stays "unknown".
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[256];
        size_t got = 0;
        bool failed = false;
        // Fills up to 256 bytes, retrying interrupted reads and stopping at end of file; a short
        // file just gives a shorter head.
        while (got < sizeof buf) {
            ssize_t n = ::read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        if (!failed) {
            std::string_view head(buf, got);
            // Only the first line counts; with no newline, find returns npos and substr keeps the
            // whole head.
            head = head.substr(0, head.find('\n'));
            // A shebang naming python anywhere, e.g. "#!/opt/venv/bin/python3.12", is a launcher;
            // any other readable regular file, even an empty one, is an executable.
            kind = head.starts_with("#!") && head.find("python") != std::string_view::npos ? "python_launcher"
                                                                                            : "executable";
        }
    }
    ::close(fd);
    return kind;
}


ports::Installation InstallationInspector::Inspect(const ctx::Context& c) {
    ports::Installation out;
    out.Executable = executable_;
    out.Status = "ok";
    bool unknown = false;
    auto resolved = resolve(executable_);
    // An executable path that does not resolve to an absolute path leaves nothing to compare
    // against, so the result will be "unknown".
    if (!resolved || resolved->empty() || (*resolved)[0] != '/') unknown = true;

    std::vector<std::string> entries;
    if (!path_.empty()) {
        size_t i = 0;
        // Looping while i <= size keeps a trailing empty entry: "a:" gives "a" and "", and ":"
        // gives two empty entries.
        while (i <= path_.size()) {
            size_t j = path_.find(':', i);
            if (j == std::string::npos) j = path_.size();
            entries.push_back(path_.substr(i, j - i));
            i = j + 1;
        }
    }
    if (entries.size() > kMaxPathEntries) {
        unknown = true;
        entries.resize(kMaxPathEntries);
    }

    bool python_seen = false;
    std::set<std::string> examined;
    for (const auto& entry : entries) {
        if (c.done()) {
            unknown = true;
            break;
        }
        // An empty entry stands for the working directory; paths::abs gives each candidate one
        // absolute spelling so duplicates can be detected.
        auto candidate = paths::abs((entry.empty() ? std::string(".") : entry) + "/vexamoor");
        if (!candidate.ok()) {
            unknown = true;
            continue;
        }
        // A directory listed twice yields one candidate, since insert reports the second
        // occurrence as already present.
        if (!examined.insert(*candidate).second) continue;
        struct stat st;
        if (::stat(candidate->c_str(), &st) != 0) {
            // A missing file is ordinary; any other stat error, such as a permission failure,
            // makes the evidence incomplete.
            if (errno != ENOENT) unknown = true;
            continue;
        }
        // Directories and files without any execute bit are skipped without a candidate and
        // without lowering the status.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) continue;
        auto target = resolve(*candidate);
        if (!target) {
            unknown = true;
            continue;
        }
        std::string kind = installation_kind(*target);
        if (kind == "unknown") unknown = true;
        if (kind == "python_launcher" || kind == "uv_tool") python_seen = true;
        out.Candidates.push_back({*candidate, *target, kind});
    }

    if (python_seen) {
        out.Hints.push_back(kUninstallHint);
        out.Hints.push_back("Install the signed CLI with `curl -fsSL " + installer_url_ +
                            " | sh`, then run `hash -r` and `type -a vexamoor`.");
    }
    if (unknown || out.Candidates.empty()) {
        out.Status = "unknown";
        out.Hints.push_back(kEvidenceHint);
    } else {
        // Only the first candidate's resolved target is compared; resolved is set here because an
        // unresolved executable would have set unknown.
        out.Shadowed = out.Candidates.front().Target != *resolved;
        if (*out.Shadowed) {
            out.Status = "warning";
            out.Hints.push_back(kShadowHint);
        }
    }
    // Migration hints alone still lower "ok" to "warning".
    if (!out.Hints.empty() && out.Status == "ok") out.Status = "warning";
    return out;
}

}  // namespace vexamoor::filesystem
