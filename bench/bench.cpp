// The benchmark: our library against memcpy and the peers, in one process, on generated signals
// and on files of raw little-endian 32-bit values. Codecs take turns round by round so that
// drift in the machine's speed touches all alike; every decode is verified; figures are medians.
//
//   bench [--rounds N] [--values N] [--large N] [--csv FILE] [--quick] [FILE...]
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "class_mixes.h"
#include "codecs.h"
#include "heap_counter.h"
#include "signals.h"
#include "timing.h"

namespace bench {
namespace {

struct Options {
    int rounds = 15;
    size_t values = size_t{1} << 21;
    size_t large = size_t{1} << 26;
    bool quick = false;
    std::string csv;
    std::vector<std::string> files;
};

struct Row {
    std::string section, signal, codec;
    double bitsPerValue = 0, encodeMvps = 0, decodeMvps = 0;
    size_t peakEncode = 0, peakDecode = 0;
};

using xelo::timing::Clock;
using xelo::timing::median;

double seconds(const std::function<bool()>& op, bool& ok) {
    auto start = Clock::now();
    ok = op() && ok;
    return xelo::timing::secondsSince(start);
}

// Cycles per second, estimated: cycle counters are not available on every machine this runs on
// (virtual ones among them), so the clock is timed on a chain of dependent adds, one cycle each
// on every processor we run on. 0 where there is no such chain to write.
double cyclesPerSecond() {
#if (defined(__x86_64__) || defined(__aarch64__)) && (defined(__GNUC__) || defined(__clang__))
    std::vector<double> rates;
    for (int round = 0; round < 7; ++round) {
        constexpr long kIterations = 2000000;
        uint64_t x = 0, one = 1;
        auto start = Clock::now();
        for (long i = 0; i < kIterations; ++i) {
#if defined(__x86_64__)
#define XELO_ADD4 \
    asm volatile("add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0" : "+r"(x) : "r"(one))
#else
#define XELO_ADD4                                                                       \
    asm volatile("add %0, %0, %1\n\tadd %0, %0, %1\n\tadd %0, %0, %1\n\tadd %0, %0, %1" \
                 : "+r"(x)                                                              \
                 : "r"(one))
#endif
            XELO_ADD4;
            XELO_ADD4;
            XELO_ADD4;
            XELO_ADD4;
#undef XELO_ADD4
        }
        double seconds = xelo::timing::secondsSince(start);
        if (x != uint64_t(16 * kIterations)) return 0;
        rates.push_back(16.0 * double(kIterations) / seconds);
    }
    return median(rates);
#else
    return 0;
#endif
}

// Cycles a value takes at mvps million values per second, or 0 without a clock estimate.
double cyclesPerValue(double hz, double mvps) {
    return hz == 0 || mvps == 0 ? 0 : hz / (mvps * 1e6);
}

bool verify(const Codec& c, const std::vector<int32_t>& values) {
    return std::memcmp(c.decoded(), values.data(), values.size() * 4) == 0;
}

std::string machine() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            return line.substr(line.find(':') + 2) + ", " +
                   std::to_string(std::thread::hardware_concurrency()) + " threads";
        }
    }
    return "unknown processor";
}

// Median speeds over the rounds, with every codec taking its turn in each round. The first codec
// is ours.
std::vector<Row> compareCodecs(const std::string& section, const Signal& s,
                               std::vector<std::unique_ptr<Codec>> codecs, int rounds, bool& ok) {
    std::vector<Row> rows(codecs.size());
    std::vector<std::vector<double>> enc(codecs.size()), dec(codecs.size());
    size_t n = s.values.size();

    // Peak heap of a first call on a fresh codec, buffers and contexts included. A peer that
    // cannot code this signal at all (Steim2 and differences past 30 bits) sits it out.
    for (size_t i = 0; i < codecs.size(); ++i) {
        auto fresh = i == 0 ? ourCodec() : std::move(codecs[i]);
        heapMark();
        bool encoded = fresh->encode(s.values.data(), n);
        rows[i].peakEncode = heapPeakSinceMark();
        if (!encoded && i != 0) {
            std::printf("note: %s cannot code %s; left out\n", fresh->name().c_str(),
                        s.name.c_str());
            codecs.erase(codecs.begin() + long(i));
            rows.erase(rows.begin() + long(i));
            --i;
            continue;
        }
        heapMark();
        ok = encoded && fresh->decode(n) && verify(*fresh, s.values) && ok;
        rows[i].peakDecode = heapPeakSinceMark();
        if (i != 0) codecs[i] = std::move(fresh);
    }
    enc.resize(codecs.size());
    dec.resize(codecs.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < codecs.size(); ++i) {
            Codec& c = *codecs[i];
            enc[i].push_back(seconds([&] { return c.encode(s.values.data(), n); }, ok));
            dec[i].push_back(seconds([&] { return c.decode(n); }, ok));
            if (!verify(c, s.values)) {
                std::fprintf(stderr, "%s: %s decoded wrong values\n", s.name.c_str(),
                             c.name().c_str());
                ok = false;
            }
        }
    }
    for (size_t i = 0; i < codecs.size(); ++i) {
        rows[i].section = section;
        rows[i].signal = s.name;
        rows[i].codec = codecs[i]->name();
        rows[i].bitsPerValue = 8.0 * double(codecs[i]->encodedBytes()) / double(n);
        rows[i].encodeMvps = double(n) / median(enc[i]) / 1e6;
        rows[i].decodeMvps = double(n) / median(dec[i]) / 1e6;
    }
    return rows;
}

Row measureOne(const std::string& section, const Signal& s, Codec& c, int rounds, bool& ok) {
    std::vector<double> enc, dec;
    size_t n = s.values.size();
    for (int r = 0; r < rounds; ++r) {
        enc.push_back(seconds([&] { return c.encode(s.values.data(), n); }, ok));
        dec.push_back(seconds([&] { return c.decode(n); }, ok));
    }
    ok = verify(c, s.values) && ok;
    Row row;
    row.section = section;
    row.signal = s.name + " " + std::to_string(n);
    row.codec = c.name();
    row.bitsPerValue = 8.0 * double(c.encodedBytes()) / double(n);
    row.encodeMvps = double(n) / median(enc) / 1e6;
    row.decodeMvps = double(n) / median(dec) / 1e6;
    return row;
}

// Aggregate speed of `threads` threads, each with its own instance, coding the same signal.
Row measureThreads(const Signal& s, int threads, int rounds, bool& ok) {
    size_t n = s.values.size();
    std::barrier sync(threads + 1);
    std::vector<char> good(size_t(threads), 1);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto c = ourCodec();
            // A first call sizes the instance's buffers; the timed calls are warm ones.
            if (!c->encode(s.values.data(), n) || !c->decode(n)) good[size_t(t)] = 0;
            for (int phase = 0; phase < 2; ++phase) {
                sync.arrive_and_wait();
                for (int r = 0; r < rounds; ++r) {
                    bool done = phase == 0 ? c->encode(s.values.data(), n) : c->decode(n);
                    if (!done) good[size_t(t)] = 0;
                }
                sync.arrive_and_wait();
            }
            if (!verify(*c, s.values)) good[size_t(t)] = 0;
        });
    }
    double phaseSeconds[2];
    for (double& p : phaseSeconds) {
        sync.arrive_and_wait();
        auto start = Clock::now();
        sync.arrive_and_wait();
        p = xelo::timing::secondsSince(start);
    }
    for (auto& th : pool) th.join();
    for (char g : good) ok = ok && g;
    Row row;
    row.section = "threads";
    row.signal = s.name;
    row.codec = "ours x" + std::to_string(threads);
    double total = double(n) * rounds * threads;
    row.encodeMvps = total / phaseSeconds[0] / 1e6;
    row.decodeMvps = total / phaseSeconds[1] / 1e6;
    return row;
}

void printCodecTable(const std::vector<Row>& rows, double hz) {
    const Row& ours = rows[0];
    std::printf("\n%s (%s)\n", ours.signal.c_str(),
                "median MV/s, estimated cycles per value; ratio = ours / codec");
    std::printf("  %-22s %9s %9s %7s %9s %7s %8s %8s %11s %11s\n", "codec", "bits/val", "enc MV/s",
                "enc c/v", "dec MV/s", "dec c/v", "enc x", "dec x", "peak enc", "peak dec");
    for (const Row& r : rows) {
        std::printf("  %-22s %9.3f %9.1f %7.2f %9.1f %7.2f %8.2f %8.2f %9.2f M %9.2f M\n",
                    r.codec.c_str(), r.bitsPerValue, r.encodeMvps, cyclesPerValue(hz, r.encodeMvps),
                    r.decodeMvps, cyclesPerValue(hz, r.decodeMvps), ours.encodeMvps / r.encodeMvps,
                    ours.decodeMvps / r.decodeMvps, double(r.peakEncode) / 1048576.0,
                    double(r.peakDecode) / 1048576.0);
    }
}

const Row& rowOf(const std::vector<Row>& rows, const std::string& codec) {
    return *std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.codec == codec; });
}

// Whether a step of the values is one no class holds (from 0 before the first, as a block
// starts), for the mixes with escapes have a lower target.
bool hasEscapes(const std::vector<int32_t>& values) {
    uint32_t before = 0;
    for (int32_t v : values) {
        uint32_t step = uint32_t(v) - before;
        uint32_t magnitude = int32_t(step) < 0 ? 0u - step : step;
        if (magnitude >= 2032) return true;
        before = uint32_t(v);
    }
    return false;
}

// The class-mix table, each row from one signal's rounds (ours, memcpy and the plain loop in
// turn), with the targets our coder is held to: decode at a quarter of memcpy's speed on class
// codes (0.15 with escapes, which cost a branch each) and never more than 5% below the plain
// loop, encode at 0.4 of memcpy's on class codes. A missed target is told, not failed: speed
// depends on the machine and its neighbours, a wrong value on nothing.
void printMixTable(const std::vector<std::vector<Row>>& mixes, const std::vector<bool>& escapes) {
    std::printf(
        "\nclass mixes (steps uniform in classes drawn at random from the mix; median MV/s; x = "
        "ours / memcpy or the plain loop, in the same rounds)\n"
        "  targets: decode >= 0.25x memcpy (0.15x with escapes) and >= 0.95x the plain loop; "
        "encode >= 0.4x memcpy without escapes\n");
    std::printf("  %-26s %8s %9s %6s %9s %6s %7s %9s %9s %9s\n", "mix", "bits/val", "enc MV/s",
                "x mc", "dec MV/s", "x mc", "x plain", "plain dec", "mc enc", "mc dec");
    int missed = 0;
    for (size_t i = 0; i < mixes.size(); ++i) {
        const Row& ours = rowOf(mixes[i], "ours");
        const Row& mc = rowOf(mixes[i], "memcpy");
        const Row& plain = rowOf(mixes[i], "plain loop");
        double encodeMc = ours.encodeMvps / mc.encodeMvps;
        double decodeMc = ours.decodeMvps / mc.decodeMvps;
        double decodePlain = ours.decodeMvps / plain.decodeMvps;
        std::string below;
        auto note = [&](bool met, const char* what) {
            if (!met)
                below += below.empty() ? std::string("below: ") + what : std::string(", ") + what;
        };
        note(decodeMc >= (escapes[i] ? 0.15 : 0.25), "decode/memcpy");
        note(decodePlain >= 0.95, "decode/plain");
        note(escapes[i] || encodeMc >= 0.4, "encode/memcpy");
        if (!below.empty()) ++missed;
        std::printf("  %-26s %8.3f %9.1f %6.2f %9.1f %6.2f %7.2f %9.1f %9.1f %9.1f  %s\n",
                    ours.signal.c_str(), ours.bitsPerValue, ours.encodeMvps, encodeMc,
                    ours.decodeMvps, decodeMc, decodePlain, plain.decodeMvps, mc.encodeMvps,
                    mc.decodeMvps, below.c_str());
    }
    std::printf("  targets met on %zu of %zu mixes\n", mixes.size() - size_t(missed), mixes.size());
}

// The generated signals' targets, from the codecs section, where memcpy ran in the same rounds:
// the mixed signals our hosts record most decode at a quarter of memcpy's speed, and noise, all
// escapes, encodes at a quarter of it.
void printSignalTargets(const std::vector<Row>& all) {
    struct Target {
        const char* signal;
        bool decode;
        double ratio;
    };
    static const Target kTargets[] = {{"walk100", true, 0.25},
                                      {"timestamps", true, 0.25},
                                      {"timestamps1k", true, 0.25},
                                      {"noise16", true, 0.25},
                                      {"noise16", false, 0.25}};
    std::printf("\ntargets on the generated signals (ours / memcpy in the same rounds)\n");
    for (const Target& t : kTargets) {
        const Row *ours = nullptr, *mc = nullptr;
        for (const Row& r : all) {
            if (r.section != "codecs" || r.signal != t.signal) continue;
            if (r.codec == "ours") ours = &r;
            if (r.codec == "memcpy") mc = &r;
        }
        if (ours == nullptr || mc == nullptr) continue;
        double ratio =
            t.decode ? ours->decodeMvps / mc->decodeMvps : ours->encodeMvps / mc->encodeMvps;
        std::printf("  %-14s %-6s %5.2fx memcpy, target %.2fx%s\n", t.signal,
                    t.decode ? "decode" : "encode", ratio, t.ratio,
                    ratio >= t.ratio ? "" : "  below");
    }
}

void printRows(const char* title, const std::vector<Row>& rows) {
    std::printf("\n%s\n", title);
    for (const Row& r : rows) {
        std::printf("  %-22s %-22s enc %8.1f MV/s   dec %8.1f MV/s\n", r.codec.c_str(),
                    r.signal.c_str(), r.encodeMvps, r.decodeMvps);
    }
}

// A CSV field, quoted when it holds a comma or a quote (a mix's name, a file's), as RFC 4180 says.
std::string csvField(const std::string& field) {
    if (field.find_first_of(",\"\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

bool writeCsv(const std::string& path, const std::vector<Row>& rows, double hz) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f,
                 "section,signal,codec,bits_per_value,encode_mvps,decode_mvps,"
                 "peak_encode_bytes,peak_decode_bytes,encode_cycles_per_value,"
                 "decode_cycles_per_value\n");
    for (const Row& r : rows) {
        std::fprintf(f, "%s,%s,%s,%.4f,%.2f,%.2f,%zu,%zu,%.3f,%.3f\n", csvField(r.section).c_str(),
                     csvField(r.signal).c_str(), csvField(r.codec).c_str(), r.bitsPerValue,
                     r.encodeMvps, r.decodeMvps, r.peakEncode, r.peakDecode,
                     cyclesPerValue(hz, r.encodeMvps), cyclesPerValue(hz, r.decodeMvps));
    }
    return std::fclose(f) == 0;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--quick") {
            o.quick = true;
        } else if ((a == "--rounds" || a == "--values" || a == "--large" || a == "--csv") &&
                   (v = next()) != nullptr) {
            if (a == "--csv")
                o.csv = v;
            else if (a == "--rounds")
                o.rounds = std::max(1, std::atoi(v));
            else if (a == "--values")
                o.values = std::max<size_t>(2, std::strtoull(v, nullptr, 10));
            else
                o.large = std::max<size_t>(2, std::strtoull(v, nullptr, 10));
        } else if (!a.empty() && a[0] != '-') {
            o.files.push_back(a);
        } else {
            std::fprintf(stderr,
                         "usage: bench [--rounds N] [--values N] [--large N] [--csv FILE] "
                         "[--quick] [FILE...]\n");
            return false;
        }
    }
    return true;
}

int run(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    if (o.quick) {
        o.rounds = 1;
        o.values = 1 << 14;
        o.large = 1 << 16;
    }
    std::vector<std::string> notes;
    allCodecs(notes);
    double hz = cyclesPerSecond();
    std::printf(
        "machine: %s, clock about %.2f GHz (timed on dependent adds)\n"
        "build: %s\n"
        "values per signal: %zu, rounds: %d\n",
        machine().c_str(), hz / 1e9, BENCH_BUILD, o.values, o.rounds);
    for (const auto& n : notes) std::printf("note: %s\n", n.c_str());
    if (!heapCounting()) std::printf("note: heap counting unavailable, peaks read 0\n");

    std::vector<Signal> signals = generatedSignals(o.values);
    for (const auto& path : o.files) {
        Signal s;
        std::string error;
        if (!readSignalFile(path, s, error)) {
            std::fprintf(stderr, "bench: %s\n", error.c_str());
            return 1;
        }
        signals.push_back(std::move(s));
    }

    bool ok = true;
    std::vector<Row> all;
    for (const Signal& s : signals) {
        std::vector<std::string> ignored;
        auto rows = compareCodecs("codecs", s, allCodecs(ignored), o.rounds, ok);
        printCodecTable(rows, hz);
        all.insert(all.end(), rows.begin(), rows.end());
    }
    printSignalTargets(all);

    std::vector<std::vector<Row>> mixes;
    std::vector<bool> escapes;
    for (const Signal& s : classMixes(o.values)) {
        std::vector<std::unique_ptr<Codec>> codecs;
        codecs.push_back(ourCodec());
        codecs.push_back(memcpyCodec());
        codecs.push_back(plainLoopCodec());
        mixes.push_back(compareCodecs("mixes", s, std::move(codecs), o.rounds, ok));
        escapes.push_back(hasEscapes(s.values));
        all.insert(all.end(), mixes.back().begin(), mixes.back().end());
    }
    printMixTable(mixes, escapes);

    const Signal& smooth = signals[0];
    std::vector<Row> extra;
    auto warm = ourCodec();
    auto cold = ourColdCodec();
    extra.push_back(measureOne("instance", smooth, *warm, o.rounds, ok));
    extra.push_back(measureOne("instance", smooth, *cold, o.rounds, ok));
    // What a call on a warm instance takes from the heap: nothing, when the block fits.
    heapMark();
    ok = warm->encode(smooth.values.data(), smooth.values.size()) && ok;
    extra[0].peakEncode = heapPeakSinceMark();
    heapMark();
    ok = warm->decode(smooth.values.size()) && ok;
    extra[0].peakDecode = heapPeakSinceMark();
    printRows("warm instance against a fresh instance per call", extra);
    std::printf(
        "  heap taken by one call on the warm instance: compress %zu bytes, decompress %zu "
        "bytes\n",
        extra[0].peakEncode, extra[0].peakDecode);

    std::vector<Row> sizes;
    sizes.push_back(measureOne("size", smooth, *warm, o.rounds, ok));
    Signal big = smoothSignal(o.large);
    sizes.push_back(measureOne("size", big, *warm, std::min(o.rounds, 5), ok));
    printRows("cost against size (smooth signal)", sizes);

    std::vector<Row> threads;
    for (int t : {1, 2, 4})
        threads.push_back(measureThreads(smooth, t, std::min(o.rounds, 10), ok));
    printRows("threads, an instance each (aggregate)", threads);

    for (auto* part : {&extra, &sizes, &threads}) all.insert(all.end(), part->begin(), part->end());
    if (!o.csv.empty() && !writeCsv(o.csv, all, hz)) {
        std::fprintf(stderr, "bench: cannot write %s\n", o.csv.c_str());
        return 1;
    }
    if (!ok) {
        std::fprintf(stderr, "bench: a codec failed or decoded wrong values\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run(argc, argv); }
