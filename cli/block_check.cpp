/*
 * Recognises a block by its first bytes, without decoding it. checkBlockTag tests the length
 * first, because the two functions it then calls read the tag without any bounds check of their
 * own.
 */
#include "block_check.h"

#include <cstdio>

#include "codec/block_format.h"
#include "codec/byte_order.h"

namespace xelo::cli {

const char* tagKind(const uint8_t* block) {
    uint32_t tag = codec::loadLe32(block + codec::kTagOffset);
    // The empty string doubles as the "unknown" answer; checkBlockTag looks only at its first
    // character.
    return tag == codec::kTagSigned ? "signed" : tag == codec::kTagUnsigned ? "unsigned" : "";
}

std::string tagText(const uint8_t* block) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", block[0], block[1], block[2],
                  block[3]);
    return text;
}

void checkBlockTag(const InputFile& input) {
    if (input.size() < codec::kHeaderBytes) {
        throw ToolError(input.name() + ": " + std::to_string(input.size()) +
                        " bytes are shorter than the 8-byte block header");
    }
    if (*tagKind(input.data()) == '\0') {
        throw ToolError(input.name() + ": not a block: its tag is " + tagText(input.data()) +
                        " (blocks start A3 BC 00 00 or A2 BC 00 00)");
    }
}

}  // namespace xelo::cli
