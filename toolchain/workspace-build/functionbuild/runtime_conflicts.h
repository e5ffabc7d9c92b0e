// The compatibility test of one locked package against the distribution of
// the same normalised name that the Function schema runtime reserves.
#pragma once

#include <cstdint>
#include <string_view>

#include "workspace-build/functionbuild/uv_lock.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

namespace vexamoor::functionbuild {

// "forbidden": never. "local-runtime-exact-version": the reserved version
// from exactly one source. "exact-registry-artifacts": the reserved version
// from exactly one source whose registry is the reserved one (or, from spec
// version 4 on, the governed simple index), with at least one artifact and
// every artifact hash one of the reserved digests.
bool compatibleRuntimePackage(const UVPackage& pkg, const schemaruntime::FunctionSchemaRuntimeDistribution& reserved,
                              uint32_t spec_version, std::string_view governed_index_host);

}  // namespace vexamoor::functionbuild
