// Streams the encoder never writes still decode one defined way, since stored blocks may hold
// them; and the decoder stays inside the bytes and the room it is given.
#include <gtest/gtest.h>

#include <random>

#include "test_support.h"

namespace xelo::test {
namespace {

struct Stream {
    const char* name;
    Bytes payload;
    Values expected;
};

const Stream kStreams[] = {
    {"no_leading_escape", hexBytes("98 00 04"), {3}},
    {"sixteen_zero_bits_repeat", hexBytes("01 00 00 00 05 00 00 00 01"), {5, 5}},
    {"zero_byte_then_code_of_last_class",
     hexBytes("01 00 00 03 E8 80 00 14 00 04"),
     {1000, 1000, 998}},
    {"zero_byte_then_code_before_any_class", bitBytes("00000000 00000101  00000000 00000001"), {0}},
    // After a class 6 code, 00000000 and the byte 00000011 read ten more bits: magnitude
    // 0b1000000000 (512) + 1008, sign 1, so 1008 - 1520.
    {"zero_byte_then_code_of_class_6",
     bitBytes("00000001 00000000000000000000000000000000  0000001 0000000000 0"
              "00000000 00000011 0000000001  00000000 00000001"),
     {0, 1008, uint32_t(1008 - 1520)}},
    // An escape does not change the most recent class.
    {"escape_keeps_the_class",
     bitBytes("01 0000 0 0  00000001 00000000000000000000000001100100  00000000 10000011"
              "00000000 00000001"),
     {16, 100, 100 - 17}},
    {"empty", {}, {}},
    {"terminator_only", hexBytes("00 01"), {}},
};

void PrintTo(const Stream& c, std::ostream* os) { *os << c.name; }

class OddStream : public ::testing::TestWithParam<Stream> {};

TEST_P(OddStream, DecodesAsDefined) {
    for (const DecoderForm& form : libraryDecoders()) {
        EXPECT_EQ(decodePayload(GetParam().payload, 1 << 16, form.decode), GetParam().expected)
            << form.name;
    }
    EXPECT_EQ(decodePayload(GetParam().payload, 1 << 16, reference::decode), GetParam().expected);
}

TEST_P(OddStream, BytesAfterTheTerminatorChangeNothing) {
    if (GetParam().payload.empty()) return;
    std::mt19937 rng(7);
    for (int tail : {1, 3, 4, 5, 17}) {
        Bytes p = GetParam().payload;
        for (int i = 0; i < tail; ++i) p.push_back(uint8_t(rng()));
        for (const DecoderForm& form : libraryDecoders()) {
            EXPECT_EQ(decodePayload(p, 1 << 16, form.decode), GetParam().expected)
                << form.name << ": " << tail << " bytes appended";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, OddStream, ::testing::ValuesIn(kStreams),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(UnterminatedPayload, ZerosEndAtTheGuard) {
    // N zero bytes with zeros supplied beyond them: 2 * floor(8N / 32) + 3 repeats of 0.
    for (uint32_t n = 1; n <= 70; ++n) {
        Values expected(2 * (8 * n / 32) + 3, 0);
        EXPECT_EQ(decodePayload(Bytes(n, 0)), expected) << n << " bytes";
        EXPECT_EQ(decodePayload(Bytes(n, 0), 1 << 16, reference::decode), expected) << n;
    }
}

TEST(UnterminatedPayload, StopsWithinAFewBytesPastItsEndWhateverItHolds) {
    // 0x82 0x08 0x20 is four class 0 codes of +1; no terminator ever comes.
    for (uint32_t n : {1u, 2u, 3u, 30u, 31u, 32u, 3000u}) {
        Bytes p(n);
        for (uint32_t i = 0; i < n; ++i)
            p[i] = uint8_t(i % 3 == 0 ? 0x82 : i % 3 == 1 ? 0x08 : 0x20);
        Values v = decodePayload(p);
        // The reader stops once it has fetched more than a word past the end; the bits read
        // before that bound the values it can emit, six bits at least each.
        EXPECT_LE(v.size(), (8 * uint64_t(n) + 64 + 32) / 6 + 1) << n;
        EXPECT_GE(v.size(), 8 * uint64_t(n) / 6) << n;
    }
}

TEST(DecoderRoom, NeverWritesPastTheRoom) {
    // Class 0 codes, then the byte-aligned zero pattern; and escapes.
    Bytes escapes;
    for (int i = 0; i < 1500; ++i)
        escapes.insert(escapes.end(), {0x01, 0x12, 0x34, 0x56, uint8_t(i)});
    for (const Bytes& p : {Bytes(3000, 0x80), escapes}) {
        for (const DecoderForm& form : libraryDecoders()) {
            for (uint32_t room : {1u, 2u, 5u, 9u, 15u, 1024u}) {
                Values out(room + 8, 0xC0FFEEu);  // canary after the room
                uint32_t written = form.decode(p.data(), uint32_t(p.size()), out.data(), room);
                EXPECT_EQ(written, room) << form.name;
                for (size_t i = room; i < out.size(); ++i) {
                    ASSERT_EQ(out[i], 0xC0FFEEu) << form.name << ", room " << room;
                }
            }
            uint32_t untouched = 0xC0FFEEu;
            EXPECT_EQ(form.decode(p.data(), uint32_t(p.size()), &untouched, 0), 0u) << form.name;
            EXPECT_EQ(untouched, 0xC0FFEEu) << form.name;
        }
    }
}

TEST(DecoderReads, NothingPastTheLastByteGiven) {
    // Every payload, cut at every length, decoded from flush against an unreadable page: a read
    // past the last byte faults, and the result matches an ordinary copy of the same bytes.
    GuardedRegion region(4096);
    const Values encoded[] = {{5}, {100, 103, 90}, {0, 0x80000000u, 7, 7, 2000, 1}};
    std::vector<Bytes> payloads = {Bytes(64, 0), Bytes(64, 0x80), Bytes(64, 0xFF)};
    for (const DecoderForm& form : libraryDecoders()) {
        for (const Values& v : encoded) {
            Bytes p = encodePayload(v);
            Values out(4096);
            out.resize(form.decode(region.place(p), uint32_t(p.size()), out.data(), 4096));
            EXPECT_EQ(out, v) << form.name;
        }
    }
    for (const Values& v : encoded) payloads.push_back(encodePayload(v));
    for (const Bytes& full : payloads) {
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            Values expected = decodePayload(Bytes(full.begin(), full.begin() + long(cut)), 4096,
                                            reference::decode);
            for (const DecoderForm& form : libraryDecoders()) {
                const uint8_t* at = region.place(full.data(), cut);
                Values out(4096);
                out.resize(form.decode(at, uint32_t(cut), out.data(), uint32_t(out.size())));
                EXPECT_EQ(out, expected) << form.name << ", cut at " << cut;
            }
        }
    }
}

}  // namespace
}  // namespace xelo::test
