// Hostile headers, indexes and frames: every count and offset made as bad as it can be, with its
// checksums made right so that the check meant for it is the one that answers. Each must end in a
// clear error or a read of the right values, with memory and reads in proportion to the file.
// This program replaces malloc (the module's allocations count too) to know the largest block
// asked for, and to refuse one on demand, and reads through a source that counts the bytes it
// gives.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <functional>
#include <new>

#include "file_read_support.h"
#include "file_reader.h"
#include "file_writer.h"
#include "recover_file.h"
#include "support/file_error.h"
#include "verify_file.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<size_t> largest{0};

// Allocations left on this thread before one is refused (0: none is).
thread_local int allocationsBeforeRefusal = 0;

bool refuseThisOne() { return allocationsBeforeRefusal > 0 && --allocationsBeforeRefusal == 0; }

void note(size_t n) {
    size_t seen = largest.load(std::memory_order_relaxed);
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
    note(n);
    if (refuseThisOne()) return nullptr;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    note(n * size);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    note(n);
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t n) {
    note(n);
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = memalign(alignment, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

namespace xelo::test {
namespace {

using file::FileError;
using file::FileInfo;
using file::FileReader;
using file::IndexState;

struct Result {
    bool openFailed = false, readFailed = false;
    std::string error;
    std::vector<uint32_t> values;
    IndexState index = IndexState::kFound;
};

// Opens, reads all, verifies and recovers, as a user might; what each costs is checked here.
Result exercise(const FileBytes& f) {
    Result r;
    CountingSource source(f);
    largest = 0;
    try {
        FileReader reader(linkedModule(), source);
        r.index = reader.indexState();
        r.values.resize(reader.length() * reader.info().channels);
        try {
            reader.read(0, reader.length(), r.values.data(), true);
        } catch (const FileError& e) {
            r.readFailed = true;
            r.error = e.what();
        }
    } catch (const FileError& e) {
        r.openFailed = true;
        r.error = e.what();
    }
    (void)file::verifyFile(linkedModule(), source);
    VectorSink sink;
    try {
        (void)file::recoverFile(linkedModule(), source, sink, "o.xelo");
    } catch (const FileError&) {
    }
    // Each of the four passes reads each byte a few times at most; none allocates more than a
    // few times the file (a frame's values, planar and interleaved, from its plain bytes).
    EXPECT_LE(source.bytesRead, 4 * 4 * f.size() + 4096);
    EXPECT_LE(largest.load(), 8 * f.size() + 65536);
    return r;
}

struct Fixture {
    std::vector<uint32_t> values;
    FileBytes bytes;
    Layout layout;
};

Fixture fixture() {
    Fixture x;
    FileInfo info;
    info.channels = 2;
    info.frameLength = 40;
    x.values = mixedValues(150, 2, 3);
    x.bytes = writeFile(info, x.values);
    x.layout = layoutOf(x.bytes);
    return x;
}

TEST(Hostile, IndexAndTrailerFieldsEndInAClearErrorOrTheRightValues) {
    Fixture x = fixture();
    const Layout& l = x.layout;
    const uint64_t ix = l.indexOffset;
    const uint32_t entryBytes = get32(&x.bytes[ix + file::kIndexEntryBytesOffset]);
    auto entry = [&](size_t i) { return ix + file::kIndexHeaderBytes + entryBytes * i; };
    struct Case {
        const char* name;
        std::function<void(FileBytes&)> change;
    };
    const Case cases[] = {
        {"frame count 2^64-1", [&](FileBytes& f) { put64(&f[ix + 8], UINT64_MAX); }},
        {"frame count 2^60 (times the entry bytes wraps to 0)",
         [&](FileBytes& f) { put64(&f[ix + 8], 1ull << 60); }},
        {"entry bytes 2^32-1", [&](FileBytes& f) { put32(&f[ix + 4], UINT32_MAX); }},
        {"entry bytes 0", [&](FileBytes& f) { put32(&f[ix + 4], 0); }},
        {"values 2^64-1", [&](FileBytes& f) { put64(&f[ix + 16], UINT64_MAX); }},
        {"an offset past the end", [&](FileBytes& f) { put64(&f[entry(2)], f.size() + 100); }},
        {"an offset into the index", [&](FileBytes& f) { put64(&f[entry(3)], ix + 8); }},
        {"overlapping frames", [&](FileBytes& f) { put64(&f[entry(2)], l.frameOffsets[1] + 8); }},
        {"offsets going back", [&](FileBytes& f) { put64(&f[entry(2)], l.frameOffsets[0]); }},
        {"first values going back", [&](FileBytes& f) { put64(&f[entry(2) + 8], 1); }},
        {"a first value of 2^64-1", [&](FileBytes& f) { put64(&f[entry(3) + 8], UINT64_MAX); }},
        {"the first frame at value 1", [&](FileBytes& f) { put64(&f[entry(0) + 8], 1); }},
        {"the first frame after the header's end",
         [&](FileBytes& f) { put64(&f[entry(0)], l.frameOffsets[0] + 1); }},
        {"a frame of no values",
         [&](FileBytes& f) { put64(&f[entry(2) + 8], get64(&f[entry(1) + 8])); }},
        {"a last frame longer than the frame length",
         [&](FileBytes& f) { put64(&f[ix + 16], get64(&f[ix + 16]) + 41); }},
        {"a frame shorter than a header",
         [&](FileBytes& f) { put64(&f[entry(2)], l.frameOffsets[1] + 20); }},
        {"3 of 4 sync bytes", [&](FileBytes& f) { f[ix + 3] ^= 1; }},
        {"a channel's least value above its greatest",
         [&](FileBytes& f) {
             const size_t x1 = entry(1) + file::kIndexEntryExtremesOffset + 8;  // channel 1
             const uint32_t least = get32(&f[x1]), greatest = get32(&f[x1 + 4]);
             put32(&f[x1], greatest + 1);
             put32(&f[x1 + 4], least);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBytes f = x.bytes;
        c.change(f);
        fixIndexCrc(f, ix, l.indexBytes);
        Result r = exercise(f);
        // The index is refused; the frames are found by scanning and read right.
        EXPECT_FALSE(r.openFailed) << r.error;
        EXPECT_EQ(r.index, IndexState::kDamaged);
        EXPECT_FALSE(r.readFailed) << r.error;
        EXPECT_EQ(r.values, x.values);
    }
    // Spare bytes among the entries (the count kept), and an index of no frames while frames lie
    // before it: neither is the index of this file's frames.
    {
        FileBytes f(x.bytes.begin(), x.bytes.begin() + std::ptrdiff_t(ix + l.indexBytes - 4));
        f.insert(f.end(), entryBytes, 0);
        f.resize(f.size() + 4);
        const uint64_t indexBytes = l.indexBytes + entryBytes;
        f.resize(f.size() + file::kTrailerBytes);
        uint8_t* t = &f[f.size() - file::kTrailerBytes];
        put64(t, ix);
        put64(t + 8, indexBytes);
        std::memcpy(t + 20, file::kEndMark, 4);
        fixIndexCrc(f, ix, indexBytes);
        fixTrailerCrc(f);
        SCOPED_TRACE("spare index bytes");
        Result r = exercise(f);
        EXPECT_EQ(r.index, IndexState::kDamaged);
        EXPECT_EQ(r.values, x.values);
    }
    {
        FileBytes f(x.bytes.begin(), x.bytes.begin() + std::ptrdiff_t(ix));
        FileBytes index(file::kIndexHeaderBytes, 0);
        std::memcpy(index.data(), file::kIndexSync, 4);
        put32(&index[4], file::kIndexEntryBytes);
        index.resize(index.size() + 4);
        put32(&index[file::kIndexHeaderBytes], file::crc32c(index.data(), file::kIndexHeaderBytes));
        f.insert(f.end(), index.begin(), index.end());
        FileBytes trailer(file::kTrailerBytes, 0);
        put64(trailer.data(), ix);
        put64(trailer.data() + 8, index.size());
        std::memcpy(trailer.data() + 20, file::kEndMark, 4);
        f.insert(f.end(), trailer.begin(), trailer.end());
        fixTrailerCrc(f);
        SCOPED_TRACE("an index of no frames after frames");
        Result r = exercise(f);
        EXPECT_EQ(r.index, IndexState::kDamaged);
        EXPECT_EQ(r.values, x.values);
    }
    const Case trailerCases[] = {
        {"index offset past the end",
         [&](FileBytes& f) { put64(&f[f.size() - 24], UINT64_MAX - 8); }},
        {"index bytes 2^64-1", [&](FileBytes& f) { put64(&f[f.size() - 16], UINT64_MAX); }},
        {"index offset 0", [&](FileBytes& f) { put64(&f[f.size() - 24], 0); }},
        {"index offset at the first frame",
         [&](FileBytes& f) {
             put64(&f[f.size() - 24], l.frameOffsets[0]);
             put64(&f[f.size() - 16], f.size() - 24 - l.frameOffsets[0]);
         }},
    };
    for (const Case& c : trailerCases) {
        SCOPED_TRACE(c.name);
        FileBytes f = x.bytes;
        c.change(f);
        fixTrailerCrc(f);
        Result r = exercise(f);
        EXPECT_FALSE(r.openFailed) << r.error;
        EXPECT_EQ(r.index, IndexState::kDamaged);
        EXPECT_EQ(r.values, x.values);
    }
}

TEST(Hostile, FrameHeadersClaimingTooMuchAreErrorsNamingTheFrame) {
    Fixture x = fixture();
    const Layout& l = x.layout;
    struct Case {
        const char* name;
        std::function<void(FileBytes&, uint64_t)> change;
    };
    const Case cases[] = {
        {"frame bytes 2^32-1", [](FileBytes& f, uint64_t at) { put32(&f[at + 4], UINT32_MAX); }},
        {"frame bytes past the file",
         [](FileBytes& f, uint64_t at) { put32(&f[at + 4], 1u << 20); }},
        {"2^24 values", [](FileBytes& f, uint64_t at) { put32(&f[at + 24], 1u << 24); }},
        {"4096 channels", [](FileBytes& f, uint64_t at) { put32(&f[at + 28], 4096); }},
        {"64 blocks a channel", [](FileBytes& f, uint64_t at) { f[at + 30] = 64; }},
        {"first value 2^64-1", [](FileBytes& f, uint64_t at) { put64(&f[at + 16], UINT64_MAX); }},
    };
    // At their bounds: the words say which check refused it.
    const uint32_t least = file::kFrameHeaderBytes + file::kEntryBytes * 2 + file::kCrcBytes;
    struct Bound {
        const char* name;
        std::function<void(FileBytes&, uint64_t)> change;
        const char* words;
    };
    const Bound bounds[] = {
        {"4 bytes shorter than its header, entries and CRC",
         [&](FileBytes& f, uint64_t at) { put32(&f[at + 4], least - 4); },
         "frame bytes, fewer than its"},
        {"one value more than the most its bytes can hold",
         [](FileBytes& f, uint64_t at) {
             put32(&f[at + 24], uint32_t(file::mostValuesIn(get32(&f[at + 4])) / 2 + 1));
         },  // two channels
         "frame bytes cannot hold"},
        {"a first value that leaves no room for its values",
         [](FileBytes& f, uint64_t at) { put64(&f[at + 16], UINT64_MAX - 39); },
         "leaves no room for its 40 values"},
    };
    for (const Bound& b : bounds) {
        SCOPED_TRACE(b.name);
        FileBytes f = x.bytes;
        b.change(f, l.frameOffsets[1]);
        uint8_t* h = &f[l.frameOffsets[1]];
        put32(h + file::kFrameHeaderCrcOffset, file::crc32c(h, file::kFrameHeaderCrcOffset));
        Result r = exercise(f);
        EXPECT_TRUE(r.readFailed);
        EXPECT_NE(r.error.find(b.words), std::string::npos) << r.error;
    }
    for (const Case& c : cases) {
        for (bool withIndex : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withIndex ? ", with index" : ", no index"));
            FileBytes f = x.bytes;
            if (!withIndex) f.resize(l.indexOffset);
            c.change(f, l.frameOffsets[1]);
            uint8_t* h = &f[l.frameOffsets[1]];
            put32(h + file::kFrameHeaderCrcOffset, file::crc32c(h, file::kFrameHeaderCrcOffset));
            Result r = exercise(f);
            EXPECT_FALSE(r.openFailed) << r.error;
            if (withIndex) {
                EXPECT_TRUE(r.readFailed);
                EXPECT_NE(r.error.find("c.xelo: frame 1 (values 40 to 79, at byte " +
                                       std::to_string(l.frameOffsets[1]) + "): "),
                          std::string::npos)
                    << r.error;
            } else {
                EXPECT_TRUE(r.readFailed || r.values.size() < x.values.size()) << r.error;
            }
        }
    }
}

TEST(Hostile, AScannedFrameClaimingValuesNoBytesBeforeItHoldIsNotTakenIn) {
    Fixture x = fixture();
    const Layout& l = x.layout;
    FileBytes f(x.bytes.begin(), x.bytes.begin() + std::ptrdiff_t(l.indexOffset));
    put64(&f[l.frameOffsets[2] + file::kFirstValueOffset], uint64_t{1} << 40);
    fixFrameCrcs(f, l.frameOffsets[2]);
    Result r = exercise(f);
    EXPECT_EQ(r.index, IndexState::kMissing);
    file::MemorySource source(f.data(), f.size(), "h.xelo");
    FileReader reader(linkedModule(), source);
    EXPECT_LT(reader.length(), 1000u);
    ASSERT_FALSE(reader.damage().empty());
    EXPECT_EQ(reader.damage()[0].fault.rfind("frame 2 ", 0), 0u) << reader.damage()[0].fault;
}

TEST(Hostile, AScannedFrameWhoseSequenceNumberLeapsAheadIsNotTakenIn) {
    // Its values follow on, so no frame is missing: a sequence number far ahead is not this
    // file's, and taking it in would put every sound frame after it out of sequence.
    Fixture x = fixture();
    const Layout& l = x.layout;
    FileBytes f(x.bytes.begin(), x.bytes.begin() + std::ptrdiff_t(l.indexOffset));
    put64(&f[l.frameOffsets[1] + file::kSequenceOffset], 1000);
    fixFrameCrcs(f, l.frameOffsets[1]);
    file::MemorySource source(f.data(), f.size(), "h.xelo");
    FileReader reader(linkedModule(), source);
    ASSERT_EQ(reader.frames().size(), l.frameOffsets.size() - 1);
    EXPECT_EQ(reader.frames()[1].header.sequence, 2u);
    ASSERT_EQ(reader.damage().size(), 1u);
    EXPECT_EQ(reader.damage()[0].fault.rfind("frame 1000 ", 0), 0u) << reader.damage()[0].fault;
}

// The scan searches a window at a time: a sync marker that straddles a window's edge is found,
// at every place across it, and recover keeps the frame it starts.
TEST(Hostile, ASyncMarkerAcrossTheScansWindowIsFound) {
    FileInfo info;
    info.frameLength = 40;
    const std::vector<uint32_t> values = mixedValues(80, 1, 6);
    FileBytes sound = writeFile(info, values);
    const Layout l = layoutOf(sound);
    const FileBytes frames(sound.begin() + std::ptrdiff_t(l.headerBytes),
                           sound.begin() + std::ptrdiff_t(l.indexOffset));
    constexpr size_t kWindow = size_t{1} << 20;
    for (size_t straddle = 1; straddle <= 3; ++straddle) {
        SCOPED_TRACE(std::to_string(straddle) + " bytes of the marker in the first window");
        // Damage from the header's end (a search starts one byte past it) to where the
        // marker's first bytes end the first window.
        FileBytes f(sound.begin(), sound.begin() + std::ptrdiff_t(l.headerBytes));
        f.resize(l.headerBytes + 1 + kWindow - straddle, 0x55);
        f.insert(f.end(), frames.begin(), frames.end());
        file::MemorySource source(f.data(), f.size(), "w.xelo");
        FileReader reader(linkedModule(), source);
        ASSERT_EQ(reader.frames().size(), 2u);
        EXPECT_EQ(reader.frames()[0].offset, l.headerBytes + 1 + kWindow - straddle);
        VectorSink sink;
        file::RecoverReport report = file::recoverFile(linkedModule(), source, sink, "o.xelo");
        EXPECT_EQ(report.frames, 2u);
    }
}

TEST(Hostile, ScanningAFileOfFalseFrameHeadersReadsEachByteAFewTimes) {
    FileInfo info;
    FileBytes header = writeFile(info, {});
    header.resize(layoutOf(header).headerBytes);
    for (int pattern = 0; pattern < 3; ++pattern) {
        SCOPED_TRACE(pattern);
        FileBytes f = header;
        const size_t count = 3000;
        for (size_t i = 0; i < count; ++i) {
            FileBytes h(40, 0);
            std::memcpy(h.data(), file::kFrameSync, 4);
            uint64_t at = f.size();
            uint64_t end = header.size() + 40 * count;
            // 0: each claims the rest of the file (a frame CRC over it all, failing); 1: each
            // runs past the end; 2: each claims the least, overlapping the next.
            uint32_t bytes = pattern == 0   ? uint32_t(end - at)
                             : pattern == 1 ? uint32_t(end - at + 1)
                                            : 56;
            put32(&h[4], bytes);
            put64(&h[8], i);
            put64(&h[16], i);
            put32(&h[24], 1);
            h[28] = 1;
            h[30] = 1;
            put32(&h[36], file::crc32c(h.data(), 36));
            f.insert(f.end(), h.begin(), h.end());
        }
        Result r = exercise(f);
        EXPECT_FALSE(r.openFailed);
        EXPECT_TRUE(r.values.empty());
        EXPECT_EQ(r.index, IndexState::kMissing);
    }
}

TEST(Hostile, AFloodOfSyncMarkersLargerThanTheScansChunkIsReadOnce) {
    // Every marker starts a header that fails its check, so the search restarts at each one:
    // through a source that copies (as pread does), restarting must not read ahead again.
    FileInfo info;
    FileBytes f = writeFile(info, {});
    f.resize(layoutOf(f).headerBytes);
    for (size_t i = 0; i < (size_t{3} << 20) / 4; ++i)
        f.insert(f.end(), file::kFrameSync, file::kFrameSync + 4);
    Result r = exercise(f);
    EXPECT_FALSE(r.openFailed);
    EXPECT_TRUE(r.values.empty());
}

// A write of many frames coded where they lie in the caller's array, failing part-way because
// memory ran out on the caller's thread: once it has thrown, the frames it had queued are never
// coded from that array, which the caller may have let go (here its pages made unreadable, so
// a read of it ends the program), whatever the writer is asked next.
TEST(Hostile, AWriteInPlaceCutShortByMemoryLeavesTheCallersArrayAlone) {
    FileInfo info;
    info.frameLength = 1024;
    const size_t count = size_t{info.frameLength} * 64;
    const size_t bytes = count * sizeof(uint32_t);
    const std::vector<uint32_t> source = mixedValues(count, 1, 6);
    int refused = 0;
    for (unsigned threads : {2u, 3u, 8u}) {
        for (int after = 1; after <= 400; after += 3) {
            void* map =
                mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(map, MAP_FAILED);
            auto* values = static_cast<uint32_t*>(map);
            std::copy(source.begin(), source.end(), values);
            VectorSink sink;
            file::FileWriter writer(linkedModule(), sink, info, "m.xelo", threads);
            bool threw = false;
            allocationsBeforeRefusal = after;
            try {
                writer.write(values, count);
            } catch (const std::exception&) {
                threw = true;
            }
            allocationsBeforeRefusal = 0;
            if (threw) {
                ++refused;
                ASSERT_EQ(mprotect(map, bytes, PROT_NONE), 0);
                EXPECT_ANY_THROW(writer.write(source.data(), count)) << threads << ", " << after;
                EXPECT_ANY_THROW(writer.finish()) << threads << ", " << after;
            } else {
                writer.finish();
            }
            munmap(map, bytes);
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace xelo::test
