// How the running executable is installed on the search path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "json/record.h"

namespace vexamoor::ports {

// One entry of the record's path_candidates list; each field is written under the key that
// VX_FIELDS pairs with it.
struct InstalledCandidate {
    std::string Path;
    std::string Target;
    std::string Kind;
    VX_FIELDS(InstalledCandidate, VX_F(Path, "path"), VX_F(Target, "target"), VX_F(Kind, "kind"))
};

// What Inspect returns; its keys are those VX_FIELDS lists, with Candidates written as
// "path_candidates".
struct Installation {
    std::string Executable;
    std::vector<InstalledCandidate> Candidates;
    // Three states: unset, false or true, so an unset value stays apart from false.
    std::optional<bool> Shadowed;
    std::string Status;
    std::vector<std::string> Hints;
    VX_FIELDS(Installation, VX_F(Executable, "executable"), VX_F(Candidates, "path_candidates"),
              VX_F(Shadowed, "shadowed"), VX_F(Status, "status"), VX_F(Hints, "hints"))
};

class InstallationInspector {
public:
    virtual ~InstallationInspector() = default;
    // Never fails.
    virtual Installation Inspect(const ctx::Context& c) = 0;
};

}  // namespace vexamoor::ports
