// How the file layer scales with threads, memory to memory: a random walk written by a FileWriter
// into memory and read back whole by a FileReader, at 1, 2, 4, ... threads up to the processors
// this process may run on, and that number itself. Every thread count takes its turn in every
// round (the machine is shared, and a busy neighbour then slows all counts alike); figures are
// medians, and speed-ups are ratios to one thread in the same run. Beside them, a memcpy of the
// same bytes split over as many threads: where its own speed-up stops growing, memory bandwidth
// binds, and the ratio of ours to it says how much of what is left we take.
//
// Every decode is held to the values and every file to the one-thread file, byte for byte (the
// bytes must not depend on the thread count): a difference exits 1. Speed never does.
//
//   scaling_bench [--values N] [--rounds N] [--threads A,B,...] [--quick]
//   scaling_bench --values N --write-raw PATH
//
// 10^9 values by default (4 GB of values, the same again for the decoded copy, and the file
// twice: about 11 GB of memory); --quick is CI's run: 4 * 10^6 values, 3 rounds. --write-raw
// writes the walk as raw little-endian values and measures nothing: bench/scaling.sh times the
// tool and the Python package on it.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_reader.h"
#include "file_writer.h"
#include "module_loader.h"
#include "support/ordered_work.h"
#include "timing.h"

namespace bench {
namespace {

namespace xf = xelo::file;
using xelo::timing::Clock;
using xelo::timing::median;

struct Options {
    uint64_t values = 1000000000;
    int rounds = 5;
    std::vector<unsigned> threads;  // empty: 1, 2, 4, ... and every processor
    std::string rawPath;
};

double secondsOf(const std::function<void()>& op) {
    auto start = Clock::now();
    op();
    return xelo::timing::secondsSince(start);
}

// The walk of file_bench's long file (steps of -100..100), each step made from its index alone.
int32_t walkStep(uint64_t i) {
    uint64_t z = i + 0x9E3779B97F4A7C15u;  // splitmix64
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    return int32_t(z % 201) - 100;
}

// Values [first, first + count) of the walk into v, x its value before first.
void makeWalk(uint64_t first, uint64_t count, uint32_t& x, uint32_t* v) {
    for (uint64_t i = 0; i < count; ++i) {
        x += uint32_t(walkStep(first + i));
        v[i] = x;
    }
}

std::vector<uint32_t> makeWalk(uint64_t n) {
    std::vector<uint32_t> v(n);
    uint32_t x = 0;
    makeWalk(0, n, x, v.data());
    return v;
}

// The walk as raw values (little-endian, as the tool's raw-i32 reads them: this host's order
// is checked), made a piece at a time.
bool writeRaw(const std::string& path, uint64_t n) {
    if (uint32_t probe = 1; *reinterpret_cast<const uint8_t*>(&probe) != 1) {
        std::fprintf(stderr,
                     "scaling_bench: --write-raw writes this host's order, not little-endian\n");
        return false;
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::vector<uint32_t> piece(size_t{1} << 20);
    uint32_t x = 0;
    for (uint64_t at = 0; at < n && f; at += piece.size()) {
        uint64_t count = std::min<uint64_t>(piece.size(), n - at);
        makeWalk(at, count, x, piece.data());
        f.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(count * 4));
    }
    f.close();
    if (!f) std::fprintf(stderr, "scaling_bench: cannot write %s\n", path.c_str());
    return bool(f);
}

// The processors in this process's affinity mask, and the physical cores among them (distinct
// package and core ids): the targets go up to the physical cores, since two threads on
// one core's siblings share its units.
struct Topology {
    std::vector<int> cpus;
    unsigned cores = 0;
    bool known = true;  // every processor's ids were read
};

Topology readTopology() {
    Topology t;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return t;
    std::set<std::pair<int, int>> cores;
    for (size_t c = 0; c < size_t{CPU_SETSIZE}; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        t.cpus.push_back(int(c));
        std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(c) + "/topology/";
        int core = -1, package = -1;
        std::ifstream(dir + "core_id") >> core;
        std::ifstream(dir + "physical_package_id") >> package;
        if (core < 0 || package < 0) {
            t.known = false;
            core = int(c);  // counted as a core of its own
        }
        cores.insert({package, core});
    }
    t.cores = unsigned(cores.size());
    return t;
}

std::string cpuList(const std::vector<int>& cpus) {
    std::string s;
    for (size_t i = 0; i < cpus.size();) {
        size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!s.empty()) s += ',';
        s += std::to_string(cpus[i]);
        if (j > i) {
            s += '-';
            s += std::to_string(cpus[j]);
        }
        i = j + 1;
    }
    return s;
}

std::string machine() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

// The file as the writer gives it, kept whole; its room is kept between rounds, so that a
// round's writes land in pages touched already, as the first round's did not.
class MemorySink final : public xf::ByteSink {
public:
    void write(const void* bytes, size_t count) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        bytes_.insert(bytes_.end(), p, p + count);
    }
    void clear() { bytes_.clear(); }
    void reserve(size_t bytes) { bytes_.reserve(bytes); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Bytes counted and dropped: the writer's speed without the sink's copy, to tell the two apart.
class CountingSink final : public xf::ByteSink {
public:
    void write(const void*, size_t count) override { bytes_ += count; }
    uint64_t bytes() const { return bytes_; }

private:
    uint64_t bytes_ = 0;
};

// A memcpy split in `threads` pieces, one a thread (the caller's among them), threads started
// per call: a yardstick, whose start-up cost is nothing beside copying gigabytes.
void parallelCopy(uint32_t* to, const uint32_t* from, uint64_t n, unsigned threads) {
    const uint64_t piece = (n / threads + 15) / 16 * 16;  // whole cache lines
    std::vector<std::thread> others;
    for (unsigned t = 1; t < threads; ++t) {
        uint64_t at = std::min(n, piece * t), end = std::min(n, at + piece);
        others.emplace_back([=] { std::memcpy(to + at, from + at, (end - at) * 4); });
    }
    std::memcpy(to, from, std::min(n, piece) * 4);
    for (auto& t : others) t.join();
}

// Where a file written on several threads parts from the one-thread file, and whether it
// still reads as the values (coded otherwise) or holds other values under sound checksums.
void describeDifference(const XeloModule& m, const std::vector<uint8_t>& got,
                        const std::vector<uint8_t>& file, const std::vector<uint32_t>& values,
                        unsigned threads) {
    size_t byte = 0;
    while (byte < got.size() && byte < file.size() && got[byte] == file[byte]) ++byte;
    xf::MemorySource one(file.data(), file.size(), "one thread's file");
    xf::FileReader oneReader(m, one);
    size_t frame = 0;
    while (frame + 1 < oneReader.frames().size() && oneReader.frames()[frame + 1].offset <= byte) {
        ++frame;
    }
    std::fprintf(stderr,
                 "scaling_bench: %u threads wrote a file unlike one thread's (%zu bytes against "
                 "%zu), from byte %zu on, in %s\n",
                 threads, got.size(), file.size(), byte, oneReader.describeFrame(frame).c_str());
    try {
        xf::MemorySource source(got.data(), got.size(), "the file written");
        xf::FileReader reader(m, source);
        if (reader.length() != values.size()) {
            std::fprintf(stderr, "  it holds %llu values, not %zu\n",
                         static_cast<unsigned long long>(reader.length()), values.size());
            return;
        }
        // A frame at a time, against the values: no second copy of them.
        uint64_t at = 0, firstWrong = UINT64_MAX;
        reader.readInPieces(
            0, values.size(),
            [&](const uint32_t* piece, uint64_t count) {
                for (uint64_t k = 0; k < count && firstWrong == UINT64_MAX; ++k) {
                    if (piece[k] != values[at + k]) firstWrong = at + k;
                }
                at += count;
            },
            true, 1);
        if (firstWrong == UINT64_MAX) {
            std::fprintf(stderr, "  it reads back as the values, coded otherwise\n");
        } else {
            std::fprintf(stderr,
                         "  it reads back, every check sound, as OTHER values: the first wrong "
                         "one is value %llu\n",
                         static_cast<unsigned long long>(firstWrong));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "  it does not read back: %s\n", e.what());
    }
}

std::vector<unsigned> defaultCounts(unsigned available) {
    std::vector<unsigned> counts;
    for (unsigned n = 1; n < available; n *= 2) counts.push_back(n);
    counts.push_back(available);
    return counts;
}

struct Count {
    unsigned threads = 1;
    std::vector<double> compress, compressCounted, decompress, copy;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--quick") {
            o.values = 4000000;
            o.rounds = 3;
        } else if (a == "--values" && v != nullptr) {
            o.values = std::max<uint64_t>(1, std::strtoull(v, nullptr, 10));
            ++i;
        } else if (a == "--write-raw" && v != nullptr) {
            o.rawPath = v;
            ++i;
        } else if (a == "--rounds" && v != nullptr) {
            o.rounds = std::max(1, std::atoi(v));
            ++i;
        } else if (a == "--threads" && v != nullptr) {
            for (const char* p = v; *p != '\0';) {
                char* end = nullptr;
                unsigned long n = std::strtoul(p, &end, 10);
                if (end == p || n < 1 || n > xf::kMaxThreads) return false;
                o.threads.push_back(unsigned(n));
                p = *end == ',' ? end + 1 : end;
                if (*end != ',' && *end != '\0') return false;
            }
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

int run(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: scaling_bench [--values N] [--rounds N] [--threads A,B,...] "
                     "[--quick]\n       scaling_bench --values N --write-raw PATH\n");
        return 2;
    }
    if (!o.rawPath.empty()) return writeRaw(o.rawPath, o.values) ? 0 : 1;
    XeloModule m{};
    char error[1024];
    if (!xeloModuleOpen(&m, nullptr, error, sizeof error)) {
        std::fprintf(stderr, "scaling_bench: %s\n", error);
        return 1;
    }
    const unsigned available = xf::availableThreads();
    if (o.threads.empty()) o.threads = defaultCounts(available);
    // One thread first: it is what the others are measured against and compared with.
    if (o.threads.front() != 1) o.threads.insert(o.threads.begin(), 1);
    const Topology topo = readTopology();
    const uint64_t n = o.values;

    std::printf("machine: %s; %u processors in this process's affinity mask (cpus %s)\n",
                machine().c_str(), available, cpuList(topo.cpus).c_str());
    std::printf(
        "physical cores among them: %u (distinct package and core ids in "
        "/sys/devices/system/cpu/cpu*/topology%s)\n",
        topo.cores, topo.known ? "" : "; some unreadable, each counted as a core");
    std::printf("values: %llu of a random walk (steps -100..100), %d interleaved rounds, medians\n",
                static_cast<unsigned long long>(n), o.rounds);
    std::fflush(stdout);

    bool ok = true;
    try {
        std::vector<uint32_t> values = makeWalk(n);
        std::vector<uint32_t> out(n);
        xf::FileInfo info;
        info.isSigned = true;
        info.channels = 1;

        // The one-thread file: what every other count must write, and what the reads read.
        MemorySink reference, sink;
        {
            xf::FileWriter writer(m, reference, info, "memory", 1);
            writer.write(values.data(), n);
            writer.finish();
        }
        const std::vector<uint8_t>& file = reference.bytes();
        sink.reserve(file.size());
        xf::MemorySource source(file.data(), file.size(), "memory");
        std::printf("file: %zu bytes (%.3f bits a value), frames of %u values\n", file.size(),
                    8.0 * double(file.size()) / double(n), info.frameLength);
        std::fflush(stdout);

        std::vector<Count> counts;
        for (unsigned t : o.threads) counts.push_back({t, {}, {}, {}, {}});
        for (int r = 0; r < o.rounds; ++r) {
            for (Count& c : counts) {
                sink.clear();
                c.compress.push_back(secondsOf([&] {
                    xf::FileWriter writer(m, sink, info, "memory", c.threads);
                    writer.write(values.data(), n);
                    writer.finish();
                }));
                if (sink.bytes() != file) {
                    describeDifference(m, sink.bytes(), file, values, c.threads);
                    ok = false;
                }
                CountingSink counted;
                c.compressCounted.push_back(secondsOf([&] {
                    xf::FileWriter writer(m, counted, info, "memory", c.threads);
                    writer.write(values.data(), n);
                    writer.finish();
                }));
                if (counted.bytes() != file.size()) {
                    std::fprintf(stderr,
                                 "scaling_bench: %u threads wrote %llu bytes into the counting "
                                 "sink, one thread %zu\n",
                                 c.threads, static_cast<unsigned long long>(counted.bytes()),
                                 file.size());
                    ok = false;
                }

                std::fill(out.begin(), out.end(), 0);
                c.decompress.push_back(secondsOf([&] {
                    xf::FileReader reader(m, source);
                    reader.read(0, n, out.data(), false, c.threads);
                }));
                if (out != values) {
                    std::fprintf(stderr, "scaling_bench: %u threads read wrong values\n",
                                 c.threads);
                    ok = false;
                }

                out[0] = ~values[0];
                c.copy.push_back(
                    secondsOf([&] { parallelCopy(out.data(), values.data(), n, c.threads); }));
                if (out != values) {
                    std::fprintf(stderr, "scaling_bench: the copy on %u threads differs\n",
                                 c.threads);
                    ok = false;
                }
            }
        }

        const Count& one = counts.front();
        const double c1 = median(one.compress), k1 = median(one.compressCounted),
                     d1 = median(one.decompress), m1 = median(one.copy);
        auto mvs = [&](double t) { return double(n) / t / 1e6; };
        // The bar for n threads: 0.9 n at two, 0.8 n up to the physical cores; none
        // past them (siblings share a core).
        auto target = [&](unsigned t) {
            return t == 1 ? 1.0 : t == 2 ? 1.8 : t <= topo.cores ? 0.8 * t : 0.0;
        };
        auto verdict = [&](double speedUp, unsigned t) {
            double bar = target(t);
            if (t == 1 || bar == 0) return std::string("");
            char s[32];
            std::snprintf(s, sizeof s, "%s %.1f", speedUp >= bar ? "meets" : "short of", bar);
            return std::string(s);
        };
        std::printf(
            "\nspeed-up: the median time at one thread over that at N, in this run; memcpy's is "
            "a copy of the\n%llu values' bytes split over N threads; \"/ memcpy\" is our speed-up "
            "over memcpy's (near 1 where\nmemory bandwidth binds us as it binds the copy); the "
            "target is 0.9 N at 2 threads, 0.8 N up to\nthe %u physical cores\n",
            static_cast<unsigned long long>(n), topo.cores);
        std::printf("\n  %7s %10s %9s %9s %8s %14s %14s %9s\n", "threads", "way", "MV/s",
                    "speed-up", "/ N", "memcpy speed-up", "/ memcpy", "target");
        for (const Count& c : counts) {
            double copyUp = m1 / median(c.copy);
            struct Row {
                const char* way;
                double base, t;
            } rows[] = {{"compress", c1, median(c.compress)},
                        {"(discard)", k1, median(c.compressCounted)},
                        {"decompress", d1, median(c.decompress)}};
            for (const Row& row : rows) {
                double up = row.base / row.t;
                std::printf("  %7u %10s %9.1f %9.2f %8.2f %14.2f %14.2f %9s\n", c.threads, row.way,
                            mvs(row.t), up, up / c.threads, copyUp, up / copyUp,
                            verdict(up, c.threads).c_str());
            }
            std::printf("  %7u %10s %9.1f %9.2f %8.2f   (%.2f GB/s)\n", c.threads, "memcpy",
                        mvs(median(c.copy)), copyUp, copyUp / c.threads,
                        4.0 * double(n) / median(c.copy) / 1e9);
        }
        std::printf(
            "\n(discard): the same writer into a sink that counts the bytes and drops them, so "
            "that the memory\nsink's own copy of the file is seen apart\n");
        if (ok) {
            std::printf(
                "every file written was identical to one thread's, every read gave the walk's "
                "values\n");
        }
    } catch (const std::exception& e) {  // a FileError's text names the file and the fault
        std::fprintf(stderr, "scaling_bench: %s\n", e.what());
        xeloModuleClose(&m);
        return 1;
    }
    xeloModuleClose(&m);
    if (!ok) {
        std::fprintf(stderr, "scaling_bench: a file or a read differed from one thread's\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run(argc, argv); }
