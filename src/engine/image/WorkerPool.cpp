#include "engine/image/WorkerPool.h"

#include <algorithm>
#include <exception>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tw {

// A Run call's tasks. It lives on the caller's stack; the pool touches it only under the
// lock, and the caller returns only once every task is counted done under that lock.
struct WorkerPool::Batch {
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t count = 0;
    std::size_t next = 0;  // the first task nobody has taken
    std::size_t done = 0;
    int helpers = 0;  // workers taking tasks from it now
    int maxHelpers = 0;
    std::exception_ptr error;
};

WorkerPool::WorkerPool(int workers) {
    threads_.reserve(static_cast<std::size_t>(std::max(workers, 0)));
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
}

namespace {

// The cores this process may run on: on Linux the affinity mask (taskset, a container's
// cpuset), which can be fewer than the machine has; elsewhere the machine's count.
int UsableCores() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;  // a page built without threads has its own thread only
#elif defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return static_cast<int>(std::thread::hardware_concurrency());  // 0 when unknown
}

}  // namespace

WorkerPool& WorkerPool::Shared() {
    static WorkerPool pool(std::clamp(UsableCores() - 1, 0, kMaxSharedWorkers));
    return pool;
}

WorkerPool::Batch* WorkerPool::Claimable() {
    for (Batch* b : queue_)
        if (b->helpers < b->maxHelpers) return b;
    return nullptr;
}

void WorkerPool::RunTask(Batch& batch, std::size_t index, std::unique_lock<std::mutex>& lock) {
    if (batch.next == batch.count) queue_.erase(std::find(queue_.begin(), queue_.end(), &batch));
    lock.unlock();
    std::exception_ptr error;
    try {
        (*batch.task)(index);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    if (error && !batch.error) batch.error = error;
    if (++batch.done == batch.count) finished_.notify_all();
}

void WorkerPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Batch* batch = nullptr;
        work_.wait(lock, [&] { return stop_ || (batch = Claimable()) != nullptr; });
        if (stop_) return;
        ++batch->helpers;
        while (batch->next < batch->count) RunTask(*batch, batch->next++, lock);
        --batch->helpers;
    }
}

void WorkerPool::Run(std::size_t count, int helpers, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    helpers = std::min(helpers, workers());
    if (helpers <= 0 || count == 1) {
        std::exception_ptr error;
        for (std::size_t i = 0; i < count; ++i) {
            try {
                task(i);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        if (error) std::rethrow_exception(error);
        return;
    }
    Batch batch;
    batch.task = &task;
    batch.count = count;
    batch.maxHelpers = helpers;
    std::unique_lock lock(mutex_);
    queue_.push_back(&batch);
    work_.notify_all();
    while (batch.next < batch.count) RunTask(batch, batch.next++, lock);
    finished_.wait(lock, [&] { return batch.done == batch.count; });
    lock.unlock();
    if (batch.error) std::rethrow_exception(batch.error);
}

}  // namespace tw
