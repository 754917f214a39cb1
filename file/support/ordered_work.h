// Frames coded on several threads and taken in order. Every parallel path of the file layer
// (writing, reading a range, verify, recover) is a run of numbered items, each produced on any
// of the run's threads and taken on the caller's in the order pushed, so what reaches a file,
// a report or an error is the same for every thread count.
//
// The threads come from one pool kept for the whole process (a few lines of standard C++ were
// enough: a task library would add a run-time dependency to the tool, the Python extension and
// every host of them, and libraries built on a fork-unsafe runtime hang the worker processes
// that Dask and multiprocessing fork). A run borrows idle workers for as long as it lasts and
// returns them; threads are started only when none is idle, so after the first calls no call
// starts any. A child made by fork starts a pool of its own.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace xelo::file {

// The processors this process may run on (its affinity mask, not the machine's count), at
// least 1: the default thread count.
unsigned availableThreads();

// A thread count asked for (0: the default) within what a run takes.
unsigned threadsFor(unsigned asked);

// What a run of frames of `frameValues` values (all channels) holds a thread: two frames in
// flight, each its values and their coded bytes, and a thread's own buffers.
constexpr uint64_t kBytesPerFrameValueInFlight = 20;
constexpr uint64_t bytesPerThread(uint64_t frameValues) {
    return kBytesPerFrameValueInFlight * frameValues;
}

// The memory the default thread count keeps within: a quarter of the machine's.
uint64_t threadsMemoryBudget();

// threadsFor, but the default (asked 0) no more threads than the budget holds at
// `bytesPerThread` each, and at least one: a file of wide frames on a machine of many cores
// must not take its memory. A count asked for is taken as it is.
unsigned threadsFor(unsigned asked, uint64_t bytesPerThread);

// The most threads a run takes; more are refused by the tool and the Python package.
inline constexpr unsigned kMaxThreads = 256;

class OrderedWork {
public:
    // Runs `produce(worker)` with worker in [0, threads): 0 is the caller, the others borrowed
    // from the pool. Worker numbers let a caller keep state per thread (a codec instance).
    using Produce = std::function<void(unsigned worker)>;
    using Take = std::function<void()>;

    // Where items are taken: on the caller only, or on whichever thread finds the oldest done
    // (still one at a time, in order). A writer takes its frames on any thread, so that a
    // frame coded while the caller waits for input (a logger's pipe) reaches its file at once.
    enum class Takes { kOnCaller, kOnAnyThread };

    // Up to `threads` threads (the caller counted), and at most `window` items pushed and not
    // yet taken (>= threads; 0 picks twice the threads), which bounds the memory the items
    // hold and how far the others run ahead of a slow one. One thread runs each item on the
    // caller at push, as a plain loop would.
    explicit OrderedWork(unsigned threads, size_t window = 0, Takes takes = Takes::kOnCaller);
    // stop().
    ~OrderedWork();
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    unsigned threads() const { return threads_; }
    // The window a run of `threads` threads takes when asked for none.
    static size_t windowFor(unsigned threads) {
        return 2 * size_t{std::clamp(threads, 1u, kMaxThreads)};
    }
    // Slots for per-item buffers: item n may use slot n % window() until it is taken. The
    // caller may fill the next item's slot itself only after makeRoom().
    size_t window() const { return window_; }
    // The number the next item pushed gets.
    uint64_t pushed() const { return pushed_; }
    // The caller has been given an item's failure (from push, makeRoom, takeDone or finish), or
    // stopped the run: it takes no more work.
    bool failed() const { return failed_; }

    // Queues an item, first taking the oldest while the window is full (the caller produces
    // queued items while it waits). The first item whose produce or take throws stops the run:
    // no later item starts, none is taken, and the exception reaches the caller from this push
    // or from finish().
    void push(Produce produce, Take take);
    // Takes the oldest items (producing queued ones meanwhile) until fewer than window() are
    // outstanding, so that the slot of the next item pushed is free. push() does this itself.
    void makeRoom();
    // Takes the oldest items that are done already, waiting for none: what a writer fed
    // slowly (a logger's pipe) has coded reaches its file without waiting for the next frame.
    void takeDone();
    // Takes every item pushed, in order.
    void finish();
    // Drops the items not started and waits for those running (and any take under way): what
    // they write to must outlive this. The run takes no more work after it. A caller whose
    // items use buffers declared after the run stops it before they go (on an exception too).
    void stop() noexcept;

private:
    enum class State { kQueued, kRunning, kDone };
    struct Item {
        uint64_t number = 0;
        Produce produce;
        Take take;
        State state = State::kQueued;
        std::exception_ptr error;
    };

    void advance(std::unique_lock<std::mutex>& lock);
    bool takeFront(std::unique_lock<std::mutex>& lock, bool onCaller);
    void runNext(std::unique_lock<std::mutex>& lock, unsigned worker);
    void borrowHelper(std::unique_lock<std::mutex>& lock);
    void helperLoop(unsigned worker);

    const unsigned threads_;
    const size_t window_;
    const bool takesAnywhere_;
    uint64_t pushed_ = 0;
    bool failed_ = false;  // an item threw, or stop(): nothing more is taken

    std::mutex mutex_;
    // Helpers wait for queued items; the caller (and stop) for items done and taken, so that
    // neither kind of change wakes threads that wait for the other.
    std::condition_variable queued_;
    std::condition_variable changed_;
    std::deque<Item> items_;           // pushed and not taken, oldest first
    size_t firstQueued_ = 0;           // items_[0 .. firstQueued_-1] are running or done
    uint64_t stopAfter_ = UINT64_MAX;  // the number of the first item that threw
    std::exception_ptr takeError_;     // a take that threw on another thread
    bool taking_ = false;              // a take is under way
    unsigned helpers_ = 0;             // borrowed so far
    unsigned helpersInside_ = 0;       // still in helperLoop
    bool closing_ = false;
};

// Stops a run when it leaves scope: declared after the buffers the run's items write to, it
// keeps the threads from outliving them when an exception leaves the scope.
class StopAtExit {
public:
    explicit StopAtExit(OrderedWork& work) : work_(work) {}
    ~StopAtExit() { work_.stop(); }
    StopAtExit(const StopAtExit&) = delete;
    StopAtExit& operator=(const StopAtExit&) = delete;

private:
    OrderedWork& work_;
};

}  // namespace xelo::file
