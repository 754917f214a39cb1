// The decoder's AVX2 runs, for x86-64 processors that report AVX2 and BMI2 (the decoder's
// AVX2 form; see decoder_avx2.cpp). They decode the same runs as decoder_runs.h, eight values a
// step, and hand anything else back to it with the reader and state exactly as if the elements had
// been decoded one by one.
//
// What they exploit: eight class 0 codes are 48 bits, cut apart, given their signs and summed
// into the running value in 256-bit registers, so the only chain from step to step is one vector
// add and one broadcast. Eight escapes are 40 bytes at a bit offset that does not change,
// gathered with four 16-byte loads and two byte shuffles; a single class code between escapes is
// taken inside the loop. PDEP, which would spread the class 0 codes into bytes in one
// instruction, is microcoded on the AMD Zen 2 parts measured; the class 0 loop shifts lanes.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "codec/bit_reader.h"
#include "codec/block_format.h"
#include "codec/byte_order.h"
#include "codec/decoder_runs.h"
#include "codec/element_grammar.h"
#include "codec/x86/x86_forms.h"

#define XELO_AVX2_RUNS XELO_AVX2_TARGET inline
// The loops stay out of line: inlined, they crowd the general path's registers, whose running
// value then goes through memory from code to code.
#define XELO_AVX2_LOOP XELO_AVX2_TARGET __attribute__((noinline)) inline

namespace xelo::codec::runs::avx2 {

// The eight signed differences of eight class 0 codes (1 mmmm s each) at the top 48 bits, cut
// out with one variable shift per 32-bit lane.
XELO_AVX2_RUNS __m256i class0Differences(uint64_t bits) {
    // Codes 0 to 3 lie in the top 32 bits, codes 4 to 7 in the 32 bits below the top 16.
    uint64_t halves = (bits >> 16 << 32) | (bits >> 32);
    __m256i both =
        _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_cvtsi64_si128(int64_t(halves))),
                                    _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    __m256i c = _mm256_srlv_epi32(both, _mm256_setr_epi32(26, 20, 14, 8, 18, 12, 6, 0));
    __m256i magnitude = _mm256_and_si256(_mm256_srli_epi32(c, 1), _mm256_set1_epi32(15));
    __m256i negative =
        _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(c, _mm256_set1_epi32(1)));
    return _mm256_sub_epi32(_mm256_xor_si256(magnitude, negative), negative);
}

// Running sums of eight differences, each plus the value before the first.
XELO_AVX2_RUNS __m256i runningSums(__m256i d, __m256i before) {
    d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
    d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
    // The low half's total carries into the high half.
    __m256i lowTotal = _mm256_shuffle_epi32(d, 0xFF);
    d = _mm256_add_epi32(d, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
    return _mm256_add_epi32(d, before);
}

XELO_AVX2_LOOP uint32_t class0Runs(BitReader& r, DecodeState& s, uint32_t* out, uint32_t written,
                                   uint32_t room) {
    uint64_t byte = r.bitPosition >> 3;
    auto offset = unsigned(r.bitPosition & 7);
    uint32_t start = written;
    __m256i value = _mm256_set1_epi32(int(s.value));
    const __m256i last = _mm256_set1_epi32(7);
    const BitReader in = r;  // a copy the stores through out cannot reach
    while (canLoadFast(in, byte) && room - written >= 8) {
        uint64_t bits = loadBe64(in.data + byte) << offset;
        if ((bits & kEightClass0Markers) != kEightClass0Markers) break;
        __m256i sums = runningSums(class0Differences(bits), value);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), sums);
        value = _mm256_permutevar8x32_epi32(sums, last);
        written += 8;
        byte += 6;
    }
    if (written != start) {
        r.bitPosition = byte * 8 + offset;
        s.value = uint32_t(_mm256_cvtsi256_si32(value));  // the last sum, in every lane
        s.width = classMagnitudeBits(0);
    }
    return written;
}

// Four escapes from two 16-byte loads ten bytes apart: each 64-bit lane holds the eight bytes
// from its escape's first, shifted by the bit offset, so an escape's lane starts 00000001 and its
// value is the next 32 bits.
XELO_AVX2_RUNS __m256i fourEscapeLanes(const uint8_t* p, __m128i offset) {
    __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 10),
                                        reinterpret_cast<const __m128i*>(p));
    const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 12, 11, 10, 9, 8, 7, 6, 5, 7, 6,
                                           5, 4, 3, 2, 1, 0, 12, 11, 10, 9, 8, 7, 6, 5);
    return _mm256_sll_epi64(_mm256_shuffle_epi8(bytes, order), offset);
}

XELO_AVX2_RUNS unsigned escapePrefixes(__m256i lanes) {
    __m256i prefix =
        _mm256_cmpeq_epi64(_mm256_srli_epi64(lanes, 56), _mm256_set1_epi64x(kEscapePrefix));
    return unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(prefix)));
}

// Eight escapes a step. A step that holds the run's end keeps its leading escapes, stored with a
// mask so that nothing is written past them; a single class code between escapes, as in noise,
// is taken here too and the run goes on at its new bit offset, where leaving and coming back
// cost more than the code.
//
// A whole step of eight is taken on a branch, although in noise it mispredicts on about four
// steps in ten. A step of one shape whatever it holds (the leading escapes and the class code
// after them taken by arithmetic, no branch on how many lead) was tried, of eight and of sixteen
// elements: it makes every step's position wait on that step's loads, which the branch lets the
// processor run ahead of, and it needs a masked store on every step, microcoded and slow on the
// AMD Zen 2 parts measured; rewriting the values before the step from a stack window instead
// stalls on store forwarding. Full-range values and the mixes with escapes lost speed and noise
// gained none.
XELO_AVX2_LOOP uint32_t escapeRuns(BitReader& r, DecodeState& s, uint32_t* out, uint32_t written,
                                   uint32_t room) {
    uint64_t byte = r.bitPosition >> 3;
    auto bit = unsigned(r.bitPosition & 7);
    __m128i offset = _mm_cvtsi32_si128(int(bit));
    uint32_t start = written;
    int width = s.width;
    bool ended = false;
    // The last values stored and the lane of the last, read back from the register rather than
    // from memory (a narrow load of a wide store is not forwarded on some processors).
    __m256i latest = _mm256_set1_epi32(int(s.value));
    int latestLane = 7;
    // The last load reads the 16 bytes from byte + 30. A step writes at most 8 values: 8
    // escapes, or up to 7 and a class code.
    const BitReader in = r;  // a copy the stores through out cannot reach
    while (canLoadFast(in, byte + 38) && room - written >= 8) {
        const uint8_t* p = in.data + byte;
        __m256i a = fourEscapeLanes(p, offset), b = fourEscapeLanes(p + 20, offset);
        unsigned escapes = escapePrefixes(a) | escapePrefixes(b) << 4;
        // The values are bits 24 to 55 of each lane: lanes 0, 1, 4, 5 then 2, 3, 6, 7 ...
        __m256 mixed = _mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_srli_epi64(a, 24)),
                                         _mm256_castsi256_ps(_mm256_srli_epi64(b, 24)),
                                         _MM_SHUFFLE(2, 0, 2, 0));
        // ... put back in order.
        __m256i values = _mm256_permute4x64_epi64(_mm256_castps_si256(mixed), 0xD8);
        auto* at = reinterpret_cast<__m256i*>(out + written);
        if (escapes == 0xFF) {
            _mm256_storeu_si256(at, values);
            latest = values;
            latestLane = 7;
            written += 8;
            byte += 40;
            continue;
        }
        int leading = std::countr_one(escapes);
        if (leading == 0) {  // not an escape: the general path takes it
            ended = true;
            break;
        }
        __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(leading),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(at), keep, values);
        latest = values;
        latestLane = leading - 1;
        written += uint32_t(leading);
        byte += 5 * uint64_t(leading);
        // At most 35 bytes on: the load stays inside the step's bytes.
        uint64_t bits = loadBe64(in.data + byte) << bit;
        if (std::countl_zero(bits) >= kEscapeZeros) {  // 00000000: the exact path's
            ended = true;
            break;
        }
        // Not an escape either (the step said so): a class code.
        DecodeState element{uint32_t(_mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(
                                values, _mm256_set1_epi32(latestLane)))),
                            width};
        int len = fastElement(bits, element);
        out[written++] = element.value;
        width = element.width;
        latest = _mm256_set1_epi32(int(element.value));
        bit += unsigned(len);
        byte += bit >> 3;
        bit &= 7;
        offset = _mm_cvtsi32_si128(int(bit));
    }
    if (written != start) {
        r.bitPosition = byte * 8 + bit;
        s.value = uint32_t(_mm256_cvtsi256_si32(
            _mm256_permutevar8x32_epi32(latest, _mm256_set1_epi32(latestLane))));
        s.width = width;
    }
    // Near the payload's or the room's end the scalar loop goes on.
    return ended ? written : runs::escapeRuns(r, s, out, written, room);
}

// Calls a loop kept out of line with copies of the reader and state, so that the caller's never
// have their addresses taken and stay in registers.
// (Called directly, not through a pointer: the module's sanitizer build would otherwise check
// the call's type with a handler a C host does not carry.)
template <bool kEscapes>
XELO_AVX2_RUNS uint32_t outOfLine(BitReader& r, DecodeState& s, uint32_t* out, uint32_t written,
                                  uint32_t room) {
    BitReader reader = r;
    DecodeState state = s;
    written = kEscapes ? escapeRuns(reader, state, out, written, room)
                       : class0Runs(reader, state, out, written, room);
    r = reader;
    s = state;
    return written;
}

// As runs::anyRun (and out of line, as it is), with the AVX2 loops for class 0 codes and escapes.
XELO_AVX2_LOOP uint32_t anyRun(uint64_t bits, BitReader& r, DecodeState& s, uint32_t* out,
                               uint32_t written, uint32_t room) {
    uint64_t top = bits >> 56;
    if (top >= 0x80) {  // class 0
        if ((bits & kEightClass0Markers) != kEightClass0Markers) return written;
        return outOfLine<false>(r, s, out, written, room);
    }
    if (top == kEscapePrefix) return outOfLine<true>(r, s, out, written, room);
    return runs::anyRun(bits, r, s, out, written, room);
}

}  // namespace xelo::codec::runs::avx2

namespace xelo::codec::x86 {

// The AVX2 form's traits for the decoder's body (decoder_body.h): a code's leading zeros in one
// instruction, and the runs above. The single-block form and the side-by-side one, which
// finishes each block with it, share them.
struct Avx2Traits {
    XELO_AVX2_TARGET static int leadingZeros(uint64_t window) { return int(_lzcnt_u64(window)); }
    static uint32_t anyRun(uint64_t bits, BitReader& r, DecodeState& s, uint32_t* out,
                           uint32_t written, uint32_t room) {
        return runs::avx2::anyRun(bits, r, s, out, written, room);
    }
};

}  // namespace xelo::codec::x86
