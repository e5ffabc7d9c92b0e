// The ask service: the client side of one plain-language question. It checks
// the question and the step budget, refuses early when the Tenant has the
// feature turned off, finds the Ask endpoint and sends the question once,
// with a fresh idempotency key under its own time limit; it accepts only the
// four answer kinds it knows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/ask/api.h"
#include "errs/result.h"

namespace vexamoor::workspace {
class Resolver;
}

namespace vexamoor::ask {

using Duration = std::chrono::nanoseconds;
inline constexpr Duration kDefaultTimeout = std::chrono::seconds(90);

// The settings, read once by the wiring.
struct Runtime {
    std::string AskURL;  // VEXAMOOR_ASK_URL as read, may be empty
    Duration ClientTimeout = kDefaultTimeout;
    errs::Error InitializationError;  // an invalid VEXAMOOR_ASK_TIMEOUT (code 2)
};

struct Request {
    std::string Question;   // sent as given, untrimmed
    std::string Workspace;  // reference as the user gave it, may be empty
    int64_t MaxSteps = 0;
    std::string Profile;
};

class Service;
using Option = std::function<void(Service&)>;

class Service {
public:
    // Answers of every other kind fail; on any failure the answer is empty.
    errs::Result<ports::AskAnswer> Ask(const ctx::Context& c, const Request& req) const;

    workspace::Resolver* auth = nullptr;
    API* api = nullptr;
    Runtime runtime;
    std::function<std::string()> newIdempotencyKey;
};

// A service over the resolver and the gateway; a timeout of zero or less
// becomes 90 seconds; the options are applied last, in order (the wiring
// passes none).
Service New(workspace::Resolver* resolver, API* api, std::string ask_url, Duration client_timeout,
            errs::Error initialization_error, const std::vector<Option>& options = {});

}  // namespace vexamoor::ask
