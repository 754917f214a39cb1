// Appending: the values come back as one run, the values check goes on across the append, a
// file a writer left unfinished is continued only when told, a file that is damaged, or of
// another kind, is refused and left as it was; an append is all or nothing (undone when it
// fails, named and undone or kept when it was stopped at any byte), and holds the one lock
// every writer takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "append_journal.h"
#include "file_reader.h"
#include "file_sinks.h"
#include "file_test_support.h"
#include "file_writer.h"
#include "support/byte_io.h"
#include "support/file_error.h"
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

// A writer killed anywhere leaves its whole frames. Where the index alone was cut, every frame is
// there and an append goes on; where the file ends in or after a frame, values after it may be
// lost, so the append is refused unless told to keep what is there, and then goes on after the
// last whole frame.
TEST_F(AppendTest, ContinuesAFileAWriterLeftUnfinishedOnlyWhenToldWhereValuesMayBeLost) {
    const auto first = walk(160, 6), second = walk(33, 7);
    writeNew(first);
    const auto whole = contents(path_);
    FileSource source(path_);
    FileReader reader(linkedModule(), source);
    std::vector<uint64_t> frameEnds;
    for (const auto& f : reader.frames()) frameEnds.push_back(f.offset + f.header.frameBytes);
    const uint64_t indexAt = frameEnds.back();
    struct Cut {
        uint64_t at;
        bool valuesMayBeLost;
    };
    // Right after a frame, inside a frame's header, inside its stored bytes, inside the index,
    // inside the trailer.
    const std::vector<Cut> cuts = {{frameEnds[1], true},
                                   {frameEnds[1] + 20, true},
                                   {frameEnds[2] - 3, true},
                                   {indexAt + 10, false},
                                   {whole.size() - 5, false}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut.at));
        const std::vector<uint8_t> cutFile(whole.begin(), whole.begin() + long(cut.at));
        put(path_, cutFile);
        size_t kept = 0;
        for (size_t i = 0; i < frameEnds.size() && frameEnds[i] <= cut.at; ++i) {
            kept = std::min<size_t>(160, (i + 1) * info_.frameLength);
        }
        if (cut.valuesMayBeLost) {
            try {
                FileWriter::appendTo(linkedModule(), path_, true, info_.channels);
                ADD_FAILURE() << "appended without being told";
            } catch (const UnfinishedFile& e) {
                EXPECT_FALSE(e.stopped);
                EXPECT_NE(std::string(e.what()).find("may be lost"), std::string::npos) << e.what();
            }
            EXPECT_EQ(contents(path_), cutFile);
        }
        // Where only the index was cut, the append goes on untold.
        auto writer =
            FileWriter::appendTo(linkedModule(), path_, true, info_.channels, 1, {},
                                 cut.valuesMayBeLost ? Unfinished::kKeep : Unfinished::kRefuse);
        writer->write(second.data(), second.size() / info_.channels);
        writer->finish();
        std::vector<uint32_t> all(first.begin(), first.begin() + long(kept * info_.channels));
        all.insert(all.end(), second.begin(), second.end());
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
    EXPECT_NE(fault(true, 2).find("are not part of this file's frames"), std::string::npos)
        << fault(true, 2);
    EXPECT_EQ(contents(path_), trailing);

    // The last frame damaged, then the file cut inside the next one (a writer killed after
    // damage): cutting after the sound frames would lose the damaged frame's values unseen.
    ASSERT_EQ(reader.frames().size(), 3u);
    const size_t f1 = size_t(reader.frames()[1].offset), f2 = size_t(reader.frames()[2].offset);
    auto damagedThenCut = std::vector<uint8_t>(good.begin(), good.begin() + long(f2) + 50);
    damagedThenCut[f1 + 70] ^= 0x10;
    put(path_, damagedThenCut);
    EXPECT_NE(fault(true, 2).find("damaged at bytes " + std::to_string(f1)), std::string::npos)
        << fault(true, 2);
    EXPECT_EQ(contents(path_), damagedThenCut);

    // A whole file with bytes not its own after it: they must not be cut away.
    auto garbage = good;
    garbage.insert(garbage.end(), 100, 0x55);
    put(path_, garbage);
    EXPECT_NE(fault(true, 2).find("100 bytes after the file's end"), std::string::npos)
        << fault(true, 2);
    EXPECT_EQ(contents(path_), garbage);

    // Another file joined after this one: its frames must not be cut away, even when told to
    // keep what an unfinished file holds.
    auto joined = good;
    joined.insert(joined.end(), good.begin(), good.end());
    put(path_, joined);
    EXPECT_NE(fault(true, 2).find("another Xelo file starts there"), std::string::npos)
        << fault(true, 2);
    for (const auto& bytes : {joined, trailing}) {
        put(path_, bytes);
        try {
            FileWriter::appendTo(linkedModule(), path_, true, 2, 1, {}, Unfinished::kKeep);
            ADD_FAILURE() << "kept a file whose last bytes are not its own";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("an append would cut them off"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(contents(path_), bytes);
    }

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

// An append stopped anywhere after its journal is made (SIGKILL, a power loss), simulated by the
// file cut at every byte the append wrote: the file reads its old values and the whole frames
// the append left, the reader names what they are, an append refuses until told, and undo puts
// back the file it was, byte for byte; keep finishes it after those frames.
TEST_F(AppendTest, AnAppendStoppedAtEveryByteIsNamedAndUndoneOrKept) {
    const auto first = walk(100, 10), second = walk(130, 11);
    writeNew(first);
    const auto before = contents(path_);
    // The file the append makes, and its journal, as they are once its frames are written.
    std::vector<uint8_t> after, journal;
    {
        auto writer = FileWriter::appendTo(linkedModule(), path_, true, info_.channels);
        journal = contents(path_ + kJournalSuffix);
        ASSERT_FALSE(journal.empty());
        writer->write(second.data(), second.size() / info_.channels);
        writer->finish();
        after = contents(path_);
    }
    EXPECT_NE(access((path_ + kJournalSuffix).c_str(), F_OK), 0) << "the journal stays";
    FileSource source(path_);
    FileReader finished(linkedModule(), source);
    const uint64_t oldEnd = finished.frames()[1].offset + finished.frames()[1].header.frameBytes;
    for (uint64_t cut = oldEnd; cut < after.size(); ++cut) {
        SCOPED_TRACE("the append stopped at byte " + std::to_string(cut));
        put(path_, std::vector<uint8_t>(after.begin(), after.begin() + long(cut)));
        put(path_ + kJournalSuffix, journal);
        size_t whole = 0;
        uint64_t valuesLeft = 0;
        for (size_t i = 2; i < finished.frames().size(); ++i) {
            const FrameLocation& f = finished.frames()[i];
            if (f.offset + f.header.frameBytes <= cut) {
                ++whole;
                valuesLeft += f.header.values;
            }
        }
        {
            FileSource cutSource(path_);
            FileReader reader(linkedModule(), cutSource);
            ASSERT_TRUE(reader.stoppedAppend().has_value()) << reader.indexNote();
            EXPECT_EQ(reader.stoppedAppend()->framesLeft, whole);
            EXPECT_EQ(reader.stoppedAppend()->valuesLeft, valuesLeft);
            EXPECT_NE(reader.indexNote().find("an append stopped before it finished"),
                      std::string::npos);
            ASSERT_EQ(reader.length(), 100 + valuesLeft);
            std::vector<uint32_t> got(size_t(reader.length()) * info_.channels);
            reader.read(0, reader.length(), got.data(), true);
            std::vector<uint32_t> want = first;
            want.insert(want.end(), second.begin(),
                        second.begin() + long(valuesLeft * info_.channels));
            EXPECT_EQ(got, want);
        }
        try {
            FileWriter::appendTo(linkedModule(), path_, true, info_.channels);
            ADD_FAILURE() << "appended to a file a stopped append left, unseen";
        } catch (const UnfinishedFile& e) {
            EXPECT_TRUE(e.stopped);
        }
        // Undo, then the same append again: the file holds each value once.
        auto retry = FileWriter::appendTo(linkedModule(), path_, true, info_.channels, 1, {},
                                          Unfinished::kUndo);
        ASSERT_EQ(retry->notes().size(), 1u);
        EXPECT_NE(retry->notes()[0].find("was undone"), std::string::npos);
        retry->write(second.data(), second.size() / info_.channels);
        retry->finish();
        EXPECT_EQ(contents(path_), after);
    }
    // Stopped with its trailer durable but not the index before it (a power loss with the writes
    // out of order): the index reads damaged, and the journal still names the append.
    {
        auto torn = after;
        torn[torn.size() - kTrailerBytes - 1] ^= 0x40;
        put(path_, torn);
        put(path_ + kJournalSuffix, journal);
        {
            FileSource tornSource(path_);
            FileReader reader(linkedModule(), tornSource);
            EXPECT_EQ(reader.indexState(), IndexState::kDamaged);
            ASSERT_TRUE(reader.stoppedAppend().has_value()) << reader.indexNote();
            EXPECT_EQ(reader.stoppedAppend()->framesLeft, finished.frames().size() - 2);
        }
        FileWriter::appendTo(linkedModule(), path_, true, info_.channels, 1, {}, Unfinished::kUndo)
            ->abandon();
        EXPECT_EQ(contents(path_), before);
    }
    // Undone before the append goes on, the file is the one before it, byte for byte.
    put(path_, std::vector<uint8_t>(after.begin(), after.begin() + long(oldEnd) + 7));
    put(path_ + kJournalSuffix, journal);
    FileWriter::appendTo(linkedModule(), path_, true, info_.channels, 1, {}, Unfinished::kUndo)
        ->abandon();
    EXPECT_EQ(contents(path_), before);
    EXPECT_NE(access((path_ + kJournalSuffix).c_str(), F_OK), 0);
    // Kept: its whole frames stay and the rest follows them.
    const uint64_t oneFrameIn = finished.frames()[3].offset + 5;
    put(path_, std::vector<uint8_t>(after.begin(), after.begin() + long(oneFrameIn)));
    put(path_ + kJournalSuffix, journal);
    auto kept =
        FileWriter::appendTo(linkedModule(), path_, true, info_.channels, 1, {}, Unfinished::kKeep);
    const auto rest = walk(30, 12);
    kept->write(rest.data(), rest.size() / info_.channels);
    kept->finish();
    auto want = first;
    want.insert(want.end(), second.begin(), second.begin() + 50 * 2);  // frame 2 whole
    want.insert(want.end(), rest.begin(), rest.end());
    expectHolds(want);
    EXPECT_NE(access((path_ + kJournalSuffix).c_str(), F_OK), 0);
}

// Stopped before it cut the file, or after its index was durable, the journal is stale: readers
// ignore it, and the next append replaces it.
TEST_F(AppendTest, AJournalOfAnAppendThatNeverBeganOrFinishedIsNoStop) {
    const auto first = walk(100, 13), second = walk(20, 14);
    writeNew(first);
    std::vector<uint8_t> journal;
    {
        auto writer = FileWriter::appendTo(linkedModule(), path_, true, info_.channels);
        journal = contents(path_ + kJournalSuffix);
        writer->write(second.data(), second.size() / info_.channels);
        writer->finish();
    }
    put(path_ + kJournalSuffix, journal);  // as a power loss before its removal left it
    {
        FileSource source(path_);
        FileReader reader(linkedModule(), source);
        EXPECT_EQ(reader.indexState(), IndexState::kFound);
        EXPECT_FALSE(reader.stoppedAppend().has_value());
    }
    append(walk(10, 15));
    EXPECT_NE(access((path_ + kJournalSuffix).c_str(), F_OK), 0);
}

// Whatever fails while an append writes (here the sink, as a full disk fails it) leaves the file
// as it was once the writer gives up, and so does a writer dropped unfinished.
TEST_F(AppendTest, AFailedOrAbandonedAppendIsUndoneByteForByte) {
    writeNew(walk(120, 16));
    const auto before = contents(path_);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        {
            auto writer =
                FileWriter::appendTo(linkedModule(), path_, true, info_.channels, threads);
            const auto more = walk(400, 17);
            writer->write(more.data(), 200);
            EXPECT_NE(contents(path_), before);
            std::string said = writer->abandon();
            EXPECT_NE(said.find("the append was undone: the file is as it was before it (120 "
                                "values per channel)"),
                      std::string::npos)
                << said;
            EXPECT_EQ(contents(path_), before);
            EXPECT_THROW(writer->write(more.data(), 1), FileError);
        }
        {
            auto writer =
                FileWriter::appendTo(linkedModule(), path_, true, info_.channels, threads);
            const auto more = walk(300, 18);
            writer->write(more.data(), 300);
        }  // destroyed unfinished, as an exception leaves it
        EXPECT_EQ(contents(path_), before);
        EXPECT_NE(access((path_ + kJournalSuffix).c_str(), F_OK), 0);
    }
}

// A file another program replaced while values were appended to it (not through our writers,
// which hold the lock) is found at finish, and the success is not claimed.
TEST_F(AppendTest, APathReplacedWhileAppendedToIsNotReportedAsAppended) {
    writeNew(walk(60, 19));
    auto writer = FileWriter::appendTo(linkedModule(), path_, true, info_.channels);
    const auto more = walk(40, 20);
    writer->write(more.data(), 40);
    put(dir_ + "/other", {1, 2, 3});
    ASSERT_EQ(rename((dir_ + "/other").c_str(), path_.c_str()), 0);
    try {
        writer->finish();
        ADD_FAILURE() << "finished as if appended";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("was replaced by another program"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(contents(path_), (std::vector<uint8_t>{1, 2, 3}));
}

// Every writer takes the one lock: no replace while an append writes, no append while a stream
// writes its file in place; a reader says the file is being written rather than cut short.
TEST_F(AppendTest, OneLockForEveryWriter) {
    writeNew(walk(60, 21));
    {
        auto writer = FileWriter::appendTo(linkedModule(), path_, true, info_.channels);
        try {
            NewFileSink replace(path_, true);
            ADD_FAILURE() << "replaced a file an append writes";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("another process is writing it"),
                      std::string::npos);
        }
        writer->finish();
    }
    // An append to a file without its index keeps its lock while it reads it, and a reader
    // meanwhile says it is being written, not that an append stopped.
    {
        auto cut = contents(path_);
        cut.resize(cut.size() - 10);
        put(path_, cut);
        auto writer = FileWriter::appendTo(linkedModule(), path_, true, info_.channels, 1, {},
                                           Unfinished::kKeep);
        EXPECT_THROW(FileWriter::appendTo(linkedModule(), path_, true, info_.channels, 1, {},
                                          Unfinished::kKeep),
                     FileError);
        const auto more = walk(30, 23);
        writer->write(more.data(), 30);  // a frame is written: no index until finish
        FileSource source(path_);
        FileReader reader(linkedModule(), source);
        EXPECT_NE(reader.indexNote().find("being written"), std::string::npos)
            << reader.indexNote();
        EXPECT_FALSE(reader.stoppedAppend().has_value());
        writer->finish();
    }
    const std::string streamed = dir_ + "/streamed.xelo";
    {
        StreamFileSink sink(streamed);
        FileWriter writer(linkedModule(), sink, info_, streamed);
        const auto values = walk(120, 22);
        writer.write(values.data(), 120);  // two whole frames reach the file
        EXPECT_THROW(FileWriter::appendTo(linkedModule(), streamed, true, info_.channels),
                     FileError);
        FileSource source(streamed);
        FileReader reader(linkedModule(), source);
        EXPECT_NE(reader.indexNote().find("being written"), std::string::npos)
            << reader.indexNote();
        EXPECT_EQ(reader.length(), 100u);
    }
    unlink(streamed.c_str());
}

// A journal beside an unfinished file that is not about it (another file's, or one the file was
// copied away from) names no stopped append: the file is unfinished, no more.
TEST_F(AppendTest, AJournalOfAnotherFileIsNoStoppedAppend) {
    writeNew(walk(100, 30));
    auto writer = FileWriter::appendTo(linkedModule(), path_, true, info_.channels);
    const auto journal = contents(path_ + kJournalSuffix);
    writer.reset();           // undone, its lock let go
    writeNew(walk(100, 31));  // another file of the same shape
    auto cut = contents(path_);
    cut.resize(cut.size() - 30);  // its index cut
    put(path_, cut);
    put(path_ + kJournalSuffix, journal);
    FileSource source(path_);
    FileReader reader(linkedModule(), source);
    EXPECT_FALSE(reader.stoppedAppend().has_value()) << reader.indexNote();
    EXPECT_EQ(reader.indexNote().find("an append stopped"), std::string::npos);
    unlink((path_ + kJournalSuffix).c_str());
}

// A journal goes with the writer that made it, or with the file it was about: one put in its
// place meanwhile stays, and a new file that takes the name takes a stale one away.
TEST_F(AppendTest, AJournalGoesWithItsWriterOrItsFile) {
    writeNew(walk(100, 32));
    const std::string journal = path_ + kJournalSuffix;
    {
        auto writer = FileWriter::appendTo(linkedModule(), path_, true, info_.channels);
        auto theirs = contents(journal);
        theirs.back() ^= 1;
        put(journal, theirs);
        const auto more = walk(20, 33);
        writer->write(more.data(), 20);
        writer->finish();
        EXPECT_EQ(contents(journal), theirs);
    }
    writeNew(walk(10, 34));
    EXPECT_NE(access(journal.c_str(), F_OK), 0) << "a journal about the file replaced stays";
}

// A journal reads back as it was written, and only whole: any change to it is damage, named,
// and never used to cut a file.
TEST_F(AppendTest, AJournalIsReadOnlyWhole) {
    AppendJournal j;
    j.sizeBefore = 1000;
    j.framesEnd = 900;
    j.valuesBefore = 77;
    j.framesBefore = 3;
    j.headerCrc = 0x12345678;
    j.bytesBeforeEnd = 0x9ABCDEF0;
    j.tail.assign(100, 0x5A);
    writeJournal(path_, j);
    std::optional<AppendJournal> back = readJournal(path_);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->sizeBefore, 1000u);
    EXPECT_EQ(back->framesEnd, 900u);
    EXPECT_EQ(back->valuesBefore, 77u);
    EXPECT_EQ(back->framesBefore, 3u);
    EXPECT_EQ(back->headerCrc, 0x12345678u);
    EXPECT_EQ(back->bytesBeforeEnd, 0x9ABCDEF0u);
    EXPECT_EQ(back->tail, j.tail);
    const auto whole = contents(path_ + kJournalSuffix);
    for (size_t at = 0; at < whole.size(); at += 7) {
        auto changed = whole;
        changed[at] ^= 0x10;
        put(path_ + kJournalSuffix, changed);
        EXPECT_THROW(readJournal(path_), FileError) << "byte " << at;
    }
    put(path_ + kJournalSuffix, std::vector<uint8_t>(whole.begin(), whole.end() - 1));
    EXPECT_THROW(readJournal(path_), FileError);
    // Fields that disagree with its length, under a sound CRC, are damage too.
    for (uint64_t sizeBefore : {uint64_t{899}, uint64_t{1001}}) {
        AppendJournal odd = j;
        odd.sizeBefore = sizeBefore;
        writeJournal(path_, odd);
        EXPECT_THROW(readJournal(path_), FileError) << sizeBefore;
    }
    removeJournal(path_);
    EXPECT_FALSE(readJournal(path_).has_value());
}

}  // namespace
}  // namespace xelo::file
