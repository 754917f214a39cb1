// The decoder: one pass over the payload, never reading past it and never writing past room.
//
// Why it is shaped so. A class code's length is known only once its leading zeros are counted,
// so from one code to the next there is a chain: count the zeros, double them, shift the window.
// Everything else a code needs (its difference from a table indexed by the code itself, the
// running sum, the store) hangs off that chain. The loop keeps the chain that short and adds as
// little as it can to it:
//  - Groups of three codes: three of the longest (18 bits) fit in a 64-bit window, so a group
//    needs no test of whether its codes fit, and the number of codes a group takes does not
//    depend on the data (a branch on that mispredicts whenever classes change).
//  - The window is cut from two words loaded a group ahead, at the byte where the group
//    starts, so that the next window is two shifts and an or away from the group's length and
//    no load waits on decoding.
//  - An escape or 00000000 among a group's codes ends the group (predicted: rare in class codes),
//    and an escape met so is taken at once.
//  - Runs (eight class 0 codes, escapes, one class from 1 to 6) are taken in the tight loops of
//    decoder_runs.h, whose loads do not wait on decoding at all. They are tried only where one is
//    likely: eight class 0 codes ahead, two escapes in a row, or several windows in a row that
//    each start a run of one class; a mixed stream then never enters them, and never pays a
//    mispredicted branch for a run it does not get.
// Everything else (the terminator, the rarer streams, a payload's last 32 bytes and the room's
// last values) takes the exact element-by-element path of element_grammar.h, which says how every
// stream decodes. The speeds behind these choices: docs/bench.txt.
//
// The body is written once and instantiated by each form of the decoder, under the instruction
// sets of that form's target; a form says, through its traits, how the leading zeros of a window
// are counted and which run loops it takes:
//   static int leadingZeros(uint64_t window): exact from 0 to 7, at least 8 above (64 for 0);
//   static uint32_t anyRun(bits, r, s, out, written, room): the run loops, as runs::anyRun
//     (PortableRuns gives the portable ones).
// Everything here is inlined into the form's own function, so that it is compiled for that
// form's instruction sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/always_inline.h"
#include "codec/bit_reader.h"
#include "codec/block_format.h"
#include "codec/byte_order.h"
#include "codec/decoder_runs.h"
#include "codec/element_grammar.h"

namespace xelo::codec::body {

// Bytes the general loop may read from base, the byte of a turn's first window (its offset from
// there below 64): the first group loads 16 bytes from at most base + 8, the second from at most
// 8 bytes further; an escape's value, loaded from inside a group's bits, lies before those ends.
inline constexpr uint64_t kLoopBytes = 32;
// Values a turn of two groups writes at most: three each (three codes, or fewer and an escape).
inline constexpr std::ptrdiff_t kTurnValues = 6;

// A run that takes fewer values than this did not pay for entering and leaving it; after each
// such run the general loop asks for two more windows in a row before entering another, up to
// sixteen.
inline constexpr uint32_t kPayingRun = 24;
inline constexpr uint32_t kMostSteadyNeeded = 0xFFFF;

// The general loop, from the reader and state, while the payload and the room last; returns
// the values written, with the reader and state exactly as if the elements had been read one by
// one.
template <class Form>
XELO_ALWAYS_INLINE uint32_t generalLoop(BitReader& r, DecodeState& s, uint32_t* out,
                                        uint32_t written, uint32_t room) {
    // A block's first element (an escape, as the encoder writes it) goes by the exact path.
    if (written == 0) return written;
    const uint8_t* const data = r.data;
    const uint64_t byteCount = r.byteCount;
    uint32_t value = s.value;
    int width = s.width;
    // Whether each of the last windows started a run of one class from 1 on, and how many in a
    // row it takes to enter one (as a mask): three, and more after each run that proved short,
    // so that a signal mostly of one class with others among it (as jittered clocks give) is
    // not entering and leaving runs all the time.
    uint32_t steadyWindows = 0;
    uint32_t steadyNeeded = 7;
    uint32_t* at = out + written;
    uint32_t* const end = out + room;
    // The reading position is 8 * base + offset, the offset below 8 after a restart and below 64
    // within a turn; a and b are the 16 bytes from base.
    uint64_t base = r.bitPosition >> 3;
    auto offset = unsigned(r.bitPosition & 7);
    uint64_t a = 0, b = 0;
    auto windowAt = [&]() XELO_LAMBDA_INLINE { return a << offset | b >> 1 >> (63 - offset); };
    // Three codes from the window, the first with `zeros` leading zeros, or fewer and an escape;
    // true when the next window's words are in a and b, false when they are to be fetched again
    // (00000000, or an escape reaching too far), with the codes before it taken.
    auto group = [&](uint64_t window, unsigned zeros) XELO_LAMBDA_INLINE {
        uint64_t next = base + (offset >> 3) + 1;
        uint64_t nextA = loadBe64(data + next), nextB = loadBe64(data + next + 8);
        // The bits taken, counted so that they end as the offset from next: from the bit where
        // next starts, 8 - (offset & 7) bits after the window's first (unsigned: it starts below
        // zero and passes it with the first code).
        unsigned used = (offset & 7) - 8;
        uint64_t w = window;
        unsigned before = 0;  // the zeros of the code before
        for (int j = 0; j < 3; ++j) {
            if (j > 0) {
                before = zeros;
                zeros = unsigned(Form::leadingZeros(w));
            }
            if (zeros >= unsigned(kEscapeZeros)) {
                at += j;
                if (j > 0) width = classMagnitudeBits(int(before));
                if (zeros != unsigned(kEscapeZeros)) {
                    offset += used + 8 - (offset & 7);
                    return false;  // 00000000: the exact path's
                }
                // An escape, which has cost its branch already, is taken here, its value loaded
                // (it may reach past the window) off the chain from code to code.
                uint64_t bit = base * 8 + offset + (used + 8 - (offset & 7)) + kEscapePrefixBits;
                *at++ = value = uint32_t(loadBe64(data + (bit >> 3)) << (bit & 7) >> 32);
                used += kEscapeBits;
                if (j < 2 || used <= 63) {
                    // The next words still hold the next window: go on without fetching again.
                    offset = used;
                    base = next;
                    a = nextA;
                    b = nextB;
                    return true;
                }
                offset += used + 8 - (offset & 7);
                return false;
            }
            unsigned twice = zeros + zeros;
            value += uint32_t(int32_t(runs::kCodeDifference[size_t(w >> (58 - twice))]));
            at[j] = value;
            used += twice + classCodeBits(0);
            w = w << classCodeBits(0) << twice;
        }
        at += 3;
        offset = used;
        base = next;
        width = classMagnitudeBits(int(zeros));
        a = nextA;
        b = nextB;
        return true;
    };
    for (;;) {
        // (Re)start from the byte of the position.
        base += offset >> 3;
        offset &= 7;
        if (base + kLoopBytes > byteCount) break;
        a = loadBe64(data + base);
        b = loadBe64(data + base + 8);
        // Two groups a turn.
        while (end - at >= kTurnValues && base + kLoopBytes <= byteCount) {
            uint64_t window = windowAt();
            auto zeros = unsigned(Form::leadingZeros(window));
            bool class0 = (window & runs::kEightClass0Markers) == runs::kEightClass0Markers;
            unsigned k = zeros & 7;
            bool steady = (window & runs::kRunMask[k]) == runs::kRunPattern[k];
            steadyWindows = steadyWindows << 1 | uint32_t(steady);
            bool run = class0 || (steadyWindows & steadyNeeded) == steadyNeeded;
            if (run || zeros >= unsigned(kEscapeZeros)) {
                if (zeros > unsigned(kEscapeZeros)) goto handOver;  // 00000000: the exact path
                if (!run && (window << kEscapeBits >> 56) != kEscapePrefix) {
                    // A single escape.
                    *at++ = value = uint32_t(window >> (64 - kEscapeBits));
                    offset += kEscapeBits;
                    break;
                }
                r.bitPosition = base * 8 + offset;
                s.value = value;
                s.width = width;
                auto before = uint32_t(at - out);
                at = out + Form::anyRun(window, r, s, out, before, room);
                if (uint32_t(at - out) == before) goto handOver;  // too near an end for a run
                base = r.bitPosition >> 3;
                offset = unsigned(r.bitPosition & 7);
                value = s.value;
                width = s.width;
                if (!class0 && zeros < unsigned(kEscapeZeros)) {  // a run of one class
                    bool paid = uint32_t(at - out) - before >= kPayingRun;
                    steadyNeeded = paid ? 7 : (steadyNeeded << 2 | 3) & kMostSteadyNeeded;
                }
                steadyWindows = 0;
                break;
            }
            if (!group(window, zeros)) break;
            window = windowAt();
            if (!group(window, unsigned(Form::leadingZeros(window)))) break;
        }
        if (end - at < kTurnValues) break;
    }
handOver:
    r.bitPosition = base * 8 + offset;
    s.value = value;
    s.width = width;
    return uint32_t(at - out);
}

template <class Form>
XELO_ALWAYS_INLINE uint32_t decodeWith(const uint8_t* payload, uint32_t byteCount, uint32_t* out,
                                       uint32_t room) {
    // As walkElements, with the general loop in front.
    if (byteCount == 0 || room == 0) return 0;
    BitReader r;
    startReader(r, payload, byteCount);
    DecodeState s;
    uint32_t written = 0;
    for (;;) {
        written = generalLoop<Form>(r, s, out, written, room);
        // Inside the loop's region the guard cannot be reached; the room can be filled exactly.
        if (written == room) return written;
        if (readElement(r, s) == Element::kEnd) return written;
        out[written++] = s.value;
        if (written == room || pastGuard(r)) return written;
    }
}

// The portable runs, which every scalar form takes.
struct PortableRuns {
    static uint32_t anyRun(uint64_t bits, BitReader& r, DecodeState& s, uint32_t* out,
                           uint32_t written, uint32_t room) {
        return runs::anyRun(bits, r, s, out, written, room);
    }
};

// The traits of the portable form: a code's leading zeros looked up by the window's top byte (a
// count of them is not in every baseline instruction set), and the portable runs.
struct PortableForm : PortableRuns {
    XELO_ALWAYS_INLINE static int leadingZeros(uint64_t window) {
        return runs::kLeadingZeros8[size_t(window >> 56)];
    }
};

}  // namespace xelo::codec::body
