// The redaction registry: each non-empty secret kept once, filled from
// several threads; replacement of secrets as they are, escaped, and split over
// the pieces of a stream.
#include "redact/redact.h"

#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "text/text.h"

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

TEST(Replace, SeesThroughTheProgramsOwnEscaping) {
    // A token with a quote mark and a backslash reads differently once a
    // message has quoted it: "vxpat\"Q7m2Zk9\\Lw4Rt8Yp3".
    const std::string token = "vxpat\"Q7m2Zk9\\Lw4Rt8Yp3";
    const std::string quoted = text::quote(token);
    ASSERT_EQ(quoted, R"("vxpat\"Q7m2Zk9\\Lw4Rt8Yp3")");
    EXPECT_EQ(Replace("but got " + quoted, {token}), "but got \"[redacted]\"");
    // Inside a longer quoted value, and in a message's outside stretch.
    EXPECT_EQ(Replace(text::quote("x" + token + "y"), {token}), "\"x[redacted]y\"");
    const std::string message = "--output must be one of a, b but got " + quoted;
    EXPECT_EQ(Replace(message, {{message.size() - quoted.size(), message.size()}}, {token}),
              "--output must be one of a, b but got \"[redacted]\"");
    // Controls are written \x1b by quote and by a table; a character that only
    // quote escapes (a zero-width space) in both forms.
    const std::string controlled = "tok\x1b[0m\xe2\x80\x8b" "end";
    EXPECT_EQ(Replace(text::quote(controlled), {controlled}), "\"[redacted]\"");
    EXPECT_EQ(Replace(text::escape_controls(controlled), {controlled}), "[redacted]");
    EXPECT_EQ(Replace(controlled, {controlled}), "[redacted]");
    // A secret without anything to escape is found once, as it is.
    EXPECT_EQ(Replace(text::quote("plain"), {"plain"}), "\"[redacted]\"");
}

TEST(StreamReplacer, ASecretSplitOverPiecesIsReplacedWhole) {
    const std::vector<std::string> secrets = {"vxpat_abc123", "ws-tok", "q\"t"};
    const struct {
        std::string name;
        std::vector<std::string> pieces;
        std::vector<std::string> shown;  // after each piece, then the flush
    } cases[] = {
        {"nothing secret", {"Hel", "lo"}, {"Hel", "lo", ""}},
        {"one piece", {"key vxpat_abc123 ok"}, {"key [redacted] ok", ""}},
        {"split in three", {"key vx", "pat_ab", "c123 ok"}, {"key ", "", "[redacted] ok", ""}},
        {"a false start", {"say vxp", "lease"}, {"say ", "vxplease", ""}},
        {"a prefix at the end", {"Bye vxpat_"}, {"Bye ", "vxpat_"}},
        {"the secret ends the stream", {"t: ws-", "tok"}, {"t: ", "[redacted]", ""}},
        {"an escaped form", {"a q\\", "\"t b"}, {"a ", "[redacted] b", ""}},
        {"one letter at a time", {"w", "s", "-", "t", "o", "k", "!"}, {"", "", "", "", "", "[redacted]", "!", ""}},
    };
    for (const auto& c : cases) {
        StreamReplacer r(secrets);
        std::vector<std::string> shown;
        for (const auto& p : c.pieces) shown.push_back(r.Push(p));
        shown.push_back(r.Flush());
        EXPECT_EQ(shown, c.shown) << c.name;
    }
    // A longer secret that begins with a shorter one is not cut short.
    StreamReplacer nested({"ab", "abcd"});
    EXPECT_EQ(nested.Push("x ab"), "x ");
    EXPECT_EQ(nested.Push("cd y"), "[redacted] y");
    // An occurrence that overlaps a possible start of another is held whole.
    StreamReplacer overlap({"abc", "bcd"});
    EXPECT_EQ(overlap.Push("xabc"), "x");
    EXPECT_EQ(overlap.Push("d"), "[redacted]");
    // Without secrets, everything passes at once.
    StreamReplacer none({});
    EXPECT_EQ(none.Push("any"), "any");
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
