// The identity of the running executable: the release version and source
// revision stamped at build time, the compiler that built it and the target.
#pragma once

#include <string>

#include "json/record.h"

namespace vexamoor::version {

struct Info {
    std::string Version;
    std::string Source;
    std::string Toolchain;
    std::string OS;
    std::string Arch;

    // "vexamoor/" and the version without surrounding white space, or
    // "vexamoor/dev" for a development build.
    std::string UserAgent() const;

    VX_FIELDS(Info, VX_F(Version, "version"), VX_F(Source, "source"), VX_F(Toolchain, "toolchain"),
              VX_F(OS, "os"), VX_F(Arch, "arch"))
};

class Service {
public:
    Info Current() const;
};

}  // namespace vexamoor::version
