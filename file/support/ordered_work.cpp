#include "support/ordered_work.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "support/file_error.h"

namespace xelo::file {

unsigned availableThreads() {
    // The mask may name more processors than cpu_set_t holds on machines of many cores.
    for (size_t cpus = 1024; cpus <= (size_t{1} << 16); cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        int got = sched_getaffinity(0, bytes, set);
        int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got == 0) return unsigned(std::max(count, 1));
        if (errno != EINVAL) break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned threadsFor(unsigned asked) {
    return std::min(asked == 0 ? availableThreads() : asked, kMaxThreads);
}

uint64_t threadsMemoryBudget() {
    long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return UINT64_MAX;
    return uint64_t(pages) / 4 * uint64_t(pageBytes);
}

unsigned threadsFor(unsigned asked, uint64_t bytesPerThread) {
    const unsigned threads = threadsFor(asked);
    if (asked != 0 || bytesPerThread == 0) return threads;
    const uint64_t fit = threadsMemoryBudget() / bytesPerThread;
    return unsigned(std::max<uint64_t>(1, std::min<uint64_t>(threads, fit)));
}

namespace {

// Idle workers wait for a job (a run's helper loop); one is started only when a job finds none.
// The pool is never destroyed: its workers, blocked while idle, end with the process, and no
// static destructor waits on them.
class ThreadPool {
public:
    static ThreadPool& shared() {
        // A child of fork has none of its parent's threads: it starts its own pool, leaving
        // the parent's (whose lock a parent's thread may have held) untouched. No lock guards
        // the choice, for the same reason: a child would wait forever on one a parent's thread
        // held at the fork. Threads that race to make the pool keep the first one made.
        static std::atomic<ThreadPool*> pool{nullptr};
        const pid_t self = getpid();
        ThreadPool* found = pool.load(std::memory_order_acquire);
        while (found == nullptr || found->pid_ != self) {
            auto made = std::make_unique<ThreadPool>(self);
            if (pool.compare_exchange_strong(found, made.get(), std::memory_order_acq_rel))
                return *made.release();
        }
        return *found;
    }

    // False when no thread can be had (a limit on memory or threads): the job is not run, and
    // the caller goes on without it.
    bool run(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() <= idle_) {
            wake_.notify_one();
            return true;
        }
        // A small stack: the work needs little, and a process under a limit on its address
        // space (ulimit -v) would otherwise run out of it with a few threads of 8 MiB.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kStackBytes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        int failed = pthread_create(&thread, &attributes, &ThreadPool::start, this);
        pthread_attr_destroy(&attributes);
        if (failed != 0) jobs_.pop_back();
        return failed == 0;
    }

    explicit ThreadPool(pid_t pid) : pid_(pid) {}

private:
    static constexpr size_t kStackBytes = size_t{1} << 21;

    static void* start(void* pool) {
        static_cast<ThreadPool*>(pool)->work();
        return nullptr;
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            --idle_;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what it holds is released before the worker waits again
            lock.lock();
        }
    }

    const pid_t pid_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    size_t idle_ = 0;
};

}  // namespace

OrderedWork::OrderedWork(unsigned threads, size_t window, Takes takes)
    : threads_(std::clamp(threads, 1u, kMaxThreads)),
      window_(std::max<size_t>(window == 0 ? windowFor(threads_) : window, threads_)),
      takesAnywhere_(takes == Takes::kOnAnyThread) {}

OrderedWork::~OrderedWork() { stop(); }

void OrderedWork::stop() noexcept {
    if (threads_ == 1) {  // no helper ever came: nothing to wait for (a read within a frame)
        failed_ = true;
        closing_ = true;
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The items still queued are dropped for good: what they read (a writer's caller's array)
    // may go once this returns, so no later finish() may run them on the caller.
    failed_ = true;
    closing_ = true;
    queued_.notify_all();
    changed_.wait(lock, [this] { return helpersInside_ == 0 && !taking_; });
}

void OrderedWork::runNext(std::unique_lock<std::mutex>& lock, unsigned worker) {
    // A reference into the deque stays valid while other items are pushed and taken: this one
    // is not taken before it is done.
    Item& item = items_[firstQueued_++];
    if (item.number > stopAfter_) {
        item.state = State::kDone;  // never taken: the run stops at the item that threw
        return;
    }
    item.state = State::kRunning;
    lock.unlock();
    std::exception_ptr error;
    try {
        item.produce(worker);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    item.state = State::kDone;
    item.error = error;
    if (error) stopAfter_ = std::min(stopAfter_, item.number);
    // The caller waits for the oldest item (to take it, or to learn of a failure): an item
    // done behind it wakes no one.
    if (error || &items_.front() == &item) changed_.notify_all();
}

// Takes the oldest item when it is done, sound and no other take is under way; false when it
// may not. A take that throws stops the run: on the caller the exception goes on up, on a
// helper it waits for the caller.
bool OrderedWork::takeFront(std::unique_lock<std::mutex>& lock, bool onCaller) {
    if (taking_ || takeError_ || items_.empty()) return false;
    // The item stays outstanding until its take is over: the slot it uses is not given to a
    // later item before then.
    Item& item = items_.front();
    if (item.state != State::kDone || item.error || item.number > stopAfter_) return false;
    const uint64_t number = item.number;
    taking_ = true;
    lock.unlock();
    std::exception_ptr error;
    try {
        item.take();
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    items_.pop_front();
    --firstQueued_;
    taking_ = false;
    changed_.notify_all();
    if (error) {
        stopAfter_ = std::min(stopAfter_, number);
        if (onCaller) {
            failed_ = true;
            std::rethrow_exception(error);
        }
        takeError_ = error;
    }
    return true;
}

// One step of the caller's wait: a failure rethrown, else the oldest item taken, else a queued
// item produced here, else a wait for the other threads.
void OrderedWork::advance(std::unique_lock<std::mutex>& lock) {
    if (takeError_) {
        failed_ = true;
        std::rethrow_exception(takeError_);
    }
    if (!items_.empty() && items_.front().state == State::kDone && items_.front().error) {
        failed_ = true;
        std::exception_ptr error = items_.front().error;
        items_.pop_front();
        --firstQueued_;
        std::rethrow_exception(error);
    }
    if (takeFront(lock, true)) return;
    if (firstQueued_ < items_.size()) {
        runNext(lock, 0);
        return;
    }
    changed_.wait(lock);
}

void OrderedWork::helperLoop(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return closing_ || firstQueued_ < items_.size(); });
        if (closing_) break;
        runNext(lock, worker);
        if (takesAnywhere_) {
            while (!closing_ && takeFront(lock, false)) {
            }
        }
    }
    --helpersInside_;
    // Under the lock: the destructor, waiting for this, cannot end the run before it returns.
    changed_.notify_all();
}

void OrderedWork::push(Produce produce, Take take) {
    if (failed_) throw FileError("work pushed after an earlier item failed");
    uint64_t number = pushed_++;
    if (threads_ == 1) {
        try {
            produce(0);
            take();
        } catch (...) {
            failed_ = true;
            throw;
        }
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Once an item has thrown, the caller learns of it now rather than at the end.
    while (!items_.empty() && (items_.size() >= window_ || stopAfter_ != UINT64_MAX)) {
        advance(lock);
    }
    if (takeError_) advance(lock);
    Item item;
    item.number = number;
    item.produce = std::move(produce);
    item.take = std::move(take);
    items_.push_back(std::move(item));
    queued_.notify_one();
    // A helper is borrowed only once two items wait: work of one item (a file of one frame)
    // runs on the caller alone, no slower than on one thread.
    if (items_.size() - firstQueued_ >= 2) borrowHelper(lock);
}

void OrderedWork::borrowHelper(std::unique_lock<std::mutex>& lock) {
    if (helpers_ + 1 >= threads_) return;
    unsigned worker = ++helpers_;
    ++helpersInside_;
    lock.unlock();
    bool started = false;
    try {
        started = ThreadPool::shared().run([this, worker] { helperLoop(worker); });
    } catch (const std::bad_alloc&) {
    }
    lock.lock();
    // No thread to be had: the threads there are (the caller at least) do its share.
    if (!started) --helpersInside_;
}

void OrderedWork::makeRoom() {
    if (failed_) throw FileError("work pushed after an earlier item failed");
    if (threads_ == 1) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (items_.size() >= window_) advance(lock);
}

void OrderedWork::takeDone() {
    if (failed_) throw FileError("work taken after an earlier item failed");
    std::unique_lock<std::mutex> lock(mutex_);
    if (takeError_) advance(lock);
    while (takeFront(lock, true)) {
    }
    // The caller goes back to its input, which may keep it away for long (a logger's pipe):
    // an item left waiting gets a thread now, not when the next one comes.
    if (helpers_ == 0 && firstQueued_ < items_.size()) borrowHelper(lock);
}

void OrderedWork::finish() {
    if (failed_) throw FileError("work finished after an earlier item failed");
    std::unique_lock<std::mutex> lock(mutex_);
    while (!items_.empty() || taking_) advance(lock);
    if (takeError_) advance(lock);
}

}  // namespace xelo::file
