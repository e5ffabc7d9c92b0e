// Helpers shared by the gateway tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "clierr/clierr.h"
#include "errs/error.h"
#include "ports/http.h"
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::platformapi::testutil {

// An HTTP client that counts the requests it passes on.
struct CountingClient : ports::HTTPClient {
    ports::HTTPClient& inner;
    std::atomic<int> calls{0};
    explicit CountingClient(ports::HTTPClient& i) : inner(i) {}
    errs::Result<ports::HTTPResponse> Do(const ctx::Context& c, const ports::HTTPRequest& req) override {
        ++calls;
        return inner.Do(c, req);
    }
};

// A test over the fake platform in strict mode: a request that nothing serves,
// or a scripted answer that goes unused, fails the test.
struct StrictPlatformTest : ::testing::Test {
    testsupport::FakePlatform platform;
    StrictPlatformTest() { platform.set_strict(); }
    void TearDown() override {
        for (const auto& f : platform.strict_failures()) ADD_FAILURE() << "fake platform: " << f;
    }
};

// The exit status a failure maps to.
inline int code_of(const errs::Error& e) { return clierr::ExitCode(e); }

// A failure with exactly this text and exit status.
inline void expect_failure(const errs::Error& e, int code, const std::string& message) {
    ASSERT_TRUE(e) << "expected: " << message;
    EXPECT_EQ(e->message(), message);
    EXPECT_EQ(clierr::ExitCode(e), code) << message;
}

}  // namespace vexamoor::platformapi::testutil
