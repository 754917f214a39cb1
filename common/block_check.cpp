// The hosts' completeness check, written once in C++ over the codec's own grammar (so that it
// always counts as decompress does) and called from C, C++ and Cython alike through a C
// interface. It allocates nothing and throws nothing.
#include "block_check.h"

#include <cstdio>
#include <cstring>

#include "block_header.h"
#include "codec/block_format.h"
#include "codec/element_grammar.h"

// These tie the C header's constants to the codec's at compile time: a change on one side alone
// stops the build instead of letting hosts misread the header.
static_assert(kXeloBlockHeaderBytes == xelo::codec::kHeaderBytes);
static_assert(kXeloBlockCountOffset == xelo::codec::kCountOffset);
static_assert(kXeloBlockTagOffset == xelo::codec::kTagOffset);
static_assert(XELO_BLOCK_TAG_SIGNED == xelo::codec::kTagSigned);
static_assert(XELO_BLOCK_TAG_UNSIGNED == xelo::codec::kTagUnsigned);

namespace {

constexpr uint64_t kWordBits = 32;

// True when every bit of payload from bit `from` on is zero, and the payload ends within the
// 32-bit word that holds bit `from - 1`.
bool onlyZeroFillAfter(const uint8_t* payload, uint32_t byteCount, uint64_t from) {
    // Rounds up to whole words, in bytes: for from = 70, (70 + 31) / 32 is 3 words, so wordEnd is
    // 12 and a payload of 13 bytes fails.
    uint64_t wordEnd = (from + kWordBits - 1) / kWordBits * (kWordBits / 8);
    if (byteCount > wordEnd) return false;
    uint64_t byte = from / 8;
    if (from % 8 != 0) {
        // Bits count from the top of each byte. For from = 70, 6 bits of byte 8 are used and fill
        // is (1 << 2) - 1 = 3, the two low bits that must be zero.
        auto fill = uint8_t((1u << (8 - from % 8)) - 1);
        if ((payload[byte] & fill) != 0) return false;
        ++byte;
    }
    for (; byte < byteCount; ++byte) {
        if (payload[byte] != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" void xeloCheckBlock(const uint8_t* block, size_t size, XeloBlockCheck* check) {
    *check = XeloBlockCheck{kXeloBlockSound, 0, 0, 0, 0, 0};
    if (size < kXeloBlockHeaderBytes) {
        check->fault = kXeloBlockShorterThanHeader;
        return;
    }
    // Must come before byteCount is narrowed to 32 bits, which would drop the high part of a
    // larger size.
    if (size > UINT32_MAX) {
        check->fault = kXeloBlockTooLarge;
        return;
    }
    check->claimed = xeloBlockCount(block);
    const uint8_t* payload = block + kXeloBlockHeaderBytes;
    auto byteCount = uint32_t(size - kXeloBlockHeaderBytes);
    uint64_t bitCount = uint64_t{byteCount} * 8;
    uint64_t endBit = 0;
    bool ended = false;
    // The walk hands over each element with the bit where it ends. One that ends past bitCount
    // drew on the zeros read beyond the payload, so it is left out of complete: with 4 payload
    // bytes, an end at bit 32 counts and one at 33 does not.
    check->decoded =
        xelo::codec::walkElements(payload, byteCount, xelo::codec::decodeRoom(check->claimed),
                                  [&](xelo::codec::Element e, uint64_t bitEnd) {
                                      if (e == xelo::codec::Element::kEnd) {
                                          ended = true;
                                          endBit = bitEnd;
                                      } else if (bitEnd <= bitCount) {
                                          ++check->complete;
                                      }
                                  });
    // Must come before the end mark test, which would fault such a block; endByte and
    // trailingBytes stay 0.
    if (check->claimed == 0 && byteCount == 0) return;  // what compress writes for no values
    if (!ended) {
        check->fault = kXeloBlockNoEndMark;
        return;
    }
    // An end mark that ends at bit 70 gives 8 + (70 + 7) / 8 = 17. A block of 20 bytes then has 3
    // trailing bytes, still sound if they are zero fill, so trailingBytes alone is no fault.
    check->endByte = kXeloBlockHeaderBytes + (endBit + 7) / 8;
    check->trailingBytes = size - check->endByte;
    // The count is compared first, so a block with both faults is reported as a mismatch.
    if (check->decoded != check->claimed) {
        check->fault = kXeloBlockCountMismatch;
    } else if (!onlyZeroFillAfter(payload, byteCount, endBit)) {
        check->fault = kXeloBlockTrailingBytes;
    }
}

extern "C" bool xeloBlockIsEncoding(const uint8_t* block, size_t size, const uint8_t* encoded,
                                    size_t encodedSize) {
    // Keeps the comparison below within both buffers.
    if (encodedSize < kXeloBlockHeaderBytes || size < encodedSize) return false;
    // The tag names how the values are read, not how they are coded: the count and payload on.
    if (std::memcmp(block + kXeloBlockCountOffset, encoded + kXeloBlockCountOffset,
                    encodedSize - kXeloBlockCountOffset) != 0) {
        return false;
    }
    if (size == encodedSize) return true;
    auto payloadBytes = uint32_t(encodedSize - kXeloBlockHeaderBytes);
    if (size - kXeloBlockHeaderBytes > UINT32_MAX) return false;
    // An encoding with 9 payload bytes gives from = 72, so the block's payload may run to 12 bytes
    // if the last three are zero.
    return onlyZeroFillAfter(block + kXeloBlockHeaderBytes, uint32_t(size - kXeloBlockHeaderBytes),
                             uint64_t{payloadBytes} * 8);
}

extern "C" void xeloCheckDecodedBlock(const uint8_t* block, size_t size, const uint32_t* values,
                                      uint32_t count, XeloCompressor* compressor,
                                      XeloCompressUInt32 compress, XeloBlockCheck* check) {
    static const uint32_t kNoValue = 0;  // compress takes no null array, even for no values
    const uint8_t* encoded = nullptr;
    uint32_t encodedSize = 0;
    // Each test guards the next: the size before the count is read from the header, the count
    // before the cost of encoding, and success of compress before encoded is looked at. On a match
    // the three counts are all count, with no walk needed.
    if (size >= kXeloBlockHeaderBytes && count == xeloBlockCount(block) &&
        compress(compressor, count != 0 ? values : &kNoValue, count, &encoded, &encodedSize) &&
        xeloBlockIsEncoding(block, size, encoded, encodedSize)) {
        // The encoder ends at the byte that ends the end mark; no values need no end mark.
        uint64_t endByte = count != 0 ? encodedSize : 0;
        *check = XeloBlockCheck{kXeloBlockSound, count,   count,
                                count,           endByte, count != 0 ? size - endByte : 0};
        return;
    }
    xeloCheckBlock(block, size, check);  // also when compress failed: the walk needs no memory
}

extern "C" void xeloDescribeBlockFault(const XeloBlockCheck* c, char* text, size_t textSize) {
    if (textSize == 0) return;
    auto claimed = static_cast<unsigned long>(c->claimed);
    auto complete = static_cast<unsigned long>(c->complete);
    auto decoded = static_cast<unsigned long>(c->decoded);
    switch (c->fault) {
        case kXeloBlockSound: text[0] = '\0'; return;
        case kXeloBlockShorterThanHeader:
            std::snprintf(text, textSize, "shorter than the 8-byte block header");
            return;
        case kXeloBlockTooLarge:
            std::snprintf(text, textSize, "larger than 4 GiB, which no block is");
            return;
        case kXeloBlockNoEndMark:
            // Asked first, since complete >= claimed holds for any block that claims 0 values and
            // would give the wrong words.
            if (claimed == 0) {
                std::snprintf(text, textSize,
                              "damaged: its header claims no values, yet a payload with no end "
                              "mark follows it");
            } else if (complete >= claimed) {
                std::snprintf(text, textSize,
                              "cut short or damaged: no end mark after the %lu values its header "
                              "claims, which are all there",
                              claimed);
            } else {
                std::snprintf(text, textSize,
                              "cut short or damaged: no end mark, and only %lu of the %lu values "
                              "its header claims are whole",
                              complete, claimed);
            }
            return;
        case kXeloBlockCountMismatch:
            std::snprintf(text, textSize,
                          "damaged: it holds %lu values before its end mark, but its header "
                          "claims %lu",
                          decoded, claimed);
            return;
        case kXeloBlockTrailingBytes:
            // Places are byte offsets from the block's start, as a hex dump shows them.
            if (c->trailingBytes == 0) {
                std::snprintf(text, textSize,
                              "damaged: bits that are not zero follow its end mark in its last "
                              "byte, at offset %llu",
                              static_cast<unsigned long long>(c->endByte - 1));
            } else {
                std::snprintf(text, textSize,
                              "%llu bytes follow its end mark, from offset %llu on: more than "
                              "zero fill to the end of its 32-bit word (joined blocks, or damage)",
                              static_cast<unsigned long long>(c->trailingBytes),
                              static_cast<unsigned long long>(c->endByte));
            }
            return;
    }
    // Reached only by a fault value outside the cases, so that text is still terminated.
    text[0] = '\0';
}
