// More than 2^32 values in one channel: the positions past 32 bits reach the frames' first
// values, the index and its total intact. The values are a short random walk repeated, written
// through a sink that keeps only what the test reads (each frame's header, the index, the
// trailer), so memory stays at one frame.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "file_test_support.h"
#include "file_writer.h"
#include "format/file_format.h"

namespace xelo::file {
namespace {

// The writer hands a sink the header, then each frame, then the index and the trailer, one
// write each.
class HeadersSink final : public ByteSink {
public:
    void write(const void* bytes, size_t count) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        offsets.push_back(size);
        heads.emplace_back(p, p + std::min<size_t>(count, kFrameHeaderBytes));
        last.assign(p, p + std::min<size_t>(count, kTrailerBytes));
        if (heads.size() >= 2) beforeLast = std::move(previous);
        previous.assign(p, p + std::min<size_t>(count, 1u << 20));
        size += count;
    }
    std::vector<uint64_t> offsets;
    std::vector<std::vector<uint8_t>> heads;
    std::vector<uint8_t> last, previous, beforeLast;
    uint64_t size = 0;
};

TEST(LargeFile, MoreThan2To32ValuesInAChannel) {
    FileInfo info;
    info.frameLength = kMaxFrameLength;
    const uint64_t total = (uint64_t(1) << 32) + 5;
    std::vector<uint32_t> piece(1u << 22);
    std::mt19937 random(1);
    int32_t v = 0;
    for (auto& x : piece) {
        v += int32_t(random() % 31) - 15;
        x = uint32_t(v);
    }
    HeadersSink sink;
    // At level 0: the counts are what is tested, and blocks are the fastest to write.
    FileWriter writer(test::linkedModule(), sink, info, "large.xelo", 1, test::codingAt());
    for (uint64_t at = 0; at < total; at += piece.size()) {
        writer.write(piece.data(), std::min<uint64_t>(piece.size(), total - at));
    }
    writer.finish();
    EXPECT_EQ(writer.samplesWritten(), total);

    const uint64_t frames = 257;  // 256 full frames of 2^24, then 5 values
    ASSERT_EQ(sink.heads.size(), 1 + frames + 2);
    for (uint64_t i = 0; i < frames; ++i) {
        const auto& h = sink.heads[1 + i];
        EXPECT_EQ(test::le(h, 8, 8), i);
        EXPECT_EQ(test::le(h, 16, 8), i * kMaxFrameLength);
        EXPECT_EQ(test::le(h, 24, 4), i + 1 < frames ? kMaxFrameLength : 5u);
    }
    const auto& index = sink.beforeLast;
    EXPECT_EQ(test::le(index, 8, 8), frames);
    EXPECT_EQ(test::le(index, 16, 8), total);
    const uint64_t entryBytes = test::le(index, 4, 4);
    EXPECT_EQ(test::le(index, 32 + entryBytes * 256, 8), sink.offsets[1 + 256]);
    EXPECT_EQ(test::le(index, 40 + entryBytes * 256, 8), uint64_t(1) << 32);
    EXPECT_EQ(test::le(sink.last, 0, 8), sink.offsets[1 + frames]);
    EXPECT_EQ(sink.size, writer.bytesWritten());
}

}  // namespace
}  // namespace xelo::file
