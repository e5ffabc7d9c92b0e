// Runs the git executable for the git service: output comes back whole, a
// non-zero exit status is a result rather than an error.
#pragma once

#include "ports/process.h"

namespace vexamoor::adapters_git {

class Native final : public ports::Git {
public:
    explicit Native(ports::ProcessRunner& process) : process_(process) {}
    errs::Result<ports::ProcessResult> Run(const ctx::Context& c, const ports::GitRequest& req) override;

private:
    ports::ProcessRunner& process_;
};

}  // namespace vexamoor::adapters_git
