// The redaction registry: each non-empty secret kept once, filled from
// several threads.
#include "redact/redact.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vexamoor::redact {
namespace {

TEST(Registry, KeepsEachNonEmptySecretOnce) {
    Registry r;
    r.Add("");
    r.Add("access");
    r.Add("refresh");
    r.Add("access");
    EXPECT_EQ(r.Values(), (std::vector<std::string>{"access", "refresh"}));
    EXPECT_EQ(Replace("Bearer access, then refresh", r.Values()), "Bearer [redacted], then [redacted]");
}

TEST(Registry, FillsFromSeveralThreads) {
    // A token file's rotation adds tokens while the command's own flow does.
    Registry r;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&r, t] {
            for (int i = 0; i < 100; ++i) r.Add("token-" + std::to_string(t) + "-" + std::to_string(i % 50));
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(r.Values().size(), 200u);
}

}  // namespace
}  // namespace vexamoor::redact
