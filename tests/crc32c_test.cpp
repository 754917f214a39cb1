// CRC-32C held to an independent implementation (the python3-crc32c package) over lengths and
// alignments that take the library through its short, vector and tail paths, and the chunked
// feeding held to the whole, across the library's int length as well.
#include "format/crc32c.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace xelo::file {
namespace {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(random());
    return out;
}

struct Piece {
    size_t offset, length;
};

// What python3-crc32c says of each piece of the bytes.
std::vector<uint32_t> pythonCrcs(const std::vector<uint8_t>& bytes,
                                 const std::vector<Piece>& pieces) {
    char path[] = "/tmp/crc32c_test_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    std::string command =
        "/usr/bin/python3 -c 'import crc32c, sys\n"
        "d = open(sys.argv[1], \"rb\").read()\n"
        "for a in sys.argv[2:]:\n"
        "    o, n = map(int, a.split(\":\"))\n"
        "    print(crc32c.crc32c(d[o:o + n]))' ";
    command += path;
    for (const auto& p : pieces) {
        command += ' ';
        command += std::to_string(p.offset);
        command += ':';
        command += std::to_string(p.length);
    }
    std::vector<uint32_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    unsigned long value = 0;
    while (pipe != nullptr && std::fscanf(pipe, "%lu", &value) == 1) out.push_back(uint32_t(value));
    int status = pipe != nullptr ? pclose(pipe) : -1;
    unlink(path);
    EXPECT_EQ(status, 0) << "python3-crc32c is needed (Debian: python3-crc32c)";
    return out;
}

TEST(Crc32c, MatchesAnIndependentImplementation) {
    auto bytes = randomBytes((1u << 20) + 64, 7);
    std::vector<Piece> pieces;
    for (size_t length : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(8), size_t(15),
                          size_t(16), size_t(31), size_t(63), size_t(64), size_t(65), size_t(255),
                          size_t(256), size_t(1000), size_t(4096 + 7), size_t(1) << 20}) {
        for (size_t offset : {size_t(0), size_t(1), size_t(3), size_t(8), size_t(13)})
            pieces.push_back({offset, length});
    }
    auto expected = pythonCrcs(bytes, pieces);
    ASSERT_EQ(expected.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(crc32c(bytes.data() + pieces[i].offset, pieces[i].length), expected[i])
            << "offset " << pieces[i].offset << ", " << pieces[i].length << " bytes";
    }
}

TEST(Crc32c, CheckValueOfTheStandard) {
    EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32c(nullptr, 0), 0u);
}

TEST(Crc32c, ContinuesAcrossEverySplit) {
    auto bytes = randomBytes(300, 11);
    uint32_t whole = crc32c(bytes.data(), bytes.size());
    for (size_t split = 0; split <= bytes.size(); ++split) {
        uint32_t first = crc32c(bytes.data(), split);
        EXPECT_EQ(crc32c(bytes.data() + split, bytes.size() - split, first), whole) << split;
    }
}

TEST(Crc32c, ChunkedFeedingGivesTheWhole) {
    auto bytes = randomBytes(10000, 13);
    uint32_t whole = crc32c(bytes.data(), bytes.size());
    for (size_t chunk : {size_t(1), size_t(2), size_t(7), size_t(64), size_t(4095), size_t(9999),
                         size_t(10000), size_t(1) << 30}) {
        EXPECT_EQ(crc32cInChunks(bytes.data(), bytes.size(), 0, chunk), whole) << chunk;
        EXPECT_EQ(crc32cInChunks(bytes.data() + 5000, 5000,
                                 crc32cInChunks(bytes.data(), 5000, 0, chunk), chunk),
                  whole)
            << chunk;
    }
}

// Over 2 GiB of zeros (the kernel's zero page: no memory is used) in one call, which the wrapper
// must feed in chunks below the library's int length, against the same bytes in small pieces.
TEST(Crc32c, InputsPastTheLibrarysIntLength) {
    const size_t size = (size_t(1) << 31) + 13;
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    const auto* bytes = static_cast<const uint8_t*>(p);
    uint32_t pieces = 0;
    const size_t piece = size_t(1) << 26;
    for (size_t at = 0; at < size; at += piece) {
        pieces = crc32c(bytes + at, std::min(piece, size - at), pieces);
    }
    EXPECT_EQ(crc32c(bytes, size), pieces);
    munmap(p, size);
}

}  // namespace
}  // namespace xelo::file
