/*
 * Screens a block by length and tag, then decodes it and judges the result, so that damage ends in
 * a ToolError or, when lenient, in a shortened run of values and a warning. decodeWholeBlock does
 * not call checkBlockTag itself.
 */
#include "read_block.h"

#include <algorithm>
#include <cstdio>

#include "block_check.h"  // the hosts' shared check, in common/
#include "block_header.h"
#include "codec/block_format.h"

namespace xelo::cli {

// Never null: checkBlockTag dereferences the result and takes a leading NUL as an unknown tag.
const char* tagKind(const uint8_t* block) {
    uint32_t tag = xeloBlockTag(block);
    return tag == XELO_BLOCK_TAG_SIGNED     ? "signed"
           : tag == XELO_BLOCK_TAG_UNSIGNED ? "unsigned"
                                            : "";
}

// Reads four bytes unchecked, so the caller must know the block holds them.
std::string tagText(const uint8_t* block) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", block[0], block[1], block[2], block[3]);
    return text;
}

void checkBlockTag(const InputFile& input) {
    // Must come first, since the tag checks below read the block's opening bytes without a length.
    if (input.size() < codec::kHeaderBytes) {
        throw ToolError(input.name() + ": " + std::to_string(input.size()) +
                        " bytes are shorter than the 8-byte block header");
    }
    if (*tagKind(input.data()) == '\0') {
        throw ToolError(input.name() + ": not a block: its tag is " + tagText(input.data()) +
                        " (blocks start A3 BC 00 00 or A2 BC 00 00)");
    }
}

Values decodeWholeBlock(Module& module, const InputFile& input, bool lenient,
                        const Status& status) {
    uint32_t claimed = 0;
    Values values = module.decompress(input.data(), input.size(), input.name(), claimed);
    // The check needs the decoded values, so it can only follow decompression.
    XeloBlockCheck check = module.checkDecoded(input.data(), input.size(), values);
    if (check.fault == kXeloBlockSound) return values;
    char fault[256];
    xeloDescribeBlockFault(&check, fault, sizeof fault);
    if (!lenient) {
        throw ToolError(input.name() + ": " + fault +
                        "; --lenient keeps the values whose bits are all there, and 'xelo "
                        "inspect' describes the block");
    }
    // Only ever lowers the count: 1000 decoded with 740 complete leaves 740, while 1200 complete
    // would leave 1000.
    values.count = std::min<size_t>(values.count, check.complete);
    status.say("xelo: warning: " + input.name() + ": " + fault + "; --lenient kept the first " +
               std::to_string(values.count) + " values, whose bits are all in the block");
    return values;
}

}  // namespace xelo::cli
