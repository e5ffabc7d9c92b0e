// Expectations of the end-to-end tests (header only; needs GoogleTest): a
// run's whole outcome compared at once, command lines run side by side, the
// notices every command may print, and a suite with one fake platform whose
// runs authenticate with an environment token.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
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
    using Runner = std::function<Outcome(const std::vector<std::string>&, const std::string&)>;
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

inline constexpr const char* kLegacyErrorNotice =
    "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy during the "
    "compatibility window.\n";
inline constexpr const char* kLegacyResultNotice =
    "Deprecated: legacy result output remains available for two subsequent stable releases and at least 30 days, "
    "until an announced breaking release. Select --result-schema v1 for the typed result contract.\n";

// A failure as the legacy presentation writes it on standard error.
inline std::string legacy_failure(const std::string& message) { return message + "\n" + kLegacyErrorNotice; }

// The notice of a retired spelling and its replacement.
inline std::string deprecated_spelling(const std::string& spelling, const std::string& replacement) {
    return "Deprecated spelling " + spelling + "; use " + replacement +
           ". Legacy remains available for two subsequent stable releases and at least 30 days; removal requires an "
           "announced breaking release.\n";
}

// One fake platform for a test suite, started from Seed::seed() (a seed
// document naming Seed::kToken) before the first case; each case runs in its
// own configuration home with that environment token in Seed::kTenant.
template <class Seed>
class PlatformSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform_ = new FakePlatformProcess(Seed::seed()); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(platform_->ok()) << "the fake platform did not start";
        std::filesystem::create_directories(home_.file("config"));
    }
    // The environment of a run, with `more` ("NAME=value") added.
    std::vector<std::string> environment(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> set = {"VEXAMOOR_TOKEN=" + std::string(Seed::kToken),
                                        "VEXAMOOR_HOST=" + platform_->url(),
                                        "VEXAMOOR_TENANT_ID=" + std::string(Seed::kTenant),
                                        "VEXAMOOR_CONFIG_HOME=" + home_.file("config")};
        set.insert(set.end(), more.begin(), more.end());
        return scrubbed_environment(set);
    }
    Outcome vx(const std::vector<std::string>& args, const std::string& input = "") const {
        return run(vexamoor_path(), args, {environment(), input, home_.path()});
    }
    Batch batch() const {
        return Batch([this](const std::vector<std::string>& args, const std::string& input) { return vx(args, input); });
    }

    static inline FakePlatformProcess* platform_ = nullptr;
    TempDir home_;
};

}  // namespace vexamoor::e2e
