// The exchange files between this program and the local run harness: a
// private directory made for one run holds "input.json", the run's input
// written here, and "result.json", the outcome the harness writes before it
// exits. `function invoke --local` and the development loop's local runs use
// the same two files; each wraps the failures below in its own messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errs/result.h"
#include "json/record.h"
#include "json/value.h"

namespace vexamoor::ports {
class Filesystem;
}

namespace vexamoor::localrun {

inline constexpr std::string_view kInputFile = "input.json";
inline constexpr std::string_view kResultFile = "result.json";
// The only result document this program reads: harness and version.
inline constexpr std::string_view kHarness = "vexamoor-run-local";
inline constexpr int64_t kVersion = 1;

// The harness's own account of a failed run.
struct RunError {
    std::string Kind;
    std::string Message;
    VX_FIELDS(RunError, VX_F(Kind, "kind"), VX_F(Message, "message"))
};

// The decoded "result.json". Members it does not name are ignored.
struct RunResult {
    std::string Harness;
    int64_t Version = 0;
    std::string Status;  // "completed" or "failed" in a supported document
    json::Value Result;  // an object, or null when the document has none
    std::optional<RunError> Error;
    VX_FIELDS(RunResult, VX_F(Harness, "harness"), VX_F(Version, "version"), VX_F(Status, "status"),
              VX_F(Result, "result"), VX_F(Error, "error"))
};

// One run's exchange directory: private (0700), in the system's temporary
// directory, its name beginning with the caller's prefix.
class Exchange {
public:
    static errs::Result<Exchange> Create(ports::Filesystem& files, std::string_view prefix);

    const std::string& Directory() const { return dir_; }
    std::string InputPath() const { return dir_ + "/" + std::string(kInputFile); }
    std::string ResultPath() const { return dir_ + "/" + std::string(kResultFile); }

    // Writes the input as one compact JSON document, mode 0600.
    errs::Status WriteInput(ports::Filesystem& files, const json::Value& input) const;
    // The harness's result file, read whole (not decoded).
    errs::Result<std::string> ReadResult(ports::Filesystem& files) const;
    // Removes the directory and everything in it.
    errs::Status Remove(ports::Filesystem& files) const;

private:
    explicit Exchange(std::string dir) : dir_(std::move(dir)) {}
    std::string dir_;
};

// The result document: exactly one JSON value whose members have their
// types (a version written as a fraction or a string, or a result that is
// not an object, makes it undecodable).
errs::Result<RunResult> DecodeResult(std::string_view bytes);

// Whether the document is one this program reads (harness and version).
bool Supported(const RunResult& r);

}  // namespace vexamoor::localrun
