// Appending: the values come back as one run, the values check goes on across the append, the
// file may have been left by a writer killed anywhere (inside a frame, inside its index), and a
// file that is damaged before its end, or of another kind, is refused and left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "byte_io.h"
#include "file_error.h"
#include "file_reader.h"
#include "file_test_support.h"
#include "file_writer.h"
#include "verify_file.h"

namespace xelo::file {
namespace {

using test::linkedModule;

std::vector<uint8_t> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class AppendTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/file_append_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        path_ = dir_ + "/a.xelo";
        info_.channels = 2;
        info_.frameLength = 50;
        info_.rate = 250.0;
        info_.attributes = R"({"site":"x"})";
    }
    void TearDown() override {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    std::vector<uint32_t> walk(size_t samples, uint32_t seed) const {
        std::mt19937 random(seed);
        std::vector<uint32_t> out(samples * info_.channels);
        int32_t v = 0;
        for (auto& x : out) {
            v += int32_t(random() % 201) - 100;
            x = uint32_t(v);
        }
        return out;
    }

    void writeNew(const std::vector<uint32_t>& values) {
        NewFileSink sink(path_, true);
        FileWriter writer(linkedModule(), sink, info_, path_);
        writer.write(values.data(), values.size() / info_.channels);
        writer.finish();
        sink.commit();
    }

    void append(const std::vector<uint32_t>& values, size_t piece = 7) {
        auto writer = FileWriter::appendTo(linkedModule(), path_, true, info_.channels);
        for (size_t at = 0; at < values.size(); at += piece * info_.channels) {
            size_t n = std::min(piece * info_.channels, values.size() - at);
            writer->write(values.data() + at, n / info_.channels);
        }
        writer->finish();
    }

    // The file holds exactly `expected`, its index is found, and it verifies sound.
    void expectHolds(const std::vector<uint32_t>& expected) {
        FileSource source(path_);
        FileReader reader(linkedModule(), source);
        EXPECT_EQ(reader.indexState(), IndexState::kFound) << reader.indexNote();
        EXPECT_EQ(reader.info().rate, info_.rate);
        EXPECT_EQ(reader.info().attributes, info_.attributes);
        ASSERT_EQ(reader.length(), expected.size() / info_.channels);
        std::vector<uint32_t> got(expected.size());
        reader.read(0, reader.length(), got.data(), true);
        EXPECT_EQ(got, expected);
        VerifyReport report = verifyFile(linkedModule(), source);
        for (const auto& fault : report.faults) ADD_FAILURE() << fault;
    }

    std::string dir_, path_;
    FileInfo info_;
};

TEST_F(AppendTest, ContinuesAFinishedFile) {
    struct Case {
        size_t before, after;
    };
    // Whole frames before, a short frame before (it stays, the new frames follow it), nothing
    // before, nothing appended.
    for (const Case c : {Case{100, 130}, Case{73, 61}, Case{0, 20}, Case{40, 0}}) {
        auto first = walk(c.before, 1), second = walk(c.after, 2);
        writeNew(first);
        const auto old = contents(path_);
        append(second);
        auto all = first;
        all.insert(all.end(), second.begin(), second.end());
        expectHolds(all);
        // Only the index and what follows it were rewritten.
        const auto now = contents(path_);
        FileSource source(path_);
        FileReader reader(linkedModule(), source);
        size_t oldFrames = (c.before + info_.frameLength - 1) / info_.frameLength;
        size_t keep = oldFrames < reader.frames().size() ? size_t(reader.frames()[oldFrames].offset)
                                                         : now.size() - 24;
        if (c.after == 0) keep = old.size();
        ASSERT_LE(keep, old.size());
        EXPECT_TRUE(std::equal(old.begin(), old.begin() + long(keep), now.begin()))
            << c.before << "+" << c.after;
    }
}

TEST_F(AppendTest, TwiceInARow) {
    auto a = walk(60, 3), b = walk(45, 4), c = walk(90, 5);
    writeNew(a);
    append(b, 1);
    append(c, 1000);
    auto all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    expectHolds(all);
}

// A writer killed anywhere leaves its whole frames; an append goes on after the last of them.
TEST_F(AppendTest, ContinuesAFileAWriterLeftUnfinished) {
    const auto first = walk(160, 6), second = walk(33, 7);
    writeNew(first);
    const auto whole = contents(path_);
    FileSource source(path_);
    FileReader reader(linkedModule(), source);
    std::vector<uint64_t> frameEnds;
    for (const auto& f : reader.frames()) frameEnds.push_back(f.offset + f.header.frameBytes);
    const uint64_t indexAt = frameEnds.back();
    // Cut points: right after a frame, inside a frame's header, inside its stored bytes, inside
    // the index, inside the trailer.
    const std::vector<uint64_t> cuts = {frameEnds[1], frameEnds[1] + 20, frameEnds[2] - 3,
                                        indexAt + 10, whole.size() - 5};
    for (uint64_t cut : cuts) {
        put(path_, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
        size_t kept = 0;
        for (size_t i = 0; i < frameEnds.size() && frameEnds[i] <= cut; ++i) {
            kept = std::min<size_t>(160, (i + 1) * info_.frameLength);
        }
        append(second);
        std::vector<uint32_t> all(first.begin(), first.begin() + long(kept * info_.channels));
        all.insert(all.end(), second.begin(), second.end());
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        expectHolds(all);
    }
}

TEST_F(AppendTest, RefusesAndLeavesTheFileAsItWas) {
    writeNew(walk(120, 8));
    const auto good = contents(path_);
    auto fault = [&](bool isSigned, uint32_t channels) {
        try {
            FileWriter::appendTo(linkedModule(), path_, isSigned, channels);
        } catch (const FileError& e) {
            return std::string(e.what());
        }
        return std::string("(appended)");
    };
    EXPECT_NE(fault(false, 2).find("holds 2 signed channels; the values to append are 2 "
                                   "unsigned channels"),
              std::string::npos);
    EXPECT_NE(fault(true, 1).find("1 signed channel"), std::string::npos);
    EXPECT_EQ(contents(path_), good);

    // A damaged frame before the end, with the index gone too: appending would bury it.
    auto damaged = good;
    FileSource source(path_);
    FileReader reader(linkedModule(), source);
    damaged[size_t(reader.frames()[1].offset) + 60] ^= 0x10;
    damaged.resize(damaged.size() - 3);
    put(path_, damaged);
    EXPECT_NE(fault(true, 2).find("damaged at bytes " + std::to_string(reader.frames()[1].offset)),
              std::string::npos)
        << fault(true, 2);
    EXPECT_EQ(contents(path_), damaged);

    // Bytes after the last frame that are neither a cut frame nor an index.
    auto trailing =
        std::vector<uint8_t>(good.begin(), good.begin() + long(reader.frames()[2].offset));
    trailing.insert(trailing.end(), 100, 0x55);
    put(path_, trailing);
    EXPECT_NE(fault(true, 2).find("neither a frame cut short nor an index"), std::string::npos);
    EXPECT_EQ(contents(path_), trailing);

    // The last frame damaged, then the file cut inside the next one (a writer killed after
    // damage): cutting after the sound frames would lose the damaged frame's values unseen.
    ASSERT_EQ(reader.frames().size(), 3u);
    const size_t f1 = size_t(reader.frames()[1].offset), f2 = size_t(reader.frames()[2].offset);
    auto damagedThenCut = std::vector<uint8_t>(good.begin(), good.begin() + long(f2) + 50);
    damagedThenCut[f1 + 70] ^= 0x10;
    put(path_, damagedThenCut);
    EXPECT_NE(fault(true, 2).find("neither a frame cut short nor an index"), std::string::npos)
        << fault(true, 2);
    EXPECT_EQ(contents(path_), damagedThenCut);

    // A whole file with bytes not its own after it: they must not be cut away.
    auto garbage = good;
    garbage.insert(garbage.end(), 100, 0x55);
    put(path_, garbage);
    EXPECT_NE(fault(true, 2).find("neither a frame cut short nor an index"), std::string::npos)
        << fault(true, 2);
    EXPECT_EQ(contents(path_), garbage);

    // Another file joined after this one: its frames must not be cut away.
    auto joined = good;
    joined.insert(joined.end(), good.begin(), good.end());
    put(path_, joined);
    EXPECT_NE(fault(true, 2).find("neither a frame cut short nor an index"), std::string::npos)
        << fault(true, 2);
    EXPECT_EQ(contents(path_), joined);

    EXPECT_THROW(FileWriter::appendTo(linkedModule(), dir_ + "/none.xelo", true, 2), FileError);
}

TEST_F(AppendTest, OneAppenderAtATime) {
    writeNew(walk(10, 9));
    auto writer = FileWriter::appendTo(linkedModule(), path_, true, 2);
    try {
        FileWriter::appendTo(linkedModule(), path_, true, 2);
        ADD_FAILURE() << "a second appender was let in";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("another process is writing it"), std::string::npos);
    }
    writer->finish();
}

}  // namespace
}  // namespace xelo::file
