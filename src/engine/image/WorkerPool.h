#pragma once
// A few threads that stay up for work split into independent tasks, such as the
// segments of a screenshot being compressed. Starting threads for every capture costs
// more than some of the segments take; these are started once and then wait.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

class WorkerPool {
public:
    explicit WorkerPool(int workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process's pool, started at its first use: one worker for every core the
    // process may use beyond the calling thread's, at most kMaxSharedWorkers (none on a
    // single core, one on a 2-core machine). A capture
    // is a short burst while the frame waits for it, and on a 15-core machine a
    // 1080x2400 encode still got faster with every thread up to all 15.
    static WorkerPool& Shared();
    static constexpr int kMaxSharedWorkers = 15;

    int workers() const { return static_cast<int>(threads_.size()); }

    // Runs task(i) once for every i in [0, count) and returns when all have finished.
    // The calling thread takes tasks too, with at most `helpers` of the pool's workers
    // beside it (0: the caller alone), so a busy or empty pool only makes it slower.
    // Several threads may call Run at once. If tasks throw, the others still run and the
    // first exception is rethrown here.
    void Run(std::size_t count, int helpers, const std::function<void(std::size_t)>& task);

private:
    struct Batch;
    void Work();
    Batch* Claimable();
    // Runs the claimed task `index` of `batch` with the lock released and takes the lock
    // back to count it done.
    void RunTask(Batch& batch, std::size_t index, std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable work_;      // a batch was queued, or the pool stops
    std::condition_variable finished_;  // a batch's last task finished
    std::deque<Batch*> queue_;          // batches with tasks nobody has taken yet
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tw
