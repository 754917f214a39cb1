// Overviews: the index's least and greatest values of each frame are those of its values (written,
// appended, recovered), a file without them still reads and gets its overviews by decoding, and
// the envelope and the runs past a bound are exactly what a plain loop over the values gives,
// decoding only the frames they say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "file_read_support.h"
#include "file_reader.h"
#include "file_sinks.h"
#include "file_writer.h"
#include "overview.h"
#include "recover_file.h"
#include "support/file_error.h"
#include "verify_file.h"

namespace xelo::test {
namespace {

using file::Extremes;
using file::FileInfo;
using file::FileReader;
using file::MemorySource;

int64_t valueOf(const FileInfo& info, uint32_t v) { return file::sampleValue(info, v); }

// Least and greatest of channel c over samples [a, b) of interleaved values, by plain loop.
std::pair<int64_t, int64_t> plainExtremes(const FileInfo& info, const std::vector<uint32_t>& v,
                                          uint64_t a, uint64_t b, uint32_t c) {
    int64_t least = INT64_MAX, most = INT64_MIN;
    for (uint64_t i = a; i < b; ++i) {
        const int64_t x = valueOf(info, v[size_t(i) * info.channels + c]);
        least = std::min(least, x);
        most = std::max(most, x);
    }
    return {least, most};
}

// Every frame's least and greatest values in the index are those of its values.
void expectIndexExtremes(const FileReader& reader, const std::vector<uint32_t>& values) {
    ASSERT_TRUE(reader.hasExtremes());
    const FileInfo& info = reader.info();
    for (size_t k = 0; k < reader.frames().size(); ++k) {
        const file::FrameHeader& h = reader.frames()[k].header;
        for (uint32_t c = 0; c < info.channels; ++c) {
            const auto [least, most] =
                plainExtremes(info, values, h.firstValue, h.firstValue + h.values, c);
            const Extremes& x = reader.frameExtremes(k)[c];
            EXPECT_EQ(valueOf(info, x.least), least) << "frame " << k << " channel " << c;
            EXPECT_EQ(valueOf(info, x.greatest), most) << "frame " << k << " channel " << c;
        }
    }
}

std::vector<uint32_t> walkValues(uint64_t samples, uint32_t channels, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> out(size_t(samples) * channels);
    std::vector<int32_t> at(channels, 0);
    for (size_t i = 0; i < out.size(); ++i) {
        int32_t& v = at[i % channels];
        v += int32_t(random() % 2001) - 1000;
        out[i] = uint32_t(v);
    }
    return out;
}

TEST(Overview, TheIndexHoldsEachFramesLeastAndGreatestOfEveryKind) {
    struct Case {
        const char* name;
        bool isSigned;
        uint32_t channels;
        std::vector<uint32_t> values;
        unsigned threads;
    };
    std::vector<uint32_t> extremesOfBoth = {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 1, 5};
    const Case cases[] = {
        {"a signed walk, 3 channels", true, 3, walkValues(1000, 3, 1), 1},
        {"the same on 4 threads", true, 3, walkValues(1000, 3, 1), 4},
        {"mixed unsigned values, 2 channels", false, 2, mixedValues(777, 2, 5), 2},
        {"mixed signed values, 2 channels", true, 2, mixedValues(777, 2, 5), 1},
        // the sign bit orders the kinds differently: 0xFFFFFFFF is -1 or the greatest
        {"both ends of both kinds, signed", true, 1, extremesOfBoth, 1},
        {"both ends of both kinds, unsigned", false, 1, extremesOfBoth, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInfo info;
        info.isSigned = c.isSigned;
        info.channels = c.channels;
        info.frameLength = 4;
        VectorSink sink;
        file::FileWriter writer(linkedModule(), sink, info, "x.xelo", c.threads);
        writer.write(c.values.data(), c.values.size() / c.channels);
        writer.finish();
        MemorySource source(sink.data.data(), sink.data.size(), "x.xelo");
        FileReader reader(linkedModule(), source);
        expectIndexExtremes(reader, c.values);
    }
}

// The fixture of an earlier writer (minor 0: sixteen bytes an entry) reads, and its overviews
// are the same as a minor 1 file's of the same values, from its frames.
TEST(Overview, AFileWithoutThemReadsAndItsOverviewsDecode) {
    std::ifstream old(XELO_TEST_DATA_DIR "/minor0.xelo", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(old), {}};
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[file::kMinorOffset], 0);
    MemorySource source(bytes.data(), bytes.size(), "minor0.xelo");
    FileReader reader(linkedModule(), source);
    EXPECT_EQ(reader.indexState(), file::IndexState::kFound);
    EXPECT_FALSE(reader.hasExtremes());
    std::vector<uint32_t> values(reader.length() * reader.info().channels);
    reader.read(0, reader.length(), values.data(), true);

    VectorSink sink;
    file::FileWriter writer(linkedModule(), sink, reader.info(), "new.xelo");
    writer.write(values.data(), reader.length());
    writer.finish();
    MemorySource newSource(sink.data.data(), sink.data.size(), "new.xelo");
    FileReader now(linkedModule(), newSource);
    expectIndexExtremes(now, values);

    const file::Envelope a = file::readEnvelope(reader, 0, reader.length(), 2);
    const file::Envelope b = file::readEnvelope(now, 0, now.length(), 2);
    EXPECT_EQ(a.framesFromIndex, 0u);
    EXPECT_EQ(a.framesDecoded, reader.frames().size());
    EXPECT_EQ(b.framesDecoded, 0u);  // bins of whole frames: the index answers
    EXPECT_EQ(a.edges, b.edges);
    ASSERT_EQ(a.extremes.size(), b.extremes.size());
    for (size_t i = 0; i < a.extremes.size(); ++i) {
        EXPECT_EQ(a.extremes[i].least, b.extremes[i].least);
        EXPECT_EQ(a.extremes[i].greatest, b.extremes[i].greatest);
    }
}

class OverviewFile : public ::testing::Test {
protected:
    void write(uint64_t samples, uint32_t channels, uint32_t frameLength, bool isSigned = true) {
        info_.isSigned = isSigned;
        info_.channels = channels;
        info_.frameLength = frameLength;
        values_ = walkValues(samples, channels, 9);
        bytes_ = writeFile(info_, values_);
    }
    std::vector<uint32_t> values_;
    std::vector<uint8_t> bytes_;
    FileInfo info_;
};

// Every bin is its samples' least and greatest, its edges an even split or, for bins of whole
// frames, that split moved to frame boundaries by less than half a frame; and only the frames the
// rule says are decoded.
TEST_F(OverviewFile, EnvelopesAreThePlainLoopsOverTheirBins) {
    const uint32_t frame = 1000;
    write(25'500, 2, frame);  // 25 whole frames and a short one
    MemorySource source(bytes_.data(), bytes_.size(), "e.xelo");
    FileReader reader(linkedModule(), source);
    struct Case {
        uint64_t first, end, bins;
        unsigned threads;
    };
    const Case cases[] = {
        {0, 25'500, 7, 1},       // bins of several frames: edges snapped, the index answers all
        {0, 25'500, 25, 3},      // about a frame a bin
        {1234, 20'001, 9, 2},    // ends inside frames: those two decoded
        {0, 25'500, 1, 1},       // one bin: the whole file
        {100, 2900, 40, 4},      // bins narrower than a frame: exact, frames touched decoded
        {5000, 5007, 16, 1},     // fewer samples than bins: a sample a bin
        {25'499, 25'500, 3, 1},  // the last sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.end) + " in " +
                     std::to_string(c.bins) + " bins");
        const file::Envelope e = file::readEnvelope(reader, c.first, c.end, c.bins, c.threads);
        const uint64_t n = c.end - c.first, bins = std::min(c.bins, n);
        ASSERT_EQ(e.bins(), bins);
        ASSERT_EQ(e.edges.size(), bins + 1);
        EXPECT_EQ(e.edges.front(), c.first);
        EXPECT_EQ(e.edges.back(), c.end);
        const bool snapped = n / bins >= frame && bins > 1;
        for (uint64_t b = 0; b <= bins; ++b) {
            const uint64_t even = c.first + b * n / bins;
            if (snapped && b > 0 && b < bins) {
                EXPECT_EQ(e.edges[b] % frame, 0u) << "edge " << b;
                EXPECT_LE(std::max(e.edges[b], even) - std::min(e.edges[b], even), frame / 2);
            } else {
                EXPECT_EQ(e.edges[b], even) << "edge " << b;
            }
        }
        for (uint64_t b = 0; b < bins; ++b) {
            ASSERT_TRUE(e.filled[b]);
            for (uint32_t ch = 0; ch < 2; ++ch) {
                const auto [least, most] =
                    plainExtremes(info_, values_, e.edges[b], e.edges[b + 1], ch);
                EXPECT_EQ(valueOf(info_, e.extremes[b * 2 + ch].least), least) << "bin " << b;
                EXPECT_EQ(valueOf(info_, e.extremes[b * 2 + ch].greatest), most) << "bin " << b;
            }
        }
        // Decoded: the frames cut by an edge (all the range touches, when bins are narrower).
        uint64_t cut = 0, touched = 0;
        for (uint64_t f = c.first / frame; f * frame < c.end; ++f) {
            ++touched;
            const uint64_t a = f * frame, z = std::min<uint64_t>(a + frame, 25'500);
            bool whole = false;
            for (uint64_t b = 0; b < bins; ++b) whole |= a >= e.edges[b] && z <= e.edges[b + 1];
            cut += whole ? 0 : 1;
        }
        EXPECT_EQ(e.framesDecoded, cut);
        EXPECT_EQ(e.framesFromIndex, touched - cut);
        if (snapped) {
            EXPECT_LE(e.framesDecoded, 2u);
        }
    }
}

// A damaged frame is lost samples in the envelope (never values), where it had to be decoded;
// a file found by scanning decodes every frame and loses the damaged one's bins.
TEST_F(OverviewFile, ADamagedFrameIsLostNotDrawn) {
    write(10'000, 1, 1000);
    Layout layout = layoutOf(bytes_);
    bytes_[layout.frameOffsets[4] + 70] ^= 0x20;
    MemorySource source(bytes_.data(), bytes_.size(), "d.xelo");
    FileReader reader(linkedModule(), source);
    const file::Envelope zoomed = file::readEnvelope(reader, 3500, 5500, 20);
    ASSERT_EQ(zoomed.lost.size(), 1u);
    EXPECT_EQ(zoomed.lost[0].first, 4000u);
    EXPECT_EQ(zoomed.lost[0].end, 5000u);
    EXPECT_NE(zoomed.lost[0].fault.find("frame 4"), std::string::npos) << zoomed.lost[0].fault;
    for (size_t b = 0; b < zoomed.bins(); ++b)
        EXPECT_EQ(bool(zoomed.filled[b]), zoomed.edges[b] < 4000 || zoomed.edges[b] >= 5000);

    // The index cut off: frames found by scanning, every one decoded, the damaged one lost.
    std::vector<uint8_t> cut(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(layout.indexOffset));
    MemorySource cutSource(cut.data(), cut.size(), "c.xelo");
    FileReader scanned(linkedModule(), cutSource);
    ASSERT_FALSE(scanned.hasExtremes());
    const file::Envelope all = file::readEnvelope(scanned, 0, scanned.length(), 10);
    EXPECT_EQ(all.framesFromIndex, 0u);
    ASSERT_EQ(all.lost.size(), 1u);
    EXPECT_EQ(all.lost[0].first, 4000u);
    EXPECT_EQ(all.lost[0].end, 5000u);
    EXPECT_FALSE(all.filled[4]);
    EXPECT_TRUE(all.filled[3] && all.filled[5]);
}

TEST_F(OverviewFile, RunsPastABoundAreThePlainLoopsAndSkipFramesThatCannotHoldOne) {
    write(30'000, 2, 1000);
    MemorySource source(bytes_.data(), bytes_.size(), "f.xelo");
    FileReader reader(linkedModule(), source);
    int64_t most = INT64_MIN, least = INT64_MAX;
    for (uint32_t v : values_) {
        most = std::max(most, valueOf(info_, v));
        least = std::min(least, valueOf(info_, v));
    }
    struct Case {
        const char* name;
        file::Bounds bounds;
        uint64_t first, end;
    };
    const Case cases[] = {
        {"above, near the top", {most - 20'000, {}, {}}, 0, 30'000},
        {"below, near the bottom, channel 2", {{}, least + 20'000, 1u}, 0, 30'000},
        {"both, in a range", {most - 40'000, least + 40'000, {}}, 777, 25'555},
        {"a bound no value passes", {most, {}, {}}, 0, 30'000},
        {"every value passes", {{}, most + 1, {}}, 10, 2010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned threads : {1u, 3u}) {
            std::vector<std::pair<uint64_t, uint64_t>> got;
            const file::FoundReport report = file::findPassing(
                reader, c.first, c.end, c.bounds,
                [&](uint64_t a, uint64_t z) { got.emplace_back(a, z); }, threads);
            std::vector<std::pair<uint64_t, uint64_t>> expected;
            std::vector<bool> frameMay(30, false);
            for (uint64_t i = c.first; i < c.end; ++i) {
                bool pass = false;
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    if (c.bounds.channel && *c.bounds.channel != ch) continue;
                    const int64_t v = valueOf(info_, values_[size_t(i) * 2 + ch]);
                    pass |= (c.bounds.above && v > *c.bounds.above) ||
                            (c.bounds.below && v < *c.bounds.below);
                }
                if (!pass) continue;
                frameMay[size_t(i / 1000)] = true;
                if (!expected.empty() && expected.back().second == i) {
                    ++expected.back().second;
                } else {
                    expected.emplace_back(i, i + 1);
                }
            }
            EXPECT_EQ(got, expected);
            EXPECT_TRUE(report.lost.empty());
            // Decoded: at least every frame holding a passing value, and no frame skipped that
            // holds one (a frame's extremes may pass outside the range asked).
            uint64_t holding = 0;
            for (bool m : frameMay) holding += m;
            EXPECT_GE(report.framesDecoded, holding);
            if (std::string(c.name) == "a bound no value passes") {
                EXPECT_EQ(report.framesDecoded, 0u);
            }
        }
    }
}

// An index whose least and greatest values are not the frame's (written wrongly, or to mislead,
// under a right CRC) is named by verify, frame and channel, whichever end and kind it is.
TEST(Overview, VerifyNamesAnIndexWhoseValuesAreNotTheFrames) {
    struct Case {
        bool isSigned;
        uint32_t channel;
        bool least;  // else the greatest
        int32_t by;
    };
    const Case cases[] = {{true, 0, true, 1},
                          {true, 1, false, -1},
                          {false, 2, true, -1},
                          {false, 0, false, 1},
                          {true, 2, false, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.isSigned ? "signed" : "unsigned") + ", channel " +
                     std::to_string(c.channel + 1) + (c.least ? ", least " : ", greatest ") +
                     std::to_string(c.by));
        FileInfo info;
        info.isSigned = c.isSigned;
        info.channels = 3;
        info.frameLength = 100;
        std::vector<uint32_t> values = walkValues(450, 3, 4);
        for (uint32_t& v : values) v += 0x80000000u;  // both kinds' orders apart from the bits
        FileBytes bytes = writeFile(info, values);
        {
            MemorySource sound(bytes.data(), bytes.size(), "s.xelo");
            EXPECT_TRUE(file::verifyFile(linkedModule(), sound).sound());
        }
        const Layout l = layoutOf(bytes);
        const uint32_t entryBytes = get32(&bytes[l.indexOffset + file::kIndexEntryBytesOffset]);
        uint8_t* x = &bytes[l.indexOffset + file::kIndexHeaderBytes + entryBytes * 2 +
                            file::kIndexEntryExtremesOffset + 8 * c.channel + (c.least ? 0 : 4)];
        put32(x, get32(x) + uint32_t(c.by));
        fixIndexCrc(bytes, l.indexOffset, l.indexBytes);
        MemorySource source(bytes.data(), bytes.size(), "lie.xelo");
        const file::VerifyReport report = file::verifyFile(linkedModule(), source, 2);
        ASSERT_EQ(report.faults.size(), 1u);
        EXPECT_NE(report.faults[0].find("frame 2 (values 200 to 299): the index holds"),
                  std::string::npos)
            << report.faults[0];
        EXPECT_NE(report.faults[0].find("channel " + std::to_string(c.channel + 1)),
                  std::string::npos)
            << report.faults[0];
    }
}

// Appends keep the index's least and greatest values: of a finished file from its index, of one
// found by scanning from its frames; a minor 0 file stays without them; recover writes them.
TEST(Overview, AppendsAndRecoveryKeepTheIndexsValues) {
    char name[] = "/tmp/overview_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string path = std::string(name) + "/a.xelo";
    FileInfo info;
    info.channels = 2;
    info.frameLength = 50;
    const std::vector<uint32_t> first = walkValues(130, 2, 1), second = walkValues(77, 2, 2);
    std::vector<uint32_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    auto writeNew = [&](bool finish) {
        {
            file::NewFileSink sink(path, true);
            file::FileWriter writer(linkedModule(), sink, info, path);
            writer.write(first.data(), 130);
            writer.finish();
            sink.commit();
        }
        if (finish) return;
        // As its writer stopped after the last frame: the index and trailer gone.
        std::ifstream in(path, std::ios::binary);
        const FileBytes bytes{std::istreambuf_iterator<char>(in), {}};
        ASSERT_EQ(truncate(path.c_str(), off_t(layoutOf(bytes).indexOffset)), 0);
    };
    auto append = [&](file::Unfinished unfinished) {
        auto writer = file::FileWriter::appendTo(linkedModule(), path, true, 2, 2, {}, unfinished);
        writer->write(second.data(), 77);
        writer->finish();
    };
    auto expectHolds = [&](bool extremes) {
        file::FileSource source(path);
        FileReader reader(linkedModule(), source);
        ASSERT_EQ(reader.indexState(), file::IndexState::kFound);
        std::vector<uint32_t> got(all.size());
        reader.read(0, reader.length(), got.data(), true);
        EXPECT_EQ(got, all);
        if (extremes) {
            expectIndexExtremes(reader, all);
        } else {
            EXPECT_FALSE(reader.hasExtremes());
        }
    };
    {
        SCOPED_TRACE("a finished file");
        writeNew(true);
        append(file::Unfinished::kRefuse);
        expectHolds(true);
    }
    {
        SCOPED_TRACE("a file its writer left without an index, kept");
        writeNew(false);
        append(file::Unfinished::kKeep);
        expectHolds(true);
    }
    {
        SCOPED_TRACE("a file of minor 0 (entries of 16 bytes) stays so");
        VectorSink sink;
        {
            file::FileWriter writer(linkedModule(), sink, info, path);
            writer.write(first.data(), 130);
            writer.finish();
        }
        std::vector<uint8_t> frames(
            sink.data.begin(), sink.data.begin() + std::ptrdiff_t(layoutOf(sink.data).indexOffset));
        // The same frames under a header of minor 0 and an index of 16-byte entries.
        const uint64_t headerBytes = layoutOf(sink.data).headerBytes;
        std::vector<FileBytes> pieces;
        for (uint64_t at = headerBytes; at < frames.size();) {
            const uint32_t n = get32(&frames[at + file::kFrameBytesOffset]);
            pieces.emplace_back(frames.begin() + std::ptrdiff_t(at),
                                frames.begin() + std::ptrdiff_t(at + n));
            at += n;
        }
        FileBytes old = buildFile(info, pieces);
        old[file::kMinorOffset] = 0;
        fixHeaderCrc(old);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(old.data()), std::streamsize(old.size()));
        append(file::Unfinished::kRefuse);
        expectHolds(false);

        // Recovered: a new file, which has them.
        file::FileSource source(path);
        VectorSink out;
        file::recoverFile(linkedModule(), source, out, "r.xelo", 2);
        MemorySource recovered(out.data.data(), out.data.size(), "r.xelo");
        FileReader reader(linkedModule(), recovered);
        expectIndexExtremes(reader, all);
    }
    unlink(path.c_str());
    unlink((path + ".append-journal").c_str());
    rmdir(name);
}

}  // namespace
}  // namespace xelo::test
