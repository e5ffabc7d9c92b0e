#include "domains/version/version.h"

#include <string_view>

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

std::string Info::UserAgent() const {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    std::string_view v = Version;
    const auto first = v.find_first_not_of(kSpace);
    v = first == std::string_view::npos ? std::string_view() : v.substr(first, v.find_last_not_of(kSpace) - first + 1);
    return "vexamoor/" + std::string(v.empty() ? "dev" : v);
}

}  // namespace vexamoor::version
