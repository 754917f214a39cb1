// The worked example of docs/file-format.md is what the writer makes of its values: the hex
// between the document's markers is read back here, offsets included, and the journal's table
// is held to its constants, so the document cannot drift from the code.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "append_journal.h"
#include "file_test_support.h"
#include "format/file_format.h"

namespace xelo::test {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Rows "OFFSET  HH HH HH  words": a decimal offset, bytes one space apart, then two or more
// spaces before the words.
std::vector<uint8_t> documentBytes(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<uint8_t> out;
    std::string line;
    bool inside = false;
    int row = 0;
    while (std::getline(in, line)) {
        if (line.find("<!-- example bytes begin -->") != std::string::npos) {
            inside = true;
            continue;
        }
        if (line.find("<!-- example bytes end -->") != std::string::npos) break;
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

// The journal's table, row by row: offset and bytes as the constants place them.
TEST(FileFormatDocument, JournalTableIsTheJournalsLayout) {
    std::ifstream in(XELO_FILE_FORMAT_DOC);
    std::vector<std::pair<std::string, std::string>> rows;  // offset, bytes
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find("<!-- journal layout begin -->") != std::string::npos) inside = true;
        if (line.find("<!-- journal layout end -->") != std::string::npos) break;
        if (!inside || line.rfind("| ", 0) != 0 || line.rfind("| Offset", 0) == 0) continue;
        const size_t second = line.find(" | ", 2), third = line.find(" | ", second + 3);
        rows.emplace_back(line.substr(2, second - 2), line.substr(second + 3, third - second - 3));
    }
    auto n = [](uint64_t v) { return std::to_string(v); };
    const std::vector<std::pair<std::string, std::string>> layout = {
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
