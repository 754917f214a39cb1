// The portable check: the golden vectors, round trips through the exports, every form of the fast
// decoder against the reference, decoding flush against an unreadable page, forged counts and the
// size limits, as a plain program with no test framework, so that it runs on every platform the
// cross builds reach (big-endian and 32-bit ones, Windows), under emulation where the processor
// differs. Prints "N passed, N failed" and exits non-zero on any failure.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "golden_vectors.h"
#include "library_forms.h"
#include "reference_codec.h"
#include "test_bytes.h"
#include "xelo_compressor.h"

namespace xelo::test {
namespace {

// Running totals for the whole program: check() adds to them, and main() turns them into the
// summary line and the exit status.
int passed = 0;
int failed = 0;

// Records a result and returns either way, so a failed check never stops the run. A caller whose
// next step depends on the result must test it again itself, as guardedDecodes does with
// region.ok().
void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// The encoder is told no output capacity, so the buffer must have its full room before the call.
// The returned byte count then trims it, which lets two encodings be compared with ==.
Bytes encodeWith(const Values& v, EncodeFn encode) {
    Bytes out(size_t(codec::encodeRoomBytes(v.size())));
    out.resize(size_t(encode(v.data(), uint32_t(v.size()), out.data())));
    return out;
}

// Offers room for 16,384 values and trims to the count returned. The decoder gets that room as its
// limit, so a payload holding more would come back cut rather than overrun. The 3,001-value round
// trips fit well within it.
Values decodeWith(const Bytes& p, DecodeFn decode) {
    Values out(1 << 14);
    out.resize(decode(p.data(), uint32_t(p.size()), out.data(), uint32_t(out.size())));
    return out;
}

void goldenBlocks(XeloCompressor* c) {
    for (const Golden& g : kGoldens) {
        // The same bit patterns as unsigned values, for the unsigned export and for the reference
        // decoder, which yields uint32_t.
        Values bits = asBits(g.values);
        auto n = uint32_t(g.values.size());
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        bool ok = XeloCompressor_CompressInt32(c, g.values.data(), n, &data, &size);
        // ok is tested first because data is still null if the call failed. Signed and unsigned
        // blocks differ in the leading tag and must carry the same payload.
        check(ok && Bytes(data, data + size) == blockOf(0x0000BCA3, n, hexBytes(g.payload)),
              std::string(g.name) + ": signed block bytes");
        ok = XeloCompressor_CompressUInt32(c, bits.data(), n, &data, &size);
        Bytes block(data, data + size);
        check(ok && block == blockOf(0x0000BCA2, n, hexBytes(g.payload)),
              std::string(g.name) + ": unsigned block bytes");
        const int32_t* values = nullptr;
        uint32_t count = 0;
        // The block decoded here is the unsigned one, so this also holds the signed call to
        // accepting that tag and giving back the original signed values.
        ok = XeloCompressor_DecompressInt32(c, block.data(), size, &values, &count);
        check(ok && std::vector<int32_t>(values, values + count) == g.values,
              std::string(g.name) + ": decoded values");
        check(decodeWith(hexBytes(g.payload), reference::decode) == bits,
              std::string(g.name) + ": reference decoder");
    }
}

void roundTripsAndReference(XeloCompressor* c) {
    std::mt19937 rng(3);
    // Each step bounds how far neighbouring values lie apart, from all equal at 0 to wide jumps.
    // The last entry is a marker for unrelated random values, not a distance.
    for (uint32_t step : {0u, 7u, 100u, 1500u, 100000u, 0xFFFFFFFFu}) {
        Values v(3001);
        uint32_t x = uint32_t(rng());
        for (auto& e : v) {
            // The remainder less step gives a change from -step to step, modulo 2^32. For step 7
            // it is 0 to 14 less 7, so -7 to 7; for step 0 the modulus is 1 and x never moves.
            e = step == 0xFFFFFFFFu ? uint32_t(rng())
                                    : x += uint32_t(rng()) % (2 * step + 1) - step;
        }
        std::string what = "step " + std::to_string(step);
        Bytes fast = encodeWith(v, codec::encode);
        // The reference encoding is the yardstick for the chosen form and for the forms in the
        // loop below, so a mismatch names the form that differs.
        Bytes plain = encodeWith(v, reference::encode);
        check(fast == plain, what + ": the chosen encoder form agrees");
        for (const EncoderForm& form : libraryEncoders()) {
            check(encodeWith(v, form.encode) == plain,
                  what + ": the " + form.name + " encoder form agrees");
        }
        check(decodeWith(fast, codec::decode) == v, what + ": decodes back");
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        const uint32_t* back = nullptr;
        uint32_t count = 0;
        // The decode runs only if the compress succeeded, and reads the block straight from the
        // pointer the same instance just handed out.
        bool ok = XeloCompressor_CompressUInt32(c, v.data(), uint32_t(v.size()), &data, &size) &&
                  XeloCompressor_DecompressUInt32(c, data, size, &back, &count);
        check(ok && Values(back, back + count) == v, what + ": round trip through the exports");
    }
    for (int round = 0; round < 2000; ++round) {
        Bytes p(size_t(rng() % 120));
        // About a third of the bytes are forced into 0 to 3. Their long runs of zero bits make
        // escapes, terminators and odd codes far more frequent than evenly random bytes would.
        for (auto& b : p) b = uint8_t(rng() % 3 == 0 ? rng() % 4 : rng());
        // These bytes need not be anything an encoder writes, so there is no original to compare
        // with: the reference's result defines the right answer, including where decoding stops.
        Values expected = decodeWith(p, reference::decode);
        for (const DecoderForm& form : libraryDecoders()) {
            check(decodeWith(p, form.decode) == expected, "arbitrary payload " +
                                                              std::to_string(round) + ": the " +
                                                              form.name + " decoder form agrees");
        }
    }
}

// Memory whose last readable byte sits just before an inaccessible page.
class GuardedRegion {
public:
    explicit GuardedRegion(size_t readable) : readable_(readable) {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        // Protection works on whole pages, so the readable part is rounded up and one further page
        // is added for the guard. With 4,096-byte pages, a request for 5,000 becomes 8,192
        // readable bytes in a mapping of 12,288.
        readable_ = (readable_ + page_ - 1) / page_ * page_;
        base_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, readable_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        // If protecting the page fails, ok_ stays false but base_ is kept, so the destructor still
        // releases the memory.
        ok_ = base_ != nullptr && VirtualProtect(base_ + readable_, page_, PAGE_NOACCESS, &old);
#else
        page_ = size_t(sysconf(_SC_PAGESIZE));
        readable_ = (readable_ + page_ - 1) / page_ * page_;
        void* p = mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        ok_ = base_ != nullptr && mprotect(base_ + readable_, page_, PROT_NONE) == 0;
#endif
    }
    ~GuardedRegion() {
        if (base_ == nullptr) return;
#ifdef _WIN32
        // MEM_RELEASE requires a size of 0 and frees the whole reservation.
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, readable_ + page_);
#endif
    }
    // The destructor releases the mapping, so a copy would release it a second time.
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;
    bool ok() const { return ok_; }
    // Copies the bytes so that the last one touches the guard page: 10 bytes in a 65,536-byte
    // region start at offset 65,526. The count must not exceed the readable size, and a later call
    // overwrites what an earlier one placed. For a count of 0 the result points at the guard page
    // itself, so reading even one byte faults.
    const uint8_t* place(const uint8_t* bytes, size_t count) {
        uint8_t* at = base_ + readable_ - count;
        if (count > 0) std::memcpy(at, bytes, count);
        return at;
    }

private:
    size_t readable_;
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
    bool ok_ = false;
};

// Cuts a block at every length and decodes it against the guard page, first whole through the
// export, then as bare payload through the decoder forms. A read past the end crashes the program
// rather than failing a check.
void guardedDecodes(XeloCompressor* c) {
    GuardedRegion region(1 << 16);
    check(region.ok(), "a guard page can be set up");
    // Going on would have place() write through a null base or leave no guard to hit.
    if (!region.ok()) return;
    std::mt19937 rng(4);
    const std::vector<DecoderForm> forms = libraryDecoders();
    for (uint32_t step : {7u, 300u, 0xFFFFFFFFu}) {
        Values v(700);
        uint32_t x = 0;
        for (auto& e : v)
            e = step == 0xFFFFFFFFu ? uint32_t(rng())
                                    : x += uint32_t(rng()) % (2 * step + 1) - step;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!XeloCompressor_CompressUInt32(c, v.data(), uint32_t(v.size()), &data, &size)) {
            check(false, "compress for the guard page");
            continue;
        }
        Bytes block(data, data + size);
        bool whole = true;
        // Results are gathered per form and reported once after the loop, so one bad form counts
        // as one failure per step, not one per cut.
        std::vector<char> flush(forms.size(), 1);  // per form: every cut agrees
        for (uint32_t cut = 0; cut <= size; ++cut) {
            const uint32_t* values = nullptr;
            uint32_t count = 0;
            bool ok = XeloCompressor_DecompressUInt32(c, region.place(block.data(), cut), cut,
                                                      &values, &count);
            // Only the uncut block must give back the values. A cut inside the 8-byte header must
            // be refused, and one after it merely has to stay within its bytes.
            if (cut == size) whole = ok && Values(values, values + count) == v;
            if (cut < 8 && ok) whole = false;
            // The min keeps the range valid for cuts inside the header: a cut of 5 gives an empty
            // payload, a cut of 20 gives 12 bytes.
            Bytes payload(block.data() + std::min<uint32_t>(cut, 8), block.data() + cut);
            const uint8_t* at = region.place(payload.data(), payload.size());
            Values out(v.size() + 1024);
            // The portable decoder's count is what the other forms must match. Values are not
            // compared here, since out is reused; roundTripsAndReference compares them.
            uint32_t n = codec::decodePortable(at, uint32_t(payload.size()), out.data(),
                                               uint32_t(out.size()));
            for (size_t f = 0; f < forms.size(); ++f) {
                // Once a form has disagreed, the && skips it for the remaining cuts of this step.
                flush[f] = flush[f] && forms[f].decode(at, uint32_t(payload.size()), out.data(),
                                                       uint32_t(out.size())) == n;
            }
        }
        std::string what = "step " + std::to_string(step) + ": ";
        check(whole, what + "every cut of the block decodes flush against a guard page");
        for (size_t f = 0; f < forms.size(); ++f) {
            check(flush[f] != 0, what + "every cut of the payload decodes flush against a guard " +
                                     "page with the " + forms[f].name + " decoder form");
        }
    }
}

// Claims a block's header makes that the address space may not hold: a 32-bit process cannot
// hold 2^32 - 1 values, a 64-bit one can (untouched pages cost nothing). Either way the call
// answers cleanly, and a claim the address space holds is honoured.
void forgedCounts(XeloCompressor* c) {
    // A signed tag and a count of 2^32 - 1, both little-endian, then the payload: 01 opens an
    // escape whose next 32 bits are 5, 00 01 is the terminator, and the last byte is left over.
    const uint8_t forged[] = {0xA3, 0xBC, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                              0x01, 0,    0, 0, 0x05, 0x00, 0x01, 0};
    const int32_t* values = nullptr;
    // An arbitrary mark: a refused call must leave both outputs as they were.
    uint32_t count = 12345;
    bool ok = XeloCompressor_DecompressInt32(c, forged, sizeof forged, &values, &count);
    if (sizeof(void*) == 4) {
        check(!ok && count == 12345 && values == nullptr,
              "a claim of 2^32 - 1 values fails cleanly on 32 bits");
    } else {
        check(ok && count == 1 && values[0] == 5,
              "a claim of 2^32 - 1 values decodes what is there");
    }
    uint8_t held[sizeof forged];
    std::memcpy(held, forged, sizeof forged);
    held[4] = 0x00, held[5] = 0x00, held[6] = 0x00, held[7] = 0x04;  // 64 Mi values, 256 MiB
    ok = XeloCompressor_DecompressInt32(c, held, sizeof held, &values, &count);
    // The count reports the one value decoded, yet the storage must be readable up to the claim,
    // so the last claimed index, 67,108,863, is read as well.
    check(ok && count == 1 && values[0] == 5 && values[(1u << 26) - 1] == 0,
          "a claim the address space holds is honoured, zeros after the decoded value");
    // The instance still works.
    int32_t one = 7;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // 15 bytes are the 8-byte header, a 40-bit escape for the first value and the 16-bit
    // terminator: 8 + 56 / 8.
    check(XeloCompressor_CompressInt32(c, &one, 1, &data, &size) && size == 15,
          "the instance works after");
}

// On 32 bits a count whose worst-case block passes the address space is refused before any
// value is read, and without the size arithmetic wrapping.
void sizeLimits(XeloCompressor* c) {
    // With a wider size_t the count below could be accepted, and the encoder would then read far
    // beyond the four values.
    if (sizeof(size_t) != 4) return;
    int32_t few[4] = {1, 2, 3, 4};
    // A recognisable non-null pointer, so the check can tell that the refused call left data
    // alone.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(few);
    uint32_t size = 99;
    bool ok = XeloCompressor_CompressInt32(c, few, 0x20000000u, &data, &size);
    check(!ok && size == 99 && data == reinterpret_cast<const uint8_t*>(few),
          "a count past the 32-bit address space is refused cleanly");
    check(XeloCompressor_CompressInt32(c, few, 4, &data, &size), "the instance works after");
}

}  // namespace
}  // namespace xelo::test

int main() {
    // One instance serves all the groups in turn, so each later group also runs on whatever state
    // the earlier ones left in it.
    XeloCompressor* c = XeloCompressor_Create();
    if (c == nullptr) return 1;
    xelo::test::goldenBlocks(c);
    xelo::test::roundTripsAndReference(c);
    xelo::test::guardedDecodes(c);
    xelo::test::forgedCounts(c);
    xelo::test::sizeLimits(c);
#if defined(__aarch64__)
    // Every 64-bit ARM processor counts leading zeros in one instruction: the fast form runs.
    bool fastClz = false;
    for (const auto& form : xelo::test::libraryDecoders()) {
        fastClz = fastClz || std::string(form.name) == "fast-clz";
    }
    xelo::test::check(fastClz, "aarch64 decodes with the fast scalar form");
#endif
    XeloCompressor_Delete(c);
    std::printf("portable check: %d passed, %d failed\n", xelo::test::passed, xelo::test::failed);
    return xelo::test::failed == 0 ? 0 : 1;
}
