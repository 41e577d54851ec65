/*
 * Runs queued tasks on detached threads. try_submit queues a task, then wakes an idle worker or
 * starts a new one; a worker leaves after idle_timeout_ without work, or when the pool stops and
 * the queue is empty. mu_ guards the queue and the counters, and is released while a task runs.
 */
#include "base/worker_pool.h"

#include <system_error>
#include <thread>

#include "base/thread_name.h"

namespace ravlin {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_timeout, std::size_t max_threads)
    : idle_timeout_(idle_timeout), max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    // Workers look at stopping_ only when the queue is empty, so tasks already queued still run
    // first.
    gone_.wait(lock, [&] { return threads_ == 0; });
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: detached workers may still run while the process exits.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

bool WorkerPool::try_submit(std::function<void()> task) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    // An idle worker may already be owed to an earlier task. With one idle and one task waiting,
    // the new task makes the size 2, so another thread is needed.
    if (idle_ >= queue_.size()) {
        cv_.notify_one();
        return true;
    }
    // Started under the lock, so a failed start can take its task back.
    if (threads_ < max_threads_) {
        try {
            std::thread([this] { worker(); }).detach();
            ++threads_;
            return true;
        } catch (const std::system_error&) {}
    }
    queue_.pop_back();
    return false;
}

void WorkerPool::submit(std::function<void()> task) {
    if (!try_submit(std::move(task)))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no worker thread");
}

std::size_t WorkerPool::threads() const {
    std::lock_guard lock(mu_);
    return threads_;
}

void WorkerPool::worker() {
    name_this_thread("rm-worker");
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
        // A task must not throw: an exception that leaves a thread function ends the process.
        task();
        lock.lock();
    }
    --threads_;
    // Notified under the lock, so the destructor cannot finish before this call is done with
    // gone_.
    gone_.notify_all();
}

}  // namespace ravlin
