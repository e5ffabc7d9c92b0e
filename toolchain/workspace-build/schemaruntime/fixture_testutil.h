// Test support: a Function schema runtime tree made by the standalone
// generator testdata/make_fixture_runtime.py, with the identity the generator
// computed on its own.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/process/process.h"
#include "ctx/context.h"
#include "json/value.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

namespace vexamoor::schemaruntime::testutil {

// The generator in the source tree (CTest sets VX_SOURCE_DIR; __FILE__ may be
// relative to the build directory when compiled through ccache).
inline std::string fixture_generator() {
    const char* src = std::getenv("VX_SOURCE_DIR");
    return std::string(src ? src : ".") + "/toolchain/workspace-build/schemaruntime/testdata/make_fixture_runtime.py";
}

struct FixtureRuntime {
    std::string root;
    FunctionSchemaRuntimeIdentity identity;
    std::string error;  // the generator's failure, empty on success
};

// A copy of the generator in dir, for a step whose user may not reach the
// source tree (a checkout under another user's private directory).
inline std::string copy_fixture_generator(const std::string& dir) {
    const std::string copy = dir + "/make_fixture_runtime.py";
    filesystem::OS os;
    auto script = os.ReadFile(fixture_generator());
    if (!script.ok() || !os.WriteFile(copy, *script, 0755).ok()) return "";
    return copy;
}

// Makes the runtime at root (its parent must exist) with the generator's
// extra arguments, running generator (the source tree's when empty).
inline FixtureRuntime make_fixture_runtime(const std::string& root, std::vector<std::string> args = {},
                                           const std::string& generator = "") {
    FixtureRuntime out{root, {}, {}};
    args.insert(args.begin(), root);
    auto run = process::OS().Run(ctx::Context::background(),
                                 {generator.empty() ? fixture_generator() : generator, args, "", {}, "", nullptr, nullptr});
    if (!run.ok()) {
        out.error = errs::text(run.error());
        return out;
    }
    if (run->ExitCode != 0) {
        out.error = "generator exited " + std::to_string(run->ExitCode) + ": " + run->Stderr;
        return out;
    }
    auto v = json::parse(run->Stdout);
    if (!v.ok()) {
        out.error = "generator output: " + errs::text(v.error());
        return out;
    }
    out.identity.ABIVersion = uint32_t(v->find("abi_version")->to_uint64().value_or(0));
    out.identity.ProfileDigest = v->find("profile_digest")->as_string();
    out.identity.BundleDigest = v->find("bundle_digest")->as_string();
    return out;
}

}  // namespace vexamoor::schemaruntime::testutil
