// The exchange directory and its two files.
#include "domains/localrun/exchange.h"

#include "ports/files.h"

namespace vexamoor::localrun {

// When MakePrivateTempDir fails, no Exchange is built, so each Exchange names a directory that was
// made.
errs::Result<Exchange> Exchange::Create(ports::Filesystem& files, std::string_view prefix) {
    VX_ASSIGN_OR_RETURN(auto dir, files.MakePrivateTempDir(prefix));
    return Exchange(std::move(dir));
}

errs::Status Exchange::WriteInput(ports::Filesystem& files, const json::Value& input) const {
    return files.WriteAtomic(InputPath(), json::compact(input), 0600);
}

errs::Result<std::string> Exchange::ReadResult(ports::Filesystem& files) const { return files.ReadFile(ResultPath()); }

errs::Status Exchange::Remove(ports::Filesystem& files) const { return files.RemoveAll(dir_); }

errs::Result<RunResult> DecodeResult(std::string_view bytes) {
    VX_ASSIGN_OR_RETURN(auto doc, json::parse(bytes));
    RunResult r;
    // A member of the wrong type, such as a version of 1.5 or "1", ends decoding with from_json's
    // error.
    if (auto e = json::from_json(doc, r)) return e;
    // Null is accepted because a document without "result" leaves it null; an array such as [1]
    // fails with a type error at "result".
    if (!r.Result.is_null() && !r.Result.is_object()) {
        return json::type_error(r.Result, json::Path{nullptr, "result", -1}, "object");
    }
    return r;
}

// Both must match exactly: version 2, or another harness, decodes but is unsupported.
bool Supported(const RunResult& r) { return r.Harness == kHarness && r.Version == kVersion; }

}  // namespace vexamoor::localrun
