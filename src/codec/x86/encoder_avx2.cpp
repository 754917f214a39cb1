// The encoder's AVX2 form, for x86-64 processors that report AVX2 and BMI2 (chosen at run time;
// see forms.cpp). It writes exactly the bytes of the portable form.
//
// What it exploits: eight differences, their class codes and their lengths are computed at once
// in 256-bit registers, the length from the bits of the code's magnitude converted to float
// (exact below 2^24), with no table and no count of leading zeros. Neighbouring codes are merged
// in registers, in pairs and then in fours, and the eight reach the writer in one put when their
// bits fit in one (smooth signals), else in two (walks and steady rates) or four (codes of
// classes 5 and 6); groups with escapes take a put per code. Nothing goes through memory on the
// way: a 32-byte store read back in 8-byte parts is not forwarded on the processors measured, and
// each put waits for the one before it. Eight escapes keep the writer's bit offset (each is five
// bytes), so they are stored independently of each other rather than along the writer's chain.
#include "codec/x86/x86_forms.h"

#if XELO_X86_AVX2
#include <immintrin.h>

#include "codec/bit_writer.h"
#include "codec/encoder_codes.h"

namespace xelo::codec::x86 {
namespace {

using namespace encoding;

XELO_AVX2_TARGET inline __m256i widened(const uint32_t* v) {
    return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
}

// Four escapes, each 64-bit lane the bits before it (the last of the code before), its 40 bits
// and zeros, shifted to the writer's bit offset; then the lanes' first five big-endian bytes are
// gathered at the bottom of each 128-bit half: ten bytes of stream in each.
XELO_AVX2_TARGET inline __m256i fourEscapes(__m256i values, __m256i before, __m128i shift) {
    __m256i lanes = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi64(before, kEscapeBits), values),
                                    _mm256_set1_epi64x(int64_t(kEscape)));
    const __m256i order =
        _mm256_setr_epi8(7, 6, 5, 4, 3, 15, 14, 13, 12, 11, -1, -1, -1, -1, -1, -1, 7, 6, 5, 4, 3,
                         15, 14, 13, 12, 11, -1, -1, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(_mm256_sll_epi64(lanes, shift), order);
}

XELO_AVX2_TARGET inline void storeTwenty(uint8_t* p, __m256i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 10), _mm256_extracti128_si256(bytes, 1));
}

// Eight escapes keep the writer's bit offset (each is five bytes), so their 40 bytes need no
// chain: four 16-byte stores, each overwriting the zeros after the one before. The last reaches
// six bytes past the escapes, inside the writer's allowance.
XELO_AVX2_TARGET inline void putEightEscapes(BitWriter& w, const uint32_t* v) {
    __m128i shift = _mm_cvtsi32_si128(int(24 - w.pending));
    // The first escape's bits before are the writer's pending ones (stale bits above them are
    // shifted out); every other's are the low bits of the escape before it.
    __m256i before = _mm256_blend_epi32(
        widened(v - 1), _mm256_castsi128_si256(_mm_cvtsi64_si128(int64_t(w.accumulator))), 0x03);
    storeTwenty(w.position, fourEscapes(widened(v), before, shift));
    storeTwenty(w.position + 20, fourEscapes(widened(v + 4), widened(v + 3), shift));
    w.position += 5 * 8;
    w.accumulator = v[7];
}

// Eight class codes up to class 4 take one put where they fit in this many bits, which is
// eight of class 0 or seven and one of class 1, and two puts else. The put's own limit, 56,
// would be as right, but on steps of classes 0 and 1 mixed the eight fall on either side of it
// group by group and the branch would guess wrong every other time; at this limit such a mix
// nearly always takes two puts, while steps of class 0 with a few of class 1 (a smooth signal)
// nearly always take one.
constexpr uint64_t kOnePutBits = 8 * classCodeBits(0) + 2;

// Four pairs of codes merged again within each 128-bit half, into the codes of lanes 0 to 3
// and of lanes 4 to 7, valid where they fit in 64 bits.
struct Quads {
    uint64_t first, firstLength, second, secondLength;
};

XELO_AVX2_TARGET inline Quads quads(__m256i pairCode, __m256i pairLength) {
    __m256i laterPair = _mm256_unpackhi_epi64(pairCode, pairCode);
    __m256i laterPairLength = _mm256_unpackhi_epi64(pairLength, pairLength);
    __m256i code = _mm256_or_si256(_mm256_sllv_epi64(pairCode, laterPairLength), laterPair);
    __m256i length = _mm256_add_epi64(pairLength, laterPairLength);
    return {uint64_t(_mm256_extract_epi64(code, 0)), uint64_t(_mm256_extract_epi64(length, 0)),
            uint64_t(_mm_cvtsi128_si64(_mm256_extracti128_si256(code, 1))),
            uint64_t(_mm_cvtsi128_si64(_mm256_extracti128_si256(length, 1)))};
}

// Four codes of up to 40 bits, one in each 64-bit lane, their lengths the low four bytes of
// lengths.
XELO_AVX2_TARGET inline void putFour(BitWriter& w, __m256i codes, uint64_t lengths) {
    __m128i low = _mm256_castsi256_si128(codes);
    __m128i high = _mm256_extracti128_si256(codes, 1);
    putBits(w, uint64_t(_mm_cvtsi128_si64(low)), int(lengths & 0xFF));
    putBits(w, uint64_t(_mm_extract_epi64(low, 1)), int(lengths >> 8 & 0xFF));
    putBits(w, uint64_t(_mm_cvtsi128_si64(high)), int(lengths >> 16 & 0xFF));
    putBits(w, uint64_t(_mm_extract_epi64(high, 1)), int(lengths >> 24 & 0xFF));
}

}  // namespace

XELO_AVX2_TARGET uint64_t encodeAvx2(const uint32_t* values, uint32_t count, uint8_t* out) {
    if (count == 0) return 0;
    BitWriter w;
    startWriter(w, out);
    putBits(w, kEscape | values[0], kEscapeBits);
    __m256i lastClassMagnitude = _mm256_set1_epi32(int(kEscapeLimit - 1));
    __m256i sixteen = _mm256_set1_epi32(int(kClassBase[1]));
    __m256i lengthBits = _mm256_set1_epi32(0xFE);
    __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
    // A class code's length is 6 + 2k for class k, up to 18: only classes 5 and 6 have the bit
    // of 16.
    __m256i longerThanClass4 = _mm256_set1_epi32(16);
    __m256i escapeBits = _mm256_set1_epi32(kEscapeBits);
    __m256i escapeBit = _mm256_set1_epi32(32);
    // Byte 0 of each 64-bit lane to bytes 0 and 1 of its half; byte 0 of each 32-bit lane to
    // bytes 0 to 3 of its half; then the two halves' first 32 bits side by side.
    const __m256i gatherLengths =
        _mm256_setr_epi8(0, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 8, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i gatherLengths32 =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i lowDwords = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    // Held in registers across the loop (the compiler would otherwise rebuild them in it).
    __asm__(""
            : "+x"(lastClassMagnitude), "+x"(sixteen), "+x"(lengthBits), "+x"(low32),
              "+x"(longerThanClass4));
    // Steps of eight from the second value while eight remain; a pointer, not an index, so the
    // loop's own bookkeeping is one add and one compare.
    const uint32_t* at = values + 1;
    const uint32_t* lastStep = count >= 9 ? values + (count - 8) : values;  // before at: none
    for (; at <= lastStep; at += 8) {
        __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
        __m256i d = _mm256_sub_epi32(cur, prev);
        __m256i magnitude = _mm256_abs_epi32(d);  // 2^31 stays 2^31: an escape
        __m256i inClass =
            _mm256_cmpeq_epi32(_mm256_min_epu32(magnitude, lastClassMagnitude), magnitude);
        auto classes = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(inClass)));
        if (classes == 0) {
            putEightEscapes(w, at);
            continue;
        }
        __m256i m16 = _mm256_add_epi32(magnitude, sixteen);
        __m256i code = _mm256_or_si256(_mm256_add_epi32(m16, m16), _mm256_srli_epi32(d, 31));
        // floor(log2(m + 16)) is the float's exponent E, less 127; the length is twice that,
        // less 2, which is 2E - 256: the float's bits from 22 up, less the mantissa's top bit,
        // modulo 256.
        __m256i length = _mm256_and_si256(
            _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(m16)), 22), lengthBits);
        if (classes == 0xFF) {
            // Each 64-bit lane: the earlier code (low half) followed by the later (high half).
            __m256i laterLength = _mm256_srli_epi64(length, 32);
            __m256i pairCode =
                _mm256_or_si256(_mm256_sllv_epi64(_mm256_and_si256(code, low32), laterLength),
                                _mm256_srli_epi64(code, 32));
            __m256i pairLength = _mm256_add_epi64(_mm256_and_si256(length, low32), laterLength);
            // Whether the eight take four puts (of a pair each) or fewer is chosen by the longest
            // code, not by the sum of the lengths, which on a mix of classes 4 and 5 falls on
            // either side of a put's limit group by group: none over 14 bits (up to class 4),
            // and the two fours fit in a put each; one over it, and a four may not.
            if (_mm256_testz_si256(length, longerThanClass4)) {
                Quads q = quads(pairCode, pairLength);
                if (q.firstLength + q.secondLength <= kOnePutBits) {
                    putBits(w, q.first << q.secondLength | q.second,
                            int(q.firstLength + q.secondLength));
                } else {
                    putBits(w, q.first, int(q.firstLength));
                    putBits(w, q.second, int(q.secondLength));
                }
            } else {
                __m128i lowCode = _mm256_castsi256_si128(pairCode);
                __m128i highCode = _mm256_extracti128_si256(pairCode, 1);
                // The four pair lengths (up to 36) as bytes 0, 1, 4 and 5 of one word.
                auto lengths =
                    uint64_t(_mm_cvtsi128_si64(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                        _mm256_shuffle_epi8(pairLength, gatherLengths), lowDwords))));
                putBits(w, uint64_t(_mm_cvtsi128_si64(lowCode)), int(lengths & 0xFF));
                putBits(w, uint64_t(_mm_extract_epi64(lowCode, 1)), int(lengths >> 8 & 0xFF));
                putBits(w, uint64_t(_mm_cvtsi128_si64(highCode)), int(lengths >> 32 & 0xFF));
                putBits(w, uint64_t(_mm_extract_epi64(highCode, 1)), int(lengths >> 40));
            }
        } else {
            // Classes and escapes mixed: a put for each code, taken from registers. An escape's
            // code is its value, its length 40; only an escape's length has the bit of 32, and
            // shifted to bit 32 it is the escape prefix's 1.
            static_assert((kEscapeBits & 32) != 0 && classCodeBits(kClassCount - 1) < 32);
            static_assert(kEscape == uint64_t{1} << 32);
            __m256i code32 = _mm256_blendv_epi8(cur, code, inClass);
            __m256i length32 = _mm256_blendv_epi8(escapeBits, length, inClass);
            __m256i lowLength = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(length32));
            __m256i highLength = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(length32, 1));
            __m256i lowCode =
                _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(code32)),
                                _mm256_slli_epi64(_mm256_and_si256(lowLength, escapeBit), 27));
            __m256i highCode =
                _mm256_or_si256(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(code32, 1)),
                                _mm256_slli_epi64(_mm256_and_si256(highLength, escapeBit), 27));
            // The eight lengths (up to 40) as the bytes of one word.
            auto lengths =
                uint64_t(_mm_cvtsi128_si64(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                    _mm256_shuffle_epi8(length32, gatherLengths32), lowDwords))));
            putFour(w, lowCode, lengths);
            putFour(w, highCode, lengths >> 32);
        }
    }
    putRest(w, values, uint32_t(at - values), count);
    putBits(w, kTerminator, kTerminatorBits);
    return writtenBytes(w);
}

}  // namespace xelo::codec::x86
#endif
