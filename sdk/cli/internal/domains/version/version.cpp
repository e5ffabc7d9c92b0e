#include "domains/version/version.h"

namespace vexamoor::version {

// Defined in the build stamp that the build regenerates when the release
// version or the source revision changes.
extern const char* const kReleaseVersion;
extern const char* const kSourceRevision;

Info Service::Current() const {
    Info i;
    i.Version = kReleaseVersion;
    i.Source = kSourceRevision;
    i.Toolchain = "g++ " __VERSION__;
    i.OS = "linux";
#if defined(__x86_64__)
    i.Arch = "amd64";
#elif defined(__aarch64__)
    i.Arch = "arm64";
#else
    i.Arch = "unknown";
#endif
    return i;
}

}  // namespace vexamoor::version
