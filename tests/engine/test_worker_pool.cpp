// The workers that compress a screenshot's segments: every task runs exactly once, the
// caller always works too (so a pool with no workers, or busy ones, still finishes), a
// failing task neither stops the others nor the pool, and callers on several threads, or
// a task that itself splits its work, do not get in each other's way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/image/WorkerPool.h"

namespace tw {
namespace {

// Runs `count` tasks and returns how often each ran.
std::vector<int> RunCounting(WorkerPool& pool, std::size_t count, int helpers) {
    std::vector<std::atomic<int>> runs(count);
    pool.Run(count, helpers, [&](std::size_t i) { runs[i].fetch_add(1); });
    std::vector<int> out;
    for (auto& r : runs) out.push_back(r.load());
    return out;
}

TEST(WorkerPool, RunsEveryTaskExactlyOnce) {
    for (int workers : {0, 1, 3}) {
        WorkerPool pool(workers);
        EXPECT_EQ(pool.workers(), workers);
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{500}}) {
            for (int helpers : {0, 1, 2, 10}) {
                SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " tasks, " +
                             std::to_string(helpers) + " helpers");
                EXPECT_EQ(RunCounting(pool, count, helpers), std::vector<int>(count, 1));
            }
        }
    }
}

// The threads that ran a batch's tasks; each task waits a little so the workers have
// time to join in.
std::set<std::thread::id> ThreadsThatRan(WorkerPool& pool, std::size_t count, int helpers) {
    std::mutex m;
    std::set<std::thread::id> ids;
    pool.Run(count, helpers, [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(m);
        ids.insert(std::this_thread::get_id());
    });
    return ids;
}

TEST(WorkerPool, TakesAtMostTheHelpersAskedFor) {
    WorkerPool pool(4);
    const struct {
        std::size_t tasks;
        int helpers;
        std::size_t mostThreads;
    } cases[] = {{12, 0, 1}, {12, 1, 2}, {24, 3, 4}, {24, 99, 5}};  // 99: more than there are workers
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.helpers) + " helpers");
        const auto ids = ThreadsThatRan(pool, c.tasks, c.helpers);
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 1u) << "the caller takes tasks too";
        EXPECT_LE(ids.size(), c.mostThreads);
    }
}

TEST(WorkerPool, AFailingTaskLetsTheOthersFinishAndIsRethrown) {
    for (int workers : {0, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        WorkerPool pool(workers);
        std::vector<std::atomic<int>> runs(40);
        try {
            pool.Run(runs.size(), workers, [&](std::size_t i) {
                runs[i].fetch_add(1);
                if (i % 10 == 3) throw std::runtime_error("task " + std::to_string(i) + " failed");
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("failed"), std::string::npos);
        }
        for (auto& r : runs) EXPECT_EQ(r.load(), 1);
        EXPECT_EQ(RunCounting(pool, 20, workers), std::vector<int>(20, 1)) << "the pool still works afterwards";
    }
}

TEST(WorkerPool, CallersOnSeveralThreadsShareOnePool) {
    WorkerPool pool(3);
    std::vector<std::vector<int>> results(6);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < results.size(); ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round) results[c] = RunCounting(pool, 50 + c, 3);
        });
    for (auto& t : callers) t.join();
    for (std::size_t c = 0; c < results.size(); ++c)
        EXPECT_EQ(results[c], std::vector<int>(50 + c, 1)) << "caller " << c;
}

TEST(WorkerPool, ATaskMaySplitItsOwnWork) {
    WorkerPool pool(2);
    std::atomic<int> inner{0};
    pool.Run(6, 2, [&](std::size_t) { pool.Run(5, 2, [&](std::size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 30);
}

}  // namespace
}  // namespace tw
