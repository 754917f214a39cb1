// Several blocks per core: the side-by-side decoder (lanes/decoder_lanes.h) against the
// best single-block form decoding the same blocks one after another, and memcpy of the decoded
// bytes, in the same interleaved rounds; medians. Each signal is cut into eight consecutive
// pieces of equal length, each encoded as a block of its own by the library's encoder, the
// payloads one after another in one buffer as a frame would hold them. Every decode is verified.
//
//   lanes_bench [--rounds N] [--values N] [--sounds DIR] [--only memcpy|single|lanes]
//               [--signal walk100|timestamps|audio16]
//
// --only runs one of the three and --signal one signal, for a profiler (callgrind counts the
// instructions per value repeatably where wall-clock time is noisy).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/element_grammar.h"
#include "codec/encoder.h"
#include "codec/forms.h"
#include "decoder_lanes.h"
#include "signals.h"
#include "timing.h"

#if XELO_X86_AVX2
namespace bench {
namespace {

using xelo::codec::x86::kLanes;
using xelo::codec::x86::LaneBlock;
using xelo::timing::Clock;
using xelo::timing::median;

struct Options {
    int rounds = 31;
    // 2^21 values are 8 MiB as 32-bit words. This sets the length of the generated signals only;
    // the audio is as long as its files make it.
    size_t values = size_t{1} << 21;
    std::string sounds = "/usr/share/sounds/alsa";
    std::string only;
    std::string signal;  // only the signals whose name starts so
};

// The 16-bit PCM samples of a RIFF WAVE file, from its data chunk; empty where it is none.
std::vector<int32_t> wavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // WAVE fields are little-endian, so they are put together byte by byte, whatever the
    // alignment. Neither helper checks its bounds: the caller must know that the bytes at the
    // offset exist.
    auto le32 = [&](size_t at) {
        return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 |
               uint32_t(raw[at + 3]) << 24;
    };
    auto le16 = [&](size_t at) { return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8; };
    std::vector<int32_t> out;
    // A file that could not be opened leaves raw empty and ends here too. The length test comes
    // first because the two compares read bytes 0 to 11.
    if (raw.size() < 12 || std::memcmp(raw.data(), "RIFF", 4) != 0 ||
        std::memcmp(raw.data() + 8, "WAVE", 4) != 0)
        return out;
    bool pcm16 = false;
    // Room for the 8-byte chunk header keeps the size read inside the file and body no greater
    // than raw.size(), so bodyEnd - body below cannot wrap.
    for (size_t at = 12; at + 8 <= raw.size();) {
        uint32_t size = le32(at + 4);
        size_t body = at + 8;
        // A chunk that claims more bytes than the file has is cut at the file's end, so a
        // truncated recording still gives the samples that are there.
        size_t bodyEnd = std::min(raw.size(), body + size);
        if (std::memcmp(raw.data() + at, "fmt ", 4) == 0 && bodyEnd - body >= 16) {
            // Format tag 1 is plain PCM, and the bits per sample are at bytes 14 and 15 of the
            // chunk, hence the 16 bytes asked for above. A data chunk met before such a format
            // chunk is skipped.
            pcm16 = le16(body) == 1 && le16(body + 14) == 16;
        } else if (std::memcmp(raw.data() + at, "data", 4) == 0 && pcm16) {
            // The cast to int16_t restores the sign before widening: bytes FF FF give 65535 from
            // le16 and -1 in the output. Samples of several channels stay interleaved as stored,
            // and an odd last byte is dropped.
            for (size_t p = body; p + 2 <= bodyEnd; p += 2) out.push_back(int16_t(le16(p)));
        }
        // Chunks are padded to an even length that their size field leaves out: a chunk at 12 with
        // size 5 has its body at 20 and the next chunk at 26.
        at = body + size + (size & 1);
    }
    return out;
}

Signal audio(const std::string& dir) {
    std::vector<std::string> paths;
    std::error_code ec;
    // With the error code passed, a directory that cannot be opened gives an end iterator instead
    // of an exception, so the signal comes out empty and main leaves it out.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().extension() == ".wav") paths.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting makes the joined signal, and so its block
    // boundaries, the same from run to run.
    std::sort(paths.begin(), paths.end());
    Signal s{"audio16 (" + std::to_string(paths.size()) + " files)", {}};
    for (const auto& p : paths) {
        std::vector<int32_t> v = wavSamples(p);
        s.values.insert(s.values.end(), v.begin(), v.end());
    }
    return s;
}

// A signal cut into kLanes blocks, their payloads one after another, and room for their values.
struct Pieces {
    std::vector<uint8_t> payloads;
    std::vector<uint32_t> decoded;
    // These hold raw pointers into payloads and decoded, so neither vector may be resized once cut
    // has filled them, and a copied Pieces would still point into the original.
    LaneBlock blocks[kLanes];
    size_t first[kLanes + 1];  // where each piece starts in the signal
};

void cut(const Signal& s, Pieces& p) {
    size_t n = s.values.size();
    std::vector<uint64_t> at(kLanes + 1, 0);
    std::vector<std::vector<uint8_t>> each(kLanes);
    size_t roomTotal = 0;
    // Multiplying before dividing spreads the remainder, so piece lengths differ by at most one
    // and the last bound is n: 100 values start at 0, 12, 25, 37, 50, 62, 75, 87 and end at 100.
    for (int i = 0; i <= kLanes; ++i) p.first[i] = n * size_t(i) / kLanes;
    for (int i = 0; i < kLanes; ++i) {
        auto count = uint32_t(p.first[i + 1] - p.first[i]);
        // Sized for the encoder's output first, then cut to the byte count it returns; the inner
        // call has finished writing before the outer resize runs.
        each[size_t(i)].resize(size_t(xelo::codec::encodeRoomBytes(count)));
        each[size_t(i)].resize(size_t(
            xelo::codec::encode(reinterpret_cast<const uint32_t*>(s.values.data() + p.first[i]),
                                count, each[size_t(i)].data())));
        at[size_t(i) + 1] = at[size_t(i)] + each[size_t(i)].size();
        roomTotal += xelo::codec::decodeRoom(count);
    }
    // Both buffers get their final size before any address in them is taken for a block.
    p.payloads.resize(size_t(at[kLanes]));
    p.decoded.assign(roomTotal, 0);
    size_t out = 0;
    for (int i = 0; i < kLanes; ++i) {
        std::memcpy(p.payloads.data() + at[size_t(i)], each[size_t(i)].data(),
                    each[size_t(i)].size());
        auto count = uint32_t(p.first[i + 1] - p.first[i]);
        p.blocks[i] = {p.payloads.data() + at[size_t(i)], uint32_t(each[size_t(i)].size()),
                       p.decoded.data() + out, xelo::codec::decodeRoom(count)};
        // Steps by the same decodeRoom amounts that were summed into roomTotal, so the blocks'
        // output ranges follow one another without overlap and end at the end of decoded.
        out += xelo::codec::decodeRoom(count);
    }
}

bool verify(const Signal& s, const Pieces& p, const uint32_t* counts) {
    for (int i = 0; i < kLanes; ++i) {
        size_t count = p.first[i + 1] - p.first[i];
        // The count is compared first, so the bytes are compared only for a block that reported
        // its full length.
        if (counts[i] != count ||
            std::memcmp(p.blocks[i].out, s.values.data() + p.first[i], count * 4) != 0)
            return false;
    }
    return true;
}

double secondsOf(const std::function<void()>& op) {
    auto start = Clock::now();
    op();
    return xelo::timing::secondsSince(start);
}

bool measure(const Signal& s, const Options& o) {
    Pieces p;
    cut(s, p);
    size_t n = s.values.size();
    std::vector<int32_t> copy(n);
    const xelo::codec::DecoderForm& best = xelo::codec::decoderForms().front();
    uint32_t counts[kLanes];
    bool ok = true;
    // The order here is the one that names and secs are indexed by, and the checks below rely on 0
    // being memcpy and 1 the single-block form.
    const std::function<void()> runs[3] = {
        [&] { std::memcpy(copy.data(), s.values.data(), n * 4); },
        [&] {
            for (int i = 0; i < kLanes; ++i) {
                const LaneBlock& b = p.blocks[i];
                counts[i] = best.decode(b.payload, b.byteCount, b.out, b.room);
            }
        },
        [&] { xelo::codec::x86::decodeLanesAvx2(p.blocks, counts); }};
    const char* names[3] = {"memcpy", best.name, "lanes"};
    std::vector<double> secs[3];
    for (int r = 0; r < o.rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            int which = (k + r) % 3;  // each takes each place in the round's order in turn
            if (!o.only.empty() && o.only != (which == 1 ? "single" : names[which])) continue;
            // Cleared outside the timed span, so that counts left by the previous run cannot pass
            // for this one's.
            std::fill(counts, counts + kLanes, 0);
            secs[which].push_back(secondsOf(runs[which]));
            if (which == 0) {
                ok = ok && std::memcmp(copy.data(), s.values.data(), n * 4) == 0;
            } else if (!verify(s, p, counts)) {
                std::fprintf(stderr, "%s: %s decoded wrong values\n", s.name.c_str(), names[which]);
                ok = false;
            }
        }
    }
    double mvps[3];
    // A run left out by --only has no times and shows as 0. Otherwise the speed is millions of
    // values per second: 2^21 values in a median of 1 ms give 2097.2.
    for (int k = 0; k < 3; ++k) mvps[k] = secs[k].empty() ? 0 : double(n) / median(secs[k]) / 1e6;
    std::printf("%s: %zu values in %d blocks, %.3f bits/value\n", s.name.c_str(), n, kLanes,
                8.0 * double(p.payloads.size()) / double(n));
    for (int k = 0; k < 3; ++k) std::printf("  %-22s %8.1f MV/s\n", names[k], mvps[k]);
    // The ratios need all three speeds; with --only, at least two of them are 0.
    if (o.only.empty()) {
        double overSingle = mvps[2] / mvps[1], overMemcpy = mvps[2] / mvps[0];
        std::printf(
            "  lanes / %s %.2fx (target 1.60x: %s), lanes / memcpy %.2fx (target 0.40x: "
            "%s)\n",
            best.name, overSingle, overSingle >= 1.6 ? "met" : "missed", overMemcpy,
            overMemcpy >= 0.4 ? "met" : "missed");
    }
    return ok;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    bench::Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, so the floor also covers that and keeps at
            // least one time for the median.
            o.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--values" && i + 1 < argc) {
            // At least 64 values, so 8 for each of the eight blocks; the floor is applied before
            // the cast, which would turn a negative number into a huge size.
            o.values = size_t(std::max(64, std::atoi(argv[++i])));
        } else if (a == "--sounds" && i + 1 < argc) {
            o.sounds = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else if (a == "--signal" && i + 1 < argc) {
            o.signal = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: lanes_bench [--rounds N] [--values N] [--sounds DIR] "
                         "[--only memcpy|single|lanes] [--signal walk100|timestamps|audio16]\n");
            return 2;
        }
    }
    // Must come before any measuring, since the lanes decoder runs AVX2 instructions without a
    // check of its own. Exits with 0: having nothing to measure is not a failure.
    if (!xelo::codec::x86::avx2Available()) {
        std::printf("lanes_bench: this processor has no AVX2; nothing to measure\n");
        return 0;
    }
    std::vector<bench::Signal> signals;
    for (auto& s : bench::generatedSignals(o.values)) {
        if (s.name == "walk100" || s.name == "timestamps") signals.push_back(std::move(s));
    }
    bench::Signal sound = bench::audio(o.sounds);
    // The same floor of 64 values as for --values.
    if (sound.values.size() >= size_t(8 * bench::kLanes)) {
        signals.push_back(std::move(sound));
    } else {
        std::printf("note: no 16-bit recordings in %s; audio left out\n", o.sounds.c_str());
    }
    std::printf("rounds: %d, medians; %s is the best single-block form, over the %d blocks\n",
                o.rounds, xelo::codec::decoderForms().front().name, bench::kLanes);
    bool ok = true;
    for (const auto& s : signals) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: audio16 finds the name with its file count, and an empty option matches every
        // signal. measure stands before ok so that it still runs after an earlier signal has
        // failed.
        if (s.name.rfind(o.signal, 0) == 0) ok = bench::measure(s, o) && ok;
    }
    // Only wrongly decoded values make the exit status 1; a missed speed target is just printed.
    return ok ? 0 : 1;
}
#else
int main() {
    std::printf("lanes_bench: the side-by-side decoder is built for x86-64 with AVX2 only\n");
    return 0;
}
#endif
