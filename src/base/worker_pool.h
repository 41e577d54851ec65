#pragma once
// An elastic pool: idle workers are reused, a new one starts whenever all are
// busy (a 15-second gateway start must never delay a status poll), and idle
// workers leave after a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>

namespace ravlin {

class WorkerPool {
public:
    // At most `max_threads` workers at once.
    explicit WorkerPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
                        std::size_t max_threads = std::numeric_limits<std::size_t>::max());
    ~WorkerPool();  // waits for running tasks
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False, and the task is dropped, when no worker is idle and none can
    // start: at the thread cap, or when the system refuses a thread (a task
    // limit such as a cgroup's pids.max).
    [[nodiscard]] bool try_submit(std::function<void()> task);
    // As try_submit, but throws std::system_error instead of returning false.
    void submit(std::function<void()> task);
    std::size_t threads() const;

    static WorkerPool& shared();

private:
    void worker();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::chrono::milliseconds idle_timeout_;
    std::size_t max_threads_;
};

}  // namespace ravlin
