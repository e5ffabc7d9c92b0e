// Test support for the report service (header only): files held in memory
// and a session resolver and platform that record each call.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domains/report/api.h"
#include "ports/files.h"

namespace vexamoor::report::testing {

// One file of FakeFiles: its bytes, whether it is a regular file, and the
// failures of its status and its closing.
struct FakeFile {
    std::string data;
    bool regular = true;
    errs::Error stat_error{}, close_error{};
};

// Files held in memory; counts the bytes read from each.
class FakeFiles final : public ports::FileOpener {
public:
    std::map<std::string, FakeFile> files;
    std::map<std::string, size_t> read;

    errs::Result<std::unique_ptr<ports::ReadableFile>> Open(const std::string& path) override {
        const auto it = files.find(path);
        if (it == files.end()) return errs::make("open " + path + ": no such file or directory");
        return std::unique_ptr<ports::ReadableFile>(new File(it->second, read[path]));
    }

private:
    class File final : public ports::ReadableFile {
    public:
        File(const FakeFile& f, size_t& read) : f_(f), read_(read) {}
        errs::Status Close() override { return f_.close_error ? errs::Status(f_.close_error) : errs::ok(); }
        errs::Result<size_t> Read(char* buf, size_t n) override {
            const size_t k = std::min(n, f_.data.size() - pos_);
            f_.data.copy(buf, k, pos_);
            pos_ += k;
            read_ += k;
            return k;
        }
        errs::Result<ports::FileInfo> Stat() override {
            if (f_.stat_error) return f_.stat_error;
            ports::FileInfo info;
            info.size = int64_t(f_.data.size());
            info.mode = f_.regular ? S_IFREG | 0644 : S_IFIFO | 0600;
            return info;
        }

    private:
        const FakeFile& f_;
        size_t& read_;
        size_t pos_ = 0;
    };
};

// The session resolver and the platform in one: records each call and keeps
// the body of the last report.
class RecordingPlatform final : public Resolver, public API {
public:
    std::vector<std::string> calls;
    errs::Result<auth::Session> ResolveDetached(const ctx::Context&, const std::string& profile) override {
        calls.push_back("resolve-detached " + profile);
        auth::Session s;
        s.Host = "https://platform.test";
        s.Token = "tok";
        return s;
    }
    errs::Result<ports::ReportReceipt> SubmitReport(const ctx::Context&, const std::string& origin,
                                                    const std::string& token, const ports::ReportCreate& in) override {
        calls.push_back("submit [" + in.Subject + "] " + std::to_string(in.Body.size()) + " bytes to " + origin +
                        " as " + token);
        body = in.Body;
        return ports::ReportReceipt{"RPT-1", "https://platform.test/r/1"};
    }
    std::string body;
};

}  // namespace vexamoor::report::testing
