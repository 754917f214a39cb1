// The writer's bytes, held to the layout of file_format.h with offsets written out here, so a
// constant that drifted from the prose fails too: the document's example field by field; the
// same bytes however write() is called; plain storage where a block would be larger; frames cut
// exactly at the frame length; and the header info the writer refuses.
#include "file_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "file_reader.h"
#include "file_test_support.h"
#include "format/crc32c.h"
#include "format/file_format.h"
#include "format/file_info.h"
#include "frames/block_codec.h"
#include "support/file_error.h"

namespace xelo::file {
namespace {

using test::le;
using test::linkedModule;
using test::writeFile;

// A file's frames and index, walked by their length fields with every CRC checked.
struct WalkedFrame {
    size_t offset, bytes;
    uint64_t sequence, firstValue;
    uint32_t values;
    std::vector<uint8_t> storage;      // per channel
    std::vector<uint8_t> widths;       // per channel: bytes a plain value, bits a packed one, 0
                                       // for a block
    std::vector<uint8_t> differences;  // per channel: prediction order - 1
    std::vector<uint8_t> forms;        // per channel: own values, side or mid
};

struct Walked {
    size_t headerBytes = 0;
    std::vector<WalkedFrame> frames;
    uint64_t indexFrames = 0, indexValues = 0;
};

uint32_t crcOf(const std::vector<uint8_t>& b, size_t from, size_t to) {
    return crc32c(b.data() + from, to - from);
}

Walked walk(const std::vector<uint8_t>& b) {
    Walked w;
    const size_t attributes = le(b, 44, 4);
    w.headerBytes = 48 + attributes + 4;
    EXPECT_EQ(le(b, 48 + attributes, 4), crcOf(b, 0, 48 + attributes));
    const size_t channels = le(b, 18, 2);
    const size_t trailer = b.size() - 24;
    const size_t indexAt = le(b, trailer, 8);
    EXPECT_EQ(le(b, trailer + 8, 8), trailer - indexAt);
    EXPECT_EQ(le(b, trailer + 16, 4), crcOf(b, trailer, trailer + 16));
    EXPECT_EQ(le(b, trailer + 20, 4), 0x4E4558F0u);
    size_t at = w.headerBytes;
    uint32_t check = 0;
    while (at < indexAt) {
        WalkedFrame f{at,
                      size_t(le(b, at + 4, 4)),
                      le(b, at + 8, 8),
                      le(b, at + 16, 8),
                      uint32_t(le(b, at + 24, 4)),
                      {},
                      {},
                      {},
                      {}};
        EXPECT_EQ(le(b, at, 4), 0x524658F0u) << "sync at " << at;
        EXPECT_EQ(le(b, at + 28, 2), channels);
        EXPECT_EQ(b[at + 30], 1);
        EXPECT_EQ(le(b, at + 36, 4), crcOf(b, at, at + 36));
        EXPECT_EQ(le(b, at + f.bytes - 4, 4), crcOf(b, at, at + f.bytes - 4));
        size_t stored = at + 40 + 12 * channels;
        std::vector<uint8_t> values;
        for (size_t c = 0; c < channels; ++c) {
            size_t e = at + 40 + 12 * c;
            EXPECT_EQ(le(b, e + 4, 4), f.values);
            f.storage.push_back(b[e + 8]);
            f.widths.push_back(b[e + 9]);
            EXPECT_LE(b[e + 8], 2);
            // The first p values (p = b[e + 10] differences) take 4 bytes.
            const uint64_t start = std::min<uint64_t>(b[e + 10], f.values);
            if (b[e + 8] == kStoragePlain) {
                EXPECT_GE(b[e + 9], 1);
                EXPECT_LE(b[e + 9], 4);
                EXPECT_EQ(le(b, e, 4), 4 * start + uint64_t{b[e + 9]} * (f.values - start));
            } else if (b[e + 8] == kStoragePacked) {
                // Then a 4-byte base and the other values in b[e + 9] bits each, to the byte.
                EXPECT_GE(b[e + 9], 1);
                EXPECT_LE(b[e + 9], 32);
                EXPECT_EQ(le(b, e, 4),
                          4 * start + 4 + (uint64_t{b[e + 9]} * (f.values - start) + 7) / 8);
            } else {
                EXPECT_EQ(b[e + 9], 0);
            }
            EXPECT_LT(b[e + 10], 3);
            EXPECT_LE(b[e + 11], 3);
            f.differences.push_back(b[e + 10]);
            f.forms.push_back(b[e + 11]);
            stored += le(b, e, 4);
        }
        EXPECT_EQ(stored + 4, at + f.bytes) << "entries fill frame " << f.sequence;
        uint8_t crc[4];
        for (int i = 0; i < 4; ++i) crc[i] = b[at + 32 + size_t(i)];
        check = crc32c(crc, 4, check);
        w.frames.push_back(f);
        at += f.bytes;
        if (f.bytes == 0) break;
    }
    EXPECT_EQ(at, indexAt);
    EXPECT_EQ(le(b, indexAt, 4), 0x444958F0u);
    const size_t entryBytes = 16 + 8 * channels;  // each frame's least and greatest values too
    EXPECT_EQ(le(b, indexAt + 4, 4), entryBytes);
    w.indexFrames = le(b, indexAt + 8, 8);
    w.indexValues = le(b, indexAt + 16, 8);
    EXPECT_EQ(le(b, indexAt + 24, 4), check);
    EXPECT_EQ(le(b, indexAt + 28, 4), 0u);
    EXPECT_EQ(trailer - indexAt, 32 + entryBytes * w.indexFrames + 4);
    for (size_t i = 0; i < w.frames.size() && i < w.indexFrames; ++i) {
        EXPECT_EQ(le(b, indexAt + 32 + entryBytes * i, 8), w.frames[i].offset);
        EXPECT_EQ(le(b, indexAt + 40 + entryBytes * i, 8), w.frames[i].firstValue);
    }
    EXPECT_EQ(le(b, trailer - 4, 4), crcOf(b, indexAt, trailer - 4));
    return w;
}

std::vector<uint8_t> leValues(const std::vector<uint32_t>& v, size_t from, size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = from; i < from + count; ++i) {
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v[i] >> (8 * k)));
    }
    return out;
}

std::vector<uint8_t> encoded(const std::vector<uint32_t>& v, size_t from, size_t count) {
    BlockCodec codec(linkedModule());
    EncodedBlock block = codec.encode(v.data() + from, uint32_t(count), true);
    return {block.data, block.data + block.size};
}

// The document's example, every field where the format's prose puts it.
TEST(FileWriter, DocumentExampleFieldByField) {
    const auto e = test::docExample();
    const auto b = writeFile(e.info, e.interleaved());
    const std::string attributes = e.info.attributes;
    const size_t A = attributes.size();

    // Header.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8),
              (std::vector<uint8_t>{0x89, 'X', 'E', 'L', 'O', 0x0D, 0x0A, 0x1A}));
    EXPECT_EQ(le(b, 8, 2), 2u);   // major
    EXPECT_EQ(le(b, 10, 2), 1u);  // minor: the index holds each frame's least and greatest
    EXPECT_EQ(le(b, 12, 4), 48u);
    EXPECT_EQ(b[16], 1);  // signed
    EXPECT_EQ(b[17], 0);  // sample bits unknown
    EXPECT_EQ(le(b, 18, 2), 2u);
    EXPECT_EQ(le(b, 20, 4), 5u);
    EXPECT_EQ(le(b, 24, 8), 0x4059000000000000u);  // 100.0 as binary64
    EXPECT_EQ(le(b, 32, 8), uint64_t(*e.info.startNanoseconds));
    EXPECT_EQ(le(b, 40, 4), 1u);
    EXPECT_EQ(le(b, 44, 4), A);
    EXPECT_EQ(std::string(b.begin() + 48, b.begin() + 48 + long(A)), attributes);
    EXPECT_EQ(le(b, 48 + A, 4), crcOf(b, 0, 48 + A));

    // Frame 0: values 0..4; the ramp at order 2, packed: its first value in 4 bytes, the base
    // (its least step), then each step less the base in 3 bits, least significant first; the
    // jumping channel plainly.
    size_t f = 48 + A + 4;
    auto block0 = encoded(e.channel0, 0, 5);
    auto plain0 = leValues(e.channel0, 0, 1);
    uint32_t base = UINT32_MAX;
    for (size_t i = 1; i < 5; ++i) base = std::min(base, e.channel0[i] - e.channel0[i - 1]);
    const auto baseBytes = leValues({base}, 0, 1);
    plain0.insert(plain0.end(), baseBytes.begin(), baseBytes.end());
    uint32_t bits = 0;
    for (size_t i = 1; i < 5; ++i)
        bits |= (e.channel0[i] - e.channel0[i - 1] - base) << (3 * (i - 1));
    plain0.push_back(uint8_t(bits));
    plain0.push_back(uint8_t(bits >> 8));
    ASSERT_LT(plain0.size(), block0.size());
    auto plain1 = leValues(e.channel1, 0, 5);
    const size_t frame0Bytes = 40 + 24 + plain0.size() + 20 + 4;
    EXPECT_EQ(le(b, f, 4), 0x524658F0u);
    EXPECT_EQ(le(b, f + 4, 4), frame0Bytes);
    EXPECT_EQ(le(b, f + 8, 8), 0u);
    EXPECT_EQ(le(b, f + 16, 8), 0u);
    EXPECT_EQ(le(b, f + 24, 4), 5u);
    EXPECT_EQ(le(b, f + 28, 2), 2u);
    EXPECT_EQ(b[f + 30], 1);
    EXPECT_EQ(b[f + 31], 1);
    auto values0 = leValues(e.channel0, 0, 5);
    values0.insert(values0.end(), plain1.begin(), plain1.end());
    const uint32_t valuesCrc0 = crc32c(values0.data(), values0.size());
    EXPECT_EQ(le(b, f + 32, 4), valuesCrc0);
    EXPECT_EQ(le(b, f + 36, 4), crcOf(b, f, f + 36));
    EXPECT_EQ(le(b, f + 40, 4), plain0.size());
    EXPECT_EQ(le(b, f + 44, 4), 5u);
    EXPECT_EQ(le(b, f + 48, 4), 0x10302u);  // packed, 3 bits a value, 1 difference, own values
    EXPECT_EQ(le(b, f + 52, 4), 20u);
    EXPECT_EQ(le(b, f + 56, 4), 5u);
    EXPECT_EQ(le(b, f + 60, 4), 0x401u);  // plain, 4 bytes a value
    EXPECT_EQ(
        std::vector<uint8_t>(b.begin() + long(f) + 64, b.begin() + long(f + 64 + plain0.size())),
        plain0);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(f + 64 + plain0.size()),
                                   b.begin() + long(f + 64 + plain0.size() + 20)),
              plain1);
    EXPECT_EQ(le(b, f + frame0Bytes - 4, 4), crcOf(b, f, f + frame0Bytes - 4));

    // Frame 1: the sixth sample, one value a channel: both plainly (a block is at least 15), the
    // second in the one byte 7 takes.
    const size_t f1 = f + frame0Bytes;
    const size_t frame1Bytes = 40 + 24 + 4 + 1 + 4;
    EXPECT_EQ(le(b, f1, 4), 0x524658F0u);
    EXPECT_EQ(le(b, f1 + 4, 4), frame1Bytes);
    EXPECT_EQ(le(b, f1 + 8, 8), 1u);
    EXPECT_EQ(le(b, f1 + 16, 8), 5u);
    EXPECT_EQ(le(b, f1 + 24, 4), 1u);
    auto values1 = leValues(e.channel0, 5, 1);
    auto last1 = leValues(e.channel1, 5, 1);
    values1.insert(values1.end(), last1.begin(), last1.end());
    const uint32_t valuesCrc1 = crc32c(values1.data(), values1.size());
    EXPECT_EQ(le(b, f1 + 32, 4), valuesCrc1);
    EXPECT_EQ(le(b, f1 + 40, 4), 4u);
    EXPECT_EQ(le(b, f1 + 48, 4), 0x401u);
    EXPECT_EQ(le(b, f1 + 52, 4), 1u);
    EXPECT_EQ(le(b, f1 + 60, 4), 0x101u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(f1) + 64, b.begin() + long(f1) + 69),
              (std::vector<uint8_t>(values1.begin(), values1.begin() + 5)));

    // Index and trailer.
    const size_t x = f1 + frame1Bytes;
    EXPECT_EQ(le(b, x, 4), 0x444958F0u);
    EXPECT_EQ(le(b, x + 4, 4), 32u);
    EXPECT_EQ(le(b, x + 8, 8), 2u);
    EXPECT_EQ(le(b, x + 16, 8), 6u);
    uint8_t crcs[8];
    for (int i = 0; i < 4; ++i) {
        crcs[i] = uint8_t(valuesCrc0 >> (8 * i));
        crcs[4 + i] = uint8_t(valuesCrc1 >> (8 * i));
    }
    EXPECT_EQ(le(b, x + 24, 4), crc32c(crcs, 8));
    EXPECT_EQ(le(b, x + 28, 4), 0u);
    // Each entry: the frame's offset and first value, then each channel's least and greatest.
    EXPECT_EQ(le(b, x + 32, 8), f);
    EXPECT_EQ(le(b, x + 40, 8), 0u);
    EXPECT_EQ(le(b, x + 48, 4), 100000000u);
    EXPECT_EQ(le(b, x + 52, 4), 100004002u);
    EXPECT_EQ(le(b, x + 56, 4), 0x80000000u);  // -2147483648
    EXPECT_EQ(le(b, x + 60, 4), 0x7FFFFFFFu);
    EXPECT_EQ(le(b, x + 64, 8), f1);
    EXPECT_EQ(le(b, x + 72, 8), 5u);
    EXPECT_EQ(le(b, x + 80, 4), 100005000u);
    EXPECT_EQ(le(b, x + 84, 4), 100005000u);
    EXPECT_EQ(le(b, x + 88, 4), 7u);
    EXPECT_EQ(le(b, x + 92, 4), 7u);
    EXPECT_EQ(le(b, x + 96, 4), crcOf(b, x, x + 96));
    const size_t t = x + 100;
    EXPECT_EQ(le(b, t, 8), x);
    EXPECT_EQ(le(b, t + 8, 8), 100u);
    EXPECT_EQ(le(b, t + 16, 4), crcOf(b, t, t + 16));
    EXPECT_EQ(le(b, t + 20, 4), 0x4E4558F0u);
    EXPECT_EQ(b.size(), t + 24);
}

std::vector<uint32_t> randomWalk(size_t n, int step, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> d(-step, step);
    std::vector<uint32_t> out(n);
    int64_t v = 0;
    for (auto& x : out) {
        v += d(random);
        x = uint32_t(v);
    }
    return out;
}

TEST(FileWriter, SameBytesHoweverTheValuesArrive) {
    FileInfo info;
    info.channels = 3;
    info.frameLength = 1000;
    const size_t samples = 5500;
    const auto values = randomWalk(samples * info.channels, 100, 3);
    const auto whole = writeFile(info, values);
    EXPECT_EQ(walk(whole).frames.size(), 6u);

    std::mt19937 random(5);
    for (size_t piece :
         {size_t(1), size_t(7), size_t(999), size_t(1000), size_t(1001), size_t(0)}) {
        test::VectorSink sink;
        FileWriter writer(linkedModule(), sink, info, "pieces.xelo", 1, test::codingAt());
        for (size_t at = 0; at < samples;) {
            // piece 0: random pieces, empty ones among them
            size_t n = piece != 0 ? piece : size_t(random() % 2500);
            n = std::min(n, samples - at);
            writer.write(values.data() + at * info.channels, n);
            at += n;
        }
        EXPECT_EQ(writer.samplesWritten(), samples);
        writer.finish();
        EXPECT_EQ(sink.data, whole) << "pieces of " << piece;
    }
}

// A file is never larger than its values stored plainly at their width plus its headers,
// whatever the values: plain values at order 1 are among the writer's choices. Where plain or
// packed values are chosen, the file is exactly their bytes and the headers.
TEST(FileWriter, PlainStorageBoundsTheSize) {
    struct Coding {
        uint8_t storage, width, differences;  // width: bytes a plain value, bits a packed one
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> values;
        Coding asSigned, asUnsigned;
    };
    std::mt19937 random(9);
    std::vector<uint32_t> fullRange(20000), noise16(20000), noise16u(20000), noise8(20000);
    for (auto& v : fullRange) v = uint32_t(random());
    for (auto& v : noise16) v = uint32_t(int32_t(int16_t(random())));
    for (auto& v : noise16u) v = uint32_t(uint16_t(random()));
    for (auto& v : noise8) v = uint32_t(int32_t(int8_t(random())));
    std::vector<uint32_t> jumps = randomWalk(20000, 20, 2);
    for (size_t i = 0; i < jumps.size(); ++i) jumps[i] += uint32_t((i / 50) % 2) << 22;
    // A signed 16-bit sample read as unsigned is a large number, 4 bytes, but its differences
    // are small signed ones: 17 bits packed at order 2. A walk's steps of at most 100 are one
    // signed byte each, fewer than the block's 8.75 bits. 0..65535 needs a third byte for its
    // sign when signed, but packed from its least 16 bits. 8-bit noise read as unsigned steps
    // by less than 2^9 modulo 2^32: 9 bits packed at order 2. A constant is 1 bit a value. A walk
    // of small steps with a jump of 2^22 every 50th step is a block: its few long steps would
    // widen every plain or packed one.
    constexpr uint8_t B = kStorageBlock, P = kStoragePlain, K = kStoragePacked;
    const Case cases[] = {
        {"full-range random", fullRange, {P, 4, 0}, {P, 4, 0}},
        {"16-bit noise", noise16, {P, 2, 0}, {K, 17, 1}},
        {"16-bit unsigned noise", noise16u, {K, 16, 0}, {P, 2, 0}},
        {"8-bit noise", noise8, {P, 1, 0}, {K, 9, 1}},
        {"random walk", randomWalk(20000, 100, 1), {P, 1, 1}, {P, 1, 1}},
        {"constant", std::vector<uint32_t>(20000, 42), {K, 1, 0}, {K, 1, 0}},
        {"a walk with rare jumps", jumps, {B, 0, 0}, {B, 0, 0}},
    };
    for (const auto& c : cases) {
        for (bool isSigned : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (isSigned ? ", signed" : ", unsigned"));
            const Coding& want = isSigned ? c.asSigned : c.asUnsigned;
            // The values' own width as their kind reads them: the bound.
            int64_t least = INT64_MAX, most = INT64_MIN;
            for (uint32_t v : c.values) {
                const int64_t x = isSigned ? int64_t(int32_t(v)) : int64_t(v);
                least = std::min(least, x);
                most = std::max(most, x);
            }
            size_t plainWidth = 1;
            while (plainWidth < 4 && (isSigned ? least < -(int64_t{1} << (8 * plainWidth - 1)) ||
                                                     most >= int64_t{1} << (8 * plainWidth - 1)
                                               : most >= int64_t{1} << (8 * plainWidth)))
                ++plainWidth;
            FileInfo info;
            info.isSigned = isSigned;
            info.frameLength = 4096;
            const auto b = writeFile(info, c.values);
            const auto w = walk(b);
            const size_t frames = w.frames.size();
            EXPECT_EQ(frames, 5u);
            const size_t headers = 52 + frames * (40 + 12 + 4) + 32 + 24 * frames + 4 + 24;
            EXPECT_LE(b.size(), headers + plainWidth * c.values.size());
            size_t stored = 0;  // plain or packed: the bytes the format gives them
            for (const auto& f : w.frames) {
                EXPECT_EQ(f.storage[0], want.storage);
                EXPECT_EQ(f.widths[0], want.storage == B ? 0 : want.width);
                EXPECT_EQ(f.differences[0], want.differences);
                const size_t start = std::min<size_t>(want.differences, f.values);
                stored += want.storage == P
                              ? 4 * start + want.width * (f.values - start)
                              : 4 * start + 4 + (want.width * (f.values - start) + 7) / 8;
            }
            if (want.storage != B) {
                EXPECT_EQ(b.size(), headers + stored);
            }
            // Read back, every width extended by the values' kind.
            MemorySource source(b.data(), b.size(), "p.xelo");
            FileReader reader(linkedModule(), source);
            std::vector<uint32_t> back(c.values.size());
            reader.read(0, back.size(), back.data());
            EXPECT_EQ(back, c.values);
        }
    }
}

// The bound docs/file-format.md ("Overhead") gives archivists: a file is at most 4 bytes a value
// plus 112 + A bytes plus 60 + 8c + 12cB bytes a frame (B blocks a channel, one a 2^14 values, at
// most 64), so full-range noise, which no block beats,
// stays within it at every frame length, the default (whose frames hold several blocks a
// channel) among them.
TEST(FileWriter, FullRangeNoiseStaysWithinTheDocumentedOverhead) {
    struct Case {
        uint32_t frameLength, channels;
    };
    const Case cases[] = {{4096, 1}, {4096, 2}, {kDefaultFrameLength, 1}, {kDefaultFrameLength, 2}};
    std::mt19937 random(19);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameLength) + " values a frame, " +
                     std::to_string(c.channels) + " channels");
        const size_t samples = 2 * size_t{c.frameLength} + 5;
        std::vector<uint32_t> values(samples * c.channels);
        for (auto& v : values) v = uint32_t(random());
        FileInfo info;
        info.isSigned = true;
        info.channels = c.channels;
        info.frameLength = c.frameLength;
        const auto b = writeFile(info, values);
        size_t frameFields = 0;
        for (size_t frameValues : {size_t{c.frameLength}, size_t{c.frameLength}, size_t{5}}) {
            const size_t blocks = std::min<size_t>(64, (frameValues + (1u << 14) - 1) >> 14);
            frameFields += 60 + 8 * size_t{c.channels} + 12 * size_t{c.channels} * blocks;
        }
        EXPECT_LE(b.size(), 4 * values.size() + 112 + frameFields);
    }
}
TEST(FileWriter, FramesEndExactlyAtTheFrameLength) {
    const uint32_t length = 64;
    struct Case {
        uint64_t samples;
        std::vector<uint32_t> frameValues;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {length - 1, {length - 1}},
        {length, {length}},
        {length + 1, {length, 1}},
        {3 * length, {length, length, length}},
        {3 * length + 5, {length, length, length, 5}},
    };
    for (const auto& c : cases) {
        FileInfo info;
        info.channels = 2;
        info.frameLength = length;
        const auto b = writeFile(info, randomWalk(c.samples * 2, 1000, uint32_t(c.samples)));
        const auto w = walk(b);
        ASSERT_EQ(w.frames.size(), c.frameValues.size()) << c.samples;
        EXPECT_EQ(w.indexFrames, c.frameValues.size());
        EXPECT_EQ(w.indexValues, c.samples);
        uint64_t first = 0;
        for (size_t i = 0; i < w.frames.size(); ++i) {
            EXPECT_EQ(w.frames[i].sequence, i);
            EXPECT_EQ(w.frames[i].firstValue, first);
            EXPECT_EQ(w.frames[i].values, c.frameValues[i]);
            first += c.frameValues[i];
        }
        if (c.samples == 0) {  // the header, an empty index and the trailer, nothing else
            EXPECT_EQ(b.size(), 52u + 36 + 24);
        }
    }
}

TEST(FileWriter, WritesNothingMoreAfterFinish) {
    test::VectorSink sink;
    FileWriter writer(linkedModule(), sink, FileInfo{}, "done.xelo");
    uint32_t v = 1;
    writer.write(&v, 1);
    writer.finish();
    const size_t size = sink.data.size();
    EXPECT_THROW(writer.write(&v, 1), FileError);
    EXPECT_THROW(writer.finish(), FileError);
    EXPECT_EQ(sink.data.size(), size);
}

// A sink that fails (a full disk) leaves the writer refusing to go on, rather than writing frames
// after a partial one.
TEST(FileWriter, StopsAfterTheSinkFails) {
    class FailingSink final : public ByteSink {
    public:
        void write(const void*, size_t count) override {
            if (failAfter < count)
                throw FileError("out.xelo: cannot write: No space left on device");
            failAfter -= count;
            written += count;
        }
        size_t failAfter = 0, written = 0;
    };
    FileInfo info;
    info.frameLength = 10;
    const auto values = randomWalk(100, 10, 12);
    for (size_t failAfter : {size_t(0), size_t(60), size_t(200)}) {
        FailingSink sink;
        sink.failAfter = failAfter;
        try {
            FileWriter writer(linkedModule(), sink, info, "out.xelo");
            EXPECT_THROW(writer.write(values.data(), values.size()), FileError);
            const size_t written = sink.written;
            sink.failAfter = SIZE_MAX;
            EXPECT_THROW(writer.write(values.data(), 10), FileError);
            EXPECT_THROW(writer.finish(), FileError);
            EXPECT_EQ(sink.written, written) << failAfter;
        } catch (const FileError& e) {
            EXPECT_EQ(failAfter, 0u)
                << e.what();  // only the header's write fails in the constructor
        }
    }
}

// Destroyed unfinished, a writer leaves every full frame and no index.
// A value past the width the header records would read back as damage: the write is refused
// whole, naming the value and where it would go, and the writer goes on with values that fit.
TEST(FileWriter, RefusesValuesPastTheRecordedSampleWidth) {
    const struct {
        bool isSigned;
        uint32_t fits, past;  // the edge of the 12-bit range, and one past it
    } cases[] = {{true, 2047, 2048}, {true, uint32_t(-2048), uint32_t(-2049)}, {false, 4095, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int64_t(c.isSigned ? int64_t(int32_t(c.past)) : c.past)));
        FileInfo info;
        info.isSigned = c.isSigned;
        info.channels = 2;
        info.sampleBits = 12;
        info.frameLength = 4;
        test::VectorSink sink;
        FileWriter writer(linkedModule(), sink, info, "w.xelo");
        const std::vector<uint32_t> first = {1, 2, 3, c.fits}, wrong = {5, 6, 7, c.past};
        writer.write(first.data(), 2);
        try {
            writer.write(wrong.data(), 2);
            ADD_FAILURE() << "a value past 12 bits was taken";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("(sample 3, channel 2) does not fit its 12-bit "
                                                 "samples"),
                      std::string::npos)
                << e.what();
        }
        writer.write(first.data(), 2);
        writer.finish();
        MemorySource source(sink.data.data(), sink.data.size(), "w.xelo");
        FileReader reader(linkedModule(), source);
        std::vector<uint32_t> back(8);
        reader.read(0, 4, back.data(), true);
        EXPECT_EQ(back, (std::vector<uint32_t>{1, 2, 3, c.fits, 1, 2, 3, c.fits}));
    }
}

TEST(FileWriter, UnfinishedLeavesItsFullFrames) {
    test::VectorSink sink;
    FileInfo info;
    info.frameLength = 10;
    const auto values = randomWalk(25, 10, 4);
    {
        FileWriter writer(linkedModule(), sink, info, "cut.xelo", 1, test::codingAt());
        writer.write(values.data(), values.size());
        EXPECT_EQ(writer.bytesWritten(), sink.data.size());
    }
    const auto whole = writeFile(info, values);
    const auto w = walk(whole);
    ASSERT_EQ(w.frames.size(), 3u);
    EXPECT_EQ(sink.data.size(), w.frames[2].offset);
    EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), whole.begin()));
}

TEST(FileInfo, RefusesWhatTheFormatCannotHold) {
    auto with = [](auto change) {
        FileInfo info;
        change(info);
        return info;
    };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        FileInfo info;
        const char* fault;  // "" when it is to be accepted
    };
    const Case cases[] = {
        {with([](FileInfo&) {}), ""},
        {with([](FileInfo& i) { i.channels = 0; }), "0 channels"},
        {with([](FileInfo& i) { i.channels = kMaxChannels + 1; }), "4097 channels"},
        {with([](FileInfo& i) { i.channels = kMaxChannels, i.frameLength = 1; }), ""},
        {with([](FileInfo& i) { i.frameLength = 0; }), "frames of 0 values per channel"},
        {with([](FileInfo& i) { i.frameLength = kMaxFrameLength + 1; }),
         "values per channel, outside 1.."},
        {with([](FileInfo& i) { i.frameLength = kMaxFrameLength, i.channels = 4; }), ""},
        {with([](FileInfo& i) { i.frameLength = kMaxFrameLength, i.channels = 5; }),
         "more than the 67108864 values a frame holds"},
        {with([](FileInfo& i) { i.sampleBits = 33; }), "33 bits"},
        {with([](FileInfo& i) { i.sampleBits = 32; }), ""},
        {with([](FileInfo& i) { i.rate = 0.0; }), "sample rate"},
        {with([](FileInfo& i) { i.rate = -44100.0; }), "sample rate"},
        {with([=](FileInfo& i) { i.rate = inf; }), "sample rate"},
        {with([](FileInfo& i) { i.rate = std::nan(""); }), "sample rate"},
        {with([](FileInfo& i) { i.rate = 1e-9; }), ""},
        {with([](FileInfo& i) { i.startNanoseconds = INT64_MIN; }), ""},
        {with([](FileInfo& i) { i.attributes = std::string(kMaxAttributeBytes + 1, ' '); }),
         "attributes of 16777217 bytes"},
        {with([](FileInfo& i) {
             i.attributes = "{\"k\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}";
         }),
         ""},
        {with([](FileInfo& i) { i.attributes = "{\"k\":\"\xC0\x80\"}"; }), "not UTF-8 (at byte 6)"},
        {with([](FileInfo& i) { i.attributes = "{\"k\":\"\xE0\x80\xAF\"}"; }),
         "not UTF-8 (at byte 6)"},
        {with([](FileInfo& i) { i.attributes = "{\"k\":\"\xED\xA0\x80\"}"; }),
         "not UTF-8 (at byte 6)"},
        {with([](FileInfo& i) { i.attributes = "{\"k\":\"\xF4\x90\x80\x80\"}"; }), "not UTF-8"},
        {with([](FileInfo& i) { i.attributes = "{\"k\":\"\xE2\x82"; }), "not UTF-8 (at byte 6)"},
        {with([](FileInfo& i) { i.attributes = "\xFF"; }), "not UTF-8 (at byte 0)"},
        {with([](FileInfo& i) {
             i.attributes =
                 R"( {"a": [1, -0.5e+3, 2E9, true, false, null, {"b": "\"\\\/\b\f\n\r\t\u00e9"}], "a": {}} )";
         }),
         ""},
        {with([](FileInfo& i) { i.attributes = "[1]"; }), "not a JSON object (at byte 0)"},
        {with([](FileInfo& i) { i.attributes = "\"text\""; }), "not a JSON object (at byte 0)"},
        {with([](FileInfo& i) { i.attributes = "{\"a\":1,}"; }), "not a JSON object (at byte 7)"},
        {with([](FileInfo& i) { i.attributes = "{\"a\":NaN}"; }), "not a JSON object (at byte 5)"},
        {with([](FileInfo& i) { i.attributes = "{\"a\":01}"; }), "not a JSON object (at byte 6)"},
        {with([](FileInfo& i) { i.attributes = "{\"a\":\"\\x\"}"; }), "not a JSON object"},
        {with([](FileInfo& i) { i.attributes = "{\"a\":\"\\u12\"}"; }), "not a JSON object"},
        {with([](FileInfo& i) { i.attributes = std::string("{\"a\":\"\n\"}"); }),
         "not a JSON object"},
        {with([](FileInfo& i) { i.attributes = "{\"a\":1} {}"; }), "not a JSON object (at byte 8)"},
        {with([](FileInfo& i) { i.attributes = "{\"a\":1"; }), "not a JSON object (at byte 6)"},
        {with([](FileInfo& i) { i.attributes = "{a:1}"; }), "not a JSON object (at byte 1)"},
        {with([](FileInfo& i) {
             i.attributes = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
         }),
         "not a JSON object"},
    };
    for (const auto& c : cases) {
        std::string fault;
        try {
            checkFileInfo(c.info, "rec.xelo");
        } catch (const FileError& e) {
            fault = e.what();
        }
        if (*c.fault == '\0') {
            EXPECT_EQ(fault, "");
        } else {
            EXPECT_EQ(fault.rfind("rec.xelo: ", 0), 0u) << fault;
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault << " / " << c.fault;
        }
    }
    // The writer checks before it writes a byte.
    test::VectorSink sink;
    EXPECT_THROW(FileWriter(linkedModule(), sink, with([](FileInfo& i) { i.channels = 0; }), "w"),
                 FileError);
    EXPECT_TRUE(sink.data.empty());
}

TEST(FileInfo, AttributesFromPairsEscapeAsJson) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string json;
    };
    const Case cases[] = {
        {{}, "{}"},
        {{{"station", "ABC"}, {"gain", "2.5"}}, R"({"station":"ABC","gain":"2.5"})"},
        {{{"q\"uote", "back\\slash"}}, R"({"q\"uote":"back\\slash"})"},
        {{{"ctl", std::string("\b\f\n\r\t\x01\x1f", 7)}}, R"({"ctl":"\b\f\n\r\t\u0001\u001f"})"},
        {{{"nul", std::string("a\0b", 3)}}, R"({"nul":"a\u0000b"})"},
        {{{"utf8", "\xC3\xA9t\xC3\xA9"}, {"slash", "/"}},
         "{\"utf8\":\"\xC3\xA9t\xC3\xA9\",\"slash\":\"/\"}"},
        {{{"a", "1"}, {"b", "2"}, {"a", "3"}}, R"({"a":"3","b":"2"})"},
        {{{"", ""}}, R"({"":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(attributesFromPairs(c.pairs), c.json);
}

TEST(FileInfo, OneMoreAttributeJoinsTheObject) {
    struct Case {
        const char* attributes;
        const char* json;
    };
    const Case cases[] = {
        {"", R"({"k":[1]})"},
        {"{}", R"({"k":[1]})"},
        {" { \n } ", " { \n \"k\":[1]} "},
        {R"({"a":"b"})", R"({"a":"b","k":[1]})"},
        {R"({"a":{"c":"}"}} )", R"({"a":{"c":"}"},"k":[1]} )"},
    };
    for (const auto& c : cases) {
        std::string joined = withAttribute(c.attributes, "k", "[1]");
        EXPECT_EQ(joined, c.json);
        FileInfo info;
        info.attributes = joined;
        EXPECT_NO_THROW(checkFileInfo(info, "t.xelo")) << joined;
    }
}

TEST(BlockCodec, DecodesOnlyWholeBlocksOfTheStatedCountWhenHeldWhole) {
    BlockCodec codec(linkedModule());
    const auto values = randomWalk(100, 50, 8);
    EncodedBlock e = codec.encode(values.data(), 100, true);
    const std::vector<uint8_t> block(e.data, e.data + e.size);
    std::vector<uint32_t> out(100);
    std::string fault;
    ASSERT_TRUE(codec.decode(block.data(), block.size(), 100, out.data(), true, fault)) << fault;
    EXPECT_EQ(out, values);

    EXPECT_FALSE(codec.decode(block.data(), block.size(), 99, out.data(), true, fault));
    EXPECT_NE(fault.find("holds 100 values where its entry says 99"), std::string::npos) << fault;
    EXPECT_FALSE(codec.decode(block.data(), block.size() - 3, 100, out.data(), true, fault));
    EXPECT_NE(fault.find("not whole"), std::string::npos) << fault;
    EXPECT_FALSE(codec.decode(block.data(), 5, 100, out.data(), true, fault));
    EXPECT_NE(fault.find("shorter than its header"), std::string::npos) << fault;
    auto longer = block;
    longer.insert(longer.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_FALSE(codec.decode(longer.data(), longer.size(), 100, out.data(), true, fault));
}

}  // namespace
}  // namespace xelo::file
