// Checking end-to-end runs (header only; for the test programs): the
// notices the executable writes, whether a run ended with exactly a status
// and two streams, and command lines run side by side.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {

inline constexpr const char* kLegacyErrorNotice =
    "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy during the "
    "compatibility window.\n";
inline constexpr const char* kLegacyResultNotice =
    "Deprecated: legacy result output remains available for two subsequent stable releases and at least 30 days, "
    "until an announced breaking release. Select --result-schema v1 for the typed result contract.\n";

// A failure as the legacy error presentation writes it on standard error.
inline std::string legacy_failure(const std::string& message) { return message + "\n" + kLegacyErrorNotice; }

// The notice of a retired spelling of a command.
inline std::string deprecated_spelling(const std::string& spelling, const std::string& replacement) {
    return "Deprecated spelling " + spelling + "; use " + replacement +
           ". Legacy remains available for two subsequent stable releases and at least 30 days; removal requires an "
           "announced breaking release.\n";
}

// Whether a run ended with exactly this status and these two streams; the
// message shows every part that differs.
inline ::testing::AssertionResult Ended(const Outcome& o, int status, const std::string& out, const std::string& err) {
    std::string why;
    if (o.timed_out) why += "\nthe run was killed after its time limit";
    if (o.status != status) why += "\nstatus: want " + std::to_string(status) + ", got " + std::to_string(o.status);
    if (o.out != out) why += "\nstdout: want\n<<" + out + ">>\ngot\n<<" + o.out + ">>";
    if (o.err != err) why += "\nstderr: want\n<<" + err + ">>\ngot\n<<" + o.err + ">>";
    if (why.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

#define EXPECT_OUTCOME(r, status, out, err) EXPECT_TRUE(::vexamoor::e2e::Ended((r), (status), (out), (err)))

// Command lines run side by side: add() them, run() once, then read each
// outcome through the reference add() gave. Each child costs the sanitizers'
// start-up, so independent runs share the wall time.
class Batch {
public:
    using Runner = std::function<Outcome(const std::vector<std::string>& args, const std::string& input)>;
    explicit Batch(Runner runner) : runner_(std::move(runner)) {}
    const Outcome& add(std::vector<std::string> args, std::string input = "") {
        calls_.push_back({std::move(args), std::move(input)});
        return outcomes_.emplace_back();
    }
    void run() {
        std::vector<std::function<void()>> jobs;
        for (size_t i = 0; i < calls_.size(); ++i) {
            jobs.push_back([this, i] { outcomes_[i] = runner_(calls_[i].args, calls_[i].input); });
        }
        run_parallel(jobs);
    }

private:
    struct Call {
        std::vector<std::string> args;
        std::string input;
    };
    Runner runner_;
    std::vector<Call> calls_;
    std::deque<Outcome> outcomes_;  // references stay valid as calls are added
};

}  // namespace vexamoor::e2e
