// xelo inspect BLOCK: a report of what a block holds, walked by the grammar the decoder follows,
// so that its counts are the decoder's.
#include <algorithm>
#include <cstdio>

#include "block_check.h"
#include "codec/block_format.h"
#include "codec/byte_order.h"
#include "codec/element_grammar.h"
#include "commands.h"
#include "input_file.h"

namespace xelo::cli {

namespace {

const char* const kHelp =
    "usage: xelo inspect [OPTIONS] BLOCK\n"
    "Prints the block's tag, count, payload length, bits per value, the codes it holds by\n"
    "class, whether a terminator ends it, whether its count matches what decodes, and whether\n"
    "it is exactly what the encoder writes for those values. '-' reads standard input. Exits 3\n"
    "when the block is damaged, has an unknown tag, or is not as the encoder would write it.\n";

struct Census {
    uint64_t classCodes[codec::kClassCount] = {};
    uint64_t escapes = 0;
    uint64_t repeats = 0;
    uint64_t lastClassCodes = 0;
    bool startsWithEscape = false;
    bool terminated = false;
    uint64_t endBit = 0;  // just past the last element read
};

unsigned long long ull(uint64_t n) { return static_cast<unsigned long long>(n); }

int run(Module& module, const Args& a, Status&) {
    if (a.positional.size() != 1) throw UsageError("inspect takes one BLOCK");
    InputFile input(a.positional[0]);
    const uint8_t* block = input.data();
    if (input.size() < codec::kHeaderBytes) checkBlockTag(input);  // says why it is no block
    if (input.size() > UINT32_MAX) throw ToolError(input.name() + ": larger than any block (4 GiB)");
    auto payloadBytes = uint32_t(input.size() - codec::kHeaderBytes);
    const uint8_t* payload = block + codec::kHeaderBytes;
    uint32_t claimed = codec::loadLe32(block + codec::kCountOffset);

    Census c;
    bool first = true;
    uint32_t walked = codec::walkElements(
        payload, payloadBytes, codec::decodeRoom(claimed), [&](codec::Element e, uint64_t bit) {
            using codec::Element;
            if (first) c.startsWithEscape = e == Element::kEscape;
            first = false;
            c.endBit = bit;
            if (e == Element::kEscape) ++c.escapes;
            else if (e == Element::kRepeat) ++c.repeats;
            else if (e == Element::kLastClass) ++c.lastClassCodes;
            else if (e == Element::kEnd) c.terminated = true;
            else ++c.classCodes[int(e)];
        });
    uint32_t decodedClaim = 0;
    Values values = module.decompress(block, input.size(), input.name(), decodedClaim);

    const char* kind = tagKind(block);
    bool knownTag = *kind != '\0';
    bool empty = claimed == 0 && payloadBytes == 0;
    std::printf("file:        %s (%zu bytes)\n", input.name().c_str(), input.size());
    std::printf("tag:         %s (%s)\n", tagText(block).c_str(),
                knownTag ? kind : "unknown: not a block of this codec");
    std::printf("count:       %u\n", claimed);
    std::printf("payload:     %u bytes", payloadBytes);
    if (claimed != 0) std::printf(", %.3f bits/value", 8.0 * double(payloadBytes) / claimed);
    std::printf("\nelements:    %u", walked);
    if (empty) std::printf(" (a well-formed empty block)");
    std::printf("\n");
    for (int k = 0; k < codec::kClassCount; ++k) {
        std::printf("  class %d (|step| %u-%u): %llu\n", k, codec::kClassBase[k],
                    codec::kClassLimit[k] - 1, ull(c.classCodes[k]));
    }
    std::printf("  escapes:   %llu\n", ull(c.escapes));
    if (c.repeats + c.lastClassCodes != 0 || (!c.startsWithEscape && walked != 0)) {
        std::printf("  not as the encoder writes: %llu zero-prefixed repeats, %llu zero-prefixed "
                    "codes%s\n", ull(c.repeats), ull(c.lastClassCodes),
                    c.startsWithEscape ? "" : ", no leading escape");
    }
    bool tidyEnd = empty || (c.terminated && (c.endBit + 7) / 8 == payloadBytes);
    if (empty) {
        std::printf("terminator:  none needed: no values\n");
    } else if (c.terminated) {
        std::printf("terminator:  yes, ending at bit %llu%s\n", ull(c.endBit),
                    tidyEnd ? "" : "; bytes follow it");
    } else {
        std::printf("terminator:  none: the payload is cut short or damaged\n");
    }
    bool countMatches = values.count == claimed;
    std::printf("decodes to:  %zu values (%s)\n", values.count,
                countMatches ? "matches the count" : "the count says otherwise: damaged");
    if (values.count != walked) {
        // The walk and the decoder follow one grammar; a difference is a fault of this tool.
        throw ToolError(input.name() + ": the walk counted " + std::to_string(walked) +
                        " values where the decoder gives " + std::to_string(values.count));
    }
    bool canonical = false;
    if (knownTag) {
        Values again = values;
        again.isUnsigned = std::string(kind) == "unsigned";
        BlockView b = module.compress(again, input.name());
        canonical = b.size == input.size() && std::equal(b.data, b.data + b.size, block);
    }
    std::printf("canonical:   %s\n",
                canonical   ? "yes, exactly what the encoder writes"
                : knownTag ? "no, the encoder writes these values differently"
                           : "no: the tag is unknown");
    return countMatches && canonical ? 0 : kExitDamaged;
}

}  // namespace

const Command& inspectCommand() {
    static const Command c{"inspect", kHelp, {}, run};
    return c;
}

}  // namespace xelo::cli
