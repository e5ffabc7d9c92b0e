// The Proto pin inspection: a checkout's .prototools pin must be an exact
// release, the installed engine must answer `proto --version` with it, and a
// checkout that turns Proto locking on must hold its .protolock.
#pragma once

#include <optional>
#include <string>

#include "ctx/context.h"
#include "domains/doctor/doctor.h"
#include "json/record.h"
#include "ports/files.h"
#include "ports/process.h"

namespace vexamoor::doctor {

struct ProtoState {
    bool Applicable = false;
    std::optional<std::string> PinFile;
    std::optional<std::string> Pinned;
    std::optional<std::string> Installed;
    bool LockFile = false;
    VX_FIELDS(ProtoState, VX_F(Applicable, "applicable"), VX_F(PinFile, "pin_file"), VX_F(Pinned, "pinned"),
              VX_F(Installed, "installed"), VX_F(LockFile, "lock_file"))
};

inline constexpr int64_t kProtoPinLimit = 65536;

// `install_url` is where the Proto installation instructions are.
Check InspectProto(const ctx::Context& c, const std::string& root, ports::FileOpener* files,
                   ports::ProcessRunner* processes, const std::string& install_url);

}  // namespace vexamoor::doctor
