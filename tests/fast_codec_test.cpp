// The library's encoder and decoder against the reference codec: the same bytes for every array,
// the same count and values for every payload, whatever it holds and whatever the room.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <random>
#include <set>
#include <span>
#include <string>

#include "test_support.h"

namespace xelo::test {
namespace {

using Rng = std::mt19937;

uint32_t draw(Rng& rng) { return uint32_t(rng()); }

// Arrays of every shape: steps within each class, at class edges, escapes, and mixtures.
std::vector<Values> arraysOfEveryShape() {
    std::vector<Values> out;
    Rng rng(5);
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 33u, 100u, 4097u}) {
        for (uint32_t maxStep : {0u, 1u, 15u, 16u, 47u, 200u, 1000u, 2031u, 2032u, 70000u}) {
            Values v(n);
            uint32_t x = draw(rng);
            for (auto& e : v) e = x += (maxStep == 0 ? 0 : draw(rng) % (2 * maxStep + 1)) - maxStep;
            out.push_back(v);
        }
        // Steady rates: steps that stay within one class for long stretches, in both signs.
        for (uint32_t rate : {150u, 250u, 600u, 1500u}) {
            Values steady(n);
            uint32_t t = draw(rng);
            for (auto& e : steady)
                e = t += (draw(rng) % 64 == 0 ? 0u - rate : rate) + draw(rng) % 17 - 8;
            out.push_back(steady);
        }
        Values mixed(n);
        for (auto& e : mixed) {
            uint32_t pick = draw(rng) % 4;
            e = pick == 0 ? draw(rng) : pick == 1 ? uint32_t(INT32_MIN) : draw(rng) % 3000;
        }
        out.push_back(mixed);
    }
    return out;
}

Bytes randomBytes(Rng& rng, size_t n, int zeroBias) {
    Bytes b(n);
    for (auto& e : b) {
        uint32_t r = draw(rng);
        e = int(r % 100) < zeroBias ? uint8_t(r >> 8 & 3) : uint8_t(r >> 16);
    }
    return b;
}

// Arrays made of the stretches the fast forms take whole (class 0 codes, escapes, one steady
// class) and of changes between them at every offset.
std::vector<Values> runShapedArrays() {
    Values class0(400), escapes(400), steady(400), mixed(400), noise(400);
    Rng rng(21);
    uint32_t a = 0, b = 0, c = 0;
    for (size_t i = 0; i < 400; ++i) {
        class0[i] = a += draw(rng) % 31 - 15;
        escapes[i] = draw(rng);
        steady[i] = b += 250 + draw(rng) % 17 - 8;
        mixed[i] = (i / 37) % 2 ? draw(rng) : (c += draw(rng) % 9 - 4);
        // Escapes with single class codes of every class between them, at every gap.
        noise[i] = i > 0 && draw(rng) % 8 == 0 ? noise[i - 1] + draw(rng) % 4063 - 2031 : draw(rng);
    }
    return {class0, escapes, steady, mixed, noise};
}

void expectSameDecode(const Bytes& payload, uint32_t room) {
    Values plain = decodePayload(payload, room, reference::decode);
    for (const DecoderForm& form : libraryDecoders()) {
        Values fast = decodePayload(payload, room, form.decode);
        ASSERT_EQ(fast.size(), plain.size())
            << form.name << ": " << payload.size() << " bytes, room " << room;
        ASSERT_EQ(fast, plain) << form.name << ": " << payload.size() << " bytes, room " << room;
    }
}

TEST(FastEncoder, EveryFormWritesTheReferenceBytesForEveryArray) {
    std::vector<Values> arrays = arraysOfEveryShape();
    for (const Values& v : runShapedArrays()) {
        // Every start, so each stretch meets the writer at every bit offset and group position.
        for (std::ptrdiff_t start = 0; start < 16; ++start)
            arrays.emplace_back(v.begin() + start, v.end());
    }
    for (const Values& v : arrays) {
        Bytes expected = encodePayload(v, reference::encode);
        ASSERT_EQ(encodePayload(v), expected) << v.size() << " values";
        for (const EncoderForm& form : libraryEncoders()) {
            ASSERT_EQ(encodePayload(v, form.encode), expected)
                << form.name << ": " << v.size() << " values";
        }
    }
}

// An array whose group of steps, repeated three times, comes after `lead` steps of 3, so that the
// group meets every position of the encoder's own groups.
Values afterLeadingSteps(uint32_t lead, std::span<const int32_t> steps) {
    Values v{1000};
    for (uint32_t i = 0; i < lead; ++i) v.push_back(v.back() + 3);
    for (int round = 0; round < 3; ++round) {
        for (int32_t step : steps) v.push_back(v.back() + uint32_t(step));
    }
    return v;
}

// The portable encoder writes four class 0 codes at once when the four magnitudes' OR is below
// 16. Groups at that edge, from both sides, at every position of the groups: an OR of exactly 16
// (one magnitude of 16 among class 0 ones) must not take the shortcut. Processors without AVX2
// encode every block this way, so the portable form is named here, not left to the choice.
TEST(FastEncoder, PortableFourClass0ShortcutAtItsEdge) {
    struct Group {
        const char* name;
        int32_t steps[4];
    };
    const Group groups[] = {
        {"or 15, all class 0", {15, -15, 15, -15}},  {"or 15 from its bits", {8, 4, -2, 1}},
        {"or 16, one 16 first", {16, 0, 0, 0}},      {"or 16, one 16 last", {0, 0, 0, -16}},
        {"or 16, all 16", {16, -16, 16, -16}},       {"or 31, 16 and 15", {16, 15, -1, 0}},
        {"or 16, 16 between zeros", {0, -16, 0, 0}},
    };
    for (const Group& g : groups) {
        for (uint32_t lead = 0; lead < 4; ++lead) {
            SCOPED_TRACE(std::string(g.name) + ", after " + std::to_string(lead) + " steps");
            Values v = afterLeadingSteps(lead, g.steps);
            Bytes expected = encodePayload(v, reference::encode);
            EXPECT_EQ(encodePayload(v, codec::encodePortable), expected);
            EXPECT_EQ(decodePayload(expected, uint32_t(v.size())), v)
                << "the reference's own bytes";
        }
    }
}

// Groups of eight steps at the edges of the ways the vector encoder hands a group to the writer:
// in one put or two by the group's length (48 to 52 bits), two or four by its longest code (class
// 4 against class 5), codes at the most bits a class holds, and escapes at each place among class
// codes. Each group comes after every count of leading steps, so it meets every group position.
TEST(FastEncoder, EveryFormAtTheEdgesOfItsGroupPuts) {
    constexpr int32_t kEsc = 1 << 20;  // a step no class holds
    struct Group {
        const char* name;
        int32_t steps[8];
    };
    const Group groups[] = {
        {"class 0, 48 bits", {15, -15, 0, 1, -1, 7, -8, 15}},
        {"one class 1, 50 bits", {16, 0, 0, 0, 0, 0, 0, 0}},
        {"one class 1 last, 50 bits", {0, 0, 0, 0, 0, 0, 0, -47}},
        {"two class 1, 52 bits", {16, 0, 0, 0, 0, 0, 0, -16}},
        {"class 0 and 1 alternating", {16, 0, -47, 15, 20, -3, 47, 1}},
        {"class 4 at its most, 112 bits", {495, -495, 495, -495, 495, -495, 495, -495}},
        {"class 4 and one class 5", {495, -495, 495, -496, 495, -495, 495, -495}},
        {"class 6 at its most, 144 bits", {2031, -2031, 2031, -2031, 2031, -2031, 2031, -2031}},
        {"classes 0 to 6", {0, 16, 48, 112, 240, 496, 1008, -2031}},
        {"escape first", {kEsc, 2031, -2031, 2031, -2031, 2031, -2031, 2031}},
        {"escape last", {2031, -2031, 2031, -2031, 2031, -2031, 2031, -kEsc}},
        {"escapes between", {2031, kEsc, 0, -kEsc, 1008, kEsc, -2031, kEsc}},
        {"one class code among escapes", {kEsc, kEsc, kEsc, -2032, 2031, kEsc, -kEsc, kEsc}},
        {"most negative step", {INT32_MIN, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Group& g : groups) {
        for (uint32_t lead = 0; lead < 8; ++lead) {
            SCOPED_TRACE(std::string(g.name) + ", after " + std::to_string(lead) + " steps");
            Values v = afterLeadingSteps(lead, g.steps);
            Bytes expected = encodePayload(v, reference::encode);
            for (const EncoderForm& form : libraryEncoders()) {
                EXPECT_EQ(encodePayload(v, form.encode), expected) << form.name;
            }
        }
    }
}

TEST(FastEncoder, EveryFormStaysInItsRoomAtTheWorstCase) {
    // Every value an escape; the room is exact, so the sanitizers and the canary see any spill.
    for (uint32_t n : {1u, 9u, 1001u}) {
        Values v(n);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint32_t(i & 1) << 31;
        size_t room = codec::encodeRoomBytes(v.size());
        for (const EncoderForm& form : libraryEncoders()) {
            Bytes out(room + 8, 0xAA);
            uint64_t length = form.encode(v.data(), uint32_t(v.size()), out.data());
            EXPECT_EQ(length, codec::maxPayloadBytes(v.size())) << form.name;
            for (size_t i = room; i < out.size(); ++i) {
                ASSERT_EQ(out[i], 0xAA) << form.name << ": " << n << " values";
            }
        }
    }
}

TEST(FastDecoder, MatchesTheReferenceOnEncodedPayloadsAtEveryRoom) {
    for (const Values& v : arraysOfEveryShape()) {
        Bytes p = encodePayload(v);
        for (uint32_t room : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 64u, 1u << 16}) expectSameDecode(p, room);
        EXPECT_EQ(decodePayload(p), v);
    }
}

TEST(FastDecoder, MatchesTheReferenceOnArbitraryBytes) {
    // Random bytes reach every odd stream: zero prefixes, repeats, codes of the last class, and
    // no terminator. Biased towards small bytes, they hit the 00000000 paths often.
    Rng rng(11);
    for (int round = 0; round < 3000; ++round) {
        size_t n = draw(rng) % 200;
        Bytes p = randomBytes(rng, n, round % 3 == 0 ? 0 : round % 3 == 1 ? 40 : 90);
        expectSameDecode(p, 1u << 16);
        expectSameDecode(p, 1 + draw(rng) % 9);
    }
}

TEST(FastDecoder, MatchesTheReferenceOnDamagedPayloads) {
    Rng rng(12);
    for (const Values& v : arraysOfEveryShape()) {
        Bytes good = encodePayload(v);
        if (good.empty()) continue;
        for (int k = 0; k < 8; ++k) {
            Bytes bad = good;
            bad[draw(rng) % bad.size()] ^= uint8_t(1u << (draw(rng) % 8));
            expectSameDecode(bad, 1u << 16);
            bad.resize(draw(rng) % (good.size() + 1));
            expectSameDecode(bad, 1u << 16);
        }
    }
}

TEST(FastDecoder, EveryFormReadsNothingPastTheBlockInItsRuns) {
    // Runs of each kind that the decoder takes in tight loops, cut at every length and placed
    // flush against an unreadable page: a load past the payload faults.
    GuardedRegion region(4096);
    for (const Values& v : runShapedArrays()) {
        Bytes p = encodePayload(v);
        for (size_t cut = 0; cut <= p.size(); ++cut) {
            for (const DecoderForm& form : libraryDecoders()) {
                Values out(v.size() + 1024);
                uint32_t n = form.decode(region.place(p.data(), cut), uint32_t(cut), out.data(),
                                         uint32_t(out.size()));
                if (cut == p.size()) {
                    ASSERT_EQ(n, v.size()) << form.name;
                    out.resize(n);
                    ASSERT_EQ(out, v) << form.name;
                }
            }
        }
    }
}

// The tables the dispatch and every test loop share: names that tell the forms apart in a
// failure, and a last row that is the portable form, so that every processor has a form.
TEST(FastCodec, EachTableNamesItsFormsAndEndsWithThePortableOne) {
    auto check = [](const auto& forms) {
        ASSERT_FALSE(forms.empty());
        EXPECT_STREQ(forms.back().name, "portable");
        EXPECT_TRUE(forms.back().available());
        std::set<std::string> names;
        for (const auto& form : forms) EXPECT_TRUE(names.insert(form.name).second) << form.name;
    };
    check(codec::decoderForms());
    check(codec::encoderForms());
}

#if defined(__x86_64__) && defined(__linux__)
TEST(FastCodec, FormChoiceFollowsTheProcessorsOwnReport) {
    // The kernel's flags for this processor ("abm" is how it reports LZCNT). It lists AVX2 only
    // where the operating system saves the 256-bit registers.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
            flags = line.substr(line.find(':') + 1) + " ";
            break;
        }
    }
    ASSERT_FALSE(flags.empty());
    auto has = [&](const char* flag) {
        std::string word = " ";
        word.append(flag).append(" ");
        return flags.find(word) != std::string::npos;
    };
    bool fastClz = has("abm");
    bool avx2 = has("avx2") && has("bmi1") && has("bmi2") && fastClz;
    // The forms the tables offer here, best first: each where the processor has what it uses.
    std::vector<std::string> decoders, encoders;
    if (avx2) decoders.emplace_back("avx2"), encoders.emplace_back("avx2");
    if (fastClz) decoders.emplace_back("fast-clz");
    decoders.emplace_back("portable"), encoders.emplace_back("portable");
    auto names = [](const auto& forms) {
        std::vector<std::string> out;
        for (const auto& form : forms) out.emplace_back(form.name);
        return out;
    };
    EXPECT_EQ(names(libraryDecoders()), decoders);
    EXPECT_EQ(names(libraryEncoders()), encoders);
}
#endif

}  // namespace
}  // namespace xelo::test
