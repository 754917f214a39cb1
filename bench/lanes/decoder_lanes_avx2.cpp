// Eight blocks decoded side by side, one per 32-bit lane (decoder_lanes.h).
//
// Why it is shaped so. A single block's decoding is one chain from code to code (count the
// zeros, find the length, move the window), and the single-block forms spend their effort
// keeping that chain short. Eight blocks have eight independent chains; held in the lanes of one
// register they advance together, a code per lane per step, at the cost of one chain:
//  - Each lane keeps its bit position and the three 32-bit words of its payload from the word
//    the position is in; its window is two variable shifts and an or. A word is gathered for
//    every lane each step, three words ahead of the position, so that the gather's latency lies
//    two word crossings away from where its word is first needed, not on the chain.
//  - A code's leading zeros are those of the window's top byte, from the exponent of that byte
//    converted to float (exact for a byte), which also tells an escape (7 zeros) and 00000000
//    (a byte of 0 converts to an exponent of 0).
//  - Every lane's running value is its own sum, so one vector add takes a step; eight steps'
//    values are transposed in registers and stored as eight values of each block.
//  - A step where some lane meets an escape leaves the loop for a function of its own: escapes
//    among class codes are cut from the lanes' words there, and anything rarer is taken by the
//    exact path of element_grammar.h for the lanes that meet it while the others take their
//    codes. Kept out of the loop, so that the loop keeps its registers.
//  - The loop stops where a lane's next gather would reach its payload's last 16 bytes, where a
//    lane's room has fewer than eight values left, or where a lane ends; then each block is
//    finished from its lane's state by the single-block AVX2 body, which resumes from any state.
// What bounds it, on the AMD Zen 3 part measured: a step of eight values costs about as much
// whatever the codes' lengths; one gather instruction takes about a third of it (a gather of
// four 64-bit pairs every other step cost the same as one of eight words every step: the cost
// goes by instruction, not by element), and the rest is some 45 vector operations. It beats one
// block at a time where that is bound by its chain (walks), and not where the single-block form
// runs steady classes (timestamps): the speeds are bench/lanes_bench.cpp's.
// Bit positions are held in 32 bits and the payloads are gathered from one base address with
// 32-bit offsets: blocks past those (2^28 bytes, or more than 2^31 bytes apart) are decoded one
// after another instead.
#include "decoder_lanes.h"

#if XELO_X86_AVX2
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/decoder_body.h"
#include "codec/element_grammar.h"
#include "codec/x86/decoder_runs_avx2.h"

namespace xelo::codec::x86 {
namespace {

// A block's decoding, at any point: what decodeWith holds between elements.
struct Lane {
    BitReader r;
    DecodeState s;
    uint32_t* out;
    uint32_t room;
    uint32_t written;
    bool done;  // the terminator, the room or the guard reached
};

// The first element, by the exact path, as decodeWith takes it.
void startLane(Lane& l, const LaneBlock& b) {
    l.out = b.out;
    l.room = b.room;
    l.written = 0;
    l.done = true;
    startReader(l.r, b.payload, b.byteCount);
    l.s = DecodeState{};
    if (b.byteCount == 0 || b.room == 0) return;
    if (readElement(l.r, l.s) == Element::kEnd) return;
    l.out[l.written++] = l.s.value;
    l.done = l.written == l.room || pastGuard(l.r);
}

// The rest of a block from its lane's state, as decodeWith goes on from any element.
XELO_AVX2_TARGET uint32_t finishLane(Lane& l) {
    if (l.done) return l.written;
    uint32_t written = l.written;
    for (;;) {
        written = body::generalLoop<Avx2Traits>(l.r, l.s, l.out, written, l.room);
        if (written == l.room) return written;
        if (readElement(l.r, l.s) == Element::kEnd) return written;
        l.out[written++] = l.s.value;
        if (written == l.room || pastGuard(l.r)) return written;
    }
}

// A code's leading zeros come as the float exponent of its window's top byte: 127 + 7 - zeros
// for a byte of 1 or more, 0 for a byte of 0.
constexpr int exponentOfZeros(int zeros) { return 127 + 7 - zeros; }
constexpr int kEscapeExponent = exponentOfZeros(kEscapeZeros);
constexpr int kLastClassExponent = exponentOfZeros(kClassCount - 1);  // below it, no class
// A lane's most recent class is held as that exponent, its width 4 more than its zeros; this one
// gives a width of 0 (no class yet).
constexpr int kNoClassExponent = exponentOfZeros(-classMagnitudeBits(0));
constexpr int widthOfExponent(int e) { return kNoClassExponent - e; }
static_assert(widthOfExponent(exponentOfZeros(3)) == classMagnitudeBits(3));

// Words of a lane's payload from a bit position: three in registers and the one gathered ahead.
constexpr int kWordsAhead = 4;

XELO_AVX2_TARGET inline __m256i byteSwapped(__m256i v) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(v, order);
}

// Word k after word index idx of each lane's payload, as a big-endian 32-bit value.
XELO_AVX2_TARGET inline __m256i gatherWords(const int* base, __m256i offsets, __m256i idx, int k) {
    __m256i at = _mm256_add_epi32(
        offsets, _mm256_slli_epi32(_mm256_add_epi32(idx, _mm256_set1_epi32(k)), 2));
    return byteSwapped(_mm256_i32gather_epi32(base, at, 1));
}

// The 32 bits from bit `from` (below 64) of the three words w0, w1, w2 of each lane. A variable
// shift by 32 or more, or by a count below zero (read as unsigned), gives 0, so each of the four
// parts is 0 where its word has no bits there.
XELO_AVX2_TARGET inline __m256i bitsAt(__m256i w0, __m256i w1, __m256i w2, __m256i from) {
    const __m256i k32 = _mm256_set1_epi32(32), k64 = _mm256_set1_epi32(64);
    __m256i first = _mm256_or_si256(_mm256_sllv_epi32(w0, from),
                                    _mm256_srlv_epi32(w1, _mm256_sub_epi32(k32, from)));
    __m256i second = _mm256_or_si256(_mm256_sllv_epi32(w1, _mm256_sub_epi32(from, k32)),
                                     _mm256_srlv_epi32(w2, _mm256_sub_epi32(k64, from)));
    return _mm256_or_si256(first, second);
}

// b in the lanes whose mask is set, else a.
XELO_AVX2_TARGET inline __m256i blendWords(__m256i a, __m256i b, __m256 mask) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), mask));
}

// Stores eight steps' values (row j: step j of every lane) as eight values of each lane.
XELO_AVX2_TARGET inline void storeTransposed(const uint32_t (&stage)[kLanes][kLanes], Lane* lanes,
                                             uint32_t written) {
    __m256i r[kLanes];
    for (int j = 0; j < kLanes; ++j) {
        r[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(stage[j]));
    }
    __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    const __m256i columns[kLanes] = {
        _mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
        _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
        _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
        _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
    for (int i = 0; i < kLanes; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[i].out + written), columns[i]);
    }
}

// The lanes' state between steps, in the vectors' own layout.
struct alignas(32) Spilled {
    int32_t pos[kLanes];
    uint32_t value[kLanes];
    int32_t exponent[kLanes];
};

// Whether every lane's next gathers (kWordsAhead words from its position's word) stay inside its
// payload.
inline bool insideRegion(const Spilled& st, const int32_t (&limit)[kLanes]) {
    for (int i = 0; i < kLanes; ++i) {
        if ((st.pos[i] >> 5) > limit[i]) return false;
    }
    return true;
}

// A step in which some lanes meet an escape and all others a class code (next holds the
// class codes' step, st the state before it): the escapes are taken from each lane's three words
// (an escape's 40 bits start in the first), into st and the step's values. False, with st
// unchanged, where a lane meets anything else or would reach its payload's end.
XELO_NOINLINE XELO_AVX2_TARGET bool takeEscapes(Spilled& st, const Spilled& next,
                                                const __m256i (&words)[3],
                                                const int32_t (&lastAhead)[kLanes],
                                                const int32_t (&aheadOffsets)[kLanes],
                                                uint32_t (&values)[kLanes]) {
    __m256i e = _mm256_load_si256(reinterpret_cast<const __m256i*>(next.exponent));
    __m256i escape = _mm256_cmpeq_epi32(e, _mm256_set1_epi32(kEscapeExponent));
    __m256i notClass = _mm256_cmpgt_epi32(_mm256_set1_epi32(kLastClassExponent), e);
    if (!_mm256_testc_si256(escape, notClass)) return false;
    __m256 escapes = _mm256_castsi256_ps(escape);
    __m256i pos = _mm256_load_si256(reinterpret_cast<const __m256i*>(st.pos));
    __m256i takenPos = blendWords(_mm256_load_si256(reinterpret_cast<const __m256i*>(next.pos)),
                                  _mm256_add_epi32(pos, _mm256_set1_epi32(kEscapeBits)), escapes);
    __m256i from = _mm256_add_epi32(_mm256_and_si256(pos, _mm256_set1_epi32(31)),
                                    _mm256_set1_epi32(kEscapePrefixBits));
    __m256i takenValue = blendWords(_mm256_load_si256(reinterpret_cast<const __m256i*>(next.value)),
                                    bitsAt(words[0], words[1], words[2], from), escapes);
    __m256i takenAt =
        _mm256_add_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(aheadOffsets)),
                         _mm256_slli_epi32(_mm256_srli_epi32(takenPos, 5), 2));
    __m256i far =
        _mm256_cmpgt_epi32(takenAt, _mm256_load_si256(reinterpret_cast<const __m256i*>(lastAhead)));
    if (!_mm256_testz_si256(far, far)) return false;
    __m256i lastExponent = _mm256_load_si256(reinterpret_cast<const __m256i*>(st.exponent));
    _mm256_store_si256(reinterpret_cast<__m256i*>(st.exponent),
                       blendWords(e, lastExponent, escapes));
    _mm256_store_si256(reinterpret_cast<__m256i*>(st.pos), takenPos);
    _mm256_store_si256(reinterpret_cast<__m256i*>(st.value), takenValue);
    _mm256_store_si256(reinterpret_cast<__m256i*>(values), takenValue);
    return true;
}

// A step in which some lanes meet an element other than a class code (exact has their bits) or
// near their payload's end: the lanes of class codes take their step (next), the others their
// element by the exact path, into stage[j] and st. False when the loop is to stop, with every
// lane's state and values written back; true when every lane may go on.
XELO_NOINLINE bool exactStep(Lane* lanes, Spilled& st, const Spilled& next, unsigned exact,
                             uint32_t (&stage)[kLanes][kLanes], int j, uint32_t written,
                             const int32_t (&limit)[kLanes]) {
    bool ended = false;
    for (int i = 0; i < kLanes; ++i) {
        Lane& l = lanes[i];
        if ((exact >> i & 1) == 0) {
            st.pos[i] = next.pos[i];
            st.value[i] = stage[j][i] = next.value[i];
            st.exponent[i] = next.exponent[i];
            l.written = written + uint32_t(j) + 1;
            continue;
        }
        l.r.bitPosition = uint64_t(st.pos[i]);
        l.s.value = st.value[i];
        l.s.width = widthOfExponent(st.exponent[i]);
        l.written = written + uint32_t(j);
        if (readElement(l.r, l.s) == Element::kEnd) {
            l.done = ended = true;
            continue;
        }
        stage[j][i] = l.s.value;
        ++l.written;
        if (pastGuard(l.r)) l.done = ended = true;
        st.pos[i] = int32_t(l.r.bitPosition);
        st.value[i] = l.s.value;
        st.exponent[i] = kNoClassExponent - l.s.width;
    }
    if (!ended && insideRegion(st, limit)) return true;
    for (int i = 0; i < kLanes; ++i) {
        Lane& l = lanes[i];
        for (uint32_t k = written; k < l.written; ++k) l.out[k] = stage[k - written][i];
        if (l.done) continue;
        l.r.bitPosition = uint64_t(st.pos[i]);
        l.s.value = st.value[i];
        l.s.width = widthOfExponent(st.exponent[i]);
    }
    return false;
}

// The side-by-side loop, from lanes that have all taken their first element and have the same
// count written; leaves each lane's state exactly as if its elements had been read one by one.
XELO_AVX2_TARGET void lanesLoop(Lane* lanes) {
    // The gathers' base: the payload at the lowest address.
    const uint8_t* lowest = lanes[0].r.data;
    for (int i = 1; i < kLanes; ++i) {
        if (uintptr_t(lanes[i].r.data) < uintptr_t(lowest)) lowest = lanes[i].r.data;
    }
    auto low = uintptr_t(lowest);
    alignas(32) int32_t offsets[kLanes];
    alignas(32) int32_t limit[kLanes];
    Spilled st;
    uint32_t minRoom = UINT32_MAX;
    for (int i = 0; i < kLanes; ++i) {
        const Lane& l = lanes[i];
        uintptr_t offset = uintptr_t(l.r.data) - low;
        if (l.r.byteCount >= (uint32_t{1} << 28) || offset + l.r.byteCount > uintptr_t{INT32_MAX})
            return;
        offsets[i] = int32_t(offset);
        limit[i] = (int32_t(l.r.byteCount) - 4 * kWordsAhead) >> 2;
        st.pos[i] = int32_t(l.r.bitPosition);
        st.value[i] = l.s.value;
        st.exponent[i] = kNoClassExponent - l.s.width;
        minRoom = std::min(minRoom, l.room);
    }
    if (!insideRegion(st, limit)) return;
    const int* base = reinterpret_cast<const int*>(lowest);
    uint32_t written = lanes[0].written;

    // Each lane's gather address for the word kWordsAhead - 1 after its position's, and the
    // last such address inside its payload.
    alignas(32) int32_t aheadOffsets[kLanes], lastAhead[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        aheadOffsets[i] = offsets[i] + 4 * (kWordsAhead - 1);
        lastAhead[i] = aheadOffsets[i] + 4 * limit[i];
    }
    const __m256i vOffsets = _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets));
    __m256i vAheadOffsets = _mm256_load_si256(reinterpret_cast<const __m256i*>(aheadOffsets));
    __m256i vLastAhead = _mm256_load_si256(reinterpret_cast<const __m256i*>(lastAhead));
    __m256i k31 = _mm256_set1_epi32(31), k32 = _mm256_set1_epi32(32);
    // A code's length, 2 (134 - e) + 6, is the first less 2e; the shift that cuts the code out
    // of its window, 32 less its length, is 2e less the second.
    __m256i kLengthOf2e = _mm256_set1_epi32(2 * exponentOfZeros(0) + classCodeBits(0));
    __m256i kShiftOf2e = _mm256_set1_epi32(2 * exponentOfZeros(0) + classCodeBits(0) - 32);
    __m256i kBase1 = _mm256_set1_epi32(int(kClassBase[1]));
    __m256i kLastClass = _mm256_set1_epi32(kLastClassExponent);
    __m256i one = _mm256_set1_epi32(1);
    // Made once, not in the loop (the compiler would otherwise rebuild each at every use), and
    // read from the stack where the registers run out.
    __asm__(""
            : "+x"(k31), "+x"(k32), "+x"(kLengthOf2e), "+x"(kShiftOf2e), "+x"(kBase1),
              "+x"(kLastClass), "+x"(one), "+x"(vAheadOffsets), "+x"(vLastAhead));

    // The exponent of each lane's most recent class lives in st.exponent, stored at each step:
    // only the ways out of the loop read it.
    __m256i pos, value, w0, w1, w2, ahead;
#define XELO_LANES_RELOAD()                                                    \
    do {                                                                       \
        pos = _mm256_load_si256(reinterpret_cast<const __m256i*>(st.pos));     \
        value = _mm256_load_si256(reinterpret_cast<const __m256i*>(st.value)); \
        __m256i idx = _mm256_srli_epi32(pos, 5);                               \
        w0 = gatherWords(base, vOffsets, idx, 0);                              \
        w1 = gatherWords(base, vOffsets, idx, 1);                              \
        w2 = gatherWords(base, vOffsets, idx, 2);                              \
        ahead = gatherWords(base, vOffsets, idx, 3);                           \
    } while (false)
    XELO_LANES_RELOAD();
    alignas(32) uint32_t stage[kLanes][kLanes];
    while (minRoom - written >= uint32_t(kLanes)) {
#pragma GCC unroll 8
        for (int j = 0; j < kLanes; ++j) {
            __m256i shift = _mm256_and_si256(pos, k31);
            __m256i window = _mm256_or_si256(_mm256_sllv_epi32(w0, shift),
                                             _mm256_srlv_epi32(w1, _mm256_sub_epi32(k32, shift)));
            // The top byte's exponent e: 127 + floor(log2 byte), 0 for a byte of 0; the code's
            // zeros are 134 - e, its length 2 (134 - e) + 6.
            __m256i e = _mm256_srli_epi32(
                _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_srli_epi32(window, 24))), 23);
            __m256i twiceE = _mm256_add_epi32(e, e);
            __m256i length = _mm256_sub_epi32(kLengthOf2e, twiceE);
            __m256i code = _mm256_srlv_epi32(window, _mm256_sub_epi32(twiceE, kShiftOf2e));
            // The code is 2 (magnitude + 16) + sign; sign_epi32 negates by a negative second
            // operand.
            __m256i magnitude = _mm256_sub_epi32(_mm256_srli_epi32(code, 1), kBase1);
            __m256i sign = _mm256_or_si256(_mm256_slli_epi32(code, 31), one);
            __m256i nextValue = _mm256_add_epi32(value, _mm256_sign_epi32(magnitude, sign));
            __m256i nextPos = _mm256_add_epi32(pos, length);
            __m256i aheadAt = _mm256_add_epi32(vAheadOffsets,
                                               _mm256_slli_epi32(_mm256_srli_epi32(nextPos, 5), 2));
            __m256i notClass = _mm256_cmpgt_epi32(kLastClass, e);
            __m256i stop = _mm256_or_si256(notClass, _mm256_cmpgt_epi32(aheadAt, vLastAhead));
            if (!_mm256_testz_si256(stop, stop)) [[unlikely]] {
                alignas(32) __m256i words[3] = {w0, w1, w2};
                _mm256_store_si256(reinterpret_cast<__m256i*>(st.pos), pos);
                _mm256_store_si256(reinterpret_cast<__m256i*>(st.value), value);
                Spilled next;
                _mm256_store_si256(reinterpret_cast<__m256i*>(next.pos), nextPos);
                _mm256_store_si256(reinterpret_cast<__m256i*>(next.value), nextValue);
                _mm256_store_si256(reinterpret_cast<__m256i*>(next.exponent), e);
                if (takeEscapes(st, next, words, lastAhead, aheadOffsets, stage[j])) {
                    XELO_LANES_RELOAD();
                    continue;
                }
                auto exact = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(
                    _mm256_cmpgt_epi32(_mm256_set1_epi32(kLastClassExponent), e))));
                if (!exactStep(lanes, st, next, exact, stage, j, written, limit)) return;
                XELO_LANES_RELOAD();
                continue;
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(stage[j]), nextValue);
            _mm256_store_si256(reinterpret_cast<__m256i*>(st.exponent), e);
            // A code is shorter than a word: the position crossed into the next word where its
            // offset in the word went down.
            __m256 crossed =
                _mm256_castsi256_ps(_mm256_cmpgt_epi32(shift, _mm256_and_si256(nextPos, k31)));
            w0 = blendWords(w0, w1, crossed);
            w1 = blendWords(w1, w2, crossed);
            w2 = blendWords(w2, ahead, crossed);
            ahead = byteSwapped(_mm256_i32gather_epi32(base, aheadAt, 1));
            pos = nextPos;
            value = nextValue;
        }
        storeTransposed(stage, lanes, written);
        written += uint32_t(kLanes);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(st.pos), pos);
    _mm256_store_si256(reinterpret_cast<__m256i*>(st.value), value);
    for (int i = 0; i < kLanes; ++i) {
        Lane& l = lanes[i];
        l.r.bitPosition = uint64_t(st.pos[i]);
        l.s.value = st.value[i];
        l.s.width = widthOfExponent(st.exponent[i]);
        l.written = written;
    }
#undef XELO_LANES_RELOAD
}

}  // namespace

XELO_AVX2_TARGET void decodeLanesAvx2(const LaneBlock* blocks, uint32_t* counts) {
    Lane lanes[kLanes];
    bool together = true;
    for (int i = 0; i < kLanes; ++i) {
        startLane(lanes[i], blocks[i]);
        together = together && !lanes[i].done;
    }
    if (together) lanesLoop(lanes);
    for (int i = 0; i < kLanes; ++i) counts[i] = finishLane(lanes[i]);
}

}  // namespace xelo::codec::x86
#endif
