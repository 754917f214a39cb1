// Helpers for the file layer's reading tests, besides those of file_test_support.h: fields
// rewritten with their checksums made right again (so that a hostile value reaches the check meant
// for it, not the CRC), and frames built by hand, which the writer never makes (several blocks a
// channel).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "file_writer.h"
#include "format/crc32c.h"
#include "format/file_format.h"
#include "format/file_info.h"
#include "support/byte_io.h"
#include "xelo_compressor.h"

namespace xelo::test {

using FileBytes = std::vector<uint8_t>;

// Memory read through copies only (as a file is), counting the bytes it gives.
class CountingSource final : public file::ByteSource {
public:
    explicit CountingSource(const FileBytes& bytes)
        : inner_(bytes.data(), bytes.size(), "c.xelo") {}
    uint64_t size() const override { return inner_.size(); }
    void read(uint64_t offset, void* to, size_t count) const override {
        bytesRead += count;
        inner_.read(offset, to, count);
    }
    const uint8_t* view(uint64_t, size_t) const override { return nullptr; }
    const std::string& name() const override { return inner_.name(); }
    mutable uint64_t bytesRead = 0;

private:
    file::MemorySource inner_;
};

// Channel 0 a random walk about 2^20 (coded as a block: plainly its values would take 3 bytes),
// channel 1 (when there is one) full-range noise, which is stored plainly; more channels
// alternate.
inline std::vector<uint32_t> mixedValues(uint64_t samples, uint32_t channels, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::vector<uint32_t> out(samples * channels);
    std::vector<int32_t> walk(channels, 1 << 20);
    for (uint64_t i = 0; i < samples; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            if (c % 2 == 0) {
                walk[c] += int32_t(random() % 41) - 20;
                out[i * channels + c] = uint32_t(walk[c]);
            } else {
                out[i * channels + c] = uint32_t(random());
            }
        }
    }
    return out;
}

// Steps drawn evenly from -step..step, summed `times` times (0: the steps themselves), from
// `start`, modulo 2^32: a signal whose differences of order `times` are noise, so that the
// writer's best prediction order for it is about max(times, 1).
inline std::vector<uint32_t> summedSteps(size_t count, uint32_t step, unsigned times, uint32_t seed,
                                         uint32_t start = 0) {
    std::mt19937 random(seed);
    std::vector<uint32_t> out(count);
    for (auto& v : out) v = uint32_t(int64_t(random() % (2 * uint64_t{step} + 1)) - step);
    for (unsigned t = 0; t < times; ++t) {
        uint32_t sum = t + 1 == times ? start : 0;
        for (auto& v : out) v = sum += v;
    }
    if (times == 0)
        for (auto& v : out) v += start;
    return out;
}

// Two channels a writer codes as mid and side at orders above 1: a smooth signal (third sums
// of small steps) plus and minus the same noise, so that their mid is the smooth signal and
// their side twice the noise. Interleaved.
inline std::vector<uint32_t> codedValues(uint64_t samples, uint32_t seed = 7) {
    const std::vector<uint32_t> smooth = summedSteps(samples, 3, 3, seed, 1u << 24);
    const std::vector<uint32_t> noise = summedSteps(samples, 100, 0, seed + 1);
    std::vector<uint32_t> out(2 * samples);
    for (uint64_t i = 0; i < samples; ++i) {
        out[2 * i] = smooth[i] + noise[i];
        out[2 * i + 1] = smooth[i] - noise[i];
    }
    return out;
}

// Tones of about 2^20 with a little noise, a different one a channel, interleaved: what a linear
// predictor stores in far fewer bytes than differences do, so that the writer's levels above 0
// keep predicted stretches.
inline std::vector<uint32_t> toneValues(uint64_t samples, uint32_t channels, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::vector<uint32_t> out(samples * channels);
    for (uint64_t i = 0; i < samples; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double phase = 0.05 * double(c + 1) * double(i) + double(seed);
            out[i * channels + c] =
                uint32_t(int32_t(std::lround(1e6 * std::sin(phase))) + int32_t(random() % 5) - 2);
        }
    }
    return out;
}

inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

// Where the parts of a file written by the writer are, read from its trailer and index.
struct Layout {
    uint64_t headerBytes = 0;
    std::vector<uint64_t> frameOffsets;  // and then the index offset
    uint64_t indexOffset = 0, indexBytes = 0;
};

inline Layout layoutOf(const FileBytes& f) {
    Layout l;
    l.headerBytes = get32(f.data() + file::kFixedBytesOffset) +
                    get32(f.data() + file::kAttributeBytesOffset) + file::kCrcBytes;
    const uint8_t* t = f.data() + f.size() - file::kTrailerBytes;
    l.indexOffset = get64(t + file::kTrailerIndexOffset);
    l.indexBytes = get64(t + file::kTrailerIndexBytesOffset);
    uint64_t n = get64(f.data() + l.indexOffset + file::kIndexFrameCountOffset);
    const uint32_t entryBytes = get32(f.data() + l.indexOffset + file::kIndexEntryBytesOffset);
    for (uint64_t i = 0; i < n; ++i)
        l.frameOffsets.push_back(
            get64(f.data() + l.indexOffset + file::kIndexHeaderBytes + entryBytes * i));
    return l;
}

// Each fixes the CRC of the part it names after a field in it was changed.
inline void fixHeaderCrc(FileBytes& f) {
    uint64_t at = layoutOf(f).headerBytes - file::kCrcBytes;
    put32(f.data() + at, file::crc32c(f.data(), at));
}
inline void fixFrameCrcs(FileBytes& f, uint64_t frameOffset) {
    uint8_t* h = f.data() + frameOffset;
    put32(h + file::kFrameHeaderCrcOffset, file::crc32c(h, file::kFrameHeaderCrcOffset));
    uint32_t bytes = get32(h + file::kFrameBytesOffset);
    put32(h + bytes - 4, file::crc32c(h, bytes - 4));
}
inline void fixIndexCrc(FileBytes& f, uint64_t indexOffset, uint64_t indexBytes) {
    put32(f.data() + indexOffset + indexBytes - 4,
          file::crc32c(f.data() + indexOffset, indexBytes - 4));
}
inline void fixTrailerCrc(FileBytes& f) {
    uint8_t* t = f.data() + f.size() - file::kTrailerBytes;
    put32(t + file::kTrailerCrcOffset, file::crc32c(t, file::kTrailerCrcOffset));
}

// One stretch of a channel's values in a hand-built frame.
struct HandBlock {
    std::vector<uint32_t> values;
    bool plain = false;
};

// A frame with channels.size() channels of blocks each (all channels the same number of
// blocks), its entries, stored bytes and checksums as the format states them.
inline FileBytes buildFrame(const XeloModule& m, uint64_t sequence, uint64_t firstValue,
                            bool isSigned, const std::vector<std::vector<HandBlock>>& channels) {
    uint32_t blocks = uint32_t(channels[0].size());
    uint32_t values = 0;
    for (const HandBlock& b : channels[0]) values += uint32_t(b.values.size());
    FileBytes entries, stored, plainValues;
    XeloCompressor* c = m.create();
    for (const auto& channel : channels) {
        for (const HandBlock& b : channel) {
            for (uint32_t v : b.values) {
                uint8_t le[4];
                put32(le, v);
                plainValues.insert(plainValues.end(), le, le + 4);
            }
            FileBytes bytes;
            if (b.plain) {
                bytes.assign(plainValues.end() - std::ptrdiff_t(4 * b.values.size()),
                             plainValues.end());
            } else {
                const uint8_t* data = nullptr;
                uint32_t size = 0;
                EXPECT_TRUE(
                    m.compressUInt32(c, b.values.data(), uint32_t(b.values.size()), &data, &size));
                bytes.assign(data, data + size);
            }
            uint8_t e[file::kEntryBytes] = {};
            put32(e + file::kEntryStoredBytesOffset, uint32_t(bytes.size()));
            put32(e + file::kEntryValuesOffset, uint32_t(b.values.size()));
            e[file::kEntryStorageOffset] = b.plain ? file::kStoragePlain : file::kStorageBlock;
            e[file::kEntryPlainBytesOffset] = b.plain ? 4 : 0;
            entries.insert(entries.end(), e, e + sizeof e);
            stored.insert(stored.end(), bytes.begin(), bytes.end());
        }
    }
    m.destroy(c);
    FileBytes frame(file::kFrameHeaderBytes, 0);
    frame.insert(frame.end(), entries.begin(), entries.end());
    frame.insert(frame.end(), stored.begin(), stored.end());
    frame.resize(frame.size() + 4);
    uint8_t* h = frame.data();
    std::memcpy(h, file::kFrameSync, 4);
    put32(h + file::kFrameBytesOffset, uint32_t(frame.size()));
    put64(h + file::kSequenceOffset, sequence);
    put64(h + file::kFirstValueOffset, firstValue);
    put32(h + file::kFrameValuesOffset, values);
    h[file::kFrameChannelsOffset] = uint8_t(channels.size());
    h[file::kBlocksPerChannelOffset] = uint8_t(blocks);
    h[file::kFrameFlagsOffset] = isSigned ? file::kFrameFlagSigned : 0;
    put32(h + file::kValuesCrcOffset, file::crc32c(plainValues.data(), plainValues.size()));
    FileBytes f = frame;
    fixFrameCrcs(f, 0);
    return f;
}

// A header (from the writer) and the frames given, then an index and trailer built here from
// the frames' own headers, or none.
inline FileBytes buildFile(const file::FileInfo& info, const std::vector<FileBytes>& frames,
                           bool withIndex = true) {
    VectorSink sink;
    {
        file::FileWriter writer(linkedModule(), sink, info, "test.xelo");
        writer.finish();
    }
    FileBytes f(sink.data.begin(),
                sink.data.begin() + std::ptrdiff_t(layoutOf(sink.data).headerBytes));
    FileBytes index(file::kIndexHeaderBytes, 0);
    uint32_t check = 0;
    uint64_t total = 0;
    for (const FileBytes& frame : frames) {
        uint8_t e[16];
        put64(e, f.size());
        put64(e + 8, get64(frame.data() + file::kFirstValueOffset));
        index.insert(index.end(), e, e + 16);
        check = file::crc32c(frame.data() + file::kValuesCrcOffset, 4, check);
        total = get64(frame.data() + file::kFirstValueOffset) +
                get32(frame.data() + file::kFrameValuesOffset);
        f.insert(f.end(), frame.begin(), frame.end());
    }
    if (!withIndex) return f;
    std::memcpy(index.data(), file::kIndexSync, 4);
    put32(index.data() + file::kIndexEntryBytesOffset, 16);
    put64(index.data() + file::kIndexFrameCountOffset, frames.size());
    put64(index.data() + file::kIndexTotalValuesOffset, total);
    put32(index.data() + file::kIndexValuesCheckOffset, check);
    index.resize(index.size() + 4);
    put32(index.data() + index.size() - 4, file::crc32c(index.data(), index.size() - 4));
    uint8_t t[file::kTrailerBytes];
    put64(t, f.size());
    put64(t + 8, index.size());
    put32(t + 16, file::crc32c(t, 16));
    std::memcpy(t + 20, file::kEndMark, 4);
    f.insert(f.end(), index.begin(), index.end());
    f.insert(f.end(), t, t + sizeof t);
    return f;
}

}  // namespace xelo::test
