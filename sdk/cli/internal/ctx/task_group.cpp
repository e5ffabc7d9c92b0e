/*
 * Joins the group's task threads. A finished task records its id in ended_, and Go() later moves
 * those threads out under mu_ and joins them unlocked. Wait() repeatedly takes every thread and
 * joins it until none remain.
 */
#include "ctx/task_group.h"

namespace vexamoor::ctx {

void TaskGroup::take_ended(std::vector<std::thread>& into) {
    for (uint64_t id : ended_) {
        auto it = threads_.find(id);
        if (it == threads_.end()) continue;  // Wait has taken it
        into.push_back(std::move(it->second));
        threads_.erase(it);
    }
    ended_.clear();
}

void TaskGroup::ended(uint64_t id) {
    std::lock_guard lk(mu_);
    ended_.push_back(id);
}

void TaskGroup::Wait() {
    for (;;) {
        std::map<uint64_t, std::thread> running;
        {
            std::lock_guard lk(mu_);
            if (threads_.empty()) return;
            running.swap(threads_);
            ended_.clear();
        }
        for (auto& [id, t] : running) t.join();
    }
}

}  // namespace vexamoor::ctx
