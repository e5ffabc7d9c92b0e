// Test helpers of the Build toolchain: the toolchain release that the test
// release generator (sdk/cli/cmd/vexamoor/testdata/make_releases.py) writes,
// published once per test program, and reading its files.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "adapters/filesystem/testutil.h"
#include "domains/release/toolchain_manifest.h"

namespace vexamoor::release::testutil {

inline std::string source_dir() {
    const char* d = std::getenv("VX_SOURCE_DIR");
    return d ? d : ".";
}

// The generated releases: the tree under dir() and the public key (raw bytes).
class GeneratedReleases {
public:
    GeneratedReleases() {
        // Readable by the unprivileged user that extraction tests run as.
        ::chmod(dir_.path().c_str(), 0755);
        const std::string cmd = "python3 " + source_dir() + "/sdk/cli/cmd/vexamoor/testdata/make_releases.py " +
                                dir_.path() + " --toolchain 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int status = p ? ::pclose(p) : -1;
        if (status != 0) ADD_FAILURE() << "make_releases.py failed: " << out;
        key_base64_ = out.substr(0, out.find('\n'));
        key_ = DecodeKey(key_base64_);
    }
    const std::string& key() const { return key_; }
    const std::string& key_base64() const { return key_base64_; }
    // The generator's output directory (the toolchain release is below "toolchain").
    const std::string& root() const { return dir_.path(); }
    // A path below the toolchain part of the tree.
    std::string path(const std::string& rel) const { return dir_.path() + "/toolchain/" + rel; }
    std::string read(const std::string& rel) const { return filesystem::testutil::read_file(path(rel)); }
    std::string manifest_path() const { return "cli/v1.2.3/vexamoor-build-toolchain_1.2.3.manifest.json"; }
    std::string manifest() const { return read(manifest_path()); }
    std::string signature() const { return read(manifest_path() + ".sig"); }
    // The verified manifest's linux/amd64 target.
    buildToolchainManifestTarget linux_amd64() const {
        auto m = verifyBuildToolchainManifest(manifest(), signature(), key());
        EXPECT_TRUE(m.ok()) << (m.ok() ? "" : errs::text(m.error()));
        for (const auto& t : m.ok() ? m->Targets : std::vector<buildToolchainManifestTarget>{}) {
            if (t.key() == "linux/amd64") return t;
        }
        return {};
    }

private:
    filesystem::testutil::TempDir dir_;
    std::string key_base64_;
    std::string key_;
};

inline const GeneratedReleases& generated() {
    static GeneratedReleases g;
    return g;
}

// The text of a failure, or "" on success.
template <class T>
std::string fail_text(const errs::Result<T>& r) {
    return r.ok() ? "" : errs::text(r.error());
}
inline std::string fail_text(const errs::Status& st) { return st.ok() ? "" : errs::text(st.error()); }

}  // namespace vexamoor::release::testutil
