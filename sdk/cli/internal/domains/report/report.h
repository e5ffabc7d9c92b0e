// The report service: sends a short problem report (a subject and optional
// Markdown details) to the platform's support intake and returns its receipt.
// The details are given literally, as "@path" or as "-" for standard input.
// Subject and body are checked against fixed limits before any credential is
// touched, so a report outside them sends nothing. It keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ctx/context.h"
#include "domains/report/api.h"
#include "errs/result.h"
#include "iox/io.h"
#include "ports/files.h"

namespace vexamoor::report {

inline constexpr int kMaxSubjectCodePoints = 200;
inline constexpr int64_t kMaxBodyBytes = 20000;

struct Request {
    std::string Subject;
    std::optional<std::string> Body;  // absent: no details; present: literal, "@path" or "-"
    std::string Profile;              // empty unless a profile was named explicitly
};

// Filled once by the wiring.
struct Service {
    Resolver* auth = nullptr;
    API* api = nullptr;
    ports::FileOpener* files = nullptr;  // reads "@path" bodies

    // `input` is standard input (null when there is none).
    errs::Result<ports::ReportReceipt> Submit(const ctx::Context& c, const Request& request,
                                              iox::Reader* input) const;
};

}  // namespace vexamoor::report
