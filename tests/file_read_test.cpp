// Reading files back: whole and in slices, through the index and by scanning, against the values
// written; frames the writer never makes (several blocks a channel) built by hand; and the
// header's version and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "file_read_support.h"
#include "file_reader.h"
#include "support/file_error.h"

namespace xelo::test {
namespace {

using file::FileError;
using file::FileInfo;
using file::FileReader;
using file::IndexState;
using file::MemorySource;

// Files are made in memory, by the writer or by hand, opened through a FileReader, and what comes
// back is compared with the interleaved 32-bit values that went in. Most tests follow one path:
// bytes from writeFile or from buildFrame and buildFile, a source over them, a reader over that,
// then read. Tests that plant a bad field change the bytes first and then make right the checksums
// covering them, so that the reader gets as far as the check under test. Positions and counts
// given to read are in samples a channel, so buffers are sized by that count times the channels.
std::vector<uint32_t> readAll(FileReader& r, bool check = true) {
    std::vector<uint32_t> out(r.length() * r.info().channels);
    r.read(0, r.length(), out.data(), check);
    return out;
}

// Takes first and count in samples a channel, as FileReader::read does, and scales both by the
// channels. With 2 channels, first 4 and count 2 give elements 8 to 11. The range must lie inside
// v, since nothing here checks it.
std::vector<uint32_t> slice(const std::vector<uint32_t>& v, uint32_t channels, uint64_t first,
                            uint64_t count) {
    return {v.begin() + std::ptrdiff_t(first * channels),
            v.begin() + std::ptrdiff_t((first + count) * channels)};
}

// One kind of file for the parameterized test. samples counts values a channel, so the file holds
// samples * channels values, and frameLength is likewise a channel's values in a frame.
struct Shape {
    const char* name;
    uint32_t channels;
    bool isSigned;
    uint32_t frameLength;
    uint64_t samples;
};

class ReadBack : public ::testing::TestWithParam<Shape> {};

// Runs once for each Shape. It checks the header's fields, the whole file, ranges chosen around
// frame edges, ranges that must be refused, and the same file again with its index cut off.
TEST_P(ReadBack, WholeFileAndSlicesMatchTheValuesWritten) {
    const Shape& s = GetParam();
    FileInfo info;
    info.channels = s.channels;
    info.isSigned = s.isSigned;
    info.frameLength = s.frameLength;
    info.rate = 48000;
    info.startNanoseconds = -5;
    info.attributes = R"({"station":"ABC"})";
    std::vector<uint32_t> values = mixedValues(s.samples, s.channels);
    FileBytes bytes = writeFile(info, values);
    MemorySource source(bytes.data(), bytes.size(), "rec.xelo");
    FileReader r(linkedModule(), source);
    EXPECT_EQ(r.indexState(), IndexState::kFound);
    EXPECT_EQ(r.indexNote(), "");
    EXPECT_EQ(r.length(), s.samples);
    EXPECT_EQ(r.info().channels, s.channels);
    EXPECT_EQ(r.info().isSigned, s.isSigned);
    EXPECT_EQ(r.info().frameLength, s.frameLength);
    EXPECT_EQ(r.info().rate, 48000.0);
    EXPECT_EQ(r.info().startNanoseconds, -5);
    EXPECT_EQ(r.info().attributes, info.attributes);
    // Rounds up, since a last frame may be part full: 5500 samples in frames of 1000 make 6
    // frames, 200 in frames of 50 make exactly 4.
    EXPECT_EQ(r.frames().size(), (s.samples + s.frameLength - 1) / s.frameLength);
    EXPECT_EQ(readAll(r), values);

    const uint64_t n = s.samples, f = s.frameLength;
    struct Range {
        uint64_t first, count;
    };
    // Empty reads at both ends, single values at both ends, the whole file, a read from the second
    // value to the end of the first frame, and two that cross a frame edge. Starting at n with a
    // count of 0 is allowed.
    std::vector<Range> ranges = {{0, 0},     {0, 1},     {n - 1, 1},
                                 {n, 0},     {0, n},     {1, std::min<uint64_t>(f - 1, n - 1)},
                                 {f / 2, f}, {f - 1, 2}, {n / 2, n / 3}};
    for (const Range& range : ranges) {
        // The ranges are made from the frame length without regard to the file's, so those that
        // run past the end are left out. This happens where one frame is longer than the whole
        // file.
        if (range.first + range.count > n) continue;
        // One element more than the range needs, filled with a marker: a read that writes too much
        // changes the last element, which is looked at and removed before the values are compared.
        std::vector<uint32_t> out(range.count * s.channels + 1, 0xDEADBEEF);
        r.read(range.first, range.count, out.data());
        EXPECT_EQ(out.back(), 0xDEADBEEF) << "written past the range";
        out.pop_back();
        EXPECT_EQ(out, slice(values, s.channels, range.first, range.count))
            << range.first << "+" << range.count;
    }
    // Room for one sample of the widest shape, which has 5 channels, should a read that ought to
    // throw write something after all.
    uint32_t spare[8];
    EXPECT_THROW(r.read(n, 1, spare), FileError);
    // A start past the end is refused even for no values, unlike the start exactly at the end
    // above.
    EXPECT_THROW(r.read(n + 1, 0, spare), FileError);
    // 1 + UINT64_MAX wraps round to 0, so a bounds check that merely added the two would let this
    // range through.
    EXPECT_THROW(r.read(1, UINT64_MAX, spare), FileError);

    // The same file without its index reads alike, by scanning, and says so.
    Layout layout = layoutOf(bytes);
    // Cutting at the index offset drops the index and the trailer but leaves the frames whole,
    // which is why the scan must find no damage.
    FileBytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(layout.indexOffset));
    MemorySource cutSource(cut.data(), cut.size(), "rec.xelo");
    FileReader scanned(linkedModule(), cutSource);
    EXPECT_EQ(scanned.indexState(), IndexState::kMissing);
    EXPECT_NE(scanned.indexNote().find("no index"), std::string::npos) << scanned.indexNote();
    EXPECT_TRUE(scanned.damage().empty());
    EXPECT_EQ(readAll(scanned), values);
}

// The shapes vary how the file ends and what it stores: 777 samples in frames of 100 leave a last
// frame of 77, while 200 in frames of 50 leave none part full. The names become part of the test
// names, so they must be distinct and hold letters, digits or underscores alone.
INSTANTIATE_TEST_SUITE_P(Shapes, ReadBack,
                         ::testing::Values(Shape{"OneChannelSigned", 1, true, 1000, 5500},
                                           Shape{"OneChannelUnsignedOneFrame", 1, false,
                                                 file::kDefaultFrameLength, 3000},
                                           Shape{"TwoChannelsOnePlain", 2, true, 256, 1000},
                                           Shape{"FiveChannelsUnsigned", 5, false, 100, 777},
                                           Shape{"FrameOfOneValue", 3, true, 1, 9},
                                           Shape{"LastFrameFull", 2, false, 50, 200}),
                         [](const auto& p) { return std::string(p.param.name); });

// Next to the noise channel, a walk of steps to 20: its differences packed from their least
// in the bits their range takes, after its first value.
TEST(ReadBack, ANoiseChannelIsStoredPlainlyAndReadBack) {
    FileInfo info;
    info.channels = 2;
    info.frameLength = 64;
    std::vector<uint32_t> values = mixedValues(128, 2);
    FileBytes bytes = writeFile(info, values);
    MemorySource source(bytes.data(), bytes.size(), "n.xelo");
    FileReader r(linkedModule(), source);
    std::vector<uint8_t> frame;
    std::vector<file::FrameEntry> entries;
    // Frame 1 holds samples 64 to 127. Its entries come channel by channel, the walk first and the
    // noise second.
    r.loadFrame(1, frame, entries);
    ASSERT_EQ(entries.size(), 2u);
    int32_t least = INT32_MAX, most = INT32_MIN;
    // Starts at 65, not 64: the frame's first value is stored in full, so its 64 values have 63
    // differences.
    for (size_t i = 65; i < 128; ++i) {
        // The subtraction is modulo 2^32 and then read as signed, so a step down comes out
        // negative.
        const auto step = int32_t(values[2 * i] - values[2 * i - 2]);
        least = std::min(least, step);
        most = std::max(most, step);
    }
    // Bits that the largest offset from the least difference takes. Steps from -20 to 20 have a
    // range of 40, which takes 6 bits.
    const auto bits = uint8_t(std::bit_width(uint32_t(most - least)));
    ASSERT_GE(bits, 5);  // 63 steps of -20 .. 20 span more than 31
    EXPECT_EQ(entries[0].storage, file::kStoragePacked);
    EXPECT_EQ(entries[0].differences, 1);
    // For packed storage this field holds the bits a value, not bytes.
    EXPECT_EQ(entries[0].plainBytes, bits);
    // Four bytes for the first value, four for the least difference, then the 63 offsets rounded
    // up to whole bytes. At 6 bits that is 378 bits, or 48 bytes, so 56 in all against 256 stored
    // plainly.
    EXPECT_EQ(entries[0].storedBytes, 4u + 4u + (63u * bits + 7) / 8);
    EXPECT_EQ(entries[1].storage, file::kStoragePlain);
    EXPECT_EQ(entries[1].storedBytes, 64u * 4);
    EXPECT_EQ(readAll(r), values);
}

TEST(ReadBack, ValuesReadOneAtATimeDecodeEachFrameOnce) {
    FileInfo info;
    info.channels = 2;
    info.frameLength = 50;
    std::vector<uint32_t> values = mixedValues(420, 2);
    FileBytes bytes = writeFile(info, values);
    // This source gives no view of its memory, so what the reader gets comes through read, where
    // it is counted.
    CountingSource source(bytes);
    FileReader r(linkedModule(), source);
    // What opening the file took is set aside, so that the bounds below are about frames alone.
    uint64_t opening = source.bytesRead;
    std::vector<uint32_t> got;
    for (uint64_t i = 0; i < r.length(); ++i) {
        uint32_t pair[2];
        // One read in seven asks for the values check, so both orders occur. Frame 0 starts with a
        // checked read at 0; frame 1 starts unchecked at 50 and is first asked for the check at
        // 56.
        r.read(i, 1, pair, i % 7 == 0);
        got.insert(got.end(), pair, pair + 2);
    }
    EXPECT_EQ(got, values);
    // Each frame read once, or twice where a read asking for the values check follows one
    // that did not.
    EXPECT_LE(source.bytesRead - opening, 2 * bytes.size());
    // The lower bound shows that the counter saw the frames being read, without which the upper
    // bound would prove nothing.
    EXPECT_GT(source.bytesRead - opening, bytes.size() / 2);
}

// Packed values may take a bit a value: frames of a ramp or a constant are far smaller than a
// block's shortest code would make them, and their index, in proportion to them, is the
// file's own, not damage.
TEST(ReadBack, FramesOfABitAValueAreFoundThroughTheIndex) {
    FileInfo info;
    info.channels = 2;
    info.frameLength = 1000;
    std::vector<uint32_t> values(2 * 5500);
    for (size_t i = 0; i < 5500; ++i) {
        values[2 * i] = uint32_t(7 * i);  // a ramp: its differences one value
        values[2 * i + 1] = 42;
    }
    FileBytes bytes = writeFile(info, values);
    // The bound is 6 bits for each of the 11000 values, 8250 bytes. The assertion makes sure that
    // the file is as small as the test needs before the index is looked at.
    ASSERT_LT(bytes.size(), 5500u * 2 * 6 / 8);
    MemorySource source(bytes.data(), bytes.size(), "r.xelo");
    FileReader r(linkedModule(), source);
    EXPECT_EQ(r.indexState(), IndexState::kFound) << r.indexNote();
    EXPECT_EQ(r.frames().size(), 6u);
    EXPECT_EQ(readAll(r), values);
}

// A file without frames still has an index that is found, and a read of no values accepts a null
// destination. Asking for one value is refused, as it is past the end.
TEST(ReadBack, AFileOfNoValues) {
    FileInfo info;
    info.channels = 3;
    FileBytes bytes = writeFile(info, {});
    MemorySource source(bytes.data(), bytes.size(), "empty.xelo");
    FileReader r(linkedModule(), source);
    EXPECT_EQ(r.indexState(), IndexState::kFound);
    EXPECT_EQ(r.length(), 0u);
    EXPECT_TRUE(r.frames().empty());
    r.read(0, 0, nullptr);
    uint32_t spare[3];
    EXPECT_THROW(r.read(0, 1, spare), FileError);
}

// The two channels hold block and plain storage in opposite order, so one frame mixes both kinds
// within a channel and across channels. The same frames are read through an index and by scanning.
TEST(ReadBack, SeveralBlocksPerChannelAndMixedStorage) {
    const XeloModule& m = linkedModule();
    std::vector<uint32_t> a = {1, 2, 3, 4, 5}, b = {9, 8, 7}, c = {0xFFFFFFFF, 0, 0x80000000, 1, 2},
                          d = {100, 200, 300};
    // Two channels of two blocks each; the second frame holds one block a channel.
    FileBytes frame0 =
        buildFrame(m, 0, 0, true, {{{a, false}, {b, true}}, {{c, true}, {d, false}}});
    std::vector<uint32_t> e = {42, 43}, g = {7, 7};
    // The first value is 8 because frame 0 holds 5 + 3 values a channel. The frame's own header
    // states it, and buildFile copies it into the index.
    FileBytes frame1 = buildFrame(m, 1, 8, true, {{{e, false}}, {{g, false}}});
    FileInfo info;
    info.channels = 2;
    info.frameLength = 8;
    std::vector<uint32_t> expected;
    // Each channel written out by hand, its blocks joined in order across both frames; the loop
    // below interleaves them into the order read gives.
    std::vector<uint32_t> ch0 = {1, 2, 3, 4, 5, 9, 8, 7, 42, 43};
    std::vector<uint32_t> ch1 = {0xFFFFFFFF, 0, 0x80000000, 1, 2, 100, 200, 300, 7, 7};
    for (size_t i = 0; i < ch0.size(); ++i) {
        expected.push_back(ch0[i]);
        expected.push_back(ch1[i]);
    }
    for (bool withIndex : {true, false}) {
        FileBytes bytes = buildFile(info, {frame0, frame1}, withIndex);
        MemorySource source(bytes.data(), bytes.size(), "hand.xelo");
        FileReader r(linkedModule(), source);
        EXPECT_EQ(r.indexState(), withIndex ? IndexState::kFound : IndexState::kMissing);
        EXPECT_EQ(r.length(), 10u);
        EXPECT_EQ(readAll(r), expected);
        std::vector<uint32_t> out(4);
        // Sample 4 is the last of the first block and sample 5 the first of the second, so the
        // read takes part of each: 5 and 9 in channel 0.
        r.read(4, 2, out.data());  // across the two blocks of frame 0
        EXPECT_EQ(out, slice(expected, 2, 4, 2));
        // Sample 7 ends frame 0 and sample 8 starts frame 1.
        r.read(7, 2, out.data());  // across the frames
        EXPECT_EQ(out, slice(expected, 2, 7, 2));
    }
}

// Each case spoils a good frame of two blocks, of 4 and 1000 values. The file must still open, as
// the reader is built outside the try block, and the fault must come from reading the frame. In
// the offsets below, 40 is where the entries start and 12 the size of one.
TEST(ReadBack, HandBuiltFramesThatBreakTheEntryRulesAreRefused) {
    const XeloModule& m = linkedModule();
    std::vector<uint32_t> a = {1, 2, 3, 4}, b(1000, 5);
    FileInfo info;
    info.channels = 1;
    // The longest frame the format allows, so that the counts claimed below are not refused for
    // being over the file's frame length.
    info.frameLength = file::kMaxFrameLength;
    struct Case {
        const char* name;
        void (*spoil)(FileBytes& frame);
        const char* words;
    };
    const Case cases[] = {
        {"plain entry not 4 bytes a value", [](FileBytes& f) { put32(f.data() + 40 + 12, 20); },
         "plain values of 20 bytes"},
        {"counts not adding up",
         [](FileBytes& f) {
             // Twelve bytes and three values agree with each other at 4 bytes a value, so this
             // entry is sound by itself. What fails is the sum, 4 + 3 against the frame's 1004.
             put32(f.data() + 40 + 12, 12);
             put32(f.data() + 40 + 12 + 4, 3);
         },
         "not the frame's"},
        {"unknown storage", [](FileBytes& f) { f[40 + 8] = 7; }, "unknown storage"},
        {"a block claiming a thousand values in a few bytes",
         [](FileBytes& f) {
             // The frame's count is raised along with the entry's, 1000 claimed here and 1000 in
             // the second block, so the sum still holds and the refusal has to come from the few
             // bytes stored.
             put32(f.data() + file::kFrameValuesOffset, 2000);
             put32(f.data() + 40 + 4, 1000);
         },
         "cannot hold"},
        {"a block holding other than its entry's count",
         [](FileBytes& f) {
             put32(f.data() + file::kFrameValuesOffset, 9);
             put32(f.data() + 40 + 4, 5);
         },
         "entry says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBytes frame = buildFrame(m, 0, 0, true, {{{a, false}, {b, true}}});
        c.spoil(frame);
        // Must follow the change, or the frame would be refused for its checksum before its
        // entries are looked at.
        fixFrameCrcs(frame, 0);
        // Built after the change, since the index total is taken from the frame's own header. The
        // reader's length, and with it the buffer below, therefore follows the count the frame now
        // claims.
        FileBytes bytes = buildFile(info, {frame});
        MemorySource source(bytes.data(), bytes.size(), "bad.xelo");
        FileReader r(linkedModule(), source);
        std::vector<uint32_t> out(r.length());
        try {
            r.read(0, r.length(), out.data());
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("bad.xelo: frame 0 (values 0 to"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
}

// Each case changes one part of a sound three-value file and says either that it still reads or
// which words the error must hold. The header's checksum is made right again where that can be
// done, so that the changed field itself is judged.
TEST(Header, VersionsAndFaults) {
    FileInfo info;
    FileBytes sound = writeFile(info, {1, 2, 3});
    struct Case {
        const char* name;
        void (*change)(FileBytes& f);
        const char* words;  // null: opens and reads
    };
    const Case cases[] = {
        {"a later minor version is read", [](FileBytes& f) { f[file::kMinorOffset] = 7; }, nullptr},
        {"a version 1 header is read", [](FileBytes& f) { f[file::kMajorOffset] = 1; }, nullptr},
        {"a version 3 header is read", [](FileBytes& f) { f[file::kMajorOffset] = 3; }, nullptr},
        {"an unknown major version is refused", [](FileBytes& f) { f[file::kMajorOffset] = 4; },
         "format version 4.1, which this reader does not know (it reads versions 1.x to 3.x)"},
        {"major version 0 is refused", [](FileBytes& f) { f[file::kMajorOffset] = 0; },
         "format version 0.1, which this reader does not know"},
        {"a magic number damaged, in a file whose frames show it is one",
         [](FileBytes& f) { f[1] = 'Y'; },
         "header damaged: its magic number reads 89 59 45 4C 4F 0D 0A 1A"},
        {"a damaged header",
         [](FileBytes& f) {
             f[file::kChannelsOffset] ^= 1;
             // Overwrites the stored checksum. This case is left out of the repair below, because
             // the mismatch is what it tests.
             put32(f.data() + layoutOf(f).headerBytes - 4, 0);
         },
         "header checksum mismatch"},
        {"channels 0", [](FileBytes& f) { f[file::kChannelsOffset] = 0; }, "0 channels"},
        {"value kind 2", [](FileBytes& f) { f[file::kValueKindOffset] = 2; }, "value kind"},
        {"attributes of 2^32-1 bytes",
         [](FileBytes& f) { put32(f.data() + file::kAttributeBytesOffset, UINT32_MAX); },
         "bytes of attributes"},
        {"fixed bytes past the end",
         [](FileBytes& f) { put32(f.data() + file::kFixedBytesOffset, 1u << 30); },
         "header cut short"},
        {"a rate that is not a number",
         [](FileBytes& f) { put64(f.data() + file::kRateOffset, 0x7FF8000000000000u); }, "rate"},
        {"a rate below 0",
         [](FileBytes& f) { put64(f.data() + file::kRateOffset, 0xBFF0000000000000u); },  // -1.0
         "a sample rate that is no rate"},
        {"33 sample bits", [](FileBytes& f) { f[file::kSampleBitsOffset] = 33; },
         "sample bits 33, more than 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that changes do not add up.
        FileBytes f = sound;
        c.change(f);
        // fixHeaderCrc finds the checksum's place from these two length fields. Where a case has
        // set one of them to a huge value, that place would be far outside the buffer, so the
        // header is left as it is and must be refused for the length.
        if (std::string(c.name) != "a damaged header" &&
            get32(f.data() + file::kFixedBytesOffset) == file::kFixedHeaderBytes &&
            get32(f.data() + file::kAttributeBytesOffset) == 0)
            fixHeaderCrc(f);
        MemorySource source(f.data(), f.size(), "v.xelo");
        if (c.words == nullptr) {
            FileReader r(linkedModule(), source);
            EXPECT_EQ(readAll(r), (std::vector<uint32_t>{1, 2, 3}));
            continue;
        }
        try {
            FileReader r(linkedModule(), source);
            ADD_FAILURE() << "opened";
        } catch (const FileError& e) {
            // rfind from position 0 matches at the very start or not at all, so this asks that the
            // message begin with the file's name.
            EXPECT_EQ(std::string(e.what()).rfind("v.xelo: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
    // A file shorter than its magic, or empty.
    for (size_t n : {size_t{0}, size_t{5}, size_t{12}, size_t{40}}) {
        // The same sound file seen as if it ended after n bytes. Lengths 0 and 5 end inside the
        // eight-byte magic number, 12 and 40 after it.
        MemorySource source(sound.data(), n, "short.xelo");
        EXPECT_THROW(FileReader(linkedModule(), source), FileError) << n;
    }
}

// What a later minor version may add before the attributes (the fixed bytes field says where they
// start) is skipped; a header without a start time says none, not 1970.
TEST(Header, AttributesStartWhereTheFixedBytesSayAndAStartIsOnlyWhatTheFlagSays) {
    FileInfo info;
    info.attributes = R"({"station":"ABC"})";
    const std::vector<uint32_t> values = {1, 2, 3};
    FileBytes f = writeFile(info, values);
    {
        MemorySource source(f.data(), f.size(), "s.xelo");
        FileReader r(linkedModule(), source);
        EXPECT_FALSE(r.info().startNanoseconds.has_value());
        EXPECT_FALSE(r.info().rate.has_value());
    }
    // 4 bytes of a later minor's own between the fixed fields and the attributes.
    FileBytes later(f.begin(), f.begin() + file::kFixedHeaderBytes);
    // Moves the start of the attributes 4 bytes on. The field for their length stays as it was,
    // since the attributes themselves do not change.
    put32(later.data() + file::kFixedBytesOffset, file::kFixedHeaderBytes + 4);
    later.insert(later.end(), {0xAA, 0xBB, 0xCC, 0xDD});
    later.insert(later.end(), info.attributes.begin(), info.attributes.end());
    later.resize(later.size() + 4);
    // The header's checksum covers all that stands before it, the four added bytes included, so it
    // is computed once everything else is in place.
    put32(later.data() + later.size() - 4, file::crc32c(later.data(), later.size() - 4));
    const Layout l = layoutOf(f);
    // The index is left behind because its offsets are those of the old file: with a header 4
    // bytes longer, each frame now starts 4 bytes later than its entry says.
    later.insert(later.end(), f.begin() + std::ptrdiff_t(l.headerBytes),
                 f.begin() + std::ptrdiff_t(l.indexOffset));  // frames, found by scanning
    MemorySource source(later.data(), later.size(), "later.xelo");
    FileReader r(linkedModule(), source);
    EXPECT_EQ(r.info().attributes, info.attributes);
    EXPECT_EQ(readAll(r), values);
}

// A frame that fails its values check after it decoded into the reader's room is not taken for
// the frame read there before: the earlier frame read again gives its own values.
TEST(ReadBack, AFrameThatFailsAfterDecodingLeavesNoValuesForTheNextRead) {
    FileInfo info;
    info.frameLength = 100;
    std::vector<uint32_t> values(300);
    std::mt19937 random(9);
    for (uint32_t& v : values) v = uint32_t(random());  // full range: stored plainly
    FileBytes f = writeFile(info, values);
    const Layout l = layoutOf(f);
    // A plain value of frame 1 changed and its frame CRC made right: the bytes check, the
    // values check does not.
    const uint64_t frame1 = l.frameOffsets[1];
    // The change below assumes plain storage. In a packed or coded stretch the same flipped bit
    // could fail in decoding instead, before the values check is reached.
    ASSERT_EQ(f[frame1 + file::kFrameHeaderBytes + file::kEntryStorageOffset], file::kStoragePlain);
    // With one channel and one entry the stored values follow the entry directly. Byte 8 is the
    // lowest byte of the frame's third value, number 102 of the file.
    f[frame1 + file::kFrameHeaderBytes + file::kEntryBytes + 8] ^= 1;
    fixFrameCrcs(f, frame1);
    MemorySource source(f.data(), f.size(), "p.xelo");
    FileReader r(linkedModule(), source);
    uint32_t one = 0;
    r.read(5, 1, &one);
    EXPECT_EQ(one, values[5]);
    // Value 105 was not itself changed, but the check covers the whole frame, so reading any part
    // of it fails.
    EXPECT_THROW(r.read(105, 1, &one), FileError);
    // Frame 0 was read before the failure. If the reader still took its room for frame 0's, it
    // would hand out values decoded from frame 1 here.
    r.read(5, 1, &one);
    EXPECT_EQ(one, values[5]);
    r.read(6, 1, &one);
    EXPECT_EQ(one, values[6]);
}

// Past 2^20 values a channel a frame holds at most 64 blocks of it, their stretches longer.
TEST(ReadBack, AFrameOfMoreThan64StretchesKeepsToItsBlocksLimit) {
    FileInfo info;
    // 2^21 values over 64 blocks come to 32768 a block, twice what 2^20 values would give.
    info.frameLength = 1u << 21;
    std::vector<uint32_t> values = mixedValues(info.frameLength, 1, 5);
    FileBytes f = writeFile(info, values);
    const Layout l = layoutOf(f);
    EXPECT_EQ(f[l.frameOffsets[0] + file::kBlocksPerChannelOffset], file::kMaxBlocksPerChannel);
    MemorySource source(f.data(), f.size(), "big.xelo");
    FileReader r(linkedModule(), source);
    EXPECT_EQ(readAll(r), values);
}

// One file, the same bytes on every platform: tests/data/platforms.xelo was written on s390x
// (big-endian; XELO_WRITE_FIXTURE=PATH writes it again, on any platform) and every platform's
// writer must make those bytes of the same values, and its reader read them back. Its frames
// hold predicted stretches whose predictors the writer fitted in floating point (which every
// platform must round alike), packed and plain values, a mid and side pair and a signed kind,
// with a rate, a start and attributes. (Blocks are the codec's, whose bytes the golden vectors
// hold on every platform.)
TEST(Platforms, AFileIsTheSameBytesWrittenAnywhereAndReadsEverywhere) {
    const uint64_t samples = 2500;
    // Each pair of channels brings out another kind of coding: a pair worth storing as mid and
    // side, a walk beside noise, and tones that suit a predictor. The seeds are fixed, as the
    // fixture holds these very values.
    const std::vector<uint32_t> pair = codedValues(samples, 11),
                                apart = mixedValues(samples, 2, 12),
                                tones = toneValues(samples, 2, 13);
    std::vector<uint32_t> values;
    for (uint64_t i = 0; i < samples; ++i) {
        // Interleaves the three pairs into six channels: the mid and side pair at 0 and 1, the
        // walk and noise at 2 and 3, the tones at 4 and 5.
        values.insert(values.end(), {pair[2 * i], pair[2 * i + 1], apart[2 * i], apart[2 * i + 1],
                                     tones[2 * i], tones[2 * i + 1]});
    }
    FileInfo info;
    info.isSigned = true;
    info.channels = 6;
    info.frameLength = 1000;
    info.rate = 44100.5;
    // Whole seconds turned into nanoseconds, plus a quarter of a second. The first factor is made
    // 64 bits wide so that the product does not overflow a narrower type.
    info.startNanoseconds = int64_t{1798761600} * 1000000000 + 250000000;
    info.attributes = R"({"station":"ABC","units":"counts"})";
    file::FrameCoding coding;
    coding.pairs = std::vector<uint32_t>{0};
    VectorSink sink;
    file::FileWriter writer(linkedModule(), sink, info, "platforms.xelo", 1, coding);
    writer.write(values.data(), samples);
    writer.finish();
    if (const char* out = std::getenv("XELO_WRITE_FIXTURE")) {
        // The stream is a temporary, closed at the end of this statement. If the path given is the
        // fixture's own, the new bytes are therefore on disk before it is opened below.
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(sink.data.data()),
                   std::streamsize(sink.data.size()));
    }
    std::ifstream in(XELO_TEST_DATA_DIR "/platforms.xelo", std::ios::binary);
    ASSERT_TRUE(in) << "no " XELO_TEST_DATA_DIR "/platforms.xelo";
    const std::vector<uint8_t> fixture{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(sink.data, fixture) << "this platform writes other bytes than the fixture's";
    // Reads the fixture, not the bytes just written, so the reader is still tried on the stored
    // file when this platform's writer gives others.
    MemorySource source(fixture.data(), fixture.size(), "platforms.xelo");
    FileReader reader(linkedModule(), source);
    EXPECT_EQ(reader.indexState(), IndexState::kFound);
    EXPECT_EQ(reader.info().rate, info.rate);
    EXPECT_EQ(reader.info().startNanoseconds, info.startNanoseconds);
    EXPECT_EQ(reader.info().attributes, info.attributes);
    std::vector<uint32_t> back(values.size());
    reader.read(0, samples, back.data(), true);
    EXPECT_EQ(back, values);
    // Asked after the whole file was read with the check on, so that it speaks for all of its
    // frames.
    EXPECT_EQ(reader.valuesCheckFault(), "");
}

TEST(Errors, AFrameFaultNamesTheFileTheFrameItsValuesAndItsByte) {
    FileInfo info;
    info.frameLength = 100;
    std::vector<uint32_t> values = mixedValues(350, 1);
    FileBytes bytes = writeFile(info, values);
    Layout layout = layoutOf(bytes);
    // Byte 60 lies past the 40-byte frame header and the single 12-byte entry, among the stored
    // values. The checksum is not made right, so the frame's own check has to catch the change.
    bytes[layout.frameOffsets[2] + 60] ^= 0x10;
    MemorySource source(bytes.data(), bytes.size(), "rec.xelo");
    FileReader r(linkedModule(), source);
    std::vector<uint32_t> out(200);
    r.read(0, 200, out.data());  // frames 0 and 1 are untouched
    EXPECT_EQ(out, slice(values, 1, 0, 200));
    std::vector<uint32_t> tail(50);
    // Frame 3 comes after the damaged one and is still reached, through its own place in the
    // index.
    r.read(300, 50, tail.data());
    EXPECT_EQ(tail, slice(values, 1, 300, 50));
    try {
        // Starts in the sound frame 1 and ends in the damaged frame 2, so the whole call fails
        // although its first 50 values are good.
        r.read(150, 100, out.data());
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "rec.xelo: frame 2 (values 200 to 299, at byte " +
                                             std::to_string(layout.frameOffsets[2]) +
                                             "): checksum mismatch: its bytes are damaged");
    }
}

}  // namespace
}  // namespace xelo::test
