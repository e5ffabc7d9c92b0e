// Test support of the dev package: the real file adapter with a working
// directory of the test's choosing.
#pragma once

#include <string>

#include "adapters/filesystem/os.h"
#include "ports/files.h"

namespace vexamoor::dev::testing {

class Files final : public ports::Filesystem {
public:
    // An empty cwd makes WorkingDirectory fail.
    explicit Files(std::string cwd) : cwd_(std::move(cwd)) {}
    errs::Result<ports::FileInfo> Lstat(const std::string& p) override { return os_.Lstat(p); }
    errs::Result<ports::FileInfo> Stat(const std::string& p) override { return os_.Stat(p); }
    errs::Result<std::string> ReadFile(const std::string& p) override { return os_.ReadFile(p); }
    errs::Status WriteAtomic(const std::string& p, std::string_view d, mode_t m) override {
        return os_.WriteAtomic(p, d, m);
    }
    errs::Result<std::string> Canonical(const std::string& p) override { return os_.Canonical(p); }
    errs::Result<std::string> WorkingDirectory() override {
        if (cwd_.empty()) return errs::make("getcwd: no such file or directory");
        return cwd_;
    }
    errs::Result<std::string> MakePrivateTempDir(std::string_view prefix) override {
        return os_.MakePrivateTempDir(prefix);
    }
    errs::Status RemoveAll(const std::string& p) override { return os_.RemoveAll(p); }

private:
    filesystem::OS os_;
    std::string cwd_;
};

}  // namespace vexamoor::dev::testing
