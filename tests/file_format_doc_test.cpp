// The worked example of docs/file-format.md is what the writer makes of its values: the hex
// between the document's markers is read back here, offsets included, and every layout table
// (the journal's among them) is held to the constants, so the document cannot drift from the code.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "append_journal.h"
#include "file_test_support.h"
#include "format/file_format.h"
#include "frames/coding_levels.h"
#include "frames/predicted_storage.h"

namespace xelo::test {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Rows "OFFSET  HH HH HH  words": a decimal offset, bytes one space apart, then two or more
// spaces before the words.
std::vector<uint8_t> documentBytes(const std::string& path,
                                   const std::string& example = "example") {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<uint8_t> out;
    std::string line;
    bool inside = false;
    int row = 0;
    while (std::getline(in, line)) {
        if (line.find("<!-- " + example + " bytes begin -->") != std::string::npos) {
            inside = true;
            continue;
        }
        if (line.find("<!-- " + example + " bytes end -->") != std::string::npos) break;
        if (!inside || line.empty() || line.rfind("```", 0) == 0) continue;
        ++row;
        size_t i = 0;
        while (i < line.size() && line[i] == ' ') ++i;
        size_t offset = 0;
        bool digits = false;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            offset = offset * 10 + size_t(line[i++] - '0');
            digits = true;
        }
        if (!digits || line.compare(i, 2, "  ") != 0) {
            ADD_FAILURE() << "row " << row << " is not OFFSET  BYTES: " << line;
            continue;
        }
        EXPECT_EQ(offset, out.size()) << "row " << row << ": " << line;
        i += 2;
        while (i + 1 < line.size() && hexDigit(line[i]) >= 0 && hexDigit(line[i + 1]) >= 0) {
            out.push_back(uint8_t(hexDigit(line[i]) * 16 + hexDigit(line[i + 1])));
            i += 2;
            if (i + 1 < line.size() && line[i] == ' ' && line[i + 1] != ' ') {
                ++i;
            } else {
                break;
            }
        }
    }
    EXPECT_TRUE(inside) << "no example markers in " << path;
    return out;
}

// The bytes in rows of sixteen, for the message of a document that differs.
std::string hexRows(const std::vector<uint8_t>& bytes) {
    std::string hex;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X%c", bytes[i], i % 16 == 15 ? '\n' : ' ');
        hex += b;
    }
    return hex;
}

TEST(FileFormatDocument, ExampleIsWhatTheWriterWrites) {
    const auto e = docExample();
    const auto written = writeFile(e.info, e.interleaved());
    const auto documented = documentBytes(XELO_FILE_FORMAT_DOC);
    if (documented != written) {
        std::string hex;
        for (size_t i = 0; i < written.size(); ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02X%c", written[i], i % 16 == 15 ? '\n' : ' ');
            hex += b;
        }
        ADD_FAILURE() << "the document's example differs from the writer's " << written.size()
                      << " bytes:\n"
                      << hex;
    }
}

// The first two cells of each row of the document's table `name` (between its markers), its
// head and rule left out: offset and size, or what and limit.
using Rows = std::vector<std::pair<std::string, std::string>>;
Rows tableRows(const std::string& name) {
    std::ifstream in(XELO_FILE_FORMAT_DOC);
    EXPECT_TRUE(in) << "cannot read " << XELO_FILE_FORMAT_DOC;
    Rows rows;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find("<!-- " + name + " layout begin -->") != std::string::npos) inside = true;
        if (line.find("<!-- " + name + " layout end -->") != std::string::npos) break;
        if (!inside || line.rfind("| ", 0) != 0 || line.rfind("| Offset", 0) == 0 ||
            line.rfind("| What", 0) == 0 || line.rfind("| Level", 0) == 0)
            continue;
        const size_t second = line.find(" | ", 2), third = line.find(" | ", second + 3);
        const size_t end = third == std::string::npos ? line.size() - 2 : third;
        rows.emplace_back(line.substr(2, second - 2), line.substr(second + 3, end - second - 3));
    }
    EXPECT_FALSE(rows.empty()) << "no table " << name << " in the document";
    return rows;
}

std::string n(uint64_t v) { return std::to_string(v); }

// Fields laid end to end from their offsets' constants: each row its offset and the bytes to
// the next offset, the last to `end`.
Rows fields(std::initializer_list<size_t> offsets, size_t end) {
    Rows rows;
    const std::vector<size_t> at(offsets);
    for (size_t i = 0; i < at.size(); ++i)
        rows.emplace_back(n(at[i]), n((i + 1 < at.size() ? at[i + 1] : end) - at[i]));
    return rows;
}

Rows operator+(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "2^24", as the document writes powers of two.
std::string power(uint64_t v) { return "2^" + n(uint64_t(std::countr_zero(v))); }

// The layout tables of the document, row by row, are the offsets and sizes the constants give:
// the header, the frame, its entries, the index, the trailer and the limits.
// The predicted example: sixteen zeros and a tone, its second half with noise, at level 4.
TEST(FileFormatDocument, PredictedExampleIsWhatTheWriterWrites) {
    file::FileInfo info;
    info.isSigned = true;
    info.channels = 1;
    info.frameLength = 48;
    std::vector<uint32_t> values(16, 0);
    for (int i = 0; i < 32; ++i) {
        const int noise = i >= 16 ? (i * 7 % 5 - 2) * 3 : 0;
        values.push_back(uint32_t(int32_t(std::lround(3000 * std::sin(0.3 * i))) + noise));
    }
    const auto written = writeFile(info, values, file::kMaxLevel);
    EXPECT_EQ(documentBytes(XELO_FILE_FORMAT_DOC, "predicted example"), written)
        << "the writer's " << written.size() << " bytes:\n"
        << hexRows(written);
    // The example's words: its values, and its stretch's predictor, partitions and escape.
    EXPECT_EQ(int32_t(values[17]), 887);
    EXPECT_EQ(int32_t(values[33]), -2771);
    file::Predictor p;
    uint32_t partitionBits = 0;
    const size_t stored = 52 + file::kFrameHeaderBytes + file::kEntryBytes;
    ASSERT_EQ(file::readPredictor(written.data() + stored, 37, 2, p, partitionBits), "");
    EXPECT_EQ(p.coefficients[0], 31293);
    EXPECT_EQ(p.coefficients[1], -16373);
    EXPECT_EQ(partitionBits, 4u);
}

TEST(FileFormatDocument, LayoutTablesAreTheConstants) {
    using namespace file;
    EXPECT_EQ(tableRows("header"),
              (fields({kMagicOffset, kMajorOffset, kMinorOffset, kFixedBytesOffset,
                       kValueKindOffset, kSampleBitsOffset, kChannelsOffset, kFrameLengthOffset,
                       kRateOffset, kStartOffset, kHeaderFlagsOffset, kAttributeBytesOffset},
                      kFixedHeaderBytes) +
               Rows{{"*F*", "*A*"}, {"*F*+*A*", n(kCrcBytes)}}));
    EXPECT_EQ(sizeof kMagic, kMajorOffset);
    EXPECT_EQ(tableRows("frame"),
              (fields({0, kFrameBytesOffset, kSequenceOffset, kFirstValueOffset, kFrameValuesOffset,
                       kFrameChannelsOffset, kBlocksPerChannelOffset, kFrameFlagsOffset,
                       kValuesCrcOffset, kFrameHeaderCrcOffset},
                      kFrameHeaderBytes) +
               Rows{{n(kFrameHeaderBytes), n(kEntryBytes) + " × channels × *B*"},
                    {"…", "…"},
                    {"end − " + n(kCrcBytes), n(kCrcBytes)}}));
    EXPECT_EQ(sizeof kFrameSync, kFrameBytesOffset);
    EXPECT_EQ(tableRows("entry"),
              (fields({kEntryStoredBytesOffset, kEntryValuesOffset, kEntryStorageOffset,
                       kEntryPlainBytesOffset, kEntryDifferencesOffset, kEntryFormOffset},
                      kEntryBytes)));
    EXPECT_EQ(tableRows("index"),
              (fields({0, kIndexEntryBytesOffset, kIndexFrameCountOffset, kIndexTotalValuesOffset,
                       kIndexValuesCheckOffset, kIndexValuesCheckOffset + 4},
                      kIndexHeaderBytes) +
               Rows{{n(kIndexHeaderBytes), "*n* × *E*"},
                    {n(kIndexHeaderBytes) + " + *nE*", n(kCrcBytes)}}));
    EXPECT_EQ(sizeof kIndexSync, kIndexEntryBytesOffset);
    EXPECT_EQ(kIndexEntryFirstValueOffset + 8, kIndexEntryBytes);
    EXPECT_EQ(tableRows("trailer"), (fields({kTrailerIndexOffset, kTrailerIndexBytesOffset,
                                             kTrailerCrcOffset, kTrailerEndMarkOffset},
                                            kTrailerBytes)));
    EXPECT_EQ(tableRows("limits"),
              ((Rows{{"values a channel in a file",
                      "2^64 − 1 (every position and count in the file is 64-bit)"},
                     {"channels", n(kMaxChannels)},
                     {"frame length", power(kMaxFrameLength) + " values a channel"},
                     {"values in one frame, all channels", power(kMaxFrameValues)},
                     {"blocks a channel in one frame", n(kMaxBlocksPerChannel)},
                     {"attributes", power(kMaxAttributeBytes) + " bytes"}})));
}

// The predicted stretch's table, and the levels' stretches as the writer's table holds them.
TEST(FileFormatDocument, PredictedAndLevelTablesAreTheConstants) {
    using namespace file;
    EXPECT_EQ(tableRows("predicted"), (Rows{{n(kPredictedShiftOffset), "1"},
                                            {n(kPredictedPartitionBitsOffset), "1"},
                                            {n(kPredictedCoefficientBytesOffset), "1"},
                                            {n(kPredictedCoefficientsOffset), "*b* × *P*"},
                                            {"…", "*m*"},
                                            {"…", n(kQuotientBytesBytes)},
                                            {"…", "*U*"},
                                            {"…", "*L*"},
                                            {"…", n(kEscapeBytes) + " × *E*"}}));
    EXPECT_EQ(kPredictedCoefficientBytesOffset + 1, kPredictedCoefficientsOffset);
    Rows levels;
    for (uint32_t level = 0; level <= kMaxLevel; ++level) {
        levels.emplace_back(n(level) + (level == kDefaultLevel ? " (default)" : ""),
                            power(kCodingLevels[level].stretchValues));
    }
    EXPECT_EQ(tableRows("levels"), levels);
}

// The journal's table, row by row: offset and bytes as the constants place them.
TEST(FileFormatDocument, JournalTableIsTheJournalsLayout) {
    const Rows rows = tableRows("journal");
    const Rows layout = {
        {"0", n(sizeof file::kJournalMagic)},
        {n(file::kJournalSizeBeforeOffset), "8"},
        {n(file::kJournalFramesEndOffset), "8"},
        {n(file::kJournalValuesBeforeOffset), "8"},
        {n(file::kJournalFramesBeforeOffset), "8"},
        {n(file::kJournalHeaderCrcOffset), "4"},
        {n(file::kJournalBytesBeforeEndOffset), "4"},
        {n(file::kJournalTailBytesOffset), "4"},
        {n(file::kJournalFixedBytes), "*T*"},
        {n(file::kJournalFixedBytes) + " + *T*", n(file::kCrcBytes)},
    };
    EXPECT_EQ(rows, layout);
    EXPECT_EQ(file::kJournalTailBytesOffset + 4, file::kJournalFixedBytes);
}

}  // namespace
}  // namespace xelo::test
