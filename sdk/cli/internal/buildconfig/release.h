// The release settings the build was configured with (VX_RELEASE_ORIGIN and
// VX_RELEASE_PUBLIC_KEY). They are defined in a source that CMake generates
// (cmake/release_settings.cmake), so that a build with other settings is one
// more link of the same objects, not a second compilation.
#pragma once

#include <string_view>

namespace vexamoor::buildconfig {

// The HTTPS base URL under which releases are published (ends in "/").
std::string_view release_origin();
// The Ed25519 public key that verifies signed release manifests, in base64;
// empty in a build without release configuration.
std::string_view trusted_release_key();

}  // namespace vexamoor::buildconfig
