#include "adapters/git/native.h"

namespace vexamoor::adapters_git {

errs::Result<ports::ProcessResult> Native::Run(const ctx::Context& c, const ports::GitRequest& req) {
    // The child's request shares nothing with the caller's; an empty
    // environment list means the child inherits ours.
    ports::ProcessRequest p;
    p.Executable = "git";
    p.Args = std::vector<std::string>(req.Args.begin(), req.Args.end());
    p.Dir = req.Dir;
    p.Env = std::vector<std::string>(req.Env.begin(), req.Env.end());
    p.Stdin = std::string(req.Stdin);
    return process_.Run(c, p);
}

}  // namespace vexamoor::adapters_git
