// The redaction registry: each non-empty secret kept once, filled from
// several threads.
#include "redact/redact.h"

#include <thread>
#include <utility>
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

TEST(Replace, OnlyWhereOutsideTextCanCarryASecret) {
    // "VexaMoor" and "be" are the program's words; the quoted value is not.
    const std::string text = "could not reach the VexaMoor platform: token \"x-1\" cannot be used";
    const std::vector<std::pair<size_t, size_t>> outside = {{45, 50}};
    ASSERT_EQ(text.substr(45, 5), "\"x-1\"");
    EXPECT_EQ(Replace(text, outside, {"x", "b", "VexaMoor"}),
              "could not reach the VexaMoor platform: token \"[redacted]-1\" cannot be used");
    // Nothing from outside: nothing to replace.
    EXPECT_EQ(Replace(text, {}, {"x"}), text);
    // An occurrence that reaches into outside text is replaced whole.
    EXPECT_EQ(Replace("ab", {{1, 2}}, {"ab"}), "[redacted]");
    EXPECT_EQ(Replace("ab", {{2, 2}}, {"ab"}), "ab");
    // Without stretches, everything is outside.
    EXPECT_EQ(Replace("VexaMoor", {"x"}), "Ve[redacted]aMoor");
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
