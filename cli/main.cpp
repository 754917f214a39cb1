// xelo: the compressor plug-in from the command line. It loads the module by its name, exactly
// as a host does (from --module-dir, else beside this program, else the install's library
// folder), checks its GUID, and uses nothing of it but the nine exported functions.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "block_walk.h"
#include "codec/block_format.h"
#include "formats.h"
#include "module_loader.h"

namespace xelo::cli {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDamaged = 3;

const char* const kMainHelp =
    "usage: xelo [--module-dir DIR] COMMAND [OPTIONS] ARGS\n"
    "Compresses arrays of 32-bit integers into blocks, and blocks back into arrays.\n"
    "\n"
    "commands:\n"
    "  compress IN OUT     values (raw, text or WAV) into one block file\n"
    "  decompress IN OUT   one block file into values\n"
    "  inspect BLOCK       describe a block and check it\n"
    "  bench [FILE]        speed and size on a file or a generated signal\n"
    "\n"
    "options:\n"
    "  --module-dir DIR    load the module from DIR (default: beside this program, then the\n"
    "                      installed library folder)\n"
    "  --help              this text; 'xelo COMMAND --help' for a command's options\n"
    "\n"
    "exit status: 0 success, 1 bad input or failure, 2 wrong usage, 3 damaged block (inspect)\n";

const char* const kCompressHelp =
    "usage: xelo compress [OPTIONS] IN OUT\n"
    "Compresses the values in IN into one block, written to OUT.\n"
    "\n"
    "  --from FORMAT   raw-i32, raw-u32 (little-endian 32-bit), text (one integer a line) or\n"
    "                  wav (16- or 32-bit PCM); default from IN's ending: .wav, .txt, .u32,\n"
    "                  anything else raw-i32\n"
    "  --unsigned      text values are unsigned (0 to 4294967295) rather than signed\n"
    "  --channel N     WAV: take channel N only (1 is the first); default: all channels,\n"
    "                  interleaved frame by frame into one array\n"
    "  --force         replace OUT if it exists\n";

const char* const kDecompressHelp =
    "usage: xelo decompress [OPTIONS] IN OUT\n"
    "Decompresses the block in IN and writes its values to OUT. A damaged block (one that\n"
    "decodes to fewer values than its header claims) is refused; 'xelo inspect' describes it.\n"
    "\n"
    "  --to FORMAT     raw-i32, raw-u32, text or wav; default from OUT's ending as for compress\n"
    "  --rate HZ       WAV: sample rate to record (default 48000)\n"
    "  --channels N    WAV: channels the values interleave (default 1)\n"
    "  --bits 16|32    WAV: sample size (default 32; 16 needs every value to fit)\n"
    "  --force         replace OUT if it exists\n";

const char* const kInspectHelp =
    "usage: xelo inspect BLOCK\n"
    "Prints the block's tag, count, payload length, bits per value, the codes it holds by\n"
    "class, whether a terminator ends it, whether its count matches what decodes, and whether\n"
    "it is exactly what the encoder writes for those values. Exits 3 when the block is damaged\n"
    "or not as the encoder would write it.\n";

const char* const kBenchHelp =
    "usage: xelo bench [OPTIONS] [FILE]\n"
    "Compresses and decompresses FILE (read as for compress) or a generated signal many times\n"
    "and prints values per second, bytes per second and bits per value.\n"
    "\n"
    "  --signal NAME   sensor (default), walk or noise, when no FILE is given\n"
    "  --values N      length of the generated signal (default 1000000)\n"
    "  --rounds N      repetitions; the fastest counts (default 20)\n"
    "  --from FORMAT   as for compress\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Options and positional arguments of one command; every option takes a value except the flags.
struct Args {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    bool has(const std::string& o) const { return options.count(o) != 0; }
    std::string get(const std::string& o, const std::string& fallback) const {
        auto it = options.find(o);
        return it == options.end() ? fallback : it->second;
    }
};

Args parseArgs(int argc, char** argv, int from, const std::vector<std::string>& valued,
               const std::vector<std::string>& flags) {
    Args a;
    for (int i = from; i < argc; ++i) {
        std::string s = argv[i];
        if (s.size() > 1 && s[0] == '-') {
            if (std::find(flags.begin(), flags.end(), s) != flags.end()) {
                a.options[s] = "";
            } else if (std::find(valued.begin(), valued.end(), s) != valued.end()) {
                if (i + 1 >= argc) throw UsageError(s + " needs a value");
                a.options[s] = argv[++i];
            } else {
                throw UsageError("unknown option " + s);
            }
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

uint64_t number(const Args& a, const std::string& option, uint64_t fallback, uint64_t lo,
                uint64_t hi) {
    if (!a.has(option)) return fallback;
    std::string v = a.get(option, "");
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) {
        throw UsageError(option + " takes a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not \"" + v + "\"");
    }
    return n;
}

Format formatOption(const Args& a, const std::string& option, const std::string& path) {
    if (!a.has(option)) return formatFromPath(path);
    Format f;
    if (!parseFormat(a.get(option, ""), f)) {
        throw UsageError(option + " takes raw-i32, raw-u32, text or wav, not \"" +
                         a.get(option, "") + "\"");
    }
    return f;
}

class Module {
public:
    explicit Module(const std::string& dir) {
        char error[1024];
        char here[4096];
        bool ok = false;
        if (!dir.empty()) {
            ok = xeloModuleOpen(&m_, dir.c_str(), error, sizeof error);
        } else {
            xeloProgramDir(here, sizeof here);
            std::string installed = std::string(here) + "/" + XELO_INSTALL_MODULE_DIR;
            ok = xeloModuleOpen(&m_, here, error, sizeof error) ||
                 xeloModuleOpen(&m_, installed.c_str(), error, sizeof error);
        }
        if (!ok) throw ToolError(error);
        c_ = m_.create();
        if (c_ == nullptr) throw ToolError("cannot create a compressor instance: out of memory");
    }
    ~Module() {
        m_.destroy(c_);
        xeloModuleClose(&m_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    std::vector<uint8_t> compress(const Samples& s, const std::string& source) {
        if (s.bits.size() > UINT32_MAX) {
            throw ToolError(source + ": " + std::to_string(s.bits.size()) +
                            " values are too many for one block (at most 4294967295)");
        }
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        static const uint32_t kNone[1] = {0};
        const uint32_t* values = s.bits.empty() ? kNone : s.bits.data();
        bool ok = s.isUnsigned
                      ? m_.compressUInt32(c_, values, uint32_t(s.bits.size()), &data, &size)
                      : m_.compressInt32(c_, reinterpret_cast<const int32_t*>(values),
                                         uint32_t(s.bits.size()), &data, &size);
        if (!ok) {
            throw ToolError(source + ": cannot compress: the block would pass 4 GiB, or memory "
                            "ran out (" + m_.getLastError(c_) + ")");
        }
        return {data, data + size};
    }

    // Values and the header's claim; isUnsigned follows the block's tag.
    Samples decompress(const std::vector<uint8_t>& block, const std::string& source,
                       uint32_t& claimed) {
        if (block.size() < 8) {
            throw ToolError(source + ": " + std::to_string(block.size()) +
                            " bytes is shorter than the 8-byte block header");
        }
        if (block.size() > UINT32_MAX) throw ToolError(source + ": larger than any block (4 GiB)");
        claimed = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                  uint32_t(block[7]) << 24;
        Samples s;
        s.isUnsigned = block[0] == 0xA2 && block[1] == 0xBC && block[2] == 0 && block[3] == 0;
        const uint32_t* values = nullptr;
        uint32_t count = 0;
        if (!m_.decompressUInt32(c_, block.data(), uint32_t(block.size()), &values, &count)) {
            throw ToolError(source + ": cannot decompress: memory ran out");
        }
        s.bits.assign(values, values + count);
        return s;
    }

private:
    XeloModule m_{};
    XeloCompressor* c_ = nullptr;
};

int runCompress(Module& m, const Args& a) {
    if (a.positional.size() != 2) throw UsageError("compress takes IN and OUT");
    const std::string& in = a.positional[0];
    const std::string& out = a.positional[1];
    bool force = a.has("--force");
    refuseExisting(out, force);
    WavReadOptions wav;
    wav.channel = int(number(a, "--channel", 0, 1, 65535));
    Samples s = readSamples(in, formatOption(a, "--from", in), a.has("--unsigned"), wav);
    std::vector<uint8_t> block = m.compress(s, in);
    writeFileAtomically(out, block, force);
    std::printf("%s: %zu values -> %s: %zu bytes, %.3f bits/value\n", in.c_str(), s.bits.size(),
                out.c_str(), block.size(),
                s.bits.empty() ? 0.0 : 8.0 * double(block.size()) / double(s.bits.size()));
    return 0;
}

int runDecompress(Module& m, const Args& a) {
    if (a.positional.size() != 2) throw UsageError("decompress takes IN and OUT");
    const std::string& in = a.positional[0];
    const std::string& out = a.positional[1];
    bool force = a.has("--force");
    refuseExisting(out, force);
    WavWriteOptions wav;
    wav.rate = uint32_t(number(a, "--rate", 48000, 1, UINT32_MAX));
    wav.channels = uint16_t(number(a, "--channels", 1, 1, 65535));
    wav.bitsPerSample = uint16_t(number(a, "--bits", 32, 16, 32));
    if (wav.bitsPerSample != 16 && wav.bitsPerSample != 32) throw UsageError("--bits takes 16 or 32");
    Format format = formatOption(a, "--to", out);
    uint32_t claimed = 0;
    Samples s = m.decompress(readFile(in), in, claimed);
    if (s.bits.size() != claimed) {
        throw ToolError(in + ": damaged block: its header claims " + std::to_string(claimed) +
                        " values but " + std::to_string(s.bits.size()) +
                        " decode; 'xelo inspect' describes it");
    }
    if (format == Format::kRawUnsigned) s.isUnsigned = true;
    if (format == Format::kRawSigned) s.isUnsigned = false;
    writeFileAtomically(out, encodeSamples(out, s, format, wav), force);
    std::printf("%s: %zu values -> %s\n", in.c_str(), s.bits.size(), out.c_str());
    return 0;
}

int runInspect(Module& m, const Args& a) {
    if (a.positional.size() != 1) throw UsageError("inspect takes one BLOCK");
    const std::string& path = a.positional[0];
    std::vector<uint8_t> block = readFile(path);
    uint32_t claimed = 0;
    Samples s = m.decompress(block, path, claimed);
    uint64_t payload = block.size() - 8;
    PayloadWalk w = walkPayload(block.data() + 8, payload);

    char tag[64];
    std::snprintf(tag, sizeof tag, "%02X %02X %02X %02X", block[0], block[1], block[2], block[3]);
    bool known = (block[0] == 0xA2 || block[0] == 0xA3) && block[1] == 0xBC && block[2] == 0 &&
                 block[3] == 0;
    std::printf("file:        %s (%zu bytes)\n", path.c_str(), block.size());
    std::printf("tag:         %s (%s)\n", tag,
                !known ? "unknown; decoded like the others" : s.isUnsigned ? "unsigned" : "signed");
    std::printf("count:       %u\n", claimed);
    std::printf("payload:     %llu bytes", static_cast<unsigned long long>(payload));
    if (claimed != 0) std::printf(", %.3f bits/value", 8.0 * double(payload) / claimed);
    std::printf("\nelements:    %llu:", static_cast<unsigned long long>(w.elements()));
    for (int k = 0; k < codec::kClassCount; ++k) {
        std::printf("\n  class %d (|step| %u-%u): %llu", k, codec::kClassBase[k],
                    codec::kClassLimit[k] - 1, static_cast<unsigned long long>(w.classCodes[k]));
    }
    std::printf("\n  escapes:   %llu\n", static_cast<unsigned long long>(w.escapes));
    if (w.repeats + w.lastClassCodes != 0 || (!w.startsWithEscape && w.elements() != 0)) {
        std::printf("  not as the encoder writes: %llu zero-prefixed repeats, %llu zero-prefixed "
                    "codes%s\n", static_cast<unsigned long long>(w.repeats),
                    static_cast<unsigned long long>(w.lastClassCodes),
                    w.startsWithEscape ? "" : ", no leading escape");
    }
    bool tidyEnd = w.terminated && (w.terminatorEndBit + 7) / 8 == payload;
    if (w.terminated) {
        std::printf("terminator:  yes, ending at bit %llu%s\n",
                    static_cast<unsigned long long>(w.terminatorEndBit),
                    tidyEnd ? "" : "; bytes follow it");
    } else {
        std::printf("terminator:  none: the payload is cut short or damaged\n");
    }
    bool countMatches = s.bits.size() == claimed;
    std::printf("decodes to:  %zu values (%s)\n", s.bits.size(),
                countMatches ? "matches the count" : "the count says otherwise: damaged");
    std::vector<uint8_t> again = m.compress(s, path);
    again[0] = block[0];  // the tag is the writer's word, not the values'
    again[1] = block[1];
    again[2] = block[2];
    again[3] = block[3];
    bool canonical = again == block;
    std::printf("canonical:   %s\n", canonical ? "yes, exactly what the encoder writes"
                                               : "no, the encoder writes these values differently");
    return countMatches && canonical ? 0 : kExitDamaged;
}

Samples generated(const std::string& name, size_t n) {
    Samples s;
    s.bits.resize(n);
    std::mt19937 rng(7);
    if (name == "sensor") {
        for (size_t i = 0; i < n; ++i) {
            double t = double(i) / 1000.0;
            double level = 120000.0 * std::sin(2 * M_PI * 0.05 * t) + 40.0 * std::sin(2 * M_PI * 50.0 * t);
            s.bits[i] = uint32_t(int32_t(std::lround(level)) + int32_t(rng() % 9) - 4);
        }
    } else if (name == "walk") {
        uint32_t x = 0;
        for (auto& v : s.bits) v = x += uint32_t(rng() % 201) - 100;
    } else if (name == "noise") {
        for (auto& v : s.bits) v = uint32_t(rng());
    } else {
        throw UsageError("--signal takes sensor, walk or noise, not \"" + name + "\"");
    }
    return s;
}

int runBench(Module& m, const Args& a) {
    if (a.positional.size() > 1) throw UsageError("bench takes at most one FILE");
    auto rounds = int(number(a, "--rounds", 20, 1, 100000));
    Samples s;
    std::string what;
    if (a.positional.empty()) {
        what = a.get("--signal", "sensor") + " signal";
        s = generated(a.get("--signal", "sensor"), size_t(number(a, "--values", 1000000, 1, UINT32_MAX)));
    } else {
        what = a.positional[0];
        s = readSamples(what, formatOption(a, "--from", what), false, {});
    }
    using Clock = std::chrono::steady_clock;
    double bestCompress = 1e30, bestDecompress = 1e30;
    std::vector<uint8_t> block;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        block = m.compress(s, what);
        auto t1 = Clock::now();
        uint32_t claimed = 0;
        Samples back = m.decompress(block, what, claimed);
        auto t2 = Clock::now();
        if (back.bits != s.bits) throw ToolError(what + ": the round trip changed the values");
        bestCompress = std::min(bestCompress, std::chrono::duration<double>(t1 - t0).count());
        bestDecompress = std::min(bestDecompress, std::chrono::duration<double>(t2 - t1).count());
    }
    double n = double(s.bits.size());
    std::printf("%s: %zu values, %d rounds, round trip verified\n", what.c_str(), s.bits.size(), rounds);
    std::printf("size:        %zu bytes, %.3f bits/value (%.2f%% of raw)\n", block.size(),
                n == 0 ? 0.0 : 8.0 * double(block.size()) / n, n == 0 ? 0.0 : 100.0 * double(block.size()) / (4 * n));
    std::printf("compress:    %8.1f million values/s  %8.1f MB/s of raw values\n",
                n / bestCompress / 1e6, 4 * n / bestCompress / 1e6);
    std::printf("decompress:  %8.1f million values/s  %8.1f MB/s of raw values\n",
                n / bestDecompress / 1e6, 4 * n / bestDecompress / 1e6);
    return 0;
}

struct Command {
    const char* name;
    const char* help;
    std::vector<std::string> valued;
    std::vector<std::string> flags;
    int (*run)(Module&, const Args&);
};

int run(int argc, char** argv) {
    const Command commands[] = {
        {"compress", kCompressHelp, {"--from", "--channel"}, {"--unsigned", "--force"}, runCompress},
        {"decompress", kDecompressHelp, {"--to", "--rate", "--channels", "--bits"}, {"--force"},
         runDecompress},
        {"inspect", kInspectHelp, {}, {}, runInspect},
        {"bench", kBenchHelp, {"--signal", "--values", "--rounds", "--from"}, {}, runBench},
    };
    int at = 1;
    std::string moduleDir;
    while (at < argc && argv[at][0] == '-') {
        std::string o = argv[at];
        if (o == "--help" || o == "-h") {
            std::fputs(kMainHelp, stdout);
            return 0;
        }
        if (o != "--module-dir" || at + 1 >= argc) {
            std::fprintf(stderr, "xelo: %s\n%s", o == "--module-dir" ? "--module-dir needs a value"
                                                                      : ("unknown option " + o).c_str(),
                         kMainHelp);
            return kExitUsage;
        }
        moduleDir = argv[at + 1];
        at += 2;
    }
    if (at >= argc) {
        std::fputs(kMainHelp, stderr);
        return kExitUsage;
    }
    const Command* command = nullptr;
    for (const Command& c : commands) {
        if (argv[at] == std::string(c.name)) command = &c;
    }
    if (command == nullptr) {
        std::fprintf(stderr, "xelo: unknown command \"%s\"; see 'xelo --help'\n", argv[at]);
        return kExitUsage;
    }
    for (int i = at + 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(command->help, stdout);
            return 0;
        }
    }
    try {
        Args args = parseArgs(argc, argv, at + 1, command->valued, command->flags);
        Module module(moduleDir);
        return command->run(module, args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "xelo %s: %s; see 'xelo %s --help'\n", command->name, e.what(),
                     command->name);
        return kExitUsage;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "xelo: %s\n", e.what());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "xelo: out of memory\n");
        return kExitFailure;
    }
}

}  // namespace
}  // namespace xelo::cli

int main(int argc, char** argv) { return xelo::cli::run(argc, argv); }
