// Damage as a suite: every single-byte change of a small file, every truncation point, zeroed
// regions at many places, each held to the promise that no read returns wrong values as right,
// that verify sees every change, and that recover keeps every frame the damage did not touch.
// Then verify's and recover's reports themselves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

#include "file_read_support.h"
#include "file_reader.h"
#include "file_writer.h"
#include "recover_file.h"
#include "support/file_error.h"
#include "verify_file.h"

namespace xelo::test {
namespace {

using file::FileError;
using file::FileInfo;
using file::FileReader;
using file::IndexState;
using file::MemorySource;

// The whole suite runs at one thread and at eight (the parallel paths read and recover these
// many-frame files): every outcome it holds must be the same.
unsigned suiteThreads = 1;

// The damage suite's files hold a walk and noise (channels apart, a block and plain values, the
// short last frame's walk packed) or a pair coded as mid and side (packed values, the mid at
// orders above 1): the same promises hold for every storage and coding.
// The suite's signals: a walk and noise (blocks and plain values), a coded pair (packed mids and
// sides), and two tones with noise at the default level (predicted stretches).
enum class Signal { kWalkAndNoise, kCoded, kPredicted };
Signal suiteSignal = Signal::kWalkAndNoise;

class AtThreads : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        suiteThreads = GetParam();
        suiteSignal = Signal::kWalkAndNoise;
    }
};
class DamageSuite : public ::testing::TestWithParam<std::tuple<unsigned, Signal>> {
protected:
    void SetUp() override {
        suiteThreads = std::get<0>(GetParam());
        suiteSignal = std::get<1>(GetParam());
    }
    void TearDown() override { suiteSignal = Signal::kWalkAndNoise; }
};
class Verify : public AtThreads {};
class Recover : public AtThreads {};

struct Outcome {
    bool threw = false;
    std::string error;
    std::vector<uint32_t> values;
    IndexState index = IndexState::kFound;
};

// Opens and reads the whole file, without the values CRC: the frame CRCs alone must catch
// every change of a frame's bytes.
Outcome readWhole(const FileBytes& bytes, bool checkValues = false) {
    Outcome o;
    MemorySource source(bytes.data(), bytes.size(), "d.xelo");
    try {
        FileReader r(linkedModule(), source);
        o.index = r.indexState();
        o.values.resize(r.length() * r.info().channels);
        r.read(0, r.length(), o.values.data(), checkValues, suiteThreads);
    } catch (const FileError& e) {
        o.threw = true;
        o.error = e.what();
    }
    return o;
}

// The entries' storage, differences and forms (bytes 8, 10 and 11) in a written file.
using Codings = std::set<std::tuple<uint8_t, uint8_t, uint8_t>>;
Codings codingsIn(const FileBytes& f, const Layout& l) {
    Codings codings;
    for (uint64_t at : l.frameOffsets) {
        const uint32_t channels = f[at + file::kFrameChannelsOffset];
        for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t* e = f.data() + at + file::kFrameHeaderBytes + file::kEntryBytes * c;
            codings.insert({e[file::kEntryStorageOffset], e[file::kEntryDifferencesOffset],
                            e[file::kEntryFormOffset]});
        }
    }
    return codings;
}

uint32_t suiteLevel() {
    return suiteSignal == Signal::kPredicted ? file::kDefaultLevel : file::kBlocksOnlyLevel;
}

// That the suite's file is coded as its signal means it to be.
void expectCoding(const FileBytes& f, const Layout& l) {
    const Codings codings = codingsIn(f, l);
    constexpr uint8_t B = file::kStorageBlock, P = file::kStoragePlain, K = file::kStoragePacked;
    // Coded: mid at orders 2 and 3, side at order 1, all packed; the last frame's 8 samples
    // apart. The walk and noise: the walk a block, the noise plain, both at order 1; the last
    // frame's 8 steps of the walk, no jump among them, packed.
    if (suiteSignal == Signal::kPredicted) {
        // The tones predicted; the last frame's 8 samples may be fewer bytes plain or packed.
        EXPECT_TRUE(std::any_of(codings.begin(), codings.end(), [](const auto& coding) {
            return std::get<0>(coding) == file::kStoragePredicted;
        }));
    } else if (suiteSignal == Signal::kCoded) {
        EXPECT_EQ(codings, (Codings{{K, 0, file::kFormSideOfPrevious},
                                    {K, 1, file::kFormMid},
                                    {K, 2, file::kFormMid},
                                    {K, 0, file::kFormOwn}}));
    } else {
        EXPECT_EQ(
            codings,
            (Codings{{B, 0, file::kFormOwn}, {P, 0, file::kFormOwn}, {K, 0, file::kFormOwn}}));
    }
}

// The small files' values: the coded pair, or a walk with a jump of 2^16 every 8 samples
// (so that it is a block, not packed) and noise.
std::vector<uint32_t> suiteValues(uint64_t samples, uint32_t seed) {
    if (suiteSignal == Signal::kCoded) return codedValues(samples, seed);
    if (suiteSignal == Signal::kPredicted) return toneValues(samples, 2, seed);
    std::vector<uint32_t> v = mixedValues(samples, 2, seed);
    for (uint64_t i = 0; i < samples; ++i) v[2 * i] += uint32_t((i / 8) % 2) << 16;
    return v;
}

struct SmallFile {
    FileInfo info;
    std::vector<uint32_t> values;
    FileBytes bytes;
    Layout layout;
};

// Two channels, four frames, the last one partial.
SmallFile smallFile() {
    SmallFile s;
    s.info.channels = 2;
    s.info.frameLength = 24;
    s.info.rate = 250;
    s.info.attributes = R"({"a":"b"})";
    s.values = suiteValues(80, 11);
    s.bytes = writeFile(s.info, s.values, suiteLevel());
    s.layout = layoutOf(s.bytes);
    expectCoding(s.bytes, s.layout);
    return s;
}

// Every byte is under a CRC (header, frame header, frame, index, trailer), so no change is
// harmless: each one is an error for a read of the whole file, or (in the index or trailer)
// sends the reader to scanning, which it reports and which still gives the right values.
TEST_P(DamageSuite, EverySingleByteChangeIsDetectedAndNeverReadAsValues) {
    SmallFile s = smallFile();
    ASSERT_EQ(s.layout.frameOffsets.size(), 4u);
    size_t errors = 0, scanned = 0;
    for (size_t at = 0; at < s.bytes.size(); ++at) {
        for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}, uint8_t{0x5A}}) {
            FileBytes f = s.bytes;
            f[at] ^= mask;
            Outcome o = readWhole(f);
            if (o.threw) {
                EXPECT_EQ(o.error.rfind("d.xelo: ", 0), 0u) << o.error;
                ++errors;
            } else {
                ASSERT_EQ(o.values, s.values)
                    << "byte " << at << " ^ " << int(mask) << " read as wrong values";
                ASSERT_NE(o.index, IndexState::kFound)
                    << "byte " << at << " ^ " << int(mask) << " changed nothing a read sees";
                ASSERT_GE(at, s.layout.indexOffset) << "only the index may be read past";
                ++scanned;
            }
            MemorySource source(f.data(), f.size(), "d.xelo");
            ASSERT_FALSE(file::verifyFile(linkedModule(), source, suiteThreads).sound())
                << "verify missed byte " << at << " ^ " << int(mask);
        }
    }
    EXPECT_GT(errors, 0u);
    EXPECT_EQ(scanned, 4 * (s.bytes.size() - s.layout.indexOffset));
}

TEST_P(DamageSuite, EveryTruncationReadsEveryCompleteFrameAndReportsTheRest) {
    SmallFile s = smallFile();
    const Layout& l = s.layout;
    for (size_t cut = 0; cut < s.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        FileBytes f(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(cut));
        MemorySource source(f.data(), f.size(), "cut.xelo");
        if (cut < l.headerBytes) {
            EXPECT_THROW(FileReader(linkedModule(), source), FileError);
            continue;
        }
        FileReader r(linkedModule(), source);
        EXPECT_EQ(r.indexState(), IndexState::kMissing);
        EXPECT_NE(r.indexNote().find("no index"), std::string::npos) << r.indexNote();
        // The frames that lie wholly inside the cut.
        uint64_t complete = 0;
        uint64_t completeEnd = l.headerBytes;
        for (size_t i = 0; i < l.frameOffsets.size(); ++i) {
            uint64_t end = i + 1 < l.frameOffsets.size() ? l.frameOffsets[i + 1] : l.indexOffset;
            if (end <= cut) {
                complete = std::min<uint64_t>(80, (i + 1) * 24);
                completeEnd = end;
            }
        }
        EXPECT_EQ(r.length(), complete);
        std::vector<uint32_t> out(r.length() * 2);
        r.read(0, r.length(), out.data(), true, suiteThreads);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), s.values.begin()));
        bool inFrame = cut > completeEnd && cut < l.indexOffset;
        // One or two bytes of the index (F0, F0 58) are also how a frame starts: either
        // reading is right, and neither holds values.
        bool ambiguous = cut > l.indexOffset && cut <= l.indexOffset + 2;
        if (!ambiguous) {
            EXPECT_EQ(r.damage().empty(), !inFrame);
        }
        if (inFrame) {
            EXPECT_EQ(r.damage()[0].byteOffset, completeEnd);
            EXPECT_NE(r.indexNote().find("inside a frame"), std::string::npos) << r.indexNote();
        }
        uint32_t spare[2];
        EXPECT_THROW(r.read(complete, 1, spare, false, suiteThreads), FileError);
        EXPECT_FALSE(file::verifyFile(linkedModule(), source, suiteThreads).sound());
    }
}

struct LargerFile {
    std::vector<uint32_t> values;
    FileBytes bytes;
    Layout layout;
    uint64_t frameLength = 300;
};

LargerFile largerFile() {
    LargerFile f;
    FileInfo info;
    info.channels = 1;
    info.isSigned = false;
    info.frameLength = uint32_t(f.frameLength);
    f.values =
        suiteSignal == Signal::kCoded ? summedSteps(60000, 40, 2, 5) : mixedValues(60000, 1, 5);
    f.bytes = writeFile(info, f.values, suiteLevel());
    f.layout = layoutOf(f.bytes);
    if (suiteSignal == Signal::kCoded) {
        EXPECT_EQ(codingsIn(f.bytes, f.layout),
                  (Codings{{file::kStoragePacked, 2, file::kFormOwn}}));
    }
    return f;
}

TEST_P(DamageSuite, AZeroedRegionLosesOnlyTheFramesItTouchesAndRecoverKeepsTheRest) {
    LargerFile big = largerFile();
    const Layout& l = big.layout;
    const size_t frames = l.frameOffsets.size();
    ASSERT_GT(big.bytes.size(), 40000u);
    auto frameEnd = [&](size_t i) {
        return i + 1 < frames ? l.frameOffsets[i + 1] : l.indexOffset;
    };
    for (uint64_t start = l.headerBytes; start + 4096 <= big.bytes.size(); start += 2777) {
        SCOPED_TRACE(start);
        FileBytes f = big.bytes;
        std::fill(f.begin() + std::ptrdiff_t(start), f.begin() + std::ptrdiff_t(start + 4096), 0);
        std::set<size_t> touched;
        for (size_t i = 0; i < frames; ++i)
            if (l.frameOffsets[i] < start + 4096 && frameEnd(i) > start) touched.insert(i);
        bool indexTouched = start + 4096 > l.indexOffset;

        MemorySource source(f.data(), f.size(), "z.xelo");
        VectorSink sink;
        file::RecoverReport report =
            file::recoverFile(linkedModule(), source, sink, "out.xelo", suiteThreads);
        std::vector<uint32_t> kept;
        for (size_t i = 0; i < frames; ++i) {
            if (touched.count(i) != 0) continue;
            uint64_t first = i * big.frameLength;
            uint64_t end = std::min<uint64_t>(first + big.frameLength, big.values.size());
            kept.insert(kept.end(), big.values.begin() + std::ptrdiff_t(first),
                        big.values.begin() + std::ptrdiff_t(end));
        }
        EXPECT_EQ(report.frames, frames - touched.size());
        EXPECT_EQ(report.values, kept.size());
        MemorySource out(sink.data.data(), sink.data.size(), "out.xelo");
        FileReader recovered(linkedModule(), out);
        EXPECT_EQ(recovered.indexState(), IndexState::kFound);
        std::vector<uint32_t> got(recovered.length());
        recovered.read(0, got.size(), got.data(), true, suiteThreads);
        EXPECT_EQ(got, kept);
        // The lost ranges are exactly the touched frames' values, in order.
        std::vector<uint64_t> lostValues;
        for (const file::LostValues& lost : report.lost) {
            EXPECT_FALSE(lost.fault.empty());
            if (!lost.endKnown) {
                EXPECT_TRUE(indexTouched);
                for (uint64_t v = lost.firstValue; v < big.values.size(); ++v)
                    lostValues.push_back(v);
                continue;
            }
            for (uint64_t v = lost.firstValue; v < lost.endValue; ++v) lostValues.push_back(v);
        }
        std::vector<uint64_t> expectedLost;
        for (size_t i : touched)
            for (uint64_t v = i * big.frameLength;
                 v < std::min<uint64_t>((i + 1) * big.frameLength, big.values.size()); ++v)
                expectedLost.push_back(v);
        EXPECT_EQ(lostValues, expectedLost);

        // The damaged file itself: reads away from the damage work, reads into it fail.
        FileReader r(linkedModule(), source);
        for (size_t i = 0; i < frames; ++i) {
            uint64_t first = i * big.frameLength;
            uint64_t count = std::min<uint64_t>(big.frameLength, big.values.size() - first);
            std::vector<uint32_t> part(count);
            if (touched.count(i) != 0) {
                if (first + count <= r.length()) {
                    EXPECT_THROW(r.read(first, count, part.data(), false, suiteThreads), FileError)
                        << i;
                }
                continue;
            }
            r.read(first, count, part.data(), false, suiteThreads);
            EXPECT_TRUE(
                std::equal(part.begin(), part.end(), big.values.begin() + std::ptrdiff_t(first)))
                << i;
        }
        EXPECT_FALSE(file::verifyFile(linkedModule(), source, suiteThreads).sound());
    }
}

// An append killed at any point: the file then holds the old frames, some of the new ones and
// perhaps part of one, or all of them and part of the index, which is what every prefix of the
// appended file's bytes from the old frames' end on is. Each such prefix reads every whole frame
// (old and new), says the index is missing, and verify says so; the finished append verifies
// sound, its values check continued across the two writes.
TEST_P(DamageSuite, AnAppendKilledAtAnyPointLeavesEveryCompleteFrameReadable) {
    char dir[] = "/tmp/xelo-append-kill-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/k.xelo";
    SmallFile s = smallFile();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
    std::vector<uint32_t> more = suiteValues(61, 12);
    {
        auto writer = file::FileWriter::appendTo(linkedModule(), path, s.info.isSigned, 2);
        writer->write(more.data(), 61);
        writer->finish();
    }
    FileBytes appended;
    {
        std::ifstream in(path, std::ios::binary);
        appended.assign(std::istreambuf_iterator<char>(in), {});
    }
    unlink(path.c_str());
    rmdir(dir);
    std::vector<uint32_t> all = s.values;
    all.insert(all.end(), more.begin(), more.end());
    MemorySource whole(appended.data(), appended.size(), "k.xelo");
    EXPECT_TRUE(file::verifyFile(linkedModule(), whole, suiteThreads).sound());
    EXPECT_EQ(readWhole(appended, true).values, all);

    Layout l = layoutOf(appended);
    std::vector<uint64_t> ends(l.frameOffsets.begin() + 1, l.frameOffsets.end());
    ends.push_back(l.indexOffset);
    uint64_t oldEnd = s.layout.indexOffset;  // where the append cut the old file
    for (uint64_t cut = oldEnd; cut < appended.size(); ++cut) {
        SCOPED_TRACE(cut);
        FileBytes f(appended.begin(), appended.begin() + std::ptrdiff_t(cut));
        MemorySource source(f.data(), f.size(), "k.xelo");
        FileReader r(linkedModule(), source);
        EXPECT_EQ(r.indexState(), IndexState::kMissing);
        size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= cut) ++complete;
        EXPECT_EQ(r.frames().size(), complete);
        std::vector<uint32_t> got(r.length() * 2);
        r.read(0, r.length(), got.data(), true, suiteThreads);
        ASSERT_LE(got.size(), all.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
        EXPECT_FALSE(file::verifyFile(linkedModule(), source, suiteThreads).sound());
    }
}

TEST_P(Verify, ASoundFileIsSound) {
    LargerFile big = largerFile();
    MemorySource source(big.bytes.data(), big.bytes.size(), "s.xelo");
    file::VerifyReport report = file::verifyFile(linkedModule(), source, suiteThreads);
    EXPECT_TRUE(report.sound());
    EXPECT_TRUE(report.faults.empty());
    EXPECT_EQ(report.frames, big.layout.frameOffsets.size());
    EXPECT_EQ(report.values, big.values.size());
}

TEST_P(Verify, EachKindOfDamageIsAFaultLineNamingTheFrame) {
    SmallFile s = smallFile();
    const Layout& l = s.layout;
    struct Case {
        const char* name;
        std::function<void(FileBytes&)> spoil;
        const char* line;  // the start of a fault line verify must give
    };
    const std::string frame1 =
        "frame 1 (values 24 to 47, at byte " + std::to_string(l.frameOffsets[1]) + "): ";
    const Case cases[] = {
        {"a frame's stored byte", [&](FileBytes& f) { f[l.frameOffsets[1] + 70] ^= 4; },
         "checksum mismatch"},
        {"a frame header's byte", [&](FileBytes& f) { f[l.frameOffsets[1] + 20] ^= 4; },
         "frame header checksum mismatch"},
        {"a values CRC written wrongly (its CRCs made right)",
         [&](FileBytes& f) {
             f[l.frameOffsets[1] + file::kValuesCrcOffset] ^= 1;
             fixFrameCrcs(f, l.frameOffsets[1]);
         },
         "values check mismatch"},
        {"a frame's sequence number (its CRCs made right)",
         [&](FileBytes& f) {
             f[l.frameOffsets[1] + file::kSequenceOffset] = 9;
             fixFrameCrcs(f, l.frameOffsets[1]);
         },
         "its header says frame 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBytes f = s.bytes;
        c.spoil(f);
        MemorySource source(f.data(), f.size(), "v.xelo");
        file::VerifyReport report = file::verifyFile(linkedModule(), source, suiteThreads);
        EXPECT_FALSE(report.sound());
        ASSERT_EQ(report.faults.size(), 1u);
        EXPECT_EQ(report.faults[0].rfind(frame1, 0), 0u) << report.faults[0];
        EXPECT_NE(report.faults[0].find(c.line), std::string::npos) << report.faults[0];
        EXPECT_EQ(report.frames, 3u);
    }
    // The index's values check against the frames': written wrongly, all else sound.
    FileBytes f = s.bytes;
    f[l.indexOffset + file::kIndexValuesCheckOffset] ^= 0x40;
    fixIndexCrc(f, l.indexOffset, l.indexBytes);
    MemorySource source(f.data(), f.size(), "v.xelo");
    file::VerifyReport report = file::verifyFile(linkedModule(), source, suiteThreads);
    ASSERT_EQ(report.faults.size(), 1u);
    EXPECT_NE(report.faults[0].find("values check"), std::string::npos) << report.faults[0];
    EXPECT_EQ(report.frames, 4u);
    // A frame whose values CRC was written wrongly is refused by every read, checkBlocks or not:
    // its values cannot be told right.
    FileBytes g = s.bytes;
    g[l.frameOffsets[0] + file::kValuesCrcOffset] ^= 1;
    fixFrameCrcs(g, l.frameOffsets[0]);
    EXPECT_TRUE(readWhole(g, false).threw);
    EXPECT_TRUE(readWhole(g, true).threw);
}

// An entry's coding fields (storage, width, differences and form: bytes 8 to 11) or a packed
// stretch's base changed and the frame's CRCs made right, so that the reader's own checks meet
// them: a value the format has no meaning for, stored bytes that are not what the fields give,
// or forms that do not make pairs, is refused by name; a change into another sound coding is
// caught by the values CRC. Either way the frame alone is lost, named, and none of its values
// is returned.
TEST_P(Verify, CodingFieldsAreCheckedAndNeverReadAsValues) {
    suiteSignal = Signal::kCoded;
    const SmallFile coded = smallFile();
    suiteSignal = Signal::kWalkAndNoise;
    const SmallFile apart = smallFile();
    // Offsets in frame 1, from its first byte.
    const size_t left = file::kFrameHeaderBytes, right = left + file::kEntryBytes;
    const size_t storage = file::kEntryStorageOffset, width = file::kEntryPlainBytesOffset;
    const size_t p = file::kEntryDifferencesOffset, form = file::kEntryFormOffset;
    // Frame 1 of the coded pair holds the mid at order 3 and the side at order 1, both packed:
    // the mid in 4 bits (two values of 4 bytes, the base, 22 values in 11 bytes), the side in 9.
    const uint8_t* c = coded.bytes.data() + coded.layout.frameOffsets[1];
    ASSERT_EQ(c[left + p], 2);
    ASSERT_EQ(c[left + form], file::kFormMid);
    ASSERT_EQ(c[left + storage], file::kStoragePacked);
    ASSERT_EQ(c[left + width], 4);
    ASSERT_EQ(get32(c + left), 23u);
    ASSERT_EQ(c[right + p], 0);
    ASSERT_EQ(c[right + form], file::kFormSideOfPrevious);
    ASSERT_EQ(c[right + storage], file::kStoragePacked);
    ASSERT_EQ(c[right + width], 9);
    // Frame 1 of the walk and noise: the walk in a block, the noise plainly, both at order 1.
    const uint8_t* w = apart.bytes.data() + apart.layout.frameOffsets[1];
    ASSERT_EQ(w[left + storage], file::kStorageBlock);
    ASSERT_EQ(w[left + p], 0);
    ASSERT_EQ(w[right + storage], file::kStoragePlain);
    ASSERT_EQ(w[right + width], 4);
    ASSERT_EQ(w[right + p], 0);
    const size_t midBase = left + 2 * file::kEntryBytes + 2 * 4;  // after its first two values
    const size_t sideBase = left + 2 * file::kEntryBytes + 23;
    struct Case {
        const char* name;
        Signal signal;
        std::vector<std::pair<size_t, uint8_t>> bytes;  // offset in frame 1, new value
        const char* fault;
    };
    constexpr Signal kCoded = Signal::kCoded, kApart = Signal::kWalkAndNoise;
    const Case cases[] = {
        {"order 4",
         kCoded,
         {{left + p, 3}},
         "channel 0 block 0: prediction order 4, above the highest, 3"},
        {"order 256", kCoded, {{right + p, 255}}, "channel 1 block 0: prediction order 256, above"},
        {"an unknown form on a left",
         kCoded,
         {{left + form, 4}},
         "channel forms 4 2 do not make pairs of adjacent channels"},
        {"an unknown form on a right",
         kCoded,
         {{right + form, 255}},
         "channel forms 3 255 do not make"},
        {"a right's side first",
         kCoded,
         {{left + form, 2}, {right + form, 0}},
         "channel forms 2 0 do not"},
        {"two sides", kCoded, {{left + form, 1}}, "channel forms 1 2 do not"},
        {"a mid without side", kCoded, {{right + form, 0}}, "channel forms 3 0 do not"},
        {"a side on the last channel",
         kCoded,
         {{left + form, 0}, {right + form, 1}},
         "channel forms 0 1 do not"},
        {"mid and side as left and side", kCoded, {{left + form, 0}}, "values check mismatch"},
        {"mid and side as side and right",
         kCoded,
         {{left + form, 1}, {right + form, 0}},
         "values check mismatch"},
        {"mid and side as channels apart",
         kCoded,
         {{left + form, 0}, {right + form, 0}},
         "values check mismatch"},
        {"an unknown storage",
         kCoded,
         {{right + storage, 4}},
         "channel 1 block 0: unknown storage 4"},
        {"packed values of 0 bits",
         kCoded,
         {{left + width, 0}},
         "channel 0 block 0: packed values of 0 bits each (1 to 32)"},
        {"packed values of 33 bits",
         kCoded,
         {{right + width, 33}},
         "channel 1 block 0: packed values of 33 bits each (1 to 32)"},
        {"packed values of 255 bits",
         kCoded,
         {{right + width, 255}},
         "channel 1 block 0: packed values of 255 bits each"},
        {"a packed stretch one bit wider",
         kCoded,
         {{left + width, 5}},
         "channel 0 block 0: packed values of 23 bytes for 24 values (5 bits each, after a base "
         "and 2 of 4)"},
        {"a packed stretch's order changed",
         kCoded,
         {{left + p, 1}},
         "channel 0 block 0: packed values of 23 bytes for 24 values (4 bits each, after a base "
         "and 1 of 4)"},
        {"a packed stretch's bytes one fewer",
         kCoded,
         {{left, 22}},
         "channel 0 block 0: packed values of 22 bytes"},
        {"packed values read as plain",
         kCoded,
         {{left + storage, file::kStoragePlain}},
         "channel 0 block 0: plain values of 23 bytes"},
        {"a packed stretch read as a block",
         kCoded,
         {{right + storage, file::kStorageBlock}},
         "channel 1 block 0: the block's header claims"},
        {"a mid's base changed",
         kCoded,
         {{midBase, uint8_t(c[midBase] ^ 1)}},
         "values check mismatch"},
        {"a side's base changed",
         kCoded,
         {{sideBase + 3, uint8_t(c[sideBase + 3] ^ 0x80)}},
         "values check mismatch"},
        {"a plain stretch's order changed, its bytes the same",
         kApart,
         {{right + p, 1}},
         "values check mismatch"},
        {"plain values one byte narrower",
         kApart,
         {{right + width, 3}},
         "channel 1 block 0: plain values of 96 bytes for 24 values (3 bytes each, after 0 of 4)"},
        {"plain values read as packed",
         kApart,
         {{right + storage, file::kStoragePacked}},
         "channel 1 block 0: packed values of 96 bytes for 24 values (4 bits each"},
        {"plain values of 5 bytes",
         kApart,
         {{right + width, 5}},
         "channel 1 block 0: plain values of 5 bytes each (1 to 4)"},
        {"a block's order changed", kApart, {{left + p, 1}}, "values check mismatch"},
        {"a block's order changed to 3", kApart, {{left + p, 2}}, "values check mismatch"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const SmallFile& s = k.signal == kCoded ? coded : apart;
        const uint64_t at = s.layout.frameOffsets[1];
        const std::string frame1 =
            "frame 1 (values 24 to 47, at byte " + std::to_string(at) + "): ";
        FileBytes f = s.bytes;
        for (const auto& [offset, value] : k.bytes) f[at + offset] = value;
        fixFrameCrcs(f, at);
        Outcome o = readWhole(f);
        ASSERT_TRUE(o.threw);
        EXPECT_EQ(o.error.rfind("d.xelo: " + frame1, 0), 0u) << o.error;
        EXPECT_NE(o.error.find(k.fault), std::string::npos) << o.error;
        MemorySource source(f.data(), f.size(), "v.xelo");
        file::VerifyReport report = file::verifyFile(linkedModule(), source, suiteThreads);
        ASSERT_EQ(report.faults.size(), 1u);
        EXPECT_EQ(report.faults[0].rfind(frame1, 0), 0u) << report.faults[0];
        EXPECT_NE(report.faults[0].find(k.fault), std::string::npos) << report.faults[0];
        EXPECT_EQ(report.frames, 3u);
        // The frames about it read as they were.
        FileReader r(linkedModule(), source);
        std::vector<uint32_t> before(48), after(64);
        r.read(0, 24, before.data(), true, suiteThreads);
        r.read(48, 32, after.data(), true, suiteThreads);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), s.values.begin()));
        EXPECT_TRUE(std::equal(after.begin(), after.end(), s.values.begin() + 96));
        std::vector<uint32_t> spare(2);
        EXPECT_THROW(r.read(30, 1, spare.data(), false, suiteThreads), FileError);
    }
}

// Several blocks a channel (which the writer does not make, so built by hand): a form must be
// the same in all of a channel's entries.
TEST_P(Verify, AFormDifferingBetweenAChannelsBlocksIsRefused) {
    std::vector<uint32_t> a = {1, 2, 3}, b = {4, 5}, c = {9, 8, 7}, d = {6, 5};
    struct Case {
        uint8_t forms[4];  // channel 0 blocks 0, 1, channel 1 blocks 0, 1
        const char* fault;
    };
    const Case cases[] = {
        {{0, 0, 2, 0}, "channel 1 block 1: channel form 0 where its first block's is 2"},
        {{1, 0, 0, 0}, "channel 0 block 1: channel form 0 where its first block's is 1"},
        {{3, 3, 2, 2}, "values check mismatch"},  // sound forms, but not how the values were stored
    };
    FileInfo info;
    info.channels = 2;
    info.frameLength = 5;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        FileBytes frame = buildFrame(
            linkedModule(), 0, 0, true,
            {{HandBlock{a, false}, HandBlock{b, true}}, {HandBlock{c, true}, HandBlock{d, false}}});
        for (size_t e = 0; e < 4; ++e)
            frame[file::kFrameHeaderBytes + file::kEntryBytes * e + file::kEntryFormOffset] =
                k.forms[e];
        fixFrameCrcs(frame, 0);
        FileBytes f = buildFile(info, {frame});
        Outcome o = readWhole(f);
        ASSERT_TRUE(o.threw);
        EXPECT_EQ(o.error.rfind("d.xelo: frame 0 (values 0 to 4, at byte ", 0), 0u) << o.error;
        EXPECT_NE(o.error.find(k.fault), std::string::npos) << o.error;
    }
    // Unchanged, the same frame reads.
    FileBytes f = buildFile(info, {buildFrame(linkedModule(), 0, 0, true,
                                              {{HandBlock{a, false}, HandBlock{b, true}},
                                               {HandBlock{c, true}, HandBlock{d, false}}})});
    EXPECT_EQ(readWhole(f, true).values, (std::vector<uint32_t>{1, 9, 2, 8, 3, 7, 4, 6, 5, 5}));
}

TEST_P(Verify, AFileWithoutIndexIsAFault) {
    SmallFile s = smallFile();
    FileBytes f(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(s.layout.indexOffset));
    MemorySource source(f.data(), f.size(), "v.xelo");
    file::VerifyReport report = file::verifyFile(linkedModule(), source, suiteThreads);
    ASSERT_EQ(report.faults.size(), 1u);
    EXPECT_NE(report.faults[0].find("no index"), std::string::npos) << report.faults[0];
    EXPECT_EQ(report.frames, 4u);
    EXPECT_EQ(report.values, 80u);
}

TEST_P(Recover, ASoundFileIsKeptWhole) {
    SmallFile s = smallFile();
    MemorySource source(s.bytes.data(), s.bytes.size(), "r.xelo");
    VectorSink sink;
    file::RecoverReport report =
        file::recoverFile(linkedModule(), source, sink, "o.xelo", suiteThreads);
    EXPECT_TRUE(report.lost.empty());
    EXPECT_TRUE(report.notes.empty());
    EXPECT_EQ(report.frames, 4u);
    EXPECT_EQ(sink.data, s.bytes);  // same values, same info: the same bytes
}

TEST_P(Recover, AFileJoinedAfterAnotherIsNotCalledNothingLost) {
    SmallFile s = smallFile();
    FileBytes joined = s.bytes;
    joined.insert(joined.end(), s.bytes.begin(), s.bytes.end());
    MemorySource source(joined.data(), joined.size(), "ab.xelo");
    VectorSink sink;
    file::RecoverReport report =
        file::recoverFile(linkedModule(), source, sink, "o.xelo", suiteThreads);
    EXPECT_EQ(report.frames, 4u);
    ASSERT_EQ(report.lost.size(), 1u);
    EXPECT_EQ(report.lost[0].firstValue, s.values.size() / s.info.channels);
    EXPECT_FALSE(report.lost[0].endKnown);
}

TEST_P(Recover, ADamagedHeaderOfManyChannelsTakesTheFramesLength) {
    // 600 channels: the default frame length would be over the values a frame may hold.
    FileInfo info;
    info.channels = 600;
    info.frameLength = 10;
    std::vector<uint32_t> values = mixedValues(25, 600);
    FileBytes f = writeFile(info, values);
    f[20] ^= 1;  // the header's frame length: its CRC now fails
    MemorySource source(f.data(), f.size(), "m.xelo");
    VectorSink sink;
    file::RecoverReport report =
        file::recoverFile(linkedModule(), source, sink, "o.xelo", suiteThreads);
    EXPECT_EQ(report.frames, 3u);
    EXPECT_TRUE(report.lost.empty());
    MemorySource recovered(sink.data.data(), sink.data.size(), "o.xelo");
    FileReader r(linkedModule(), recovered);
    EXPECT_EQ(r.info().frameLength, 10u);
    std::vector<uint32_t> got(values.size());
    r.read(0, r.length(), got.data(), false, suiteThreads);
    EXPECT_EQ(got, values);
}

TEST_P(Recover, ADamagedHeaderStillGivesEveryFrame) {
    SmallFile s = smallFile();
    FileBytes f = s.bytes;
    f[file::kChannelsOffset] ^= 0x20;  // the header's CRC no longer checks
    MemorySource source(f.data(), f.size(), "h.xelo");
    EXPECT_THROW(FileReader(linkedModule(), source), FileError);
    VectorSink sink;
    file::RecoverReport report =
        file::recoverFile(linkedModule(), source, sink, "o.xelo", suiteThreads);
    EXPECT_TRUE(report.lost.empty());
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("header is damaged"), std::string::npos) << report.notes[0];
    EXPECT_EQ(report.frames, 4u);
    MemorySource out(sink.data.data(), sink.data.size(), "o.xelo");
    FileReader r(linkedModule(), out);
    EXPECT_EQ(r.info().channels, 2u);
    EXPECT_FALSE(r.info().rate.has_value());  // it was the header's alone
    std::vector<uint32_t> got(r.length() * 2);
    r.read(0, r.length(), got.data(), true, suiteThreads);
    EXPECT_EQ(got, s.values);
}

TEST_P(Recover, ARecoveredFileRecoveredAgainKeepsBothRecordsOfWhatWasLost) {
    SmallFile s;
    s = smallFile();
    FileBytes f = s.bytes;
    f[s.layout.frameOffsets[1] + 50] ^= 1;
    auto recover = [](const FileBytes& from, std::vector<std::string>& notes) {
        MemorySource source(from.data(), from.size(), "r.xelo");
        VectorSink sink;
        notes = file::recoverFile(linkedModule(), source, sink, "o.xelo", suiteThreads).notes;
        return sink.data;
    };
    std::vector<std::string> notes;
    FileBytes once = recover(f, notes);
    once[layoutOf(once).frameOffsets[1] + 50] ^= 1;
    FileBytes twice = recover(once, notes);
    MemorySource source(twice.data(), twice.size(), "t.xelo");
    FileReader r(linkedModule(), source);
    // Each in the positions of the file it was recovered from.
    EXPECT_EQ(r.info().attributes, R"({"a":"b","xelo.lost":[[24,48]],"xelo.lost.2":[[24,48]]})");

    // Attributes so large that the record would pass their limit: they are kept, and the
    // record is left to the report, which says so.
    FileInfo big = s.info;
    big.attributes = R"({"k":")" + std::string(file::kMaxAttributeBytes - 18, 'x') + R"("})";
    FileBytes g = writeFile(big, s.values);
    g[layoutOf(g).frameOffsets[1] + 50] ^= 1;
    FileBytes kept = recover(g, notes);
    MemorySource keptSource(kept.data(), kept.size(), "k.xelo");
    EXPECT_EQ(FileReader(linkedModule(), keptSource).info().attributes, big.attributes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("would pass their limit"), std::string::npos) << notes[0];
}

TEST_P(Recover, LostFramesAreReportedByValueRangeAndAFileCutShortByAnOpenEnd) {
    SmallFile s = smallFile();
    const Layout& l = s.layout;
    FileBytes f(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(l.frameOffsets[3] + 30));
    f[l.frameOffsets[1] + 50] ^= 1;
    MemorySource source(f.data(), f.size(), "c.xelo");
    VectorSink sink;
    file::RecoverReport report =
        file::recoverFile(linkedModule(), source, sink, "o.xelo", suiteThreads);
    EXPECT_EQ(report.frames, 2u);
    EXPECT_EQ(report.values, 48u);
    ASSERT_EQ(report.lost.size(), 2u);
    EXPECT_EQ(report.lost[0].firstValue, 24u);
    EXPECT_EQ(report.lost[0].endValue, 48u);
    EXPECT_TRUE(report.lost[0].endKnown);
    EXPECT_EQ(report.lost[1].firstValue, 72u);
    EXPECT_FALSE(report.lost[1].endKnown);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("no index"), std::string::npos);
    // The values are joined, so the new file records what was lost, in the original's positions.
    MemorySource recovered(sink.data.data(), sink.data.size(), "o.xelo");
    FileReader r(linkedModule(), recovered);
    EXPECT_EQ(r.info().attributes, R"({"a":"b","xelo.lost":[[24,48],[72,null]]})");
    EXPECT_EQ(r.length(), 48u);
    // Nothing at all to recover: a damaged header and no frame.
    FileBytes junk(200, 0x33);
    MemorySource junkSource(junk.data(), junk.size(), "j.xelo");
    VectorSink junkSink;
    EXPECT_THROW(file::recoverFile(linkedModule(), junkSource, junkSink, "o.xelo", suiteThreads),
                 FileError);
}

// What follows the last frame is told by one rule, for the reader, verify, recover and append
// alike: the index (cut or damaged) is no loss, a frame begun is a cut, a whole frame that fails
// is damage, and bytes that are not the file's are named once, for what they are.
TEST_P(Verify, WhatFollowsTheLastFrameIsToldByOneRule) {
    SmallFile s = smallFile();
    const Layout& l = s.layout;
    const FileBytes framesOnly(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(l.indexOffset));
    const FileBytes index(s.bytes.begin() + std::ptrdiff_t(l.indexOffset), s.bytes.end());
    const uint64_t lastFrame = l.frameOffsets[3];
    auto with = [&](FileBytes tail) {
        FileBytes f = framesOnly;
        f.insert(f.end(), tail.begin(), tail.end());
        return f;
    };
    FileBytes damagedIndex = index;
    damagedIndex[20] ^= 1;
    FileBytes damagedTrailer = index;
    damagedTrailer[damagedTrailer.size() - 10] ^= 1;
    FileBytes indexThenJunk = index;
    indexThenJunk.insert(indexThenJunk.end(), 5000, 0x55);
    const FileBytes lastFrameBytes(s.bytes.begin() + std::ptrdiff_t(lastFrame),
                                   s.bytes.begin() + std::ptrdiff_t(l.indexOffset));
    FileBytes wholeFrameDamaged(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(lastFrame));
    wholeFrameDamaged.insert(wholeFrameDamaged.end(), lastFrameBytes.begin(), lastFrameBytes.end());
    wholeFrameDamaged[lastFrame + 45] ^= 1;
    wholeFrameDamaged.insert(wholeFrameDamaged.end(), 10, 0x00);
    FileBytes frameCut(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(lastFrame + 50));
    FileBytes lastDamaged = framesOnly;  // whole in length, its CRC failing: not a cut
    lastDamaged[lastFrame + 45] ^= 1;
    struct Case {
        const char* name;
        FileBytes file;
        file::TailKind kind;
        const char* words;  // in the index's note
        size_t faults;      // verify's, the note among them
    };
    const Case cases[] = {
        {"nothing after the frames", framesOnly, file::TailKind::kNone,
         "the file ends after frame 3", 1},
        {"two bytes of a sync marker", with({0xF0, 0x58}), file::TailKind::kFrame,
         "ends inside a frame", 2},
        {"three bytes of the index", with({0xF0, 0x58, 0x49}), file::TailKind::kIndex,
         "cut short inside its index", 1},
        {"the index cut short", with(FileBytes(index.begin(), index.end() - 30)),
         file::TailKind::kIndex, "cut short inside its index", 1},
        {"the index damaged inside", with(damagedIndex), file::TailKind::kIndex, "index damaged",
         1},
        {"the trailer damaged", with(damagedTrailer), file::TailKind::kIndex,
         "index damaged (the trailer's checksum mismatches)", 1},
        {"the index then 5000 bytes", with(indexThenJunk), file::TailKind::kForeign,
         "5000 bytes after the file's end at byte", 1},
        {"garbage", with(FileBytes(40, 0x55)), file::TailKind::kForeign,
         "are not part of this file's frames", 1},
        {"a frame cut short", frameCut, file::TailKind::kFrame, "ends inside a frame after frame 2",
         2},
        {"a whole frame damaged, then more", wholeFrameDamaged, file::TailKind::kDamaged,
         "ends in damage after frame 2", 2},
        {"a whole frame damaged, to the end", lastDamaged, file::TailKind::kDamaged,
         "ends in damage after frame 2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.file.data(), c.file.size(), "t.xelo");
        FileReader reader(linkedModule(), source);
        EXPECT_EQ(reader.tail().kind, c.kind);
        EXPECT_NE(reader.indexNote().find(c.words), std::string::npos) << reader.indexNote();
        file::VerifyReport report = file::verifyFile(linkedModule(), source, suiteThreads);
        EXPECT_EQ(report.faults.size(), c.faults) << report.faults[0];
        // Recover, with the header sound or damaged, reports a loss only where values were.
        for (bool damageHeader : {false, true}) {
            FileBytes f = c.file;
            if (damageHeader) f[file::kChannelsOffset] ^= 0x20;
            MemorySource r(f.data(), f.size(), "t.xelo");
            VectorSink sink;
            file::RecoverReport got = file::recoverFile(linkedModule(), r, sink, "o.xelo", 1);
            const bool loses = c.kind == file::TailKind::kFrame ||
                               c.kind == file::TailKind::kDamaged ||
                               c.kind == file::TailKind::kForeign;
            EXPECT_EQ(!got.lost.empty(), loses) << (damageHeader ? "header damaged" : "");
            if (!loses) {
                EXPECT_EQ(got.values, 80u);
            }
        }
    }
}

// A file a newer program wrote is not damaged: recover refuses it rather than strip what it
// adds; damaged version bytes are damage, and recover keeps the frames.
TEST_P(Recover, ANewerWritersFileIsRefusedAndDamagedVersionBytesAreNot) {
    SmallFile s = smallFile();
    FileBytes newer = s.bytes;
    newer[file::kMajorOffset] = 9;
    fixHeaderCrc(newer);
    MemorySource source(newer.data(), newer.size(), "n.xelo");
    VectorSink sink;
    try {
        file::recoverFile(linkedModule(), source, sink, "o.xelo", suiteThreads);
        ADD_FAILURE() << "recovered a newer writer's file";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("a newer program wrote it"), std::string::npos)
            << e.what();
    }
    FileBytes damaged = s.bytes;
    damaged[file::kMajorOffset] = 9;  // its CRC still the version 2 header's
    MemorySource damagedSource(damaged.data(), damaged.size(), "d.xelo");
    file::RecoverReport report =
        file::recoverFile(linkedModule(), damagedSource, sink, "o.xelo", suiteThreads);
    EXPECT_EQ(report.frames, 4u);
    ASSERT_FALSE(report.notes.empty());
    EXPECT_NE(report.notes[0].find("its version reads 9.1"), std::string::npos) << report.notes[0];
}

// The index's check of all values against frames that each check: verify names the mismatch,
// and recover, which keeps every frame, says what it could not prove rather than "nothing lost",
// in its report and in the copy.
TEST_P(Recover, AValuesCheckThatMismatchesIsNotCalledNothingLost) {
    SmallFile s = smallFile();
    FileBytes f = s.bytes;
    const Layout& l = s.layout;
    f[l.indexOffset + file::kIndexValuesCheckOffset] ^= 1;
    fixIndexCrc(f, l.indexOffset, l.indexBytes);
    MemorySource source(f.data(), f.size(), "v.xelo");
    file::VerifyReport verified = file::verifyFile(linkedModule(), source, suiteThreads);
    ASSERT_EQ(verified.faults.size(), 1u);
    EXPECT_NE(verified.faults[0].find("values check mismatches"), std::string::npos);
    VectorSink sink;
    file::RecoverReport report =
        file::recoverFile(linkedModule(), source, sink, "o.xelo", suiteThreads);
    EXPECT_TRUE(report.lost.empty());
    EXPECT_NE(report.unproved.find("values check mismatches"), std::string::npos);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("cannot be proved"), std::string::npos);
    MemorySource out(sink.data.data(), sink.data.size(), "o.xelo");
    FileReader copy(linkedModule(), out);
    EXPECT_NE(copy.info().attributes.find(R"("xelo.unproved":"the index's values check)"),
              std::string::npos)
        << copy.info().attributes;
    EXPECT_TRUE(file::verifyFile(linkedModule(), out, suiteThreads).sound());
}

// Recover looks for its earlier records among the attributes' keys, not their text: a value
// that reads "xelo.lost" is no record.
TEST_P(Recover, ItsRecordsAreFoundByKeyNotByText) {
    SmallFile s = smallFile();
    // The attributes of what recover makes of the small file with these, frame 1 damaged.
    auto recovered = [&](const std::string& attributes) {
        FileInfo info = s.info;
        info.attributes = attributes;
        FileBytes f = writeFile(info, s.values);
        f[layoutOf(f).frameOffsets[1] + 50] ^= 1;
        MemorySource source(f.data(), f.size(), "k.xelo");
        VectorSink sink;
        file::recoverFile(linkedModule(), source, sink, "o.xelo", suiteThreads);
        MemorySource out(sink.data.data(), sink.data.size(), "o.xelo");
        return FileReader(linkedModule(), out).info().attributes;
    };
    EXPECT_EQ(recovered(R"({"note":"xelo.lost","x\u002elost":1})"),
              R"({"note":"xelo.lost","x\u002elost":1,"xelo.lost":[[24,48]]})");
    // A key spelt with escapes is the same key.
    EXPECT_EQ(recovered(R"({"xelo\u002elost":[[1,2]]})"),
              R"({"xelo\u002elost":[[1,2]],"xelo.lost.2":[[24,48]]})");
}

// What verify holds a header to besides its CRC: attributes a JSON reader takes (an object, in
// UTF-8, no NUL in them), and values that fit the sample width it records; recover keeps the
// values and drops the claim the values break.
TEST_P(Verify, AttributesAndSampleWidthAreHeldToWhatReadersNeed) {
    SmallFile s = smallFile();
    struct Case {
        const char* name;
        std::string attributes;
        uint8_t sampleBits;
        const char* fault;
        const char* dropped;  // what recover says of it
    };
    const Case cases[] = {
        {"a list", "[1,2]", 0, "the attributes are not a JSON object", "attributes are not kept"},
        {"not JSON", "{\"a\":", 0, "the attributes are not a JSON object",
         "attributes are not kept"},
        {"not UTF-8", "{\"a\":\"\xC3\x28\"}", 0, "not UTF-8", "attributes are not kept"},
        {"a NUL", R"({"a":"x\u0000y"})", 0, "NUL", "attributes are not kept"},
        {"16-bit samples of 32-bit noise", "", 16, "does not fit the header's 16-bit samples",
         "16-bit sample width does not hold every value: not kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBytes f = s.bytes;
        // The header rewritten with these fields, its CRC made right: only verify's own checks
        // can see them.
        std::vector<uint8_t> header(f.begin(), f.begin() + file::kFixedHeaderBytes);
        header[file::kSampleBitsOffset] = c.sampleBits;
        put32(header.data() + file::kAttributeBytesOffset, uint32_t(c.attributes.size()));
        header.insert(header.end(), c.attributes.begin(), c.attributes.end());
        header.resize(header.size() + 4);
        put32(header.data() + header.size() - 4, file::crc32c(header.data(), header.size() - 4));
        FileBytes g = header;
        g.insert(g.end(), f.begin() + std::ptrdiff_t(s.layout.headerBytes),
                 f.begin() + std::ptrdiff_t(s.layout.indexOffset));  // frames; no index now
        MemorySource source(g.data(), g.size(), "h.xelo");
        file::VerifyReport report = file::verifyFile(linkedModule(), source, suiteThreads);
        bool named = false;
        for (const std::string& fault : report.faults)
            named |= fault.find(c.fault) != std::string::npos;
        EXPECT_TRUE(named);
        VectorSink sink;
        file::RecoverReport recovered =
            file::recoverFile(linkedModule(), source, sink, "o.xelo", 1);
        bool said = false;
        for (const std::string& note : recovered.notes)
            said |= note.find(c.dropped) != std::string::npos;
        EXPECT_TRUE(said);
        MemorySource out(sink.data.data(), sink.data.size(), "o.xelo");
        file::VerifyReport again = file::verifyFile(linkedModule(), out, suiteThreads);
        EXPECT_TRUE(again.sound()) << (again.faults.empty() ? "" : again.faults[0]);
        EXPECT_EQ(again.values, 80u);
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndSignals, DamageSuite,
                         ::testing::Combine(::testing::Values(1u, 8u),
                                            ::testing::Values(Signal::kWalkAndNoise, Signal::kCoded,
                                                              Signal::kPredicted)));
INSTANTIATE_TEST_SUITE_P(Threads, Verify, ::testing::Values(1u, 8u));
INSTANTIATE_TEST_SUITE_P(Threads, Recover, ::testing::Values(1u, 8u));

}  // namespace
}  // namespace xelo::test
