// The elastic worker pool under the bridge.
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace ravlin {
namespace {

TEST(WorkerPool, ALongCallNeverDelaysAnother) {
    WorkerPool pool;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> done{0};
    pool.submit([&, released] {
        released.wait();
        ++done;
    });
    std::promise<void> quick;
    pool.submit([&] { quick.set_value(); });
    // The quick task finishes while the long one still holds its worker.
    EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done, 0);
    release.set_value();
}

TEST(WorkerPool, ManyCallsAtOnceAllRunAndIdleWorkersAreReused) {
    WorkerPool pool(std::chrono::milliseconds(200));
    std::mutex mu;
    std::condition_variable cv;
    int finished = 0;
    for (int i = 0; i < 64; ++i)
        pool.submit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(mu);
            ++finished;
            cv.notify_all();
        });
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return finished == 64; }));
    lock.unlock();
    // Idle workers leave after their timeout.
    for (int i = 0; i < 100 && pool.threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace ravlin
