// Sources read exactly what is there and name the file when they cannot; the new-file sink
// leaves nothing under its path until commit, nothing at all when dropped, never replaces a file
// it was not asked to nor one another writer holds, keeps a replaced file's mode, and removes the
// temporaries writers that are gone left; a stream's sink keeps what it wrote.
#include "support/byte_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "file_sinks.h"
#include "support/file_error.h"

namespace xelo::file {
namespace {

// Checks the sources and the sink against real files, each disk test in its own directory, which
// goes away with its files at the end of the test. The directory listing is the main evidence for
// the sink: its temporary lies beside the target, so a leftover shows up as an extra entry. Sinks
// are declared after the TempDir and so are destroyed before it. faultOf turns a FileError into
// text, which the tests search for the path and the reason.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char name[] = "/tmp/byte_io_test_XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = name;
    }
    ~TempDir() {
        // entries() finishes its listing before the first unlink, so the directory does not change
        // while it is read. unlink takes files, not directories, and rmdir needs an empty
        // directory, so tests must not create subdirectories here.
        for (const auto& entry : entries()) unlink((path_ + "/" + entry).c_str());
        rmdir(path_.c_str());
    }
    // A copy would remove the same directory a second time.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::set<std::string> entries() const {
        std::set<std::string> out;
        DIR* d = opendir(path_.c_str());
        // If the directory cannot be opened, e is null at once and the result is an empty set.
        while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.insert(n);
        }
        if (d != nullptr) closedir(d);
        return out;
    }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

// Other exception types pass through to the test. The fallback text matches none of the searched
// messages, so a missing fault fails the check.
template <typename F>
std::string faultOf(F&& f) {
    try {
        f();
    } catch (const FileError& e) {
        return e.what();
    }
    return "(no FileError)";
}

TEST(MemorySource, ReadsInRangeAndRefusesPastIt) {
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    MemorySource source(data, sizeof data, "mem");
    uint8_t out[5] = {};
    source.read(1, out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{2, 3, 4, 5}));
    // The view points into the caller's array; nothing is copied.
    EXPECT_EQ(source.view(2, 3), data + 2);
    // Reading zero bytes exactly at the end is allowed, while the same read at offset 6 is refused
    // below.
    source.read(5, out, 0);
    // The last range would wrap: UINT64_MAX + 2 is 1 in 64 bits, so a plain test of offset + count
    // against the size 5 would let it through.
    for (const auto& range : {std::pair<uint64_t, size_t>{1, 5}, {6, 0}, {UINT64_MAX, 2}}) {
        const uint64_t offset = range.first;
        const size_t count = range.second;
        EXPECT_NE(faultOf([&] { source.read(offset, out, count); }).find("mem: ends at byte 5"),
                  std::string::npos)
            << offset << "+" << count;
        EXPECT_THROW(source.view(offset, count), FileError);
    }
}

TEST(FileSource, ReadsAFileAndNamesItInFaults) {
    TempDir dir;
    put(dir / "a", "hello, file");
    FileSource source(dir / "a");
    EXPECT_EQ(source.size(), 11u);
    // A file source has no bytes in memory to point at, so view returns null and callers must use
    // read.
    EXPECT_EQ(source.view(0, 1), nullptr);
    char out[5] = {};
    source.read(7, out, 4);
    EXPECT_EQ(std::string(out, 4), "file");
    EXPECT_NE(faultOf([&] { source.read(8, out, 4); }).find(dir / "a" + ": ends at byte 11"),
              std::string::npos);

    // Cut short while open: the read fails with words, not with garbage.
    ASSERT_EQ(truncate((dir / "a").c_str(), 3), 0);
    // Bytes 2 to 5 lay within the 11 bytes at opening, but after the cut just byte 2 is left.
    EXPECT_NE(faultOf([&] { source.read(2, out, 4); }).find("cut short"), std::string::npos);

    EXPECT_NE(
        faultOf([&] { FileSource missing(dir / "none"); }).find(dir / "none" + ": cannot open"),
        std::string::npos);
    // Opening a directory for reading can succeed on Linux, so it has to be refused explicitly.
    EXPECT_NE(faultOf([&] { FileSource directory(dir / "."); }).find("is a directory"),
              std::string::npos);
}

TEST(NewFileSink, NothingUnderThePathBeforeCommit) {
    TempDir dir;
    {
        NewFileSink sink(dir / "out", false);
        sink.write("abc", 3);
        sink.write("def", 3);
        EXPECT_EQ(dir.entries().count("out"), 0u);
        EXPECT_EQ(dir.entries().size(), 1u);  // the temporary, beside the path
        sink.commit();
    }
    EXPECT_EQ(contents(dir / "out"), "abcdef");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"out"}));
    struct stat st {};
    ASSERT_EQ(stat((dir / "out").c_str(), &st), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the expected mode is 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // as any new file, not a temporary's 0600
}

TEST(NewFileSink, ANameOfTheLongestLengthIsWritten) {
    TempDir dir;
    // A temporary named by adding a suffix to this name would be too long to create.
    const std::string name(255, 'n');  // the most a file name may have
    NewFileSink sink(dir / name, false);
    sink.write("abc", 3);
    sink.commit();
    EXPECT_EQ(contents(dir / name), "abc");
}

TEST(NewFileSink, DroppedUncommittedLeavesNothing) {
    TempDir dir;
    {
        NewFileSink sink(dir / "out", false);
        sink.write("partial", 7);
    }
    EXPECT_TRUE(dir.entries().empty());

    // Unwinding from an error leaves nothing either, and keeps a file that was there.
    put(dir / "kept", "old");
    try {
        // Even with replacing allowed, the old file must survive, because the exception destroys
        // the sink before any commit.
        NewFileSink sink(dir / "kept", true);
        sink.write("new", 3);
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"kept"}));
    EXPECT_EQ(contents(dir / "kept"), "old");
}

TEST(NewFileSink, ReplacesOnlyWhenAsked) {
    TempDir dir;
    put(dir / "out", "old");
    EXPECT_NE(faultOf([&] { NewFileSink sink(dir / "out", false); }).find("already exists"),
              std::string::npos);
    EXPECT_EQ(contents(dir / "out"), "old");

    // A file that appears while the sink writes is not replaced either.
    {
        NewFileSink sink(dir / "late", false);
        sink.write("new", 3);
        put(dir / "late", "someone else's");
        EXPECT_NE(faultOf([&] { sink.commit(); }).find("already exists"), std::string::npos);
    }
    EXPECT_EQ(contents(dir / "late"), "someone else's");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"out", "late"}));

    {
        NewFileSink sink(dir / "out", true);
        sink.write("new", 3);
        EXPECT_EQ(contents(dir / "out"), "old");
        sink.commit();
    }
    EXPECT_EQ(contents(dir / "out"), "new");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"out", "late"}));
}

// A replace that fails after it has locked the file it replaces (here no descriptor is left for
// its temporary) lets that lock go: the next writer of the name is not refused as if another
// process were writing it.
#if defined(__SANITIZE_ADDRESS__)
#define XELO_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XELO_TEST_UNDER_SANITIZER 1
#endif
#endif
TEST(NewFileSink, AReplaceThatFailsLetsGoOfTheFileItWouldReplace) {
#ifdef XELO_TEST_UNDER_SANITIZER
    // Out of descriptors, the sanitizers' own checks (a pipe opened to probe memory) fail and
    // report faults that are theirs: the builds without one run the test.
    GTEST_SKIP() << "no descriptor left, under a sanitizer";
#endif
    TempDir dir;
    put(dir / "out", "old");
    constexpr int kLimit = 64;
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    ASSERT_GE(was.rlim_cur, rlim_t{kLimit});
    // Every descriptor below the limit taken but the last: the file replaced opens, no more.
    std::vector<int> taken;
    for (int fd = 0; fd >= 0 && fd < kLimit - 2;) {
        fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) taken.push_back(fd);
    }
    struct rlimit tight = was;
    tight.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::string fault = faultOf([&] { NewFileSink sink(dir / "out", true); });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    for (int fd : taken) close(fd);
    EXPECT_FALSE(fault.empty());
    EXPECT_EQ(fault.find("another process is writing it"), std::string::npos) << fault;
    {
        NewFileSink sink(dir / "out", true);
        sink.write("new", 3);
        sink.commit();
    }
    EXPECT_EQ(contents(dir / "out"), "new");
}

TEST(NewFileSink, FaultsNameThePath) {
    TempDir dir;
    EXPECT_NE(faultOf([&] { NewFileSink sink(dir / "no/such/dir", true); })
                  .find(dir / "no/such/dir" + ": cannot create it: the temporary file " +
                        dir / "no/such/dir.partial-XXXXXX cannot be made in the folder " +
                        dir / "no/such"),
              std::string::npos);
    NewFileSink sink(dir / "x", false);
    sink.commit();
    EXPECT_NE(faultOf([&] { sink.write("a", 1); }).find(dir / "x"), std::string::npos);
    EXPECT_THROW(sink.commit(), FileError);
}

// A temporary file whose writer is gone (its lock free) is removed by the next writer of the
// same name; one whose writer still holds it stays, and so does a file of another name.
TEST(NewFileSink, TheNextWriterRemovesTemporariesLeftByWritersThatAreGone) {
    TempDir dir;
    put(dir / "out.partial-Ab12Cd", "left by a killed writer");
    put(dir / "out.partial-Live00", "still being written");
    put(dir / "other.partial-Zz9999", "another name's");
    put(dir / "out.partial-toolong", "not a temporary's name");
    int live = open((dir / "out.partial-Live00").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    {
        NewFileSink sink(dir / "out", false);
        sink.write("new", 3);
        sink.commit();
    }
    close(live);
    auto left = dir.entries();
    EXPECT_EQ(left.count("out.partial-Ab12Cd"), 0u);
    EXPECT_EQ(left.count("out.partial-Live00"), 1u);
    EXPECT_EQ(left.count("other.partial-Zz9999"), 1u);
    EXPECT_EQ(left.count("out.partial-toolong"), 1u);
    EXPECT_EQ(contents(dir / "out"), "new");
}

// A file replaced keeps its mode (its temporary never had a wider one), through a link too; and
// one another writer holds is not replaced.
TEST(NewFileSink, AReplacedFileKeepsItsModeAndLinkAndIsNotTakenFromAWriter) {
    TempDir dir;
    put(dir / "secret", "old");
    ASSERT_EQ(chmod((dir / "secret").c_str(), 0640), 0);
    ASSERT_EQ(symlink("secret", (dir / "link").c_str()), 0);
    {
        NewFileSink sink(dir / "link", true);
        struct stat st {};
        ASSERT_EQ(fstat(sink.descriptor(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        sink.write("new", 3);
        sink.commit();
    }
    struct stat st {};
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((dir / "secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(contents(dir / "secret"), "new");

    int held = open((dir / "secret").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_NE(faultOf([&] {
                  NewFileSink sink(dir / "secret", true);
              }).find("another process is writing it"),
              std::string::npos);
    close(held);
    EXPECT_EQ(contents(dir / "secret"), "new");
}

// A stream's file is made under its own name and stays when its writer goes, whole or not;
// discard removes it; it never takes a name that exists.
TEST(StreamFileSink, WritesUnderItsNameAndKeepsWhatItWrote) {
    TempDir dir;
    {
        StreamFileSink sink(dir / "log");
        sink.write("abc", 3);
        EXPECT_EQ(contents(dir / "log"), "abc");
    }
    EXPECT_EQ(contents(dir / "log"), "abc");
    EXPECT_NE(faultOf([&] { StreamFileSink sink(dir / "log"); }).find("already exists"),
              std::string::npos);
    {
        StreamFileSink sink(dir / "gone");
        sink.discard();
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"log"}));
}

}  // namespace
}  // namespace xelo::file
