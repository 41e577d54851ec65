// The elastic worker pool under the bridge.
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace ravlin {
namespace {

// Exercises the pool through tasks whose timing the tests control: promises hold workers back, and
// counters show what has run. Together the tests cover growth under load, the departure of idle
// workers, and refusal once the thread limit is reached. Waits have generous time limits, so a
// fault shows as a failure and not as a hang.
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
    // Zero here proves that the quick task did not have to wait for the long one.
    EXPECT_EQ(done, 0);
    release.set_value();
}

TEST(WorkerPool, ManyCallsAtOnceAllRunAndIdleWorkersAreReused) {
    // A short idle timeout, so that the test can watch the workers leave.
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
    // Even one after another, 64 sleeps of 20 ms take about 1.3 s, so the limit checks completion,
    // not parallelism.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return finished == 64; }));
    lock.unlock();
    // Idle workers leave after their timeout.
    for (int i = 0; i < 100 && pool.threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.threads(), 0u);
}

TEST(WorkerPool, AtTheThreadCapATaskIsRefusedNotQueuedAndIdleWorkersStillTakeOne) {
    // Two threads at most, with an idle timeout long enough to keep them for reuse below.
    WorkerPool pool(std::chrono::seconds(10), 2);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pool.try_submit([&, released] {
            released.wait();
            ++ran;
        }));
    // Adding 100 makes a refused task that ran after all stand out in the final count of 2.
    EXPECT_FALSE(pool.try_submit([&] { ran += 100; }));
    EXPECT_THROW(pool.submit([&] { ran += 100; }), std::system_error);
    EXPECT_EQ(pool.threads(), 2u);
    release.set_value();
    for (int i = 0; i < 200 && ran < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Both workers are idle now and take new tasks without a third thread.
    std::promise<void> again;
    for (int i = 0; i < 100; ++i) {
        // Stops at the first accepted task, since a second set_value on the same promise would
        // throw.
        if (pool.try_submit([&] { again.set_value(); })) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a worker on its way back to idle
    }
    EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ran, 2) << "a refused task never runs";
    EXPECT_LE(pool.threads(), 2u);
}

}  // namespace
}  // namespace ravlin
