// The command text of a tool run and the not-found sentinel of runners.
#include "workspace-build/functionbuild/runner.h"

namespace vexamoor::functionbuild {

std::string Command::String() const {
    std::string out = Name;
    for (const auto& a : Args) {
        out += ' ';
        out += a;
    }
    return out;
}

const errs::Error& ErrBuildToolNotFound() {
    static const errs::Error& err = errs::immortal(errs::make("build tool not found"));
    return err;
}

}  // namespace vexamoor::functionbuild
