// What a frame does to a channel's values before the block codes them, and the reader's undoing
// of it (file_format.h, "Coding" and "Pairs"): differences taken p times, a pair of channels as a
// side and one of them or their mid, and the exact bytes each order would cost, so that the
// writer picks the fewest without coding every candidate. Writer and reader share these
// functions, so the two sides of each form are written once, beside each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/file_format.h"

namespace xelo::file {

// Whether a stretch's values are signed: as the frame's, or always when it holds differences or
// a side (which are signed whatever the values were). Plain storage extends by this kind.
inline bool stretchSigned(bool frameSigned, uint8_t differences, uint8_t form) {
    return frameSigned || differences > 0 || form == kFormSideOfNext || form == kFormSideOfPrevious;
}

// D applied `times` times in place: y0, y1 - y0, y2 - y1, ... modulo 2^32.
void takeDifferences(uint32_t* values, uint32_t count, unsigned times);
// The same into out (count values), the values left as they are.
void differencesOf(const uint32_t* values, uint32_t count, unsigned times, uint32_t* out);
// The processors whose vector units the forms below take, built with their instructions by
// function attributes and run only where the processor reports them.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define XELO_FILE_AVX2 1
#endif

// The coding's forms: the loops that vector units speed, the running sums that undo
// differences, the sums that weigh every order and the predicted stretches' synthesis. One
// table, best first, each row a form built for this target with its name and whether this
// processor runs it; the last row is the portable form, which runs everywhere. The coding takes
// the first available row, picked once; the tests loop over the table and hold every available
// row to the portable one. To add a form, give it a row above the forms it beats, under the
// condition it is built on.
struct OrderSums;
struct Unsynthesised;
struct CodingForm {
    const char* name;
    // `times` (1 or 2) running sums in place; undoDifferences does any other count itself.
    void (*runningSums)(uint32_t* values, uint32_t count, unsigned times);
    // Adds the order sums of values[3 ..] as far as the form goes, and returns where it stopped
    // (3 for a form that leaves them all to the portable loop).
    uint32_t (*addOrderSums)(const uint32_t* values, uint32_t count, OrderSums& sums);
    // Up to kSynthesisLanes predicted stretches finished (predicted_synthesis.h).
    void (*synthesiseSideBySide)(const Unsynthesised* stretches, size_t n);
    bool (*available)();
};
std::span<const CodingForm> codingForms();
const CodingForm& chosenCodingForm();

// Its inverse: `times` running sums in place, modulo 2^32.
void undoDifferences(uint32_t* values, uint32_t count, unsigned times,
                     const CodingForm& form = chosenCodingForm());

// Side and mid of a pair, count values each. sideFits is false when some L - R needs 33 bits,
// the values taken as the frame's kind; then the pair is not to be formed.
bool sideFits(const uint32_t* left, const uint32_t* right, uint32_t count, bool isSigned);
void makeSide(const uint32_t* left, const uint32_t* right, uint32_t count, uint32_t* side);
void makeMid(const uint32_t* left, const uint32_t* right, uint32_t count, bool isSigned,
             uint32_t* mid);

// Undoes a pair in place, given the two channels' forms as the entries name them: `left` and
// `right` hold what the entries stored and then the channels' values. Forms must be a pair the
// reader has checked (pairFormsSound).
void undoPair(uint8_t leftForm, uint8_t rightForm, uint32_t* left, uint32_t* right, uint32_t count);
// Whether channel c starts a pair: its form and the next channel's are one of the three pair
// forms (forms holds one a channel).
bool pairStartsAt(const uint8_t* forms, uint32_t channels, uint32_t c);
// Whether channel forms, one per channel, make disjoint pairs of adjacent channels only.
bool pairFormsSound(const uint8_t* forms, uint32_t channels);

// Bytes of a plain stretch of `count` values differenced `differences` times, w bytes a value:
// its first `differences` values, which hold its start and are as large as the values, take 4.
inline uint64_t plainStretchBytes(uint8_t differences, uint32_t count, uint8_t width) {
    const uint32_t start = differences < count ? differences : count;
    return uint64_t{kPlainValueBytes} * start + uint64_t{width} * (count - start);
}

// Bytes of a packed stretch, w bits a value: its first `differences` values in 4 bytes, then
// a base (4 bytes), then each other value less the base in w bits (1..32), to the byte.
inline uint64_t packedStretchBytes(uint8_t differences, uint32_t count, uint8_t bits) {
    const uint32_t start = differences < count ? differences : count;
    return uint64_t{kPlainValueBytes} * (start + 1) + (uint64_t{bits} * (count - start) + 7) / 8;
}

// The packed bits of `count` values less `base`, `bits` (1..32) each, least significant first:
// ceil(bits x count / 8) bytes at out, which pack writes whole and unpack reads no further than.
void packValues(const uint32_t* values, uint32_t count, uint32_t base, unsigned bits, uint8_t* out);
void unpackValues(const uint8_t* in, uint32_t count, uint32_t base, unsigned bits, uint32_t* out);

// What each order would store for count values: the block's exact bytes (as the codec's encoder
// writes it, header included), the fewest bytes a plain value after the stretch's start takes
// (1..4), and the bits a packed one takes with its base, for orders 1 .. kMaxOrder (index 0 is
// order 1).
struct OrderCosts {
    uint64_t blockBytes[kMaxOrder] = {};
    uint8_t plainBytes[kMaxOrder] = {};
    uint8_t packedBits[kMaxOrder] = {};
    uint32_t packedBase[kMaxOrder] = {};
    uint64_t plain(unsigned order, uint32_t count) const {
        return plainStretchBytes(uint8_t(order - 1), count, plainBytes[order - 1]);
    }
    uint64_t packed(unsigned order, uint32_t count) const {
        return packedStretchBytes(uint8_t(order - 1), count, packedBits[order - 1]);
    }
    // How the writer stores a stretch at an order: the fewest bytes; of equals, a block before
    // plain values, and plain before packed.
    uint8_t storage(unsigned order, uint32_t count) const {
        const uint64_t block = blockBytes[order - 1], p = plain(order, count);
        const uint64_t q = packed(order, count);
        if (q < p && q < block) return kStoragePacked;
        return p < block ? kStoragePlain : kStorageBlock;
    }
    uint64_t stored(unsigned order, uint32_t count) const {
        switch (storage(order, count)) {
            case kStoragePlain: return plain(order, count);
            case kStoragePacked: return packed(order, count);
            default: return blockBytes[order - 1];
        }
    }
};
void measureOrders(const uint32_t* values, uint32_t count, bool isSigned, OrderCosts& costs,
                   const CodingForm& form = chosenCodingForm());

}  // namespace xelo::file
