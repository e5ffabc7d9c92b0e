// Task groups: waiting means every task's thread has ended, not only its work.
#include "ctx/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace vexamoor::ctx {
namespace {

using namespace std::chrono_literals;

// Counts threads whose per-thread state is gone; that state is torn down
// slowly, after the task itself has returned, as a library's may be.
std::atomic<int> g_states_gone{0};
struct SlowThreadState {
    ~SlowThreadState() {
        std::this_thread::sleep_for(100ms);
        ++g_states_gone;
    }
};

TEST(TaskGroup, WaitEndsOnlyOnceEveryThreadHasEndedIncludingTasksStartedMeanwhile) {
    g_states_gone = 0;
    std::atomic<int> ran{0};
    TaskGroup group;
    constexpr int kTasks = 8;
    for (int i = 0; i < kTasks; ++i) {
        // A move-only task; each starts one more from its own thread.
        ASSERT_TRUE(group.Go([&group, &ran, owned = std::make_unique<int>(i)] {
            thread_local SlowThreadState state;
            (void)state;
            ++ran;
            EXPECT_TRUE(group.Go([&ran] {
                thread_local SlowThreadState inner;
                (void)inner;
                ++ran;
            }));
        }));
    }
    group.Wait();
    EXPECT_EQ(ran, 2 * kTasks);
    EXPECT_EQ(g_states_gone, 2 * kTasks) << "Wait returned before a task's thread ended";

    // The group serves again after a wait; its destructor waits too.
    {
        TaskGroup later;
        ASSERT_TRUE(later.Go([] {
            thread_local SlowThreadState state;
            (void)state;
        }));
    }
    EXPECT_EQ(g_states_gone, 2 * kTasks + 1);
}

}  // namespace
}  // namespace vexamoor::ctx
