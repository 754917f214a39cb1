// Many handles on many threads at once, each handle on one thread, and the identity functions
// called from all of them: built with ThreadSanitizer in CI, this must report nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "xelo_compressor.h"

namespace {

// Starts a group of threads that each create a handle, wait until the others have theirs, then
// compress and decompress random arrays in rounds. The threads share only the two atomic counters
// and the GUID pointer fetched beforehand; failures are tallied and checked once at the end.
TEST(Threads, AnInstancePerThreadAndSharedIdentity) {
    constexpr int kThreads = 12;
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    const char* guid = XeloCompressor_GetGUID();
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 rng{uint32_t(t)};
            XeloCompressor* c = XeloCompressor_Create();
            if (c == nullptr) {
                ++failures;
                return;
            }
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();  // all at once
            // Even rounds step by at most 15, which fits the 6-bit codes; odd rounds step by up to
            // 2000, which reaches the 18-bit ones.
            for (int r = 0; r < kRounds; ++r) {
                std::vector<int32_t> v(1000 + rng() % 3000);
                int32_t x = int32_t(rng());
                for (auto& e : v)
                    e = x += int32_t(rng() % (r % 2 ? 4001 : 31)) - (r % 2 ? 2000 : 15);
                const uint8_t* data = nullptr;
                uint32_t size = 0;
                const int32_t* back = nullptr;
                uint32_t count = 0;
                // The order matters: back is read only after both calls succeed and count matches.
                // The GUID is compared by address, so every call must return the same pointer.
                bool ok =
                    XeloCompressor_CompressInt32(c, v.data(), uint32_t(v.size()), &data, &size) &&
                    XeloCompressor_DecompressInt32(c, data, size, &back, &count) &&
                    count == v.size() && std::memcmp(back, v.data(), v.size() * 4) == 0 &&
                    XeloCompressor_GetGUID() == guid &&
                    std::strcmp(XeloCompressor_Description(), "DPCM/VLC based compressor") == 0 &&
                    std::strcmp(XeloCompressor_GetLastError(c), "VLC compressor: OK") == 0;
                if (!ok) ++failures;
            }
            XeloCompressor_Delete(c);
        });
    }
    // Joining first makes the tally final and keeps the captured locals alive while threads use
    // them.
    for (auto& th : pool) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
