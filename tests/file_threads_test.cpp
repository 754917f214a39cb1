// The file layer on several threads: the same bytes, values, faults and reports as on one, for
// every count; frames failing in the middle of a run stop it at the first of them; nothing is
// written or taken past a failure. CI also runs these under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "file_read_support.h"
#include "file_reader.h"
#include "file_writer.h"
#include "recover_file.h"
#include "support/file_error.h"
#include "support/ordered_work.h"
#include "verify_file.h"

namespace xelo::test {
namespace {

using file::FileError;
using file::FileInfo;
using file::FileReader;
using file::MemorySource;
using file::OrderedWork;

constexpr unsigned kThreadCounts[] = {1, 2, 3, 8};

FileBytes writeWith(const FileInfo& info, const std::vector<uint32_t>& values, unsigned threads,
                    size_t piece) {
    VectorSink sink;
    file::FileWriter writer(linkedModule(), sink, info, "t.xelo", threads);
    const size_t samples = values.size() / info.channels;
    for (size_t at = 0; at < samples; at += piece) {
        size_t n = std::min(piece, samples - at);
        writer.write(values.data() + at * info.channels, n);
    }
    writer.finish();
    EXPECT_EQ(writer.bytesWritten(), sink.data.size());
    return sink.data;
}

struct Shape {
    uint32_t channels;
    uint32_t frameLength;
    uint64_t samples;
};

class EveryCount : public ::testing::TestWithParam<Shape> {};

// Pieces of every size (a value at a time, a frame and a bit, all at once) at every count.
TEST_P(EveryCount, WritesTheBytesOfOneThreadAndReadsTheValuesBack) {
    const Shape shape = GetParam();
    FileInfo info;
    info.channels = shape.channels;
    info.frameLength = shape.frameLength;
    std::vector<uint32_t> values = mixedValues(shape.samples, shape.channels, 5);
    const FileBytes serial = writeWith(info, values, 1, shape.samples);
    for (unsigned threads : kThreadCounts) {
        for (size_t piece : {size_t{1}, size_t{shape.frameLength} + 3, size_t(shape.samples)}) {
            EXPECT_EQ(writeWith(info, values, threads, piece), serial)
                << threads << " threads, pieces of " << piece;
        }
    }
    MemorySource source(serial.data(), serial.size(), "t.xelo");
    FileReader reader(linkedModule(), source);
    const uint64_t n = reader.length();
    ASSERT_EQ(n, shape.samples);
    std::mt19937 random(11);
    for (unsigned threads : kThreadCounts) {
        std::vector<uint32_t> all(n * shape.channels);
        reader.read(0, n, all.data(), true, threads);
        EXPECT_EQ(all, values) << threads;
        for (int i = 0; i < 20; ++i) {
            uint64_t first = random() % n, count = random() % (n - first + 1);
            std::vector<uint32_t> part(count * shape.channels), pieces;
            reader.read(first, count, part.data(), false, threads);
            reader.readInPieces(
                first, count,
                [&](const uint32_t* v, uint64_t samples) {
                    pieces.insert(pieces.end(), v, v + samples * shape.channels);
                },
                false, threads);
            auto from = values.begin() + long(first * shape.channels);
            std::vector<uint32_t> expected(from, from + long(count * shape.channels));
            EXPECT_EQ(part, expected) << threads << ": " << first << "+" << count;
            EXPECT_EQ(pieces, expected) << threads << ": " << first << "+" << count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, EveryCount,
                         ::testing::Values(Shape{1, 64, 64 * 37 + 5}, Shape{3, 50, 50 * 20},
                                           Shape{2, 1, 40}, Shape{1, 1000, 999}));

// A file of many frames, two of them damaged (their CRCs fail): every way of reading it says
// the same at 1 and at 8 threads, and a read stops at the first damaged frame it meets.
TEST(Threads, FramesFailingInTheMiddleAreReportedAsOneThreadReportsThem) {
    FileInfo info;
    info.channels = 2;
    info.frameLength = 100;
    std::vector<uint32_t> values = mixedValues(100 * 60, 2, 9);
    FileBytes bytes = writeFile(info, values);
    Layout layout = layoutOf(bytes);
    ASSERT_EQ(layout.frameOffsets.size(), 60u);
    for (size_t frame : {17u, 41u}) bytes[layout.frameOffsets[frame] + 100] ^= 0x40;
    MemorySource source(bytes.data(), bytes.size(), "t.xelo");

    struct Seen {
        std::string readError, piecesError;
        uint64_t piecesDelivered = 0;
        std::vector<std::string> faults;
        FileBytes recovered;
        uint64_t kept = 0;
    };
    auto seen = [&](unsigned threads) {
        Seen s;
        FileReader reader(linkedModule(), source);
        std::vector<uint32_t> out(reader.length() * 2);
        try {
            reader.read(0, reader.length(), out.data(), false, threads);
        } catch (const FileError& e) {
            s.readError = e.what();
        }
        try {
            reader.readInPieces(
                250, 5000, [&](const uint32_t*, uint64_t n) { s.piecesDelivered += n; }, false,
                threads);
        } catch (const FileError& e) {
            s.piecesError = e.what();
        }
        s.faults = file::verifyFile(linkedModule(), source, threads).faults;
        VectorSink sink;
        s.kept = file::recoverFile(linkedModule(), source, sink, "r.xelo", threads).values;
        s.recovered = sink.data;
        return s;
    };
    Seen one = seen(1), eight = seen(8);
    EXPECT_NE(one.readError.find("frame 17 (values 1700 to 1799"), std::string::npos)
        << one.readError;
    EXPECT_EQ(eight.readError, one.readError);
    EXPECT_EQ(one.piecesDelivered, 1700u - 250u);  // every frame before the damaged one, only
    EXPECT_EQ(eight.piecesDelivered, one.piecesDelivered);
    EXPECT_EQ(eight.piecesError, one.piecesError);
    ASSERT_EQ(one.faults.size(), 2u);  // the two frames
    EXPECT_EQ(eight.faults, one.faults);
    EXPECT_EQ(one.kept, 5800u);
    EXPECT_EQ(eight.recovered, one.recovered);
}

// A read and a read in pieces failing at their first frame while the large frames after
// it are still decoding on other threads: the call returns with the first frame's fault, and
// nothing those threads write outlives it (the sanitizers see to that).
TEST(Threads, AFailureAtTheFirstFrameOutlivesNoneOfTheFramesStillDecoding) {
    FileInfo info;
    info.frameLength = 1 << 16;
    std::vector<uint32_t> values = mixedValues(size_t{1} << 19, 1, 4);
    FileBytes bytes = writeFile(info, values);
    Layout layout = layoutOf(bytes);
    bytes[layout.frameOffsets[0] + 100] ^= 0x40;
    MemorySource source(bytes.data(), bytes.size(), "t.xelo");
    for (int round = 0; round < 10; ++round) {
        FileReader reader(linkedModule(), source);
        std::vector<uint32_t> out(reader.length());
        try {
            reader.read(0, reader.length(), out.data(), false, 8);
            ADD_FAILURE() << "read a damaged frame";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("frame 0 "), std::string::npos) << e.what();
        }
        try {
            reader.readInPieces(
                0, reader.length(), [](const uint32_t*, uint64_t) {}, false, 8);
            ADD_FAILURE() << "delivered a damaged frame";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("frame 0 "), std::string::npos) << e.what();
        }
    }
}

// A sink that fails on its n-th write, as a full disk does.
class FailingSink final : public file::ByteSink {
public:
    explicit FailingSink(int failAt) : left_(failAt) {}
    void write(const void*, size_t count) override {
        ++writes_;
        if (--left_ == 0) throw FileError("disk full");
        bytes += count;
    }
    size_t writes() const { return writes_; }
    std::atomic<uint64_t> bytes = 0;

private:
    std::atomic<int> left_;
    std::atomic<size_t> writes_ = 0;
};

TEST(Threads, AWriteThatFailsStopsTheWriterAndItRefusesToGoOn) {
    FileInfo info;
    info.frameLength = 64;
    std::vector<uint32_t> values = mixedValues(64 * 40, 1, 3);
    for (unsigned threads : {1u, 8u}) {
        FailingSink sink(6);  // the header, four frames, then a failure
        file::FileWriter writer(linkedModule(), sink, info, "f.xelo", threads);
        bool threw = false;
        try {
            writer.write(values.data(), 64 * 40);
            writer.finish();
        } catch (const FileError& e) {
            threw = true;
            EXPECT_STREQ(e.what(), "disk full") << threads;
        }
        EXPECT_TRUE(threw) << threads;
        EXPECT_THROW(writer.write(values.data(), 1), FileError) << threads;
        EXPECT_THROW(writer.finish(), FileError) << threads;
    }
}

// A write failing on another thread while the caller waits for input (a logger's pipe): the
// next write() or finish() reports that failure, as one thread does, not a failure of its own.
TEST(Threads, AWriteFailingBetweenWritesIsTheErrorTheNextWriteReports) {
    FileInfo info;
    info.frameLength = 64;
    std::vector<uint32_t> values = mixedValues(64 * 40, 1, 3);
    for (unsigned threads : {1u, 4u}) {
        for (bool finishing : {false, true}) {
            FailingSink sink(3);  // the header, a frame, then a failure
            file::FileWriter writer(linkedModule(), sink, info, "f.xelo", threads);
            std::string error;
            try {
                for (size_t frame = 0; frame < 40; ++frame) {
                    writer.write(values.data() + frame * 64, 64);
                    // Waits (a bound on a hang, not a timing) for the frame to reach the sink.
                    for (int i = 0; i < 400 && sink.writes() < frame + 2; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    if (finishing && sink.writes() >= 3) writer.finish();
                }
            } catch (const FileError& e) {
                error = e.what();
            }
            EXPECT_EQ(error, "disk full") << threads << (finishing ? " threads, finish" : "");
        }
    }
}

// The default count is what this process may run on, not the machine's processors: a process
// pinned to one (taskset, a container's cpuset) codes on one.
TEST(Threads, TheDefaultCountFollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const unsigned mine = unsigned(CPU_COUNT(&saved));
    EXPECT_EQ(file::availableThreads(), mine);
    EXPECT_EQ(file::threadsFor(0), std::min(mine, file::kMaxThreads));
    size_t cpu = 0;
    while (!CPU_ISSET(cpu, &saved)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = file::availableThreads();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(file::threadsFor(3), 3u);
}

// The default count keeps its frames within the memory budget; a count asked for is kept.
TEST(Threads, TheDefaultCountKeepsWithinTheMemoryBudget) {
    const uint64_t budget = file::threadsMemoryBudget();
    ASSERT_GT(budget, 0u);
    EXPECT_EQ(file::threadsFor(0, budget), 1u);       // one thread's worth: one
    EXPECT_EQ(file::threadsFor(0, budget * 10), 1u);  // more than that: still one
    EXPECT_EQ(file::threadsFor(0, budget / 2), std::min(2u, file::threadsFor(0)));
    EXPECT_EQ(file::threadsFor(0, 1), file::threadsFor(0));
    EXPECT_EQ(file::threadsFor(5, budget * 10), 5u);
    // A writer of frames far past it takes the one thread.
    FileInfo info;
    info.channels = 4096;
    info.frameLength = 16384;  // 2^26 values a frame: 1.3 GB in flight a thread
    EXPECT_LE(file::threadsFor(0, file::bytesPerThread(uint64_t{info.frameLength} * info.channels)),
              std::max<uint64_t>(1, budget / file::bytesPerThread(uint64_t{1} << 26)));
}

// A child of fork (multiprocessing, Dask's workers) while other threads read on several: the
// child's own reads on several threads end, whatever the parent's threads held at the fork.
// The fork lands where it lands, so it is tried many times. The sanitizers' runtimes are not
// safe across such a fork: ThreadSanitizer does not support threads started after it, and the
// address sanitizer's allocator keeps a lock a parent's thread held, on which the child's new
// threads wait forever as they start.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define XELO_UNDER_FORK_UNSAFE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define XELO_UNDER_FORK_UNSAFE_SANITIZER 1
#endif
#endif
TEST(Threads, AChildForkedWhileOtherThreadsReadReadsOnThreadsOfItsOwn) {
#if defined(XELO_UNDER_FORK_UNSAFE_SANITIZER)
    GTEST_SKIP() << "fork with threads running, under a sanitizer";
#elif XELO_TEST_UNDER_EMULATOR
    // qemu's user-mode emulation keeps locks of its own, which a child forked while another
    // thread holds one inherits held: the child of any threaded program can hang there.
    GTEST_SKIP() << "fork with threads running, under user-mode emulation";
#else
    FileInfo info;
    info.frameLength = 64;
    std::vector<uint32_t> values = mixedValues(64 * 40, 1, 7);
    FileBytes bytes = writeFile(info, values);
    MemorySource source(bytes.data(), bytes.size(), "f.xelo");
    std::atomic<bool> stop = false;
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            FileReader reader(linkedModule(), source);
            std::vector<uint32_t> out(reader.length());
            while (!stop) reader.read(0, out.size(), out.data(), false, 8);
        });
    }
    int hung = 0, failed = 0;
    for (int i = 0; i < 3000 && hung == 0; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileReader reader(linkedModule(), source);
            std::vector<uint32_t> out(reader.length());
            reader.read(0, out.size(), out.data(), false, 4);
            _exit(out == values ? 0 : 3);
        }
        int status = 0;
        pid_t done = 0;
        // Waits up to ten seconds for the child: a bound on a hang, not a timing.
        for (int wait = 0; wait < 10000 && done == 0; ++wait) {
            done = waitpid(child, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (done == 0) {
            ++hung;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
#endif
}

// The run itself: items taken in order whatever the order they finish in, never more than the
// window outstanding, and the first that throws ends it (later ones neither taken nor started
// once it is known).
TEST(OrderedWork, TakesInOrderWithinItsWindowAndStopsAtTheFirstFailure) {
    for (auto takes : {OrderedWork::Takes::kOnCaller, OrderedWork::Takes::kOnAnyThread}) {
        for (unsigned threads : kThreadCounts) {
            for (uint64_t failAt : {uint64_t{40}, uint64_t{1000}}) {
                OrderedWork work(threads, 0, takes);
                std::vector<uint64_t> taken;
                std::atomic<int> outstanding = 0, most = 0;
                std::string error;
                try {
                    for (uint64_t n = 0; n < 200; ++n) {
                        work.push(
                            [&, n](unsigned worker) {
                                EXPECT_LT(worker, work.threads());
                                int now = ++outstanding;
                                int seen = most.load();
                                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                                }
                                std::this_thread::sleep_for(std::chrono::microseconds(n % 7 * 20));
                                if (n == failAt)
                                    throw std::runtime_error("item " + std::to_string(n));
                            },
                            [&, n] {
                                --outstanding;
                                taken.push_back(n);
                            });
                    }
                    work.finish();
                } catch (const std::runtime_error& e) {
                    error = e.what();
                }
                work.stop();
                size_t expected = failAt < 200 ? size_t(failAt) : 200;
                ASSERT_EQ(taken.size(), expected) << threads;
                for (size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], i);
                EXPECT_EQ(error, failAt < 200 ? "item 40" : "");
                EXPECT_LE(most.load(), int(work.window())) << threads;
            }
        }
    }
}

// A sink that other threads may write while the test looks at it.
class LockedSink final : public file::ByteSink {
public:
    void write(const void* bytes, size_t count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* b = static_cast<const uint8_t*>(bytes);
        data_.insert(data_.end(), b, b + count);
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_.size();
    }
    std::vector<uint8_t> data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> data_;
};

// A logger's pipe: one frame filled, then the input waits. The frame must reach the sink while
// it waits (no later write or finish comes if the writer is killed then).
TEST(Threads, AFrameFilledWhileTheInputWaitsReachesTheSink) {
    FileInfo info;
    info.frameLength = 4;
    std::vector<uint32_t> values = mixedValues(6, 1, 3);
    for (unsigned threads : {1u, 2u, 4u}) {
        LockedSink sink;
        file::FileWriter writer(linkedModule(), sink, info, "p.xelo", threads);
        size_t header = sink.size();
        writer.write(values.data(), 6);
        // Waits up to a few seconds: a bound on a hang, not a timing.
        for (int i = 0; i < 400 && sink.size() == header; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(sink.size(), header) << threads;
    }
}

// A writer dropped unfinished while frames are coded and written on other threads: nothing
// touches it or its slots after it goes (ThreadSanitizer and the address sanitizer see to it),
// and what reached the sink is the file's first frames, whole, in order.
TEST(Threads, AWriterDroppedUnfinishedStopsItsThreads) {
    FileInfo info;
    info.frameLength = 16;
    std::vector<uint32_t> values = mixedValues(16 * 200 + 5, 1, 3);
    for (int round = 0; round < 20; ++round) {
        LockedSink sink;
        auto writer = std::make_unique<file::FileWriter>(linkedModule(), sink, info, "p.xelo", 8);
        writer->write(values.data(), values.size());
        writer.reset();
        std::vector<uint8_t> bytes = sink.data();
        MemorySource source(bytes.data(), bytes.size(), "p.xelo");
        FileReader reader(linkedModule(), source);
        ASSERT_TRUE(reader.damage().empty()) << round;
        std::vector<uint32_t> got(reader.length());
        reader.read(0, got.size(), got.data());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), values.begin())) << round;
    }
}

// Failures everywhere at once: a produce failing while a take fails on another thread, the
// window full; the run ends with one of them, and never hangs.
TEST(OrderedWork, FailuresOfProduceAndTakeTogetherEndTheRun) {
    for (unsigned threads : {2u, 3u, 8u}) {
        for (int round = 0; round < 50; ++round) {
            OrderedWork work(threads, 0, OrderedWork::Takes::kOnAnyThread);
            std::atomic<int> taken = 0;
            bool threw = false;
            try {
                for (int n = 0; n < 100; ++n) {
                    work.push(
                        [n](unsigned) {
                            if (n == 30) throw std::runtime_error("produce");
                        },
                        [n, &taken] {
                            ++taken;
                            if (n == 29) throw std::runtime_error("take");
                        });
                }
                work.finish();
            } catch (const std::runtime_error& e) {
                threw = true;
                EXPECT_STREQ(e.what(), "take");
            }
            EXPECT_TRUE(threw);
            EXPECT_EQ(taken.load(), 30);
        }
    }
}

// Items queued when an earlier one fails are dropped, not produced: a failed write does not
// code the frames behind it. (A few may start while the failure is on its way.)
TEST(OrderedWork, ItemsQueuedBehindAFailureAreNotProduced) {
    for (auto takes : {OrderedWork::Takes::kOnCaller, OrderedWork::Takes::kOnAnyThread}) {
        OrderedWork work(2, 50, takes);
        std::atomic<bool> running = false, allPushed = false;
        std::atomic<int> started = 0;
        work.push(
            [&](unsigned) {
                running = true;
                while (!allPushed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                throw std::runtime_error("first");
            },
            [] {});
        // The first runs on the other thread before most of the rest are queued behind it;
        // each of those takes a while, so that few can start before the failure is known.
        auto slow = [&](unsigned) {
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        work.push(slow, [] {});
        // Waits up to a few seconds: a bound on a hang, not a timing.
        for (int i = 0; i < 4000 && !running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(running);
        for (int n = 2; n < 50; ++n) work.push(slow, [] {});
        allPushed = true;
        // The caller away (a writer waiting for its input) while the other thread goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_THROW(work.finish(), std::runtime_error);
        work.stop();
        EXPECT_LE(started.load(), 3);
    }
}

// Writes in sequences that mix the writer's two paths: whole frames coded where they lie in the
// caller's array, and values gathered into a frame first (a part frame pending before many
// whole ones, a run of whole frames ending mid-frame). The bytes are one thread's every time.
TEST(Threads, WritesMixingFramesInPlaceAndGatheredGiveOneThreadsBytes) {
    struct Case {
        uint32_t channels;
        uint32_t frameLength;
        std::vector<size_t> pieces;  // samples a write; the last repeats to the end
    };
    const Case cases[] = {
        {1, 32, {5, 32 * 20}},              // pending before a big write
        {1, 32, {32 * 9, 7, 32 * 9 + 1}},   // whole frames, a bit, frames and a bit
        {3, 20, {20 * 8, 1}},               // in place, then a sample at a time
        {2, 16, {3, 16 * 16 - 3, 16 * 8}},  // pending filled to a frame's end, then in place
        {5, 7, {7 * 40 + 6}},               // multi-channel, never a whole number of frames
    };
    for (const Case& c : cases) {
        FileInfo info;
        info.channels = c.channels;
        info.frameLength = c.frameLength;
        const size_t samples = size_t{c.frameLength} * 61 + 3;
        std::vector<uint32_t> values = mixedValues(samples, c.channels, 9);
        const FileBytes serial = writeWith(info, values, 1, samples);
        for (unsigned threads : {2u, 3u, 8u}) {
            VectorSink sink;
            file::FileWriter writer(linkedModule(), sink, info, "m.xelo", threads);
            size_t at = 0;
            for (size_t k = 0; at < samples; ++k) {
                size_t n = std::min(c.pieces[std::min(k, c.pieces.size() - 1)], samples - at);
                // Each piece in an array of its own, gone once the write returns.
                std::vector<uint32_t> piece(values.begin() + long(at * c.channels),
                                            values.begin() + long((at + n) * c.channels));
                writer.write(piece.data(), n);
                std::fill(piece.begin(), piece.end(), 0xdeadbeefu);
                at += n;
            }
            writer.finish();
            EXPECT_EQ(sink.data, serial)
                << c.channels << "x" << c.frameLength << ", " << threads << " threads";
        }
    }
}

// A write of many frames in place that fails part-way (the disk full on another thread): once
// it has thrown, no thread reads the caller's array, which goes at once (the address sanitizer
// sees a read of it), and the writer refuses to go on rather than code the frames left queued.
TEST(Threads, AWriteInPlaceThatFailsLeavesTheCallersArrayAlone) {
    // Frames long enough that the others are still being coded when the first one's write
    // fails.
    FileInfo info;
    info.frameLength = 1 << 15;
    const std::vector<uint32_t> source = mixedValues(size_t{1} << 20, 1, 4);
    for (int failAt : {2, 3, 9, 20, 24, 30}) {
        for (unsigned threads : {2u, 8u}) {
            FailingSink sink(failAt);
            file::FileWriter writer(linkedModule(), sink, info, "f.xelo", threads);
            auto values = std::make_unique<std::vector<uint32_t>>(source);
            std::string error;
            try {
                writer.write(values->data(), values->size());
            } catch (const FileError& e) {
                error = e.what();
            }
            values.reset();
            EXPECT_EQ(error, "disk full") << failAt << ", " << threads << " threads";
            std::vector<uint32_t> more = mixedValues(size_t{1} << 16, 1, 5);
            EXPECT_THROW(writer.write(more.data(), more.size()), FileError);
            EXPECT_THROW(writer.finish(), FileError);
        }
    }
}

}  // namespace
}  // namespace xelo::test
