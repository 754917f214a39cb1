// Helpers the file layer's tests share: the linked module's table, a sink that
// keeps what is written, little-endian reads of fields, and the small file the format document
// shows byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file_writer.h"
#include "format/file_info.h"
#include "linked_module.h"
#include "support/byte_io.h"

namespace xelo::test {

// The module is linked in, and reached through its nine functions' table as any host of the
// file layer reaches it.
inline const XeloModule& linkedModule() {
    static const XeloModule module = xeloLinkedModule();
    return module;
}

class VectorSink final : public file::ByteSink {
public:
    void write(const void* bytes, size_t count) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), p, p + count);
    }
    std::vector<uint8_t> data;
};

inline uint64_t le(const std::vector<uint8_t>& b, size_t at, size_t bytes) {
    if (at + bytes > b.size()) {
        ADD_FAILURE() << "field at " << at << " past the end " << b.size();
        return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= uint64_t(b[at + i]) << (8 * i);
    return v;
}

// The coding at a level; by default the one most tests take apart field by field.
inline file::FrameCoding codingAt(uint32_t level = file::kBlocksOnlyLevel) {
    file::FrameCoding coding;
    coding.level = level;
    return coding;
}

// Samples interleaved (sample after sample) into a whole file in memory, at a level: by default
// the blocks, plain and packed values that most tests take apart field by field.
inline std::vector<uint8_t> writeFile(const file::FileInfo& info,
                                      const std::vector<uint32_t>& interleaved,
                                      uint32_t level = file::kBlocksOnlyLevel) {
    VectorSink sink;
    file::FileWriter writer(linkedModule(), sink, info, "test.xelo", 1, codingAt(level));
    writer.write(interleaved.data(), interleaved.size() / info.channels);
    writer.finish();
    EXPECT_EQ(writer.bytesWritten(), sink.data.size());
    return sink.data;
}

// The example of docs/file-format.md: two signed channels, frames of 5, six samples; the first
// channel steps slowly about 10^8 (a block: plainly its values take 4 bytes each), the second
// jumps across the range (stored plainly), then ends in a value of one byte.
struct DocExample {
    file::FileInfo info;
    std::vector<uint32_t> channel0, channel1;
    std::vector<uint32_t> interleaved() const {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < channel0.size(); ++i) {
            out.push_back(channel0[i]);
            out.push_back(channel1[i]);
        }
        return out;
    }
};

inline DocExample docExample() {
    DocExample e;
    e.info.isSigned = true;
    e.info.channels = 2;
    e.info.sampleBits = 0;
    e.info.frameLength = 5;
    e.info.rate = 100.0;
    e.info.startNanoseconds = 1798020000000000000;  // 2026-12-23T10:00:00Z
    e.info.attributes = R"({"station":"ABC"})";
    e.channel0 = {100000000, 100001000, 100002001, 100002999, 100004002, 100005000};
    e.channel1 = {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 1000000u, uint32_t(-1000000), 7u};
    return e;
}

}  // namespace xelo::test
