// Tasks on threads of their own that their owner waits for: every thread is
// joined, not only its work seen done, so that nothing the task touched (a
// library's per-thread state among it) is still being torn down once the
// owner goes on, or the process exits.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vexamoor::ctx {

class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    // Waits for every task. A task must not own its group.
    ~TaskGroup() { Wait(); }

    // Starts task (a callable, which may be move-only) on a thread of its
    // own; false when no thread could be started (the task has not run).
    // Threads of tasks that have ended are joined here, so a long-lived group
    // keeps only those still running.
    template <class Task>
    bool Go(Task task) {
        std::vector<std::thread> finished;
        bool started = true;
        {
            std::lock_guard lk(mu_);
            take_ended(finished);
            const uint64_t id = ++next_;
            try {
                // The thread records its end under mu_, so only once it is in threads_.
                threads_[id] = std::thread([this, id, task = std::move(task)]() mutable {
                    {
                        Task run = std::move(task);  // what it holds goes before its end is recorded
                        run();
                    }
                    ended(id);
                });
            } catch (const std::system_error&) {
                threads_.erase(id);
                started = false;
            }
        }
        for (auto& t : finished) t.join();
        return started;
    }

    // Returns once every task has ended, including those started meanwhile.
    void Wait();

private:
    void take_ended(std::vector<std::thread>& into);
    void ended(uint64_t id);

    std::mutex mu_;
    uint64_t next_ = 0;
    std::map<uint64_t, std::thread> threads_;
    std::vector<uint64_t> ended_;
};

}  // namespace vexamoor::ctx
