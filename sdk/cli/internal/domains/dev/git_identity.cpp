/*
 * Runs git on a checkout through the process runner, bounded by its own timeout, and reads HEAD
 * and then the porcelain status into a reading whose flags tell which of the two reads succeeded.
 */
#include "domains/dev/git_identity.h"

#include "text/text.h"

namespace vexamoor::dev {

errs::Result<std::string> git(const ctx::Context& c, ports::ProcessRunner& runner,
                              const std::vector<std::string>& environment, const std::string& root,
                              const std::vector<std::string>& args) {
    ports::ProcessRequest req;
    req.Executable = "git";
    req.Args = {"-C", root};
    req.Args.insert(req.Args.end(), args.begin(), args.end());
    req.Env = environment;
    std::string joined;
    // The space-joined arguments serve only to name the command in the error; the runner gets them
    // as separate arguments after "-C <root>".
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    const ctx::Context limited = c.with_timeout(kGitTimeout);
    auto res = runner.Run(limited, req);
    // A failed run and a non-zero exit give the same error, so a caller cannot tell git missing
    // from git refusing.
    if (!res.ok() || res.value().ExitCode != 0) return errs::make("git " + errs::outside(joined) + " failed");
    return text::trim_space(res.value().Stdout);
}

gitIdentityReading readGitIdentity(const ctx::Context& c, ports::ProcessRunner& runner,
                                   const std::vector<std::string>& environment, const std::string& root) {
    gitIdentityReading out;
    auto head = git(c, runner, environment, root, {"rev-parse", "HEAD"});
    // Without HEAD the status is not asked for: both flags stay false and the reading changes
    // nothing.
    if (!head.ok()) return out;
    out.headRead = true;
    out.sourceSHA = head.value();
    auto status = git(c, runner, environment, root, {"status", "--porcelain"});
    if (status.ok()) {
        out.statusRead = true;
        // Any porcelain line, even a single untracked file, counts as dirty; only output that is
        // empty after trimming is clean.
        out.dirty = !status.value().empty();
    }
    return out;
}

}  // namespace vexamoor::dev
