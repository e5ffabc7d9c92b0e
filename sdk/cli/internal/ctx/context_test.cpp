// Cancellation, deadlines, causes and signals.
#include "ctx/context.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace vexamoor::ctx {
namespace {

using namespace std::chrono_literals;

TEST(Context, ValuesFollowTheChain) {
    static const char key = 0, other = 0;
    const Context bg = Context::background();
    EXPECT_EQ(bg.value(&key), nullptr);
    const Context carrier = bg.with_value(&key, std::make_shared<const int>(7));
    const Context child = carrier.with_cancel().with_timeout(std::chrono::hours(1));
    ASSERT_NE(child.value(&key), nullptr);
    EXPECT_EQ(*static_cast<const int*>(child.value(&key).get()), 7);
    EXPECT_EQ(child.value(&other), nullptr);
    EXPECT_EQ(bg.value(&key), nullptr) << "a value never reaches the parent";
    const Context shadow = child.with_value(&key, std::make_shared<const int>(8));
    EXPECT_EQ(*static_cast<const int*>(shadow.value(&key).get()), 8);
    carrier.with_cancel().cancel();
    EXPECT_FALSE(child.done());
}

TEST(Context, CancelEndsChildrenNotParents) {
    auto root = Context::background();
    auto parent = root.with_cancel();
    auto child = parent.with_timeout(1h);
    EXPECT_FALSE(child.done());
    EXPECT_EQ(child.err(), nullptr);
    auto why = errs::make("user stopped");
    parent.cancel(why);
    EXPECT_TRUE(child.done());
    EXPECT_EQ(child.err(), Canceled());
    EXPECT_EQ(child.cause(), why);
    EXPECT_FALSE(root.done());
    root.cancel();  // the background context cannot end
    EXPECT_FALSE(root.done());
    parent.cancel(errs::make("second"));  // the first cause stays
    EXPECT_EQ(parent.cause(), why);
}

TEST(Context, DeadlineCauseAndEarliestDeadline) {
    auto kind1 = errs::make("overall");
    auto overall = Context::background().with_timeout(20ms, kind1);
    auto op = overall.with_timeout(1h, errs::make("operation"));
    EXPECT_LE(*op.deadline(), *overall.deadline());
    EXPECT_FALSE(op.sleep_for(1s));  // ends early with the overall deadline
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.err(), DeadlineExceeded());
    EXPECT_EQ(op.cause(), kind1);
    auto plain = Context::background().with_timeout(1ms);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(plain.cause(), DeadlineExceeded());
    EXPECT_EQ(*plain.remaining(), Clock::duration::zero());
}

TEST(Context, BudgetsBeyondTheClockNeverEnd) {
    // The largest durations the command line accepts: an overflowing sum
    // would put the deadline in the past and end the command at once.
    const Clock::duration budgets[] = {Clock::duration::max(), Clock::duration::max() - 1ns,
                                       std::chrono::hours(2562047) + 47min + 16s};
    for (const auto d : budgets) {
        auto c = Context::background().with_timeout(d);
        EXPECT_FALSE(c.done()) << d.count();
        EXPECT_EQ(c.err(), nullptr) << d.count();
        EXPECT_GT(*c.remaining(), std::chrono::hours(24 * 365)) << d.count();
        // A nearer deadline under it still ends the chain.
        auto inner = c.with_timeout(1ms);
        EXPECT_FALSE(inner.sleep_for(d));
        EXPECT_EQ(inner.err(), DeadlineExceeded());
    }
    EXPECT_EQ(after(Clock::now(), Clock::duration::max()), Clock::time_point::max());
    EXPECT_EQ(after(Clock::time_point::max() - 1s, 2s), Clock::time_point::max());
    EXPECT_EQ(after(Clock::time_point::min() + 1s, -2s), Clock::time_point::min());
    const auto t = Clock::now();
    EXPECT_EQ(after(t, 5s), t + 5s);
}

TEST(Context, CancelWakesASleeperOnAnotherThread) {
    // A sleeper left asleep would only wake at its parent's deadline.
    const auto limit = Context::background().with_timeout(60s);
    auto c = limit.with_cancel();
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        c.cancel();
    });
    EXPECT_FALSE(c.sleep_for(std::chrono::minutes(10)));
    t.join();
    EXPECT_FALSE(limit.done()) << "the cancel did not wake the sleeper";
    EXPECT_TRUE(Context::background().sleep_for(1ms));
}

TEST(Context, SignalRootEndsOnSigterm) {
    auto root = Context::with_signals();
    auto child = root.with_timeout(1h);
    EXPECT_FALSE(child.done());
    std::thread t([] {
        std::this_thread::sleep_for(20ms);
        ::kill(::getpid(), SIGTERM);
    });
    EXPECT_FALSE(child.sleep_for(10s));
    t.join();
    EXPECT_EQ(child.err(), Canceled());
    EXPECT_EQ(received_signal(), SIGTERM);
}

// A hang-up ends the process root only once asked for; run in a child so
// that this program's own root stays as it is.
TEST(ContextDeathTest, HangupEndsTheRootOnceAsked) {
    EXPECT_EXIT(
        {
            cancel_on_hangup();
            auto root = Context::with_signals().with_timeout(10s);
            ::kill(::getpid(), SIGHUP);
            const bool slept = root.sleep_for(5s);
            std::_Exit(!slept && root.err() == Canceled() && received_signal() == SIGHUP ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    // Started under nohup, the hang-up stays ignored.
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            cancel_on_hangup();
            auto root = Context::with_signals();
            ::kill(::getpid(), SIGHUP);
            std::_Exit(root.sleep_for(200ms) ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    // Without it, a hang-up still ends the process as it always did.
    EXPECT_EXIT(
        {
            (void)Context::with_signals();
            ::kill(::getpid(), SIGHUP);
            std::this_thread::sleep_for(5s);
            std::_Exit(1);
        },
        ::testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
}  // namespace vexamoor::ctx
