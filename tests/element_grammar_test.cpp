// The grammar's walk, which the tool's inspect counts with, against the decoder: the same count
// for every payload and room, on every form of the decoder. The fuzz corpora are the payloads:
// golden blocks, odd streams, cut and damaged ones, and what the fuzzers grew from them.
#include "codec/element_grammar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/decoder.h"
#include "library_forms.h"

namespace xelo::test {
namespace {

std::vector<std::vector<uint8_t>> corpusPayloads() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(XELO_FUZZ_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        out.push_back(bytes);
        // A block's payload, too: the bytes after its header.
        if (bytes.size() > 8) out.emplace_back(bytes.begin() + 8, bytes.end());
    }
    return out;
}

uint32_t walkCount(const std::vector<uint8_t>& payload, uint32_t room) {
    return codec::walkElements(payload.data(), uint32_t(payload.size()), room,
                               [](codec::Element, uint64_t) {});
}

TEST(ElementGrammar, WalkCountsWhatEveryDecoderFormDecodes) {
    auto payloads = corpusPayloads();
    ASSERT_GT(payloads.size(), 500u);
    std::vector<uint32_t> out(70000);
    for (const auto& p : payloads) {
        for (uint32_t room : {1u, 2u, 7u, 8u, 9u, 64u, 1025u, 65536u}) {
            uint32_t walked = walkCount(p, room);
            uint32_t size = uint32_t(p.size());
            for (const DecoderForm& form : libraryDecoders()) {
                EXPECT_EQ(walked, form.decode(p.data(), size, out.data(), room))
                    << form.name << ", room " << room;
            }
        }
    }
}

TEST(ElementGrammar, WalkSeesEveryKindOfElement) {
    // An escape of 5, a class 0 code (+2), a class 6 code (+1008), a repeat, a zero-prefixed
    // code of class 6 (00000000 00000010 and its 10 further bits), then the terminator.
    const std::vector<uint8_t> payload = {0x01, 0x00, 0x00, 0x00, 0x05, 0x90, 0x08, 0x00,
                                          0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40};
    std::vector<codec::Element> seen;
    uint32_t n = codec::walkElements(payload.data(), uint32_t(payload.size()), 100,
                                     [&](codec::Element e, uint64_t) { seen.push_back(e); });
    using E = codec::Element;
    std::vector<E> expected = {E::kEscape, E(0), E(6), E::kRepeat, E::kLastClass, E::kEnd};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(n, 5u);
    std::vector<uint32_t> out(200);
    ASSERT_EQ(codec::decodePortable(payload.data(), uint32_t(payload.size()), out.data(), 100), n);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + n),
              (std::vector<uint32_t>{5, 7, 1015, 1015, 2023}));
}

}  // namespace
}  // namespace xelo::test
