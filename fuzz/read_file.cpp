// Arbitrary bytes as a file: opened, read whole and in a slice (values checked), its overviews
// held to its values, verified and recovered into memory, as the tool and the Python package would.
// The promises: nothing but a FileError ever comes out; a read that succeeds gives as many values
// as asked; whatever recover writes is itself a sound file holding exactly the values it reports
// kept, and they are the values a read of the input gives for the frames it kept. And the input's
// bytes taken as values, written with the coding options its first byte picks (channels, prediction
// orders, pairs, kind) in frames of a length its second byte picks, read back as those values, so
// that every order and pairing the writer chooses meets arbitrary values, extremes and 33-bit sides
// among them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "file_reader.h"
#include "file_writer.h"
#include "format/crc32c.h"
#include "format/file_format.h"
#include "frames/frame_builder.h"
#include "fuzz_check.h"
#include "linked_module.h"
#include "module_loader.h"
#include "overview.h"
#include "recover_file.h"
#include "support/byte_io.h"
#include "support/file_error.h"
#include "verify_file.h"
#include "xelo_compressor.h"

namespace {

using namespace xelo::file;

// The module is linked in: its nine functions as a host's table.
const XeloModule& linkedModule() {
    static const XeloModule module = xeloLinkedModule();
    return module;
}

class VectorSink final : public ByteSink {
public:
    void write(const void* bytes, size_t count) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), p, p + count);
    }
    std::vector<uint8_t> data;
};

// A file's values are in proportion to its bytes (a frame holds at most mostValuesIn() of its
// bytes: a predicted stretch's partitions of zeros, 64 a byte), so this only keeps a run's
// memory small, never hides a case.
constexpr uint64_t kMaxValuesRead = uint64_t{1} << 22;

uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t load64(const uint8_t* p) { return load32(p) | uint64_t(load32(p + 4)) << 32; }
void store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Makes every checksum the input's fields allow right again (header, the run of frames after
// it, trailer and index), so that mutated counts and offsets get past the CRCs to the checks
// meant for them, as a file written to mislead would.
void repairChecksums(std::vector<uint8_t>& f) {
    size_t size = f.size();
    if (size < kFixedHeaderBytes) return;
    uint64_t crcAt = uint64_t{load32(&f[kFixedBytesOffset])} + load32(&f[kAttributeBytesOffset]);
    if (crcAt + kCrcBytes > size) return;
    store32(&f[crcAt], crc32c(f.data(), crcAt));
    uint64_t pos = crcAt + kCrcBytes;
    while (size - pos >= kFrameHeaderBytes + kCrcBytes &&
           std::equal(kFrameSync, kFrameSync + 4, &f[pos])) {
        uint32_t frameBytes = load32(&f[pos + kFrameBytesOffset]);
        store32(&f[pos + kFrameHeaderCrcOffset], crc32c(&f[pos], kFrameHeaderCrcOffset));
        if (frameBytes < kFrameHeaderBytes + kCrcBytes || frameBytes > size - pos) break;
        store32(&f[pos + frameBytes - kCrcBytes], crc32c(&f[pos], frameBytes - kCrcBytes));
        pos += frameBytes;
    }
    if (size < kTrailerBytes) return;
    uint8_t* t = &f[size - kTrailerBytes];
    store32(t + kTrailerCrcOffset, crc32c(t, kTrailerCrcOffset));
    uint64_t indexAt = load64(t + kTrailerIndexOffset),
             indexBytes = load64(t + kTrailerIndexBytesOffset);
    if (indexAt < size && indexBytes >= kCrcBytes && indexBytes <= size - indexAt)
        store32(&f[indexAt + indexBytes - kCrcBytes], crc32c(&f[indexAt], indexBytes - kCrcBytes));
}

// Whether the index's least and greatest values of every frame are those of its values (a
// file written to mislead may hold others under a right CRC: nothing short of decoding finds
// them, so the promise is then only that nothing breaks).
bool indexExtremesTrue(const FileReader& reader, const std::vector<uint32_t>& values) {
    const FileInfo& info = reader.info();
    for (size_t k = 0; reader.hasExtremes() && k < reader.frames().size(); ++k) {
        const FrameHeader& h = reader.frames()[k].header;
        for (uint32_t c = 0; c < info.channels; ++c) {
            const Extremes x = extremesOf(values.data() + h.firstValue * info.channels + c,
                                          h.values, info.isSigned, info.channels);
            if (x.least != reader.frameExtremes(k)[c].least ||
                x.greatest != reader.frameExtremes(k)[c].greatest)
                return false;
        }
    }
    return true;
}

// A file read whole: its envelope and its runs past a bound are what a plain loop over its
// values gives.
void checkOverviews(FileReader& reader, const std::vector<uint32_t>& values) {
    const FileInfo& info = reader.info();
    const uint32_t channels = info.channels;
    const uint64_t length = reader.length();
    const Envelope e = readEnvelope(reader, 0, length, 5);
    Bounds bounds;
    bounds.above = sampleValue(info, values[values.size() / 2]);
    if (!indexExtremesTrue(reader, values)) {
        findPassing(reader, 0, length, bounds, [](uint64_t, uint64_t) {});
        return;
    }
    FUZZ_CHECK(e.lost.empty());
    for (size_t b = 0; b < e.bins(); ++b) {
        FUZZ_CHECK(e.filled[b] && e.edges[b] < e.edges[b + 1]);
        for (uint32_t c = 0; c < channels; ++c) {
            const Extremes x =
                extremesOf(values.data() + e.edges[b] * channels + c,
                           size_t(e.edges[b + 1] - e.edges[b]), info.isSigned, channels);
            FUZZ_CHECK(x.least == e.extremes[b * channels + c].least);
            FUZZ_CHECK(x.greatest == e.extremes[b * channels + c].greatest);
        }
    }
    std::vector<uint64_t> runs;
    findPassing(reader, 0, length, bounds, [&](uint64_t a, uint64_t z) {
        runs.push_back(a);
        runs.push_back(z);
    });
    std::vector<uint64_t> expected;
    for (uint64_t i = 0; i < length; ++i) {
        bool pass = false;
        for (uint32_t c = 0; c < channels; ++c)
            pass = pass || sampleValue(info, values[i * channels + c]) > *bounds.above;
        if (!pass) continue;
        if (!expected.empty() && expected.back() == i) {
            ++expected.back();
        } else {
            expected.push_back(i);
            expected.push_back(i + 1);
        }
    }
    FUZZ_CHECK(runs == expected);
}

void exercise(const std::vector<uint8_t>& bytes) {
    size_t size = bytes.size();
    MemorySource source(bytes.data(), bytes.size(), "fuzz.xelo");
    std::vector<uint32_t> values;
    bool readWhole = false;
    try {
        FileReader reader(linkedModule(), source);
        uint64_t length = reader.length();
        uint32_t channels = reader.info().channels;
        FUZZ_CHECK(length * channels <= mostValuesIn(size));
        if (length * channels <= kMaxValuesRead) {
            values.assign(length * channels, 0);
            try {
                reader.read(0, length, values.data(), true);
                readWhole = true;
            } catch (const FileError&) {
            }
        }
        uint64_t first = length / 3, count = std::min<uint64_t>(length - first, 100);
        std::vector<uint32_t> part(count * channels);
        try {
            reader.read(first, count, part.data(), false);
            if (readWhole)
                FUZZ_CHECK(std::equal(part.begin(), part.end(),
                                      values.begin() + std::ptrdiff_t(first * channels)));
        } catch (const FileError&) {
        }
        uint32_t spare[1];
        try {
            reader.read(length, 1, spare);
            FUZZ_CHECK(false);  // past the end
        } catch (const FileError&) {
        }
        if (readWhole && length > 0) checkOverviews(reader, values);
    } catch (const FileError&) {
    }

    VerifyReport verified = verifyFile(linkedModule(), source);
    if (verified.sound()) FUZZ_CHECK(readWhole);

    VectorSink sink;
    try {
        RecoverReport report = recoverFile(linkedModule(), source, sink, "out.xelo");
        MemorySource out(sink.data.data(), sink.data.size(), "out.xelo");
        VerifyReport again = verifyFile(linkedModule(), out);
        FUZZ_CHECK(again.sound());
        FUZZ_CHECK(again.values == report.values);
        FileReader recovered(linkedModule(), out);
        FUZZ_CHECK(recovered.length() == report.values);
        if (readWhole && report.lost.empty() && recovered.info().channels > 0) {
            std::vector<uint32_t> got(recovered.length() * recovered.info().channels);
            recovered.read(0, recovered.length(), got.data(), true);
            FUZZ_CHECK(got == values);
        }
    } catch (const FileError&) {
    }
}

// Bytes 0 and 1 pick the options (byte 1's top bits the level), the rest are the values, 4
// little-endian bytes each.
void writeAndReadBack(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const uint8_t options = data[0];
    FileInfo info;
    info.channels = 1 + (options & 3u);
    info.isSigned = (options & 0x80u) != 0;
    info.frameLength = 1 + data[1] % 64u;
    FrameCoding coding;
    constexpr uint32_t kLevels[4] = {kBlocksOnlyLevel, 1, kDefaultLevel, kMaxLevel};
    coding.level = kLevels[data[1] >> 6];
    coding.maxOrder = 1 + (options >> 2 & 3u) % kMaxOrder;
    switch (options >> 4 & 7u) {
        case 0: break;  // the writer's default: two channels make a pair
        case 1: coding.pairs.emplace(); break;
        case 2: coding.pairs = std::vector<uint32_t>{0}; break;
        case 3: coding.pairs = std::vector<uint32_t>{info.channels - 2}; break;
        default: coding.pairs = std::vector<uint32_t>{0, 2}; break;
    }
    // Pairs of channels the input does not have: the writer's default instead.
    if (coding.pairs && std::any_of(coding.pairs->begin(), coding.pairs->end(),
                                    [&](uint32_t c) { return uint64_t{c} + 1 >= info.channels; }))
        coding.pairs.reset();
    const uint64_t samples = (size - 2) / 4 / info.channels;
    std::vector<uint32_t> values(samples * info.channels);
    for (size_t i = 0; i < values.size(); ++i) values[i] = load32(data + 2 + 4 * i);
    VectorSink sink;
    FileWriter writer(linkedModule(), sink, info, "w.xelo", 1, coding);
    writer.write(values.data(), samples);
    writer.finish();
    MemorySource source(sink.data.data(), sink.data.size(), "w.xelo");
    FileReader reader(linkedModule(), source);
    FUZZ_CHECK(reader.length() == samples);
    std::vector<uint32_t> back(values.size());
    reader.read(0, samples, back.data(), true);
    FUZZ_CHECK(back == values);
    FUZZ_CHECK(reader.hasExtremes() && indexExtremesTrue(reader, values));
    FUZZ_CHECK(verifyFile(linkedModule(), source).sound());
    exercise(sink.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeAndReadBack(data, size);
    std::vector<uint8_t> bytes(data, data + size);  // exact size: a read past it is caught
    exercise(bytes);
    repairChecksums(bytes);
    exercise(bytes);
    return 0;
}
