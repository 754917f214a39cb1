// The file's costs, measured as bench.cpp measures the codecs: writing and reading a file of
// values against the bare blocks of the same values; the checksum's own speed; a 1,000-value
// slice from the middle of a very long file, and the time to open it; real two-channel audio in
// the file against one interleaved block. Ways take turns round by round, memcpy among them, so
// that drift in the machine's speed touches all alike; every read is verified; figures are
// medians. The file layer reaches the module as every host does, loaded beside this program.
//
//   file_bench [--rounds N] [--values N] [--long N] [--slices N] [--dir DIR] [--quick] [WAV...]
//
// --long sets the values of the long file (10^9 by default, about 1.1 GB, written under --dir,
// the system's temporary folder by default, and removed afterwards); --quick is CI's run, with
// small sizes throughout (3 rounds, 2^18 values a signal, a long file of 10^7 values, 101
// slices), which flags after it override. WAV files (16-bit) default to the recordings in
// /usr/share/sounds/alsa.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "block_check.h"
#include "file_reader.h"
#include "file_writer.h"
#include "format/crc32c.h"
#include "frames/frame_coding.h"
#include "heap_counter.h"
#include "module_loader.h"
#include "recordings.h"
#include "signals.h"
#include "support/file_error.h"
#include "timing.h"

namespace bench {
namespace {

namespace xf = xelo::file;
using xelo::timing::Clock;
using xelo::timing::median;

constexpr uint64_t kSliceValues = 1000;

struct Options {
    int rounds = 15;
    size_t values = size_t{1} << 21;
    uint64_t longValues = 1000000000;
    int slices = 1001;
    bool quick = false;
    std::string dir;
    std::vector<std::string> wavs;
};

double secondsOf(const std::function<void()>& op) {
    auto start = Clock::now();
    op();
    return xelo::timing::secondsSince(start);
}

double percentOver(double value, double base) { return base == 0 ? 0 : 100.0 * (value / base - 1); }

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

// A file in memory: what the writer gives, read back through a MemorySource.
class MemorySink final : public xf::ByteSink {
public:
    void write(const void* bytes, size_t count) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        bytes_.insert(bytes_.end(), p, p + count);
    }
    void clear() { bytes_.clear(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A path of ours that is gone again however the section ends.
class TemporaryPath {
public:
    explicit TemporaryPath(std::string path) : path_(std::move(path)) {}
    ~TemporaryPath() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string temporaryPath(const Options& o, const std::string& what) {
    std::filesystem::path dir =
        o.dir.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(o.dir);
    return (dir / ("xelo-file-bench-" + std::to_string(getpid()) + "-" + what + ".xelo")).string();
}

// The module's bare blocks, as every host of ours codes them: one instance, its buffers reused,
// and the decoded values copied out of it into the host's own array.
class BareCodec {
public:
    explicit BareCodec(const XeloModule& m) : m_(m), c_(m.create()) {
        if (c_ == nullptr) throw xf::FileError("cannot create a compressor instance");
    }
    ~BareCodec() { m_.destroy(c_); }
    BareCodec(const BareCodec&) = delete;
    BareCodec& operator=(const BareCodec&) = delete;

    // Encodes into bytes (kept apart from the instance: the check encodes again in it).
    bool encode(const int32_t* values, size_t count, std::vector<uint8_t>& bytes) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!m_.compressInt32(c_, values, uint32_t(count), &data, &size)) return false;
        bytes.assign(data, data + size);
        return true;
    }
    // Decodes into out; with check, also proves the block whole as the tool and the bindings do.
    bool decode(const std::vector<uint8_t>& bytes, int32_t* out, size_t count, bool check) {
        const int32_t* values = nullptr;
        uint32_t n = 0;
        if (!m_.decompressInt32(c_, bytes.data(), uint32_t(bytes.size()), &values, &n) ||
            n != count) {
            return false;
        }
        std::memcpy(out, values, count * 4);
        if (!check) return true;
        XeloBlockCheck result;
        xeloCheckDecodedBlock(bytes.data(), bytes.size(), reinterpret_cast<const uint32_t*>(out), n,
                              c_, m_.compressUInt32, &result);
        return result.fault == kXeloBlockSound;
    }

private:
    const XeloModule& m_;
    XeloCompressor* c_;
};

xf::FileInfo signedInfo(uint32_t channels) {
    xf::FileInfo info;
    info.isSigned = true;
    info.channels = channels;
    return info;
}

void writeFile(const XeloModule& m, const xf::FileInfo& info, const int32_t* interleaved,
               uint64_t samples, MemorySink& sink) {
    sink.clear();
    xf::FileWriter writer(m, sink, info, "memory");
    writer.write(reinterpret_cast<const uint32_t*>(interleaved), samples);
    writer.finish();
}

void readFile(const XeloModule& m, const xf::ByteSource& source, int32_t* out, bool checkValues) {
    xf::FileReader reader(m, source);
    reader.read(0, reader.length(), reinterpret_cast<uint32_t*>(out), checkValues);
}

// ---- CRC-32C on its own -------------------------------------------------------------------

// Returns the speed at a plain frame's size, in bytes a second: the size the reader checks.
double crcSpeed(const Options& o, bool& ok) {
    std::printf("\nCRC-32C (what checking costs), against memcpy of the same bytes, GB/s\n");
    std::printf("  %-40s %12s %12s\n", "CRC over", "CRC-32C", "memcpy");
    std::mt19937 rng(5);
    double frameSpeed = 0;
    for (size_t bytes : {size_t{150} << 10, size_t{512} << 10, o.values * 4}) {
        std::vector<uint8_t> data(bytes), copy(bytes);
        for (auto& b : data) b = uint8_t(rng());
        // Enough passes a round that a round lasts long past the clock's resolution.
        size_t passes = std::max<size_t>(1, ((o.quick ? size_t{4} : size_t{64}) << 20) / bytes);
        std::vector<double> crcTimes, copyTimes;
        uint32_t first = xf::crc32c(data.data(), bytes);
        for (int r = 0; r < o.rounds; ++r) {
            uint32_t crc = 0;
            crcTimes.push_back(secondsOf([&] {
                for (size_t p = 0; p < passes; ++p) crc ^= xf::crc32c(data.data(), bytes);
            }));
            copyTimes.push_back(secondsOf([&] {
                for (size_t p = 0; p < passes; ++p) {
                    std::memcpy(copy.data(), data.data(), bytes);
                    copy[p % bytes] ^= 1;  // a copy the compiler cannot drop
                }
            }));
            if (crc != (passes % 2 == 1 ? first : 0)) ok = false;
        }
        double total = double(bytes) * double(passes) / 1e9;
        std::string label = std::to_string(bytes) + " bytes";
        if (bytes == size_t{150} << 10) label += ", a frame of walk100";
        if (bytes == size_t{512} << 10) label += ", a frame stored plainly";
        std::printf("  %-40s %12.2f %12.2f\n", label.c_str(), total / median(crcTimes),
                    total / median(copyTimes));
        if (bytes == size_t{512} << 10) frameSpeed = total * 1e9 / median(crcTimes);
    }
    return frameSpeed;
}

// ---- the file against bare blocks ---------------------------------------------------------

// One way of storing or reading the values: its timed step, and the bytes it stores or reads.
struct Way {
    std::string name;
    enum Kind { kWrite, kRead, kYardstick } kind;
    std::function<double()> timed;  // one round: its seconds (verified outside them)
    size_t bytes = 0;
    std::vector<double> times;
};

struct SignalResult {
    std::string signal;
    double bytesOver = 0, writeOver = 0, readOver = 0, readOverChecked = 0, readValuesOver = 0,
           readOpenOver = 0;
    size_t values = 0, fileBytes = 0;
    double decodeSeconds = 0;
};

SignalResult fileAgainstBlocks(const XeloModule& m, const Signal& s, const Options& o, bool& ok) {
    size_t n = s.values.size();
    const int32_t* values = s.values.data();
    BareCodec codec(m);
    xf::FileInfo info = signedInfo(1);
    size_t frame = info.frameLength;
    std::vector<uint8_t> block;
    MemorySink sink;
    std::vector<int32_t> out(n), copy(n);

    // The same values as blocks of a frame's length: what the file holds but its own bytes.
    std::vector<std::vector<uint8_t>> frameBlocks;
    size_t frameBlockBytes = 0;
    for (size_t at = 0; at < n; at += frame) {
        frameBlocks.emplace_back();
        ok = codec.encode(values + at, std::min(frame, n - at), frameBlocks.back()) && ok;
        frameBlockBytes += frameBlocks.back().size();
    }
    ok = codec.encode(values, n, block) && ok;
    writeFile(m, info, values, n, sink);
    TemporaryPath onDisk(temporaryPath(o, s.name));
    {
        std::ofstream f(onDisk.path(), std::ios::binary);
        f.write(reinterpret_cast<const char*>(sink.bytes().data()),
                std::streamsize(sink.bytes().size()));
        f.close();
        ok = bool(f) && ok;
    }
    xf::FileSource fileSource(onDisk.path());
    auto verified = [&](const std::string& way, double t) {
        if (std::memcmp(out.data(), values, n * 4) != 0) {
            std::fprintf(stderr, "%s: %s gave wrong values\n", s.name.c_str(), way.c_str());
            ok = false;
        }
        std::fill(out.begin(), out.end(), 0);
        return t;
    };
    auto readWay = [&](const std::string& name, const xf::ByteSource& source, bool checkValues) {
        return Way{name,
                   Way::kRead,
                   [&, name, checkValues] {
                       return verified(
                           name, secondsOf([&] { readFile(m, source, out.data(), checkValues); }));
                   },
                   size_t(source.size()),
                   {}};
    };
    xf::MemorySource memory(sink.bytes().data(), sink.bytes().size(), "memory");

    std::vector<Way> ways;
    ways.push_back({"block: encode",
                    Way::kWrite,
                    [&] { return secondsOf([&] { ok = codec.encode(values, n, block) && ok; }); },
                    block.size(),
                    {}});
    // The sink's bytes are read by the ways below; a round writes the same bytes again.
    ways.push_back({"file: write (to memory)",
                    Way::kWrite,
                    [&] { return secondsOf([&] { writeFile(m, info, values, n, sink); }); },
                    sink.bytes().size(),
                    {}});
    for (bool check : {false, true}) {
        std::string name = check ? "block: decode, whole-block check" : "block: decode";
        ways.push_back({name,
                        Way::kRead,
                        [&, name, check] {
                            return verified(name, secondsOf([&] {
                                                ok =
                                                    codec.decode(block, out.data(), n, check) && ok;
                                            }));
                        },
                        block.size(),
                        {}});
    }
    ways.push_back({"blocks of a frame: decode, check",
                    Way::kRead,
                    [&] {
                        return verified("blocks of a frame", secondsOf([&] {
                                            for (size_t i = 0; i < frameBlocks.size(); ++i) {
                                                size_t at = i * frame;
                                                ok = codec.decode(frameBlocks[i], out.data() + at,
                                                                  std::min(frame, n - at), true) &&
                                                     ok;
                                            }
                                        }));
                    },
                    frameBlockBytes,
                    {}});
    ways.push_back(readWay("file: read, CRCs checked", memory, false));
    ways.push_back(readWay("file: read, blocks held whole", memory, true));
    // A reader kept open, as a program that reads a file piece by piece holds one: its buffers
    // are sized, and no index is read again.
    xf::FileReader openReader(m, memory);
    ways.push_back({"file: read again, reader open",
                    Way::kRead,
                    [&] {
                        return verified("reader open", secondsOf([&] {
                                            openReader.read(0, n,
                                                            reinterpret_cast<uint32_t*>(out.data()),
                                                            false);
                                        }));
                    },
                    size_t(memory.size()),
                    {}});
    ways.push_back(readWay("file: read by pread, CRCs", fileSource, false));
    ways.push_back({"memcpy",
                    Way::kYardstick,
                    [&] {
                        double t = secondsOf([&] { std::memcpy(copy.data(), values, n * 4); });
                        if (std::memcmp(copy.data(), values, n * 4) != 0) ok = false;
                        return t;
                    },
                    n * 4,
                    {}});

    // What choosing costs: the writer held to order 1 and no pairs (it still weighs plain
    // storage), and the undoing of the orders as a reader does it, a stretch at a time just
    // after its decode (so here from a stretch-sized buffer in cache).
    MemorySink orderOneSink;
    xf::FrameCoding orderOne{1, std::vector<uint32_t>{}};
    ways.push_back({"file: write, order 1 only",
                    Way::kWrite,
                    [&] {
                        return secondsOf([&] {
                            orderOneSink.clear();
                            xf::FileWriter writer(m, orderOneSink, info, "memory", 1, orderOne);
                            writer.write(reinterpret_cast<const uint32_t*>(values), n);
                            writer.finish();
                        });
                    },
                    0,
                    {}});
    std::vector<std::pair<uint32_t, uint8_t>> stretches;  // values and differences of each
    {
        std::vector<uint8_t> frameBytes;
        std::vector<xf::FrameEntry> entries;
        for (size_t i = 0; i < openReader.frames().size(); ++i) {
            openReader.loadFrame(i, frameBytes, entries);
            for (const xf::FrameEntry& e : entries) stretches.emplace_back(e.values, e.differences);
        }
    }
    size_t differenced = 0;
    for (const auto& st : stretches) differenced += st.second > 0 ? 1 : 0;
    std::vector<uint32_t> stretchRoom(size_t{1} << 16);
    ways.push_back({"orders undone, a stretch at a time",
                    Way::kYardstick,
                    [&] {
                        return secondsOf([&] {
                            for (const auto& [count, differences] : stretches) {
                                if (stretchRoom.size() < count) stretchRoom.resize(count);
                                xf::undoDifferences(stretchRoom.data(), count, differences);
                            }
                        });
                    },
                    0,
                    {}});

    for (int r = 0; r < o.rounds; ++r) {
        for (Way& w : ways) w.times.push_back(w.timed());
    }
    ways[ways.size() - 2].bytes = orderOneSink.bytes().size();
    if (block.size() != ways[0].bytes || sink.bytes().size() != ways[1].bytes) {
        std::fprintf(stderr, "%s: the bytes written changed between rounds\n", s.name.c_str());
        ok = false;
    }

    double encode = median(ways[0].times), decode = median(ways[2].times),
           checked = median(ways[3].times);
    std::printf("\n%s\n", s.name.c_str());
    std::printf("  %-34s %10s %8s %8s %9s %9s %10s\n", "way", "bytes", "bits/val", "bytes +",
                "MV/s", "time +", "checked +");
    for (size_t i = 0; i < ways.size(); ++i) {
        const Way& w = ways[i];
        double t = median(w.times);
        char bytesOver[16] = "", over[16] = "", overChecked[16] = "";
        if (w.kind != Way::kYardstick && i != 0) {
            std::snprintf(bytesOver, sizeof bytesOver, "%+.3f%%",
                          percentOver(double(w.bytes), double(block.size())));
        }
        if (w.kind != Way::kYardstick && i != 0 && i != 2) {
            std::snprintf(over, sizeof over, "%+.1f%%",
                          percentOver(t, w.kind == Way::kWrite ? encode : decode));
        }
        if (w.kind == Way::kRead && i > 3) {
            std::snprintf(overChecked, sizeof overChecked, "%+.1f%%", percentOver(t, checked));
        }
        std::printf("  %-34s %10zu %8.3f %8s %9.1f %9s %10s\n", w.name.c_str(), w.bytes,
                    8.0 * double(w.bytes) / double(n), bytesOver, double(n) / t / 1e6, over,
                    overChecked);
    }
    std::printf(
        "  orders undone: %.1f%% of the file's read (%zu of %zu stretches differenced); "
        "order 1 only writes %.2fx as fast, %+.3f%% bytes\n",
        100.0 * median(ways.back().times) / median(ways[5].times), differenced, stretches.size(),
        median(ways[1].times) / median(ways[ways.size() - 2].times),
        percentOver(double(ways[ways.size() - 2].bytes), double(ways[1].bytes)));
    SignalResult result;
    result.signal = s.name;
    result.bytesOver = percentOver(double(ways[1].bytes), double(block.size()));
    result.writeOver = percentOver(median(ways[1].times), encode);
    result.readOver = percentOver(median(ways[5].times), decode);
    result.readOverChecked = percentOver(median(ways[5].times), checked);
    result.readValuesOver = percentOver(median(ways[6].times), decode);
    result.readOpenOver = percentOver(median(ways[7].times), decode);
    result.values = n;
    result.fileBytes = ways[1].bytes;
    result.decodeSeconds = decode;
    return result;
}

// ---- a slice of a long file ---------------------------------------------------------------

// The long file's random walk (steps of -100..100, as walk100's), made step by step from each
// step's index alone, so that any stretch of it can be made again to check a slice without
// keeping the file's values; the walk's value every kCheckpointValues values is kept for that.
constexpr uint64_t kCheckpointValues = 1u << 16;

int32_t longStep(uint64_t i) {
    uint64_t z = i + 0x9E3779B97F4A7C15u;  // splitmix64
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    return int32_t(z % 201) - 100;
}

// Values [first, first + count) of the walk from the checkpoint at or before first.
void remakeWalk(const std::vector<int32_t>& checkpoints, uint64_t first, uint64_t count,
                std::vector<int32_t>& out) {
    uint64_t at = first / kCheckpointValues * kCheckpointValues;
    auto x = uint32_t(checkpoints[at / kCheckpointValues]);
    out.resize(count);
    for (uint64_t i = at; i < first + count; ++i) {
        if (i > at) x += uint32_t(longStep(i));
        if (i >= first) out[i - first] = int32_t(x);
    }
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void longFileSlices(const XeloModule& m, const Options& o, bool& ok) {
    uint64_t n = std::max<uint64_t>(o.longValues, 4 * kSliceValues);
    TemporaryPath path(temporaryPath(o, "long"));
    xf::FileInfo info = signedInfo(1);
    std::vector<int32_t> checkpoints;
    double generating = 0, committing = 0;
    size_t peak = 0;
    uint64_t fileBytes = 0;
    constexpr uint64_t kChunk = uint64_t{1} << 20;  // a multiple of kCheckpointValues
    std::vector<int32_t> chunk(kChunk);
    checkpoints.reserve(size_t(n / kCheckpointValues + 1));
    double writing = secondsOf([&] {
        heapMark();  // the bench's own buffers are taken already: the peak is the writer's
        xf::NewFileSink sink(path.path(), false);
        xf::FileWriter writer(m, sink, info, path.path());
        uint32_t x = 0;
        for (uint64_t at = 0; at < n; at += kChunk) {
            uint64_t count = std::min(kChunk, n - at);
            generating += secondsOf([&] {
                for (uint64_t i = 0; i < count; ++i) {
                    x += uint32_t(longStep(at + i));
                    chunk[i] = int32_t(x);
                    if ((at + i) % kCheckpointValues == 0) checkpoints.push_back(int32_t(x));
                }
            });
            writer.write(reinterpret_cast<const uint32_t*>(chunk.data()), count);
        }
        writer.finish();
        fileBytes = writer.bytesWritten();
        peak = heapPeakSinceMark();
        committing = secondsOf([&] { sink.commit(); });
    });

    int openRounds = o.quick ? 5 : 51;
    std::vector<double> opens;
    opens.reserve(size_t(openRounds));
    size_t frames = 0;
    std::string indexNote;
    for (int r = 0; r < openRounds; ++r) {
        opens.push_back(secondsOf([&] {
            xf::FileSource source(path.path());
            xf::FileReader reader(m, source);
            frames = reader.frames().size();
            indexNote = reader.indexNote();
            if (reader.length() != n) ok = false;
        }));
    }

    xf::FileSource source(path.path());
    xf::FileReader reader(m, source);
    std::mt19937_64 rng(7);
    // The middle half of the file: every frame is alike, so this is any slice far from the ends.
    std::uniform_int_distribution<uint64_t> where(n / 4, 3 * n / 4 - kSliceValues);
    std::vector<int32_t> out(kSliceValues), expected;
    auto slice = [&](bool checkValues) {
        uint64_t first = where(rng);
        double t = secondsOf([&] {
            reader.read(first, kSliceValues, reinterpret_cast<uint32_t*>(out.data()), checkValues);
        });
        remakeWalk(checkpoints, first, kSliceValues, expected);
        if (out != expected) {
            std::fprintf(stderr, "long file: the slice at %llu gave wrong values\n",
                         static_cast<unsigned long long>(first));
            ok = false;
        }
        return t;
    };
    std::vector<double> plain, checked;
    for (int i = 0; i < o.slices; ++i) (i % 2 == 1 ? checked : plain).push_back(slice(i % 2 == 1));

    // Cold: the file's pages dropped from the cache before each read (they are clean, flushed
    // by the commit), so each open and slice waits on the disk as a first read after a while
    // would. Where the system keeps the pages all the same, these read as warm ones.
    auto dropPages = [&] {
        int fd = open(path.path().c_str(), O_RDONLY);
        if (fd >= 0) {
            (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    };
    int coldRounds = o.quick ? 5 : 21;
    std::vector<double> coldOpens, coldSlices;
    for (int r = 0; r < coldRounds; ++r) {
        dropPages();
        coldOpens.push_back(secondsOf([&] {
            xf::FileSource cold(path.path());
            xf::FileReader opened(m, cold);
        }));
        dropPages();
        coldSlices.push_back(slice(false));
    }
    std::printf(
        "\na %zu-value slice from the middle of a file of %llu values (random walk)\n"
        "  written in %.2f s with memory bounded (peak heap %.2f MiB): %.2f s making the values, "
        "%.2f s\n  flushing the file to disk (the new-file sink's commit), %.2f s writing (%.0f "
        "MV/s); %llu bytes (%.3f bits a value), %zu frames; %s\n",
        size_t(kSliceValues), static_cast<unsigned long long>(n), writing, double(peak) / 1048576.0,
        generating, committing, writing - generating - committing,
        double(n) / (writing - generating - committing) / 1e6,
        static_cast<unsigned long long>(fileBytes), 8.0 * double(fileBytes) / double(n), frames,
        indexNote.empty() ? "index found" : indexNote.c_str());
    std::printf("  open (header, trailer, index): median %.1f us over %d opens\n",
                median(opens) * 1e6, openRounds);
    std::printf(
        "  slice, CRCs checked:           median %.1f us, 90th percentile %.1f us (%zu reads)\n",
        median(plain) * 1e6, percentile(plain, 0.9) * 1e6, plain.size());
    std::printf(
        "  slice, blocks held whole:      median %.1f us, 90th percentile %.1f us (%zu reads)\n",
        median(checked) * 1e6, percentile(checked, 0.9) * 1e6, checked.size());
    std::printf(
        "  (the file was just written, so its pages are in the page cache: no disk wait)\n");
    std::printf(
        "  cold, pages dropped from the cache first: open median %.1f us, slice median %.1f us "
        "(%d of each)\n",
        median(coldOpens) * 1e6, median(coldSlices) * 1e6, coldRounds);
}

// ---- real two-channel audio ---------------------------------------------------------------

void twoChannelAudio(const XeloModule& m, const Options& o, bool& ok) {
    std::vector<std::string> paths = o.wavs.empty() ? defaultRecordings() : o.wavs;
    // A spaced pair: the second microphone hears the source 1 ms later (about 34 cm further)
    // and at 0.7 of the level.
    constexpr double kDelaySeconds = 0.001, kScale = 0.7;
    std::printf(
        "\nreal two-channel audio: a recording and a copy %.0f ms later at %.1f of its level, as a "
        "spaced microphone pair gives; bits a value\n",
        kDelaySeconds * 1e3, kScale);
    if (paths.empty()) {
        std::printf("note: no recordings in %s (Debian: alsa-utils); section left out\n",
                    kDefaultSoundDir);
        return;
    }
    std::printf("  %-22s %9s %12s %12s %12s %9s\n", "recording", "samples", "interleaved", "file",
                "two blocks", "saving");
    BareCodec codec(m);
    MemorySink sink;
    size_t totalValues = 0, totalInterleaved = 0, totalFile = 0, totalApart = 0;
    for (const auto& path : paths) {
        std::vector<int32_t> a;
        double rate = 0;
        std::string note;
        if (!readRecording(path, a, rate, note)) {
            std::printf("note: %s\n", note.c_str());
            continue;
        }
        size_t n = a.size();
        auto delay = size_t(std::lround(rate * kDelaySeconds));
        std::vector<int32_t> b(n), interleaved(2 * n);
        for (size_t i = 0; i < n; ++i) {
            b[i] = i < delay ? 0 : int32_t(std::lround(kScale * a[i - delay]));
            interleaved[2 * i] = a[i];
            interleaved[2 * i + 1] = b[i];
        }
        std::vector<uint8_t> coded;
        ok = codec.encode(interleaved.data(), 2 * n, coded) && ok;
        size_t interleavedBytes = coded.size();
        ok = codec.encode(a.data(), n, coded) && ok;
        size_t apartBytes = coded.size();
        ok = codec.encode(b.data(), n, coded) && ok;
        apartBytes += coded.size();

        xf::FileInfo info = signedInfo(2);
        info.sampleBits = 16;
        info.rate = rate;
        writeFile(m, info, interleaved.data(), n, sink);
        xf::MemorySource source(sink.bytes().data(), sink.bytes().size(), path);
        std::vector<int32_t> back(2 * n);
        readFile(m, source, back.data(), true);
        if (back != interleaved) {
            std::fprintf(stderr, "%s: the two-channel file gave wrong values\n", path.c_str());
            ok = false;
        }
        size_t fileBytes = sink.bytes().size();
        auto bits = [&](size_t bytes) { return 8.0 * double(bytes) / double(2 * n); };
        std::string name = std::filesystem::path(path).filename().string();
        std::printf("  %-22s %9zu %12.2f %12.2f %12.2f %8.1f%%\n", name.c_str(), n,
                    bits(interleavedBytes), bits(fileBytes), bits(apartBytes),
                    -percentOver(double(fileBytes), double(interleavedBytes)));
        totalValues += 2 * n;
        totalInterleaved += interleavedBytes;
        totalFile += fileBytes;
        totalApart += apartBytes;
    }
    if (totalValues == 0) return;
    auto bits = [&](size_t bytes) { return 8.0 * double(bytes) / double(totalValues); };
    std::printf("  %-22s %9zu %12.2f %12.2f %12.2f %8.1f%%\n", "all", totalValues / 2,
                bits(totalInterleaved), bits(totalFile), bits(totalApart),
                -percentOver(double(totalFile), double(totalInterleaved)));
    std::printf(
        "  bytes: interleaved block %zu, file %zu (its header, frames and index included), "
        "two bare blocks %zu\n",
        totalInterleaved, totalFile, totalApart);
}

// ---- the run ------------------------------------------------------------------------------

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--quick") {
            // Small sizes throughout; flags after it still set their own.
            o.quick = true;
            o.rounds = 3;
            o.values = 1 << 18;
            o.longValues = 10000000;
            o.slices = 101;
        } else if ((a == "--rounds" || a == "--values" || a == "--long" || a == "--slices" ||
                    a == "--dir") &&
                   (v = next()) != nullptr) {
            if (a == "--dir")
                o.dir = v;
            else if (a == "--rounds")
                o.rounds = std::max(1, std::atoi(v));
            else if (a == "--values")
                o.values = std::max<size_t>(2, std::strtoull(v, nullptr, 10));
            else if (a == "--long")
                o.longValues = std::strtoull(v, nullptr, 10);
            else
                o.slices = std::max(2, std::atoi(v));
        } else if (!a.empty() && a[0] != '-') {
            o.wavs.push_back(a);
        } else {
            std::fprintf(stderr,
                         "usage: file_bench [--rounds N] [--values N] [--long N] [--slices N] "
                         "[--dir DIR] [--quick] [WAV...]\n");
            return false;
        }
    }
    return true;
}

int run(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    XeloModule m{};
    char error[1024];
    if (!xeloModuleOpen(&m, nullptr, error, sizeof error)) {
        std::fprintf(stderr, "file_bench: %s\n", error);
        return 1;
    }
    std::printf(
        "machine: %s\n"
        "values per signal: %zu, rounds: %d, frame length %u (the default)\n",
        machine().c_str(), o.values, o.rounds, xf::kDefaultFrameLength);
    if (!heapCounting()) std::printf("note: heap counting unavailable, peaks read 0\n");

    bool ok = true;
    try {
        double crcBytesPerSecond = crcSpeed(o, ok);
        std::printf(
            "\nthe file against bare blocks of the same values, median of %d interleaved rounds\n"
            "(bytes + against the one bare block; time + against the block's encode for writing, "
            "its decode for reading;\n checked + against its decode with the whole-block check "
            "every host of ours makes; files read from memory\n unless by pread, from the page "
            "cache;\n every decode copies the values out of the instance, as a host does)\n",
            o.rounds);
        std::vector<SignalResult> results;
        for (const Signal& s : generatedSignals(o.values)) {
            results.push_back(fileAgainstBlocks(m, s, o, ok));
        }
        std::printf(
            "\nsummary: the file against the bare block (time + against its decode, checked + "
            "against its decode\nwith the whole-block check; the CRCs' shares of the decode at "
            "the CRC speed above)\n");
        std::printf("  %-12s %9s %9s %9s %10s %13s %13s %10s %10s\n", "signal", "bytes +",
                    "write +", "read +", "checked +", "held whole +", "reader open +", "frame CRC",
                    "values CRC");
        for (const auto& r : results) {
            double frameCrc = double(r.fileBytes) / crcBytesPerSecond / r.decodeSeconds;
            double valuesCrc = 4.0 * double(r.values) / crcBytesPerSecond / r.decodeSeconds;
            std::printf(
                "  %-12s %8.3f%% %8.1f%% %8.1f%% %9.1f%% %12.1f%% %12.1f%% %9.1f%% %9.1f%%\n",
                r.signal.c_str(), r.bytesOver, r.writeOver, r.readOver, r.readOverChecked,
                r.readValuesOver, r.readOpenOver, 100 * frameCrc, 100 * valuesCrc);
        }
        longFileSlices(m, o, ok);
        twoChannelAudio(m, o, ok);
    } catch (const std::exception& e) {  // a FileError's text names the file and the fault
        std::fprintf(stderr, "file_bench: %s\n", e.what());
        xeloModuleClose(&m);
        return 1;
    }
    xeloModuleClose(&m);
    if (!ok) {
        std::fprintf(stderr, "file_bench: a way failed or read wrong values\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run(argc, argv); }
