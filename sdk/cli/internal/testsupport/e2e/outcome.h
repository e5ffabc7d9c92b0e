// Checking end-to-end runs (header only; for the test programs): whether a
// run ended with exactly a status and two streams, and command lines run
// side by side.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {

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
