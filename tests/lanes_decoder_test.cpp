// The side-by-side decoder (bench/lanes/decoder_lanes.h) against the reference: eight payloads at
// once must give each the count and values the reference gives it alone, at every room, with each
// payload flush against an unreadable page and nothing written after its values.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "codec/element_grammar.h"
#include "decoder_lanes.h"
#include "test_support.h"

#if XELO_X86_AVX2
namespace xelo::test {
namespace {

using codec::x86::kLanes;
using codec::x86::LaneBlock;
using Rng = std::mt19937;

constexpr uint32_t kCanary = 0xC0FFEE11u;

// Decodes the eight payloads side by side, each placed against a guard page, and holds each
// lane to the reference and to the single-block AVX2 form.
void expectLanesAsAlone(const std::vector<Bytes>& payloads, const std::vector<uint32_t>& rooms,
                        const std::string& what) {
    ASSERT_EQ(payloads.size(), size_t(kLanes));
    ASSERT_EQ(rooms.size(), size_t(kLanes));
    std::vector<std::unique_ptr<GuardedRegion>> regions;
    std::vector<Values> outs(kLanes);
    LaneBlock blocks[kLanes];
    for (size_t i = 0; i < size_t(kLanes); ++i) {
        regions.push_back(std::make_unique<GuardedRegion>(payloads[i].size()));
        outs[i].assign(size_t(rooms[i]) + 16, kCanary);
        blocks[i] = {regions[i]->place(payloads[i]), uint32_t(payloads[i].size()), outs[i].data(),
                     rooms[i]};
    }
    uint32_t counts[kLanes];
    codec::x86::decodeLanesAvx2(blocks, counts);
    for (size_t i = 0; i < size_t(kLanes); ++i) {
        Values expected = decodePayload(payloads[i], rooms[i], reference::decode);
        ASSERT_EQ(decodePayload(payloads[i], rooms[i], codec::x86::decodeAvx2), expected);
        ASSERT_EQ(counts[i], expected.size()) << what << ", lane " << i;
        for (size_t k = counts[i]; k < outs[i].size(); ++k) {
            ASSERT_EQ(outs[i][k], kCanary) << what << ", lane " << i << ": value " << k
                                           << " written past the " << counts[i] << " returned";
        }
        outs[i].resize(counts[i]);
        ASSERT_EQ(outs[i], expected) << what << ", lane " << i;
    }
}

// Values whose steps are of the classes from first to last, with escapes in escapePercent of
// the places: every element the encoder writes.
Values walkOf(Rng& rng, size_t n, int first, int last, int escapePercent) {
    Values v(n);
    uint32_t x = uint32_t(rng());
    for (auto& e : v) {
        if (int(rng() % 100) < escapePercent) {
            x += 2032 + uint32_t(rng()) % (0xFFFFFFFFu - 2 * 2032);
        } else {
            int k = first + int(rng() % uint32_t(last - first + 1));
            uint32_t m = codec::kClassBase[k] + uint32_t(rng()) % (uint32_t{1} << (k + 4));
            x += rng() & 1 ? 0u - m : m;
        }
        e = x;
    }
    return v;
}

std::string bitsOf(uint32_t value, int n) {
    std::string s;
    for (int b = n - 1; b >= 0; --b) s += char('0' + (value >> b & 1));
    return s;
}

// A stream of every element, the ones the encoder never writes among them (00000000 00000000,
// 00000000 and a code of the most recent class), ending with a terminator or not at all.
Bytes oddStream(Rng& rng, size_t elements, bool terminated) {
    std::string bits;
    for (size_t j = 0; j < elements; ++j) {
        uint32_t kind = rng() % 16;
        if (kind < 10) {
            int k = int(rng() % 7);
            bits += std::string(size_t(k), '0') + "1" +
                    bitsOf(uint32_t(rng()), codec::classMagnitudeBits(k)) + bitsOf(rng() & 1, 1);
        } else if (kind < 12) {
            bits += "00000001" + bitsOf(uint32_t(rng()), 32);
        } else if (kind < 13) {
            bits += "00000000 00000000";
        } else {
            // The byte after 00000000 is 2 or more; the bits after it are whatever comes.
            bits += "00000000" + bitsOf(2 + uint32_t(rng()) % 254, 8);
        }
    }
    if (terminated) bits += "00000000 00000001";
    return bitBytes(bits);
}

TEST(LanesDecoder, EncodedBlocksOfEveryClassMixAndLength) {
    Rng rng(11);
    const int mixes[][3] = {{0, 0, 0}, {0, 2, 0},  {4, 4, 0},  {0, 6, 0},  {5, 6, 0},
                            {0, 6, 1}, {0, 6, 12}, {1, 3, 50}, {0, 0, 100}};
    for (const auto& mix : mixes) {
        for (size_t n : {size_t(0), size_t(1), size_t(9), size_t(200), size_t(3001)}) {
            std::vector<Bytes> payloads;
            std::vector<uint32_t> rooms;
            for (int i = 0; i < kLanes; ++i) {
                // Lengths that differ from lane to lane, so that lanes end at different steps.
                size_t count = n == 0 ? 0 : n + rng() % (n / 4 + 1);
                payloads.push_back(encodePayload(walkOf(rng, count, mix[0], mix[1], mix[2])));
                rooms.push_back(codec::decodeRoom(uint32_t(count)));
            }
            expectLanesAsAlone(payloads, rooms,
                               "classes " + std::to_string(mix[0]) + "-" + std::to_string(mix[1]) +
                                   ", " + std::to_string(mix[2]) + "% escapes, " +
                                   std::to_string(n) + " values");
        }
    }
}

TEST(LanesDecoder, StreamsOfEveryElementTerminatedOrNot) {
    Rng rng(12);
    for (int round = 0; round < 60; ++round) {
        std::vector<Bytes> payloads;
        for (int i = 0; i < kLanes; ++i) {
            payloads.push_back(oddStream(rng, 50 + rng() % 400, round % 3 != 0));
        }
        expectLanesAsAlone(payloads, std::vector<uint32_t>(kLanes, 1u << 12),
                           "odd streams, round " + std::to_string(round));
    }
}

TEST(LanesDecoder, BlocksCutAtEveryLength) {
    Rng rng(13);
    Bytes whole = encodePayload(walkOf(rng, 400, 0, 6, 3));
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        std::vector<Bytes> payloads;
        for (int i = 0; i < kLanes; ++i) {
            // Lane 0 takes each cut; the others are cut at random, some whole.
            size_t length =
                i == 0 ? cut : std::min(whole.size(), size_t(rng() % (whole.size() + 40)));
            payloads.emplace_back(whole.begin(), whole.begin() + long(length));
        }
        expectLanesAsAlone(payloads, std::vector<uint32_t>(kLanes, 1u << 12),
                           "cut at " + std::to_string(cut));
    }
}

TEST(LanesDecoder, RoomsOfEverySize) {
    Rng rng(14);
    std::vector<Bytes> payloads;
    for (int i = 0; i < kLanes; ++i) payloads.push_back(encodePayload(walkOf(rng, 300, 0, 3, 2)));
    for (uint32_t room = 1; room <= 310; ++room) {
        // Every lane the same room, then rooms that differ by lane around it.
        expectLanesAsAlone(payloads, std::vector<uint32_t>(kLanes, room),
                           "room " + std::to_string(room));
        std::vector<uint32_t> rooms;
        for (int i = 0; i < kLanes; ++i) rooms.push_back(1 + (room + uint32_t(rng()) % 24) % 320);
        expectLanesAsAlone(payloads, rooms, "rooms around " + std::to_string(room));
    }
}

TEST(LanesDecoder, RandomBytesAsTheSingleBlockPathDecodesThem) {
    Rng rng(15);
    for (int round = 0; round < 300; ++round) {
        std::vector<Bytes> payloads;
        std::vector<uint32_t> rooms;
        for (int i = 0; i < kLanes; ++i) {
            Bytes p(rng() % 600);
            // Mostly high bytes in some rounds, so that class codes run long between the rest.
            uint32_t floor = round % 2 == 0 ? 0 : 0x40;
            for (auto& b : p) b = uint8_t(floor + rng() % (256 - floor));
            payloads.push_back(p);
            rooms.push_back(round % 5 == 0 ? 1 + uint32_t(rng()) % 64 : 1u << 12);
        }
        expectLanesAsAlone(payloads, rooms, "random bytes, round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace xelo::test
#endif
