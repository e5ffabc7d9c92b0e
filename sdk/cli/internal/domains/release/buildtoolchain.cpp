// The resolved toolchain's search-path entries and the offline sentinels.
#include "domains/release/buildtoolchain.h"

#include <algorithm>

#include "adapters/filesystem/paths.h"

namespace vexamoor::release {

std::vector<std::string> BuildToolchain::PathEntries() const {
    std::vector<std::string> out;
    // The list of member pointers fixes the returned order (Pnpm, Node, Python, UV) and avoids
    // copying the four paths.
    for (const std::string* exe : {&Pnpm, &Node, &Python, &UV}) {
        if (exe->empty()) continue;
        const std::string dir = filesystem::paths::dir(*exe);
        // The linear search keeps a shared directory at its first position: if Node and Python
        // both lie in /t/bin, the result holds /t/bin once, at Node's place.
        if (dir.empty() || std::find(out.begin(), out.end(), dir) != out.end()) continue;
        out.push_back(dir);
    }
    return out;
}

const errs::Error& ErrBuildToolchainNotCached() {
    // The function-local static is built on the first call, so every later call returns the same
    // error object, which identity comparison needs.
    static const errs::Error& e = errs::immortal(errs::make("the managed Build toolchain is not cached"));
    return e;
}

const errs::Error& ErrBuildToolchainCacheVerification() {
    static const errs::Error& e = errs::immortal(errs::make("the managed Build toolchain cache failed verification"));
    return e;
}

}  // namespace vexamoor::release
