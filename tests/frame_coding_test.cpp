// The frame's coding (file_format.h, "Coding" and "Pairs") held to a plain reference written
// here: values -> pair -> differences -> the codec's block or plain bytes, the fewest bytes
// chosen by coding every candidate, and the frame assembled field by field. The writer's frames
// must be the reference's byte for byte and read back as the values; its cost measure must be
// the exact size of every candidate; and the transforms must undo each other.
#include "frames/frame_coding.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_read_support.h"
#include "file_reader.h"
#include "file_writer.h"
#include "format/crc32c.h"
#include "format/file_format.h"
#include "frames/block_codec.h"
#include "frames/frame_builder.h"

namespace xelo::test {
namespace {

using file::FileInfo;
using file::FrameCoding;
using Values = std::vector<uint32_t>;

// ---- The reference ----

int64_t wide(uint32_t v, bool isSigned) { return isSigned ? int64_t(int32_t(v)) : int64_t(v); }

// D applied `times` times: y0, y1 - y0, y2 - y1, ... modulo 2^32.
Values differenced(Values y, unsigned times) {
    for (unsigned t = 0; t < times; ++t) {
        Values d(y.size());
        for (size_t i = 0; i < y.size(); ++i) d[i] = i == 0 ? y[0] : y[i] - y[i - 1];
        y = d;
    }
    return y;
}

// The fewest bytes (1 to 4) in which every value from `from` on lies, as its kind reads it.
uint8_t widthOf(const Values& y, size_t from, bool isSigned) {
    for (unsigned w = 1; w < 4; ++w) {
        const int64_t lo = isSigned ? -(int64_t{1} << (8 * w - 1)) : 0;
        const int64_t hi = isSigned ? (int64_t{1} << (8 * w - 1)) - 1 : (int64_t{1} << (8 * w)) - 1;
        bool fits = true;
        for (size_t i = from; i < y.size(); ++i)
            fits = fits && wide(y[i], isSigned) >= lo && wide(y[i], isSigned) <= hi;
        if (fits) return uint8_t(w);
    }
    return 4;
}

bool sideFitsRef(const Values& l, const Values& r, bool isSigned) {
    for (size_t i = 0; i < l.size(); ++i) {
        const int64_t side = wide(l[i], isSigned) - wide(r[i], isSigned);
        if (side < INT32_MIN || side > INT32_MAX) return false;
    }
    return true;
}
Values sideRef(const Values& l, const Values& r, bool isSigned) {
    Values s(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        s[i] = uint32_t(int32_t(wide(l[i], isSigned) - wide(r[i], isSigned)));
    return s;
}
Values midRef(const Values& l, const Values& r, bool isSigned) {
    Values m(l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        const int64_t sum = wide(l[i], isSigned) + wide(r[i], isSigned);
        // floor, also of negative odd sums
        m[i] = uint32_t(sum >= 0 || sum % 2 == 0 ? sum / 2 : sum / 2 - 1);
    }
    return m;
}

struct RefEntry {
    unsigned order = 1;
    uint8_t form = file::kFormOwn, storage = file::kStorageBlock, width = 0;
    FileBytes stored;
};

// The packed bytes of y after its first `start` values: the least of them as the kind orders
// them (the base), then each value less the base in the fewest bits (at least 1) that hold the
// greatest less the least, bit by bit from bit 0 of each byte. `bits` gets that width.
FileBytes packedRef(const Values& y, size_t start, bool isSigned, uint8_t& bits) {
    int64_t least = INT64_MAX, most = INT64_MIN;
    for (size_t i = start; i < y.size(); ++i) {
        least = std::min(least, wide(y[i], isSigned));
        most = std::max(most, wide(y[i], isSigned));
    }
    if (start == y.size()) least = most = 0;  // no values after the start: a base of 0
    bits = 1;
    while (bits < 32 && uint64_t(most - least) >> bits != 0) ++bits;
    FileBytes out;
    for (size_t i = 0; i < start; ++i)
        for (unsigned b = 0; b < 4; ++b) out.push_back(uint8_t(y[i] >> (8 * b)));
    const auto base = uint32_t(least);
    for (unsigned b = 0; b < 4; ++b) out.push_back(uint8_t(base >> (8 * b)));
    size_t bit = 0;
    for (size_t i = start; i < y.size(); ++i) {
        const uint32_t v = y[i] - base;
        for (unsigned b = 0; b < bits; ++b, ++bit) {
            if (bit % 8 == 0) out.push_back(0);
            out.back() = uint8_t(out.back() | ((v >> b) & 1u) << (bit % 8));
        }
    }
    return out;
}

// One entry at one order: the block the codec writes for the differenced stretch, its values
// plainly when that is strictly smaller, packed when that is strictly smaller than both (or as
// `storage` says).
RefEntry refEntry(file::BlockCodec& codec, const Values& source, unsigned order, uint8_t form,
                  bool frameSigned, std::optional<uint8_t> storage = std::nullopt) {
    RefEntry e;
    e.order = order;
    e.form = form;
    const unsigned p = order - 1;
    const bool isSigned =
        frameSigned || p > 0 || form == file::kFormSideOfNext || form == file::kFormSideOfPrevious;
    const Values y = differenced(source, p);
    const size_t start = std::min<size_t>(p, y.size());
    const uint8_t w = widthOf(y, start, isSigned);
    FileBytes plain;
    for (size_t i = 0; i < y.size(); ++i)
        for (unsigned b = 0; b < (i < start ? 4u : w); ++b)
            plain.push_back(uint8_t(y[i] >> (8 * b)));
    uint8_t bits = 0;
    const FileBytes packed = packedRef(y, start, isSigned, bits);
    const file::EncodedBlock block = codec.encode(y.data(), uint32_t(y.size()), isSigned);
    const uint8_t chosen = storage ? *storage
                           : packed.size() < plain.size() && packed.size() < block.size
                               ? file::kStoragePacked
                           : plain.size() < block.size ? file::kStoragePlain
                                                       : file::kStorageBlock;
    e.storage = chosen;
    if (chosen == file::kStoragePlain) {
        e.width = w;
        e.stored = plain;
    } else if (chosen == file::kStoragePacked) {
        e.width = bits;
        e.stored = packed;
    } else {
        e.stored.assign(block.data, block.data + block.size);
    }
    return e;
}

// The lowest order of the fewest bytes.
RefEntry refBest(file::BlockCodec& codec, const Values& source, unsigned maxOrder, uint8_t form,
                 bool frameSigned) {
    RefEntry best = refEntry(codec, source, 1, form, frameSigned);
    for (unsigned order = 2; order <= maxOrder; ++order) {
        RefEntry e = refEntry(codec, source, order, form, frameSigned);
        if (e.stored.size() < best.stored.size()) best = e;
    }
    return best;
}

FileBytes refAssemble(const std::vector<RefEntry>& entries, const std::vector<Values>& channels,
                      bool isSigned, uint64_t sequence, uint64_t firstValue);

// A frame of planar channels as the format states it, each channel and pair in its smallest
// form (the first of equals in the order L R, L S, S R, M S).
FileBytes refFrame(file::BlockCodec& codec, const std::vector<Values>& channels, bool isSigned,
                   const FrameCoding& coding, uint64_t sequence, uint64_t firstValue) {
    std::vector<RefEntry> entries;
    for (const Values& c : channels)
        entries.push_back(refBest(codec, c, coding.maxOrder, file::kFormOwn, isSigned));
    std::vector<uint32_t> pairs;
    if (coding.pairs) {
        pairs = *coding.pairs;
    } else if (channels.size() == 2) {
        pairs = {0};
    }
    for (uint32_t c : pairs) {
        const Values& l = channels[c];
        const Values& r = channels[c + 1];
        if (!sideFitsRef(l, r, isSigned)) continue;
        const Values side = sideRef(l, r, isSigned);
        const RefEntry sl = refBest(codec, side, coding.maxOrder, file::kFormSideOfNext, isSigned);
        const RefEntry sr =
            refBest(codec, side, coding.maxOrder, file::kFormSideOfPrevious, isSigned);
        const RefEntry m =
            refBest(codec, midRef(l, r, isSigned), coding.maxOrder, file::kFormMid, isSigned);
        const size_t costs[4] = {entries[c].stored.size() + entries[c + 1].stored.size(),
                                 entries[c].stored.size() + sr.stored.size(),
                                 sl.stored.size() + entries[c + 1].stored.size(),
                                 m.stored.size() + sr.stored.size()};
        const size_t form = size_t(std::min_element(costs, costs + 4) - costs);
        if (form == 1) entries[c + 1] = sr;
        if (form == 2) entries[c] = sl;
        if (form == 3) {
            entries[c] = m;
            entries[c + 1] = sr;
        }
    }
    return refAssemble(entries, channels, isSigned, sequence, firstValue);
}

FileBytes refAssemble(const std::vector<RefEntry>& entries, const std::vector<Values>& channels,
                      bool isSigned, uint64_t sequence, uint64_t firstValue) {
    const size_t n = channels[0].size();
    FileBytes frame(file::kFrameHeaderBytes, 0), values;
    for (const Values& c : channels)
        for (uint32_t v : c)
            for (int b = 0; b < 4; ++b) values.push_back(uint8_t(v >> (8 * b)));
    for (const RefEntry& e : entries) {
        uint8_t entry[file::kEntryBytes];
        put32(entry, uint32_t(e.stored.size()));
        put32(entry + 4, uint32_t(n));
        entry[8] = e.storage;
        entry[9] = e.width;
        entry[10] = uint8_t(e.order - 1);
        entry[11] = e.form;
        frame.insert(frame.end(), entry, entry + sizeof entry);
    }
    for (const RefEntry& e : entries) frame.insert(frame.end(), e.stored.begin(), e.stored.end());
    frame.resize(frame.size() + 4);
    uint8_t* h = frame.data();
    std::memcpy(h, file::kFrameSync, 4);
    put32(h + 4, uint32_t(frame.size()));
    put64(h + 8, sequence);
    put64(h + 16, firstValue);
    put32(h + 24, uint32_t(n));
    h[28] = uint8_t(channels.size());
    h[29] = uint8_t(channels.size() >> 8);
    h[30] = 1;
    h[31] = isSigned ? 1 : 0;
    put32(h + 32, file::crc32c(values.data(), values.size()));
    fixFrameCrcs(frame, 0);
    return frame;
}

// ---- The writer against it ----

Values interleave(const std::vector<Values>& channels) {
    Values out;
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const Values& c : channels) out.push_back(c[i]);
    return out;
}

FileBytes writeCoded(const FileInfo& info, const Values& interleaved, const FrameCoding& coding) {
    VectorSink sink;
    file::FileWriter writer(linkedModule(), sink, info, "c.xelo", 1, coding);
    writer.write(interleaved.data(), interleaved.size() / info.channels);
    writer.finish();
    return sink.data;
}

// Per frame, per channel: order, storage ('B' block, 'P' plain, 'K' packed) and form, as
// "3B0 1P2 2K3".
using Choices = std::vector<std::string>;

// Writes the channels in frames of frameLength, holds each frame to the reference byte for byte
// and the file read back to the values, and gives what the writer's entries chose.
Choices checkAgainstReference(const std::vector<Values>& channels, bool isSigned,
                              uint32_t frameLength, FrameCoding coding = {}) {
    // The reference knows blocks, plain and packed values; predicted stretches are held to their
    // own reference (predicted_storage_test.cpp).
    coding.level = file::kBlocksOnlyLevel;
    FileInfo info;
    info.isSigned = isSigned;
    info.channels = uint32_t(channels.size());
    info.frameLength = frameLength;
    const Values interleaved = interleave(channels);
    const FileBytes f = writeCoded(info, interleaved, coding);
    const Layout l = layoutOf(f);
    const size_t n = channels[0].size();
    EXPECT_EQ(l.frameOffsets.size(), (n + frameLength - 1) / frameLength);
    file::BlockCodec codec(linkedModule());
    Choices choices;
    for (size_t i = 0; i < l.frameOffsets.size(); ++i) {
        const size_t first = i * frameLength, count = std::min<size_t>(frameLength, n - first);
        std::vector<Values> part;
        for (const Values& c : channels)
            part.emplace_back(c.begin() + std::ptrdiff_t(first),
                              c.begin() + std::ptrdiff_t(first + count));
        const FileBytes expected = refFrame(codec, part, isSigned, coding, i, first);
        const uint64_t end = i + 1 < l.frameOffsets.size() ? l.frameOffsets[i + 1] : l.indexOffset;
        const FileBytes got(f.begin() + std::ptrdiff_t(l.frameOffsets[i]),
                            f.begin() + std::ptrdiff_t(end));
        EXPECT_EQ(got, expected) << "frame " << i;
        std::string choice;
        for (size_t c = 0; c < channels.size(); ++c) {
            const uint8_t* e = got.data() + file::kFrameHeaderBytes + file::kEntryBytes * c;
            if (!choice.empty()) choice += ' ';
            choice += char('1' + e[10]);
            choice += e[8] == file::kStoragePlain ? 'P' : e[8] == file::kStoragePacked ? 'K' : 'B';
            choice += char('0' + e[11]);
        }
        choices.push_back(choice);
    }
    file::MemorySource source(f.data(), f.size(), "c.xelo");
    file::FileReader reader(linkedModule(), source);
    Values back(interleaved.size());
    reader.read(0, reader.length(), back.data(), true);
    EXPECT_EQ(back, interleaved);
    return choices;
}

// "3B0 1P2" against a pattern in which '?' matches anything.
bool matches(const std::string& choice, const std::string& pattern) {
    if (choice.size() != pattern.size()) return false;
    for (size_t i = 0; i < choice.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != choice[i]) return false;
    return true;
}

Values plus(const Values& a, const Values& b, int sign = 1) {
    Values out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + uint32_t(sign) * b[i];
    return out;
}

// A jump of 2^22, up and down in turn, every 50th value: summed `times` times and added to a
// signal, its stretch at order times + 1 spans more than 22 bits while nearly all of its
// elements stay short, so that a block, not packed values, is the smallest.
Values withJumps(const Values& v, unsigned times) {
    Values jumps(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        jumps[i] = i % 50 != 0 ? 0 : (i / 50) % 2 == 0 ? 1u << 22 : 0u - (1u << 22);
    for (unsigned t = 0; t < times; ++t) {
        uint32_t sum = 0;
        for (auto& j : jumps) j = sum += j;
    }
    return plus(v, jumps);
}

// Each order, form and storage forced by its input, and the extremes: every frame the
// reference's bytes, and the entries as the case expects them (one pattern for every frame, or
// one a frame). Bounded steps and noise make packed stretches; with rare jumps, blocks.
TEST(FrameCoding, EachOrderAndFormIsTheReferencesBytes) {
    const size_t n = 2000;
    const Values smooth = summedSteps(n, 7, 3, 1, 1u << 28);
    const Values noise = summedSteps(n, 40, 0, 2);
    const Values jumpyNoise = withJumps(noise, 0);
    const Values boundedWalk = summedSteps(n, 20, 1, 3, 1u << 20);
    const Values walk = withJumps(boundedWalk, 1);
    // Both ends of each kind: the signed extremes alternating (their differences wrap to +-1),
    // unsigned values about the wrap between 2^32 - 1 and 0.
    // A pair near the signed extremes whose side is small: the right 0 to 2^20 inside them,
    // the left up to 3 beyond it, reaching the extremes themselves at every tenth sample.
    Values extremes(n), oppositeExtremes(n), nearExtremes(n), nearExtremesRight(n);
    Values aboutWrap(n), nearTop(n);
    std::mt19937 random(5);
    for (size_t i = 0; i < n; ++i) {
        extremes[i] = i % 2 == 0 ? 0x80000000u : 0x7FFFFFFFu;
        oppositeExtremes[i] = ~extremes[i];
        const uint32_t beyond = random() % 4;
        const uint32_t inside = beyond + (i % 10 == 0 ? 0 : uint32_t(random() % (1u << 20)));
        nearExtremesRight[i] = i % 2 == 0 ? 0x80000000u + inside : 0x7FFFFFFFu - inside;
        nearExtremes[i] =
            i % 2 == 0 ? nearExtremesRight[i] - beyond : nearExtremesRight[i] + beyond;
        aboutWrap[i] = uint32_t((int32_t(i % 7) - 3) * 1000) + noise[i];
        nearTop[i] = 0xFFFFFFFFu - 100000 +
                     uint32_t(int32_t(std::lround(50000 * std::sin(double(i) / 100))));
    }
    Values bigSide = smooth, bigSideRight = plus(smooth, jumpyNoise);
    bigSide[1500] = 0x7FFFFFFF;
    bigSideRight[1500] = 0x80000000u;  // L - R = 2^32 - 1 in frame 1 only
    struct Case {
        const char* name;
        bool isSigned;
        std::vector<Values> channels;
        Choices expected;
    };
    const Case cases[] = {
        {"a walk of small steps", true, {walk}, {"1B0"}},
        {"second sums", true, {withJumps(summedSteps(n, 15, 2, 4), 2)}, {"2B0"}},
        {"third sums", true, {smooth}, {"3B0"}},
        {"8-bit noise", true, {summedSteps(n, 100, 0, 5)}, {"1P0"}},
        {"a walk of steps to 100", true, {summedSteps(n, 100, 1, 6)}, {"2P0"}},
        {"second sums of steps to 100", true, {summedSteps(n, 100, 2, 7)}, {"3P0"}},
        {"a walk and 16-bit noise",
         true,
         {withJumps(summedSteps(n, 3, 1, 8), 1), summedSteps(n, 32767, 0, 9)},
         {"1B0 1P0"}},
        {"a near-constant", true, {summedSteps(n, 3, 0, 14, 1u << 30)}, {"1K0"}},
        {"a walk of bounded steps", true, {boundedWalk}, {"2K0"}},
        {"second sums of bounded steps", true, {summedSteps(n, 15, 2, 4)}, {"3K0"}},
        {"a walk of bounded steps and 16-bit noise",
         false,
         {summedSteps(n, 3, 1, 8, 1u << 31), summedSteps(n, 32767, 0, 9, 32768)},
         {"2K0 1P0"}},
        {"right is left and noise", true, {smooth, plus(smooth, jumpyNoise)}, {"3B0 1B2"}},
        {"left is right and noise", true, {plus(smooth, jumpyNoise), smooth}, {"1B1 3B0"}},
        {"right is left and bounded noise", true, {smooth, plus(smooth, noise)}, {"3B0 1K2"}},
        {"left is right and bounded noise", true, {plus(smooth, noise), smooth}, {"1K1 3B0"}},
        {"smooth plus and minus noise",
         true,
         {plus(smooth, noise), plus(smooth, noise, -1)},
         {"3B3 1P2"}},
        {"smooth plus and minus bounded noise",
         true,
         {plus(smooth, summedSteps(n, 20, 0, 15)), plus(smooth, summedSteps(n, 20, 0, 15), -1)},
         {"3B3 1K2"}},
        {"smooth difference of a walk", true, {walk, plus(walk, smooth, -1)}, {"1B0 3B2"}},
        {"smooth difference onto a walk", true, {plus(walk, smooth), walk}, {"3B1 1B0"}},
        {"unsigned, smooth plus and minus noise",
         false,
         {plus(smooth, noise), plus(smooth, noise, -1)},
         {"3B3 1P2"}},
        {"a side of 33 bits in the second frame",
         true,
         {bigSide, bigSideRight},
         {"3B0 1B2", "??0 ??0"}},
        {"signed extremes alternating", true, {extremes}, {"2K0"}},
        {"signed extremes, a small side", true, {nearExtremes, nearExtremesRight}, {"??0 ??2"}},
        {"signed extremes against each other: no side fits",
         true,
         {extremes, oppositeExtremes},
         {"2K0 2K0"}},
        {"unsigned about the wrap: no side fits",
         false,
         {aboutWrap, plus(aboutWrap, summedSteps(n, 3, 0, 10))},
         {"??0 ??0"}},
        {"signed about zero: the same values pair",
         true,
         {aboutWrap, plus(aboutWrap, summedSteps(n, 3, 0, 10))},
         {"??0 ??2"}},
        {"unsigned near 2^32 - 1", false, {nearTop, plus(nearTop, noise, -1)}, {"??0 1K2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Choices got = checkAgainstReference(c.channels, c.isSigned, 1000);
        ASSERT_EQ(got.size(), 2u);
        for (size_t i = 0; i < got.size(); ++i) {
            const std::string& pattern = c.expected[c.expected.size() == 1 ? 0 : i];
            EXPECT_TRUE(matches(got[i], pattern)) << "frame " << i << ": " << got[i];
        }
    }
}

// What the writer may do, as FrameCoding says: order 1 alone and no pairs is the coding of a
// file before differences and pairs (bytes 10 and 11 zero), no pairs when told none, the pairs
// given among more channels and none among them by default.
TEST(FrameCoding, TheCodingOptionsBoundTheChoice) {
    const size_t n = 1500;
    const Values smooth = summedSteps(n, 7, 3, 11, 5000);
    const Values noise = summedSteps(n, 40, 0, 12);
    const Values walk = summedSteps(n, 20, 1, 13);
    const std::vector<Values> pair = {plus(smooth, noise), plus(smooth, noise, -1)};
    const std::vector<Values> four = {pair[0], pair[1], plus(smooth, noise), smooth};
    const std::vector<Values> three = {walk, plus(smooth, noise), smooth};
    using Pairs = std::vector<uint32_t>;
    struct Case {
        const char* name;
        std::vector<Values> channels;
        uint32_t maxOrder;
        std::optional<std::vector<uint32_t>> pairs;  // none: the writer's default
        std::string expected;
    };
    const Case cases[] = {
        {"order 1, no pairs", pair, 1, Pairs{}, "1K0 1K0"},
        {"order 1, pairs weighed", pair, 1, std::nullopt, "1K? 1P2"},
        {"orders to 2", pair, 2, std::nullopt, "2B? 1P2"},
        {"no pairs", pair, 3, Pairs{}, "??0 ??0"},
        {"four channels, pairs 0 and 2", four, 3, Pairs{0, 2}, "3B3 1P2 1K1 3B0"},
        {"four channels, pair 2", four, 3, Pairs{2}, "??0 ??0 1K1 3B0"},
        {"four channels, no pairs said", four, 3, std::nullopt, "??0 ??0 ??0 3B0"},
        {"three channels, pair 1", three, 3, Pairs{1}, "2K0 1K1 3B0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameCoding coding;
        coding.maxOrder = c.maxOrder;
        coding.pairs = c.pairs;
        for (const std::string& got : checkAgainstReference(c.channels, true, 1000, coding))
            EXPECT_TRUE(matches(got, c.expected)) << got;
    }
}

// Frames shorter than the orders (1 to 4 values, where differences leave few or no values
// after the stretch's start), and a little longer, of every kind of pair.
TEST(FrameCoding, ShortFramesAreTheReferencesBytes) {
    const size_t n = 23;
    const Values smooth = summedSteps(n, 7, 3, 21, 1u << 30);
    const Values noise = summedSteps(n, 40, 0, 22);
    const std::vector<std::vector<Values>> signals = {
        {smooth},
        {summedSteps(n, 0x7FFFFFFF, 0, 23)},
        {smooth, plus(smooth, noise)},
        {plus(smooth, noise), smooth},
        {plus(smooth, noise), plus(smooth, noise, -1)},
        {summedSteps(n, 0x7FFFFFFF, 0, 24), summedSteps(n, 0x7FFFFFFF, 0, 25)},
    };
    for (uint32_t frameLength = 1; frameLength <= 6; ++frameLength) {
        for (size_t s = 0; s < signals.size(); ++s) {
            for (bool isSigned : {true, false}) {
                // Appended, not prefixed: GCC 12 warns falsely of an overlap in a prefix's insert.
                std::string trace = "frames of ";
                trace += std::to_string(frameLength) + ", signal " + std::to_string(s) +
                         (isSigned ? ", signed" : ", unsigned");
                SCOPED_TRACE(trace);
                checkAgainstReference(signals[s], isSigned, frameLength);
            }
        }
    }
}

// Signals built at random from parts of every smoothness, paired in every way, in frames of
// every length: each frame the reference's bytes, and among them every order in every form.
TEST(FrameCoding, RandomSignalsAreTheReferencesBytesInEveryOrderAndForm) {
    std::mt19937 random(31);
    std::set<std::string> seen;
    for (int round = 0; round < 1000; ++round) {
        const size_t n = 1 + random() % 700;
        const auto frameLength = uint32_t(1 + random() % 400);
        const bool isSigned = random() % 4 != 0;
        auto part = [&] {
            const uint32_t steps[] = {0, 3, 40, 100, 3000, 1u << 20, 0x7FFFFFFF};
            return summedSteps(n, steps[random() % 7], unsigned(random() % 4), uint32_t(random()),
                               uint32_t(random()));
        };
        const Values x = part(), y = part();
        std::vector<Values> channels;
        switch (random() % 5) {
            case 0: channels = {x}; break;
            case 1: channels = {x, y}; break;
            case 2: channels = {x, plus(x, y)}; break;
            case 3: channels = {plus(x, y), x}; break;
            default: channels = {plus(x, y), plus(x, y, -1)}; break;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        for (const std::string& choice : checkAgainstReference(channels, isSigned, frameLength)) {
            for (size_t at = 0; at < choice.size(); at += 4) {
                seen.insert(choice.substr(at, 1) + choice.substr(at + 2, 1));
                seen.insert(choice.substr(at + 1, 1));
            }
        }
    }
    for (const char* orderAndForm :
         {"10", "11", "12", "13", "20", "21", "22", "23", "30", "31", "32", "33", "B", "P", "K"})
        EXPECT_EQ(seen.count(orderAndForm), 1u) << "never chosen: " << orderAndForm;
}

// The file never grows by coding: each frame's choice includes order 1 without pairs, and the
// costs are exact, so no frame is larger than that coding's. Where the signal is smooth or the
// channels alike, it is smaller.
TEST(FrameCoding, NoFileIsLargerThanAtOrderOneWithoutPairs) {
    const size_t n = 30000;
    const Values smooth = summedSteps(n, 7, 3, 41);
    const Values noise = summedSteps(n, 40, 0, 42);
    struct Case {
        const char* name;
        std::vector<Values> channels;
        bool smaller;
    };
    const Case cases[] = {
        {"a walk", {summedSteps(n, 20, 1, 43)}, false},
        {"full-range noise", {summedSteps(n, 0x7FFFFFFF, 0, 44)}, false},
        {"a walk and noise", {summedSteps(n, 20, 1, 45), summedSteps(n, 0x7FFFFFFF, 0, 46)}, false},
        {"constant", {Values(n, 7)}, false},
        {"smooth", {smooth}, true},
        {"alike channels", {summedSteps(n, 20, 1, 47), summedSteps(n, 20, 1, 47)}, true},
        {"mid and side", {plus(smooth, noise), plus(smooth, noise, -1)}, true},
    };
    for (const Case& c : cases) {
        for (bool isSigned : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (isSigned ? ", signed" : ", unsigned"));
            FileInfo info;
            info.isSigned = isSigned;
            info.channels = uint32_t(c.channels.size());
            info.frameLength = 4096;
            const Values interleaved = interleave(c.channels);
            const size_t coded = writeCoded(info, interleaved, test::codingAt()).size();
            FrameCoding orderOne = test::codingAt();
            orderOne.maxOrder = 1;
            orderOne.pairs.emplace();
            const size_t plain = writeCoded(info, interleaved, orderOne).size();
            EXPECT_LE(coded, plain);
            if (c.smaller) {
                EXPECT_LT(coded, plain);
            }
            // And no level's file is larger than the blocks alone.
            for (uint32_t level = 1; level <= file::kMaxLevel; ++level) {
                EXPECT_LE(writeCoded(info, interleaved, test::codingAt(level)).size(), coded)
                    << "level " << level;
            }
        }
    }
}

// The reader undoes every order, form and storage, also those the writer would not choose: an
// order above the stretch's length (all of it the start, 4 bytes a value), a block where plain
// or packed bytes are fewer, packed values where a block is fewer (of widths to 32 bits), and
// the reverse. Frames built here by the reference, one of each.
TEST(FrameCoding, TheReaderUndoesEveryOrderFormAndStorage) {
    file::BlockCodec codec(linkedModule());
    struct Form {
        uint8_t left, right;
    };
    const Form forms[] = {{file::kFormOwn, file::kFormOwn},
                          {file::kFormOwn, file::kFormSideOfPrevious},
                          {file::kFormSideOfNext, file::kFormOwn},
                          {file::kFormMid, file::kFormSideOfPrevious}};
    size_t frames = 0;
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{40}}) {
        const Values smooth = summedSteps(n, 7, 3, 71, 0x7FFFFF00u);
        const Values left = plus(smooth, summedSteps(n, 0x3FFFFFFF, 0, 72));
        const Values right = plus(smooth, summedSteps(n, 100, 0, 73), -1);
        for (bool isSigned : {true, false}) {
            if (!sideFitsRef(left, right, isSigned)) continue;
            const Values side = sideRef(left, right, isSigned);
            const Values mid = midRef(left, right, isSigned);
            for (const Form& f : forms) {
                const Values& leftHolds = f.left == file::kFormOwn   ? left
                                          : f.left == file::kFormMid ? mid
                                                                     : side;
                const Values& rightHolds = f.right == file::kFormOwn ? right : side;
                for (unsigned orders = 0; orders < 9; ++orders) {
                    for (uint8_t storages = 0; storages < 9; ++storages) {
                        SCOPED_TRACE(std::to_string(n) + " values, forms " +
                                     std::to_string(f.left) + " " + std::to_string(f.right) +
                                     ", orders " + std::to_string(1 + orders / 3) + " " +
                                     std::to_string(1 + orders % 3) + ", storages " +
                                     std::to_string(storages) + (isSigned ? ", signed" : ""));
                        const std::vector<RefEntry> entries = {
                            refEntry(codec, leftHolds, 1 + orders / 3, f.left, isSigned,
                                     uint8_t(storages % 3)),
                            refEntry(codec, rightHolds, 1 + orders % 3, f.right, isSigned,
                                     uint8_t(storages / 3))};
                        FileInfo info;
                        info.isSigned = isSigned;
                        info.channels = 2;
                        info.frameLength = uint32_t(n);
                        const FileBytes f1 =
                            buildFile(info, {refAssemble(entries, {left, right}, isSigned, 0, 0)});
                        file::MemorySource source(f1.data(), f1.size(), "h.xelo");
                        file::FileReader reader(linkedModule(), source);
                        Values back(2 * n);
                        reader.read(0, n, back.data(), true);
                        EXPECT_EQ(back, interleave({left, right}));
                        ++frames;
                    }
                }
            }
        }
    }
    EXPECT_GT(frames, 1000u);
}

// Frames coded on any number of threads are the bytes one thread writes.
TEST(FrameCoding, CodedFramesAreTheSameBytesAtAnyThreadCount) {
    FileInfo info;
    info.channels = 2;
    info.frameLength = 300;
    const Values values = codedValues(5000, 81);
    FrameCoding coding;
    const auto write = [&](unsigned threads) {
        VectorSink sink;
        file::FileWriter writer(linkedModule(), sink, info, "t.xelo", threads, coding);
        for (size_t at = 0; at < values.size(); at += 2 * 777) {
            const size_t samples = std::min<size_t>(777, (values.size() - at) / 2);
            writer.write(values.data() + at, samples);
        }
        writer.finish();
        return sink.data;
    };
    const FileBytes one = write(1);
    EXPECT_EQ(writeCoded(info, values, coding), one);
    for (unsigned threads : {2u, 8u}) EXPECT_EQ(write(threads), one) << threads << " threads";
}

// A file of version 1 (whose readers know no differences nor pairs) is continued as version 1:
// the appended frames at order 1 without pairs, whatever coding the append asks for, and its
// header left as it was; one of version 2 (whose readers know no predicted stretches) without
// them, and one of version 3 with them.
TEST(FrameCoding, AnAppendToAVersion1FileCodesAsVersion1) {
    char dir[] = "/tmp/xelo-coding-append-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/v1.xelo";
    FileInfo info;
    info.channels = 2;
    info.frameLength = 100;
    const Values first = codedValues(250, 91), more = codedValues(330, 92);
    FrameCoding orderOne = test::codingAt();
    orderOne.maxOrder = 1;
    orderOne.pairs.emplace();
    FileBytes old = writeCoded(info, first, orderOne);
    old[file::kMajorOffset] = 1;
    fixHeaderCrc(old);
    for (uint16_t major : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
        SCOPED_TRACE("major " + std::to_string(major));
        FileBytes start = major == 1 ? old
                                     : writeCoded(info, first,
                                                  test::codingAt(major == 2 ? file::kBlocksOnlyLevel
                                                                            : file::kDefaultLevel));
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(start.data()), std::streamsize(start.size()));
        }
        {
            auto writer = file::FileWriter::appendTo(linkedModule(), path, true, 2, 1, {});
            writer->write(more.data(), more.size() / 2);
            writer->finish();
        }
        std::ifstream in(path, std::ios::binary);
        const FileBytes f{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(f[file::kMajorOffset], major);
        EXPECT_TRUE(std::equal(
            start.begin(), start.begin() + std::ptrdiff_t(layoutOf(start).headerBytes), f.begin()));
        bool coded = false, predicted = false;
        const Layout l = layoutOf(f);
        for (size_t i = 0; i < l.frameOffsets.size(); ++i) {
            for (uint32_t c = 0; c < 2; ++c) {
                const uint8_t* e =
                    f.data() + l.frameOffsets[i] + file::kFrameHeaderBytes + file::kEntryBytes * c;
                if (major == 1) {
                    EXPECT_EQ(e[file::kEntryDifferencesOffset], 0) << "frame " << i;
                    EXPECT_EQ(e[file::kEntryFormOffset], 0) << "frame " << i;
                }
                coded = coded || e[file::kEntryDifferencesOffset] != 0 ||
                        e[file::kEntryFormOffset] != 0;
                predicted = predicted || e[file::kEntryStorageOffset] == file::kStoragePredicted;
            }
        }
        // So that the older versions' cases above are not so by chance.
        EXPECT_EQ(coded, major >= 2);
        EXPECT_EQ(predicted, major == 3);
        file::MemorySource source(f.data(), f.size(), "v1.xelo");
        file::FileReader reader(linkedModule(), source);
        Values all = first;
        all.insert(all.end(), more.begin(), more.end());
        Values back(all.size());
        reader.read(0, reader.length(), back.data(), true);
        EXPECT_EQ(back, all);
    }
    unlink(path.c_str());
    rmdir(dir);
}

// ---- The cost measure ----

// For every order: the block's bytes are those the codec writes for the differenced values, the
// plain width, packed bits and base those of the reference, and the storage and its bytes the
// reference's choice (the fewest; of equals block, plain, packed), so that the writer's choice,
// made from them without coding, is the smallest.
TEST(FrameCoding, MeasuredCostsAreTheBytesOfEveryCandidate) {
    using Signal = std::function<Values(size_t)>;
    // Steps across the codec's class limits (15/16, 47/48, ..., the escape at 2032) and the
    // most negative, so that every code length and the escape are counted.
    const std::vector<int64_t> limits = {
        0,    15,   16,   47,  48,  111, 112, 239, 240,   495,   496,       1007,     1008,
        2031, 2032, 2033, -15, -16, -17, -48, -49, -2032, -2033, INT32_MIN, INT32_MAX};
    const std::vector<std::pair<const char*, Signal>> signals = {
        {"walk of steps to 1", [](size_t n) { return summedSteps(n, 1, 1, 1); }},
        {"walk of steps to 20", [](size_t n) { return summedSteps(n, 20, 1, 2, 1u << 20); }},
        {"walk of steps to 100", [](size_t n) { return summedSteps(n, 100, 1, 3); }},
        {"walk of steps to 3000", [](size_t n) { return summedSteps(n, 3000, 1, 4); }},
        {"walk of steps to 2^20", [](size_t n) { return summedSteps(n, 1u << 20, 1, 5); }},
        {"second sums", [](size_t n) { return summedSteps(n, 5, 2, 6, 1u << 30); }},
        {"third sums", [](size_t n) { return summedSteps(n, 3, 3, 7); }},
        {"8-bit noise", [](size_t n) { return summedSteps(n, 127, 0, 8); }},
        {"16-bit noise", [](size_t n) { return summedSteps(n, 32767, 0, 9); }},
        {"32-bit noise", [](size_t n) { return summedSteps(n, 0x7FFFFFFF, 0, 10, 7); }},
        {"unsigned 8-bit values", [](size_t n) { return summedSteps(n, 127, 0, 11, 127); }},
        {"constant", [](size_t n) { return Values(n, 0xFFFFFF00u); }},
        {"signed extremes alternating",
         [](size_t n) {
             Values v(n);
             for (size_t i = 0; i < n; ++i) v[i] = i % 2 ? 0x7FFFFFFFu : 0x80000000u;
             return v;
         }},
        {"0 and 2^32 - 1 alternating",
         [](size_t n) {
             Values v(n);
             for (size_t i = 0; i < n; ++i) v[i] = i % 3 ? 0xFFFFFFFFu : 0u;
             return v;
         }},
        {"steps at the class limits",
         [&](size_t n) {
             std::mt19937 random(12);
             Values v(n);
             uint32_t sum = 0;
             for (auto& x : v) x = sum += uint32_t(limits[random() % limits.size()]);
             return v;
         }},
    };
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 40; ++n) lengths.push_back(n);
    for (size_t eights : {size_t{6}, size_t{64}, size_t{1024}})
        for (size_t extra = 1; extra <= 5; ++extra) lengths.push_back(8 * eights + extra);
    lengths.push_back(100003);
    file::BlockCodec codec(linkedModule());
    for (const auto& [name, signal] : signals) {
        for (size_t n : lengths) {
            const Values v = signal(n);
            for (bool isSigned : {true, false}) {
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(n) +
                             (isSigned ? " signed" : " unsigned"));
                file::OrderCosts costs;
                file::measureOrders(v.data(), uint32_t(n), isSigned, costs);
                for (unsigned k = 0; k < file::kMaxOrder; ++k) {
                    SCOPED_TRACE("order " + std::to_string(k + 1));
                    const Values y = differenced(v, k);
                    const bool kind = isSigned || k > 0;
                    const uint64_t block = codec.encode(y.data(), uint32_t(n), kind).size;
                    const size_t start = std::min<size_t>(k, n);
                    const uint8_t width = widthOf(y, start, kind);
                    const uint64_t plain = 4 * start + width * (n - start);
                    uint8_t bits = 0;
                    const FileBytes packed = packedRef(y, start, kind, bits);
                    ASSERT_EQ(costs.blockBytes[k], block);
                    EXPECT_EQ(costs.plainBytes[k], width);
                    EXPECT_EQ(costs.plain(k + 1, uint32_t(n)), plain);
                    EXPECT_EQ(costs.packedBits[k], bits);
                    EXPECT_EQ(costs.packedBase[k], get32(packed.data() + 4 * start));
                    EXPECT_EQ(costs.packed(k + 1, uint32_t(n)), packed.size());
                    const uint8_t storage = packed.size() < plain && packed.size() < block
                                                ? file::kStoragePacked
                                            : plain < block ? file::kStoragePlain
                                                            : file::kStorageBlock;
                    EXPECT_EQ(costs.storage(k + 1, uint32_t(n)), storage);
                    EXPECT_EQ(costs.stored(k + 1, uint32_t(n)),
                              std::min({block, plain, uint64_t(packed.size())}));
                }
            }
        }
    }
}

// The widths at their bounds (a signed byte holds -128 .. 127, an unsigned one 0 .. 255, and
// so on), for the values themselves and for each order's stretch, with the bound at the
// stretch's first value after its start, in the middle and last.
TEST(FrameCoding, MeasuredWidthsAreExactAtTheirBounds) {
    struct Bound {
        int64_t value;
        uint8_t signedWidth, unsignedWidth;  // 0: not a value of that kind
    };
    const Bound bounds[] = {
        {127, 1, 1},        {128, 2, 1},      {-128, 1, 0},      {-129, 2, 0},
        {255, 2, 1},        {256, 2, 2},      {32767, 2, 2},     {32768, 3, 2},
        {-32768, 2, 0},     {-32769, 3, 0},   {65535, 3, 2},     {65536, 3, 3},
        {8388607, 3, 3},    {8388608, 4, 3},  {-8388608, 3, 0},  {-8388609, 4, 0},
        {16777215, 4, 3},   {16777216, 4, 4}, {INT32_MAX, 4, 4}, {INT32_MIN, 4, 0},
        {UINT32_MAX, 0, 4},
    };
    file::BlockCodec codec(linkedModule());
    for (const Bound& b : bounds) {
        for (bool isSigned : {true, false}) {
            const uint8_t width = isSigned ? b.signedWidth : b.unsignedWidth;
            if (width == 0) continue;
            const Values one = {uint32_t(b.value)};
            EXPECT_EQ(widthOf(one, 0, isSigned), width) << b.value;  // the reference
            for (unsigned k = 0; k < file::kMaxOrder; ++k) {
                // Differences are signed: only the signed widths stand for them.
                if (k > 0 && b.signedWidth == 0) continue;
                // Filled with 1 and with 0: with a least of 0, a greatest of 2^8, 2^16 or 2^24
                // alone sets the width.
                for (size_t n : {size_t{5}, size_t{40}}) {
                    for (size_t at : {size_t{k}, size_t{3}, n - 1}) {
                        for (uint32_t fill : {1u, 0u}) {
                            SCOPED_TRACE(std::to_string(b.value) + " at " + std::to_string(at) +
                                         " of " + std::to_string(n) + ", order " +
                                         std::to_string(k + 1) + (isSigned ? " signed" : "") +
                                         ", the rest " + std::to_string(fill));
                            Values stretch(n, fill);
                            stretch[at] = uint32_t(b.value);
                            Values v = stretch;  // the values whose D^k is the stretch
                            file::undoDifferences(v.data(), uint32_t(n), k);
                            ASSERT_EQ(differenced(v, k), stretch);
                            file::OrderCosts costs;
                            file::measureOrders(v.data(), uint32_t(n), isSigned, costs);
                            EXPECT_EQ(costs.plainBytes[k], k > 0 ? b.signedWidth : width);
                            EXPECT_EQ(
                                costs.blockBytes[k],
                                codec.encode(stretch.data(), uint32_t(n), isSigned || k > 0).size);
                        }
                    }
                }
            }
        }
    }
}

// The packed width and base at their bounds: stretches whose least and greatest lie a range
// apart, of ranges 0, 1, 2^w - 1 and 2^w for every w and the full 32 bits, at both ends of
// each kind, with the least and greatest at the stretch's first value after its start, in the
// middle and last, and its start (the first k values, stored apart) far outside the range.
TEST(FrameCoding, MeasuredPackedBitsAreExactAtTheirBounds) {
    std::vector<uint64_t> ranges = {0, 1, 2, 3, UINT32_MAX};
    for (unsigned w = 2; w < 32; ++w) {
        ranges.push_back((uint64_t{1} << w) - 1);
        ranges.push_back(uint64_t{1} << w);
    }
    struct Case {
        bool isSigned;
        int64_t least;
        uint64_t range;
    };
    std::vector<Case> cases;
    for (uint64_t range : ranges) {
        // Signed: from the least, about zero, and up to the greatest.
        for (int64_t least :
             {int64_t{INT32_MIN}, int64_t{-1}, int64_t{0}, INT32_MAX - int64_t(range)})
            if (least >= INT32_MIN && least + int64_t(range) <= INT32_MAX)
                cases.push_back({true, least, range});
        for (int64_t least : {int64_t{0}, int64_t{UINT32_MAX} - int64_t(range)})
            cases.push_back({false, least, range});
    }
    for (const Case& c : cases) {
        const auto expectedBits = uint8_t(c.range == 0 ? 1 : 64 - std::countl_zero(c.range));
        const auto least = uint32_t(c.least), most = uint32_t(c.least + int64_t(c.range));
        for (unsigned k = 0; k < file::kMaxOrder; ++k) {
            // Past order 1 the stretch is differences, which are signed.
            if (k > 0 && !c.isSigned) continue;
            for (size_t n : {size_t{5}, size_t{40}}) {
                const size_t places[] = {k, 3, n - 1};
                for (size_t low : places) {
                    for (size_t high : places) {
                        if (high == low) continue;
                        SCOPED_TRACE(std::to_string(c.least) + " + " + std::to_string(c.range) +
                                     (c.isSigned ? " signed" : " unsigned") + ", order " +
                                     std::to_string(k + 1) + ", " + std::to_string(n) +
                                     " values, least at " + std::to_string(low) + ", greatest at " +
                                     std::to_string(high));
                        Values stretch(n, least + uint32_t(c.range / 2));
                        for (size_t i = 0; i < k; ++i) stretch[i] = most + 0x40000000u;
                        stretch[low] = least;
                        stretch[high] = most;
                        Values v = stretch;  // the values whose D^k is the stretch
                        file::undoDifferences(v.data(), uint32_t(n), k);
                        ASSERT_EQ(differenced(v, k), stretch);
                        file::OrderCosts costs;
                        file::measureOrders(v.data(), uint32_t(n), c.isSigned, costs);
                        EXPECT_EQ(costs.packedBits[k], expectedBits);
                        EXPECT_EQ(costs.packedBase[k], least);
                        uint8_t bits = 0;
                        const FileBytes packed = packedRef(stretch, k, c.isSigned || k > 0, bits);
                        EXPECT_EQ(bits, expectedBits);  // the reference too
                        EXPECT_EQ(costs.packed(k + 1, uint32_t(n)), packed.size());
                    }
                }
            }
        }
    }
    // The same bits as either kind: -1 and 0 are a range of 1 signed, of 2^32 - 1 unsigned.
    const Values both = {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0};
    for (bool isSigned : {true, false}) {
        file::OrderCosts costs;
        file::measureOrders(both.data(), uint32_t(both.size()), isSigned, costs);
        EXPECT_EQ(costs.packedBits[0], isSigned ? 1 : 32);
        EXPECT_EQ(costs.packedBase[0], isSigned ? 0xFFFFFFFFu : 0u);
    }
}

// ---- The transforms ----

// Every form of the coding's vector loops that this processor runs measures and undoes exactly
// as the portable form does, the one every processor without them (aarch64 among them) takes:
// at every length around the vector widths, signed and unsigned, on values whose steps cross
// every class and escape and wrap.
TEST(FrameCoding, EveryFormMeasuresAndUndoesAsThePortableOne) {
    const auto forms = file::codingForms();
    ASSERT_FALSE(forms.empty());
    const file::CodingForm& portable = forms.back();
    ASSERT_STREQ(portable.name, "portable");
    const file::CodingForm* first = nullptr;
    for (const file::CodingForm& form : forms) {
        if (form.available() && first == nullptr) first = &form;
    }
    EXPECT_EQ(&file::chosenCodingForm(), first) << "the first available form is the one taken";
    std::mt19937 random(31);
    const std::vector<std::function<uint32_t()>> steps = {
        [&] { return uint32_t(random() % 41) - 20; },    // small steps
        [&] { return uint32_t(random()); },              // full range, wrapping
        [&] { return uint32_t(1) << (random() % 32); },  // every class and escapes
        [] { return 0u; },                               // constant
    };
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (uint32_t n : {63u, 64u, 65u, 1023u, 1024u, 1025u, 16387u}) lengths.push_back(n);
    for (const file::CodingForm& form : forms) {
        if (!form.available()) continue;
        SCOPED_TRACE(form.name);
        for (size_t s = 0; s < steps.size(); ++s) {
            for (uint32_t n : lengths) {
                SCOPED_TRACE("signal " + std::to_string(s) + ", " + std::to_string(n) + " values");
                Values v(n);
                uint32_t sum = uint32_t(random());
                for (auto& x : v) x = sum += steps[s]();
                for (bool isSigned : {true, false}) {
                    file::OrderCosts got, want;
                    file::measureOrders(v.data(), n, isSigned, got, form);
                    file::measureOrders(v.data(), n, isSigned, want, portable);
                    for (unsigned k = 0; k < file::kMaxOrder; ++k) {
                        EXPECT_EQ(got.blockBytes[k], want.blockBytes[k]) << "order " << k + 1;
                        EXPECT_EQ(got.plainBytes[k], want.plainBytes[k]) << "order " << k + 1;
                        EXPECT_EQ(got.packedBits[k], want.packedBits[k]) << "order " << k + 1;
                        EXPECT_EQ(got.packedBase[k], want.packedBase[k]) << "order " << k + 1;
                    }
                }
                for (unsigned times = 0; times <= file::kMaxOrder; ++times) {
                    Values a = v, b = v;
                    file::undoDifferences(a.data(), n, times, form);
                    file::undoDifferences(b.data(), n, times, portable);
                    EXPECT_EQ(a, b) << times << " running sums";
                }
            }
        }
    }
}

TEST(FrameCoding, DifferencesAreTheReferencesAndUndoneByRunningSums) {
    std::mt19937 random(51);
    for (uint32_t n = 0; n <= 40; ++n) {
        Values x(n);
        for (auto& v : x) v = uint32_t(random());
        if (n > 2) x[1] = 0x80000000u, x[2] = 0x7FFFFFFFu;
        for (unsigned times = 0; times <= file::kMaxOrder; ++times) {
            SCOPED_TRACE(std::to_string(n) + " values, " + std::to_string(times) + " times");
            Values y = x;
            file::takeDifferences(y.data(), n, times);
            EXPECT_EQ(y, differenced(x, times));
            file::undoDifferences(y.data(), n, times);
            EXPECT_EQ(y, x);
        }
    }
}

TEST(FrameCoding, SidesFitOnlyIn32BitsAtTheirBounds) {
    struct Case {
        bool isSigned;
        uint32_t left, right;
        bool fits;
    };
    const Case cases[] = {
        {true, 0, 0x80000000u, false},           // 0 - (-2^31) = 2^31
        {true, 0xFFFFFFFFu, 0x7FFFFFFFu, true},  // -1 - (2^31 - 1) = -2^31
        {true, 0xFFFFFFFEu, 0x7FFFFFFFu, false},
        {true, 0x7FFFFFFFu, 0xFFFFFFFFu, false},  // 2^31
        {true, 0x7FFFFFFFu, 0, true},
        {true, 0x7FFFFFFFu, 0x80000000u, false},
        {true, 0x80000000u, 0x80000000u, true},
        {false, 0, 0x80000000u, true},  // -2^31
        {false, 0, 0x80000001u, false},
        {false, 0x80000000u, 0, false},
        {false, 0x7FFFFFFFu, 0, true},
        {false, 0xFFFFFFFFu, 0x7FFFFFFFu, false},
        {false, 0xFFFFFFFFu, 0x80000000u, true},
        {false, 0xFFFFFFFFu, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " - " + std::to_string(c.right) +
                     (c.isSigned ? " signed" : " unsigned"));
        EXPECT_EQ(file::sideFits(&c.left, &c.right, 1, c.isSigned), c.fits);
        // Among many that fit, anywhere: one that does not is enough.
        for (size_t at : {size_t{0}, size_t{5}, size_t{16}, size_t{39}}) {
            Values l(40, 1000), r(40, 999);
            l[at] = c.left;
            r[at] = c.right;
            EXPECT_EQ(file::sideFits(l.data(), r.data(), 40, c.isSigned), c.fits) << at;
        }
    }
}

TEST(FrameCoding, EveryPairFormIsUndone) {
    std::mt19937 random(61);
    const uint32_t edges[] = {0,           1,           2,           0x3FFFFFFFu, 0x7FFFFFFEu,
                              0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (bool isSigned : {true, false}) {
        Values l, r;
        for (uint32_t a : edges)
            for (uint32_t b : edges) l.push_back(a), r.push_back(b);
        for (int i = 0; i < 2000; ++i) {
            const uint32_t a = uint32_t(random());
            l.push_back(a);
            r.push_back(i % 2 ? uint32_t(random()) : a + uint32_t(int32_t(random() % 2001) - 1000));
        }
        // Only the pairs whose side fits are formed.
        Values left, right;
        for (size_t i = 0; i < l.size(); ++i) {
            if (sideFitsRef({l[i]}, {r[i]}, isSigned)) left.push_back(l[i]), right.push_back(r[i]);
        }
        ASSERT_GT(left.size(), 1000u);
        const auto n = uint32_t(left.size());
        ASSERT_TRUE(file::sideFits(left.data(), right.data(), n, isSigned));
        Values side(n), mid(n);
        file::makeSide(left.data(), right.data(), n, side.data());
        file::makeMid(left.data(), right.data(), n, isSigned, mid.data());
        EXPECT_EQ(side, sideRef(left, right, isSigned));
        EXPECT_EQ(mid, midRef(left, right, isSigned));
        struct Form {
            uint8_t leftForm, rightForm;
            const Values &leftHolds, &rightHolds;
        };
        const Form forms[] = {
            {file::kFormOwn, file::kFormOwn, left, right},
            {file::kFormOwn, file::kFormSideOfPrevious, left, side},
            {file::kFormSideOfNext, file::kFormOwn, side, right},
            {file::kFormMid, file::kFormSideOfPrevious, mid, side},
        };
        for (const Form& f : forms) {
            SCOPED_TRACE(std::to_string(f.leftForm) + " " + std::to_string(f.rightForm) +
                         (isSigned ? " signed" : " unsigned"));
            Values a = f.leftHolds, b = f.rightHolds;
            file::undoPair(f.leftForm, f.rightForm, a.data(), b.data(), n);
            EXPECT_EQ(a, left);
            EXPECT_EQ(b, right);
        }
    }
}

// The coding options a writer takes: orders 1 to 3, pairs of channels that exist, adjacent,
// each once.
TEST(FrameCoding, CodingOptionsOutsideTheirRulesAreRefused) {
    struct Case {
        uint32_t channels, maxOrder;
        std::vector<uint32_t> pairs;
        const char* words;  // nullptr: taken
    };
    const Case cases[] = {
        {2, 0, {}, "order"},       {2, 4, {}, "order"},       {2, 1, {0}, nullptr},
        {3, 3, {1}, nullptr},      {2, 3, {1}, "channel"},    {3, 3, {2}, "channel"},
        {3, 3, {1, 0}, "overlap"}, {4, 3, {0, 0}, "overlap"}, {4, 3, {0, 2}, nullptr},
    };
    for (const Case& c : cases) {
        FrameCoding coding;
        coding.maxOrder = c.maxOrder;
        coding.pairs = c.pairs;
        std::string fault;
        try {
            file::checkFrameCoding(coding, c.channels, "c.xelo");
        } catch (const file::FileError& e) {
            fault = e.what();
        }
        std::string text = std::to_string(c.channels) + " channels, order " +
                           std::to_string(c.maxOrder) + ", pairs";
        for (uint32_t p : c.pairs) {
            text += ' ';
            text += std::to_string(p);
        }
        if (c.words == nullptr) {
            EXPECT_EQ(fault, "") << text;
        } else {
            EXPECT_NE(fault.find(c.words), std::string::npos) << text << ": " << fault;
        }
    }
}

TEST(FrameCoding, PairFormsAreSoundOnlyAsDisjointAdjacentPairs) {
    struct Case {
        std::vector<uint8_t> forms;
        bool sound;
    };
    const Case cases[] = {
        {{0}, true},           {{0, 0}, true},       {{0, 2}, true},
        {{1, 0}, true},        {{3, 2}, true},       {{0, 2, 0}, true},
        {{0, 3, 2}, true},     {{3, 2, 1, 0}, true}, {{0, 0, 0, 2}, true},
        {{1}, false},  // a side with no right after it
        {{2}, false},          {{3}, false},         {{4}, false},
        {{0, 1}, false},  // a side on the last channel
        {{0, 3}, false},       {{2, 0}, false},      {{1, 2}, false},
        {{3, 0}, false},       {{1, 1}, false},      {{3, 3}, false},
        {{2, 2}, false},       {{0, 4}, false},      {{0, 2, 2}, false},
        {{1, 0, 2}, false},  // a right side whose left is already paired
        {{3, 2, 0, 1}, false}, {{0, 2, 255}, false},
    };
    for (const Case& c : cases) {
        std::string text;
        for (uint8_t f : c.forms) text += std::to_string(f) + ' ';
        EXPECT_EQ(file::pairFormsSound(c.forms.data(), uint32_t(c.forms.size())), c.sound) << text;
    }
}

}  // namespace
}  // namespace xelo::test
