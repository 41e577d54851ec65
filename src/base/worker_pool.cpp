#include "base/worker_pool.h"

#include <thread>

namespace ravlin {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    gone_.wait(lock, [&] { return threads_ == 0; });
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: detached workers may still run while the process exits.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

void WorkerPool::submit(std::function<void()> task) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size()) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    lock.unlock();
    std::thread([this] { worker(); }).detach();
}

std::size_t WorkerPool::threads() const {
    std::lock_guard lock(mu_);
    return threads_;
}

void WorkerPool::worker() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            const bool woke = cv_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    --threads_;
    gone_.notify_all();
}

}  // namespace ravlin
