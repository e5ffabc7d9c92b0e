// Exit statuses of every kind of error, and what the wrap chain decides.
#include "clierr/clierr.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "command/exit.h"
#include "errs/syserr.h"
#include "ports/failure.h"

namespace vexamoor::clierr {
namespace {

// Each case pairs an error with the status ExitCode must give: no error, plain text, every Error
// class, and chains through wraps, hints and shared error values.
TEST(ExitCode, EveryClassAndTheWrapChain) {
    struct Case {
        const char* name;
        errs::Error err;
        int want;
    };
    // A class-4 failure that several cases wrap in different ways, to show that neither a wrap nor
    // a hint hides its status.
    const auto failure4 = ports::NewFailure(4, "not found");
    // The three inspection cases differ only in the errno: EACCES in a path error and a bare EPERM
    // both give 5, while ENOENT gives 2.
    const Case cases[] = {
        {"none", nullptr, 0},
        {"plain", errs::make("boom"), 1},
        {"clierr 1", New(1, "x"), 1},
        {"clierr 2", New(2, "x"), 2},
        {"clierr 3", NewPublic(3, "x"), 3},
        {"clierr 4", New(4, "x"), 4},
        {"clierr 5", New(5, "x"), 5},
        {"clierr 6", New(6, "x"), 6},
        {"clierr 7", New(7, "x"), 7},
        {"clierr 8", New(8, "x"), 8},
        {"clierr 9", New(9, "x"), 9},
        {"plain wrapping a failure", errs::wrap("outer: not found", failure4), 4},
        {"twice wrapped failure", errs::wrap_prefix("a", errs::wrap_prefix("b", failure4)), 4},
        {"hinted failure", WithHint(failure4, "try again"), 4},
        {"publish refusal", std::make_shared<ports::PublishRefusal>("publish_in_progress", 8, "busy"), 8},
        {"command timeout", command::command_timeout(2), 6},
        {"stale token generation", ports::ErrStaleTokenGeneration(), 3},
        {"shared plain value", ports::ErrLockUnavailable(), 1},
        {"inspection permission", Inspection("clone destination", "/tmp/x", errs::path_error("stat", "/tmp/x", EACCES)), 5},
        {"inspection EPERM", Inspection("clone destination", "/tmp/x", errs::sys(EPERM)), 5},
        {"inspection missing", Inspection("clone destination", "/tmp/x", errs::path_error("stat", "/tmp/x", ENOENT)), 2},
    };
    // The case name is streamed into the failure message, so a mismatch names its row.
    for (const auto& c : cases) EXPECT_EQ(ExitCode(c.err), c.want) << c.name;
}

// An error that offers an exit code and wraps a command-line error: the
// command-line error found anywhere in the chain comes first.
class Offering final : public errs::ErrorBase {
public:
    // Offers exit code 6 while wrapping another error, so a test can see which of the two ExitCode
    // picks.
    explicit Offering(errs::Error c) : c_(std::move(c)) {}
    std::string message() const override { return "offering"; }
    std::vector<errs::Error> causes() const override { return {c_}; }
    std::optional<int> process_exit_code() const override { return 6; }

private:
    errs::Error c_;
};

TEST(ExitCode, CommandLineErrorDeepInsideWins) {
    auto deep = errs::wrap_prefix("mid", New(5, "denied"));
    // The class-5 Error sits two levels down, yet it beats the 6 offered at the top.
    EXPECT_EQ(ExitCode(std::make_shared<Offering>(deep)), 5);
    // With no command-line error in the chain, the offered 6 is used.
    EXPECT_EQ(ExitCode(std::make_shared<Offering>(errs::make("x"))), 6);
}

TEST(ExitCode, JoinedErrorsKeepBothReachable) {
    auto a = ports::ErrLockUnavailable();
    auto b = New(2, "bad flag");
    // The joined message puts a newline between the parts. Both parts stay reachable: errs::is
    // finds a, and ExitCode finds b's class 2.
    auto j = errs::join({a, b});
    EXPECT_EQ(j->message(), "lock unavailable\nbad flag");
    EXPECT_TRUE(errs::is(j, a));
    EXPECT_EQ(ExitCode(j), 2);
    // Joining only nulls yields null; joining a null with one error yields that error itself, not
    // a wrapper.
    EXPECT_EQ(errs::join({nullptr, nullptr}), nullptr);
    EXPECT_EQ(errs::join({nullptr, a}), a);
}

TEST(SafeTexts, PublicAndPrivateMessagesAndHints) {
    // New leaves the safe message empty, so a path in its text stays out of machine output; a
    // plain error has no safe message at all.
    EXPECT_EQ(*errs::find_safe_message(New(2, "path /secret")), "");
    EXPECT_EQ(*errs::find_safe_message(NewPublic(2, "use --yes")), "use --yes");
    EXPECT_FALSE(errs::find_safe_message(errs::make("plain")).has_value());
    // The hint does not change the message or the safe message, which stay the cause's; it is
    // found only through find_safe_hint.
    auto hinted = WithHint(NewPublic(3, "login needed"), "run vexamoor auth login");
    EXPECT_EQ(hinted->message(), "login needed");
    EXPECT_EQ(*errs::find_safe_hint(hinted), "run vexamoor auth login");
    EXPECT_EQ(*errs::find_safe_message(hinted), "login needed");
    EXPECT_EQ(WithHint(nullptr, "x"), nullptr);
    auto e = errs::make("x");
    // An empty hint gives back the same pointer.
    EXPECT_EQ(WithHint(e, ""), e);
    EXPECT_EQ(*errs::find_safe_message(ports::ErrStaleTokenGeneration()), "");
    EXPECT_EQ(ports::ErrStaleTokenGeneration()->message(), "not authenticated: token generation is stale");
    EXPECT_EQ(*errs::find_safe_message(ports::NewPublicFailure(4, "gone")), "gone");
}

TEST(Inspection, PrintsThePathOnceAndConvertsToAnError) {
    auto err = Inspection("clone destination", "/tmp/x", errs::path_error("stat", "/tmp/x", ENOENT));
    // The PathError is on the same path, so "/tmp/x" is printed once and only the errno text
    // follows.
    EXPECT_EQ(err->message(), "could not inspect clone destination \"/tmp/x\": no such file or directory");
    auto other = Inspection("current directory", "/a b", errs::path_error("stat", "/a b/c", ENOENT));
    // A PathError on a different path keeps its own operation and path after the colon.
    EXPECT_EQ(other->message(), "could not inspect current directory \"/a b\": stat /a b/c: no such file or directory");
    auto found = find(err);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->code, 2);
    EXPECT_EQ(found->message, err->message());
    // A converted inspection failure carries an empty safe message.
    EXPECT_EQ(found->safe_message, "");
}

TEST(CommandTimeout, KindsAndTexts) {
    EXPECT_EQ(command::command_timeout(0)->message(), "command timed out; increase --timeout and retry");
    EXPECT_EQ(command::command_timeout(1)->message(),
              "overall command deadline exceeded; increase --deadline and retry");
    EXPECT_EQ(command::command_timeout(2)->message(),
              "caller deadline exceeded; increase the caller's budget and retry");
    // A kind above 2 gets the same text as kind 0.
    EXPECT_EQ(command::command_timeout(7)->message(), command::command_timeout(0)->message());
    EXPECT_EQ(ExitCode(command::command_timeout(2)), 6);
    // A timeout's safe message equals its full text.
    EXPECT_EQ(*errs::find_safe_message(command::command_timeout(1)), command::command_timeout(1)->message());
}

TEST(ProcessExit, CarriesNoClass) {
    // A process exit has empty text and offers no exit code, yet errs::as still finds it, with its
    // status, through a wrap.
    auto e = command::process_exit(10);
    EXPECT_EQ(e->message(), "");
    EXPECT_FALSE(errs::find_exit_code(e).has_value());
    EXPECT_EQ(errs::as<command::ProcessExit>(errs::wrap("w", e))->status(), 10);
}

TEST(SharedValues, IdentityNotText) {
    // Shared error values match by identity: a new error with the same text is not errs::is-equal,
    // but a wrap of the very value is.
    auto lookalike = errs::make("lock unavailable");
    EXPECT_FALSE(errs::is(lookalike, ports::ErrLockUnavailable()));
    EXPECT_TRUE(errs::is(errs::wrap_prefix("acquire", ports::ErrLockUnavailable()), ports::ErrLockUnavailable()));
    EXPECT_EQ(ports::ErrResponseTooLarge()->message(), "HTTP response exceeded the configured byte limit");
    EXPECT_EQ(ports::ErrSlowDown()->message(), "device authorization polling must slow down");
}

}  // namespace
}  // namespace vexamoor::clierr
