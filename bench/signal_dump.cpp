// The inputs of the comparison with other codecs (bench/peers.py), written out as raw files so
// that every codec there, ours among them, is handed the very same values: the generated
// signals come from signals.cpp, the recordings through libsndfile, and nothing is generated
// twice in two languages. Each signal is a file of little-endian 32-bit values (channels
// interleaved), described in manifest.json beside them: its file, channels, whether its values
// are signed or unsigned, its sample bits and sample rate when they are known (null when not).
//
//   signal_dump [--values N] DIR
//
// N is the values a channel (2^21 by default) of the generated signals; the recordings are
// joined whole, or cut to N when they hold more. Without the recordings, the signals made from
// them are left out with a note.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recordings.h"
#include "signals.h"

namespace bench {
namespace {

struct Dumped {
    Signal signal;
    int channels = 1;
    bool isSigned = true;
    int sampleBits = 0;  // 0: not known
    double rate = 0;     // 0: not known
};

bool writeRaw(const std::filesystem::path& path, const std::vector<int32_t>& values) {
    std::vector<unsigned char> bytes(4 * values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        auto v = uint32_t(values[i]);
        for (int b = 0; b < 4; ++b) bytes[4 * i + size_t(b)] = (unsigned char)(v >> (8 * b));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

// The recordings one after another, channel 0 of each; false with a note when there are none
// or their rates differ (a join of two rates would be no recording).
bool joinedRecordings(std::vector<int32_t>& joined, double& rate, std::string& note) {
    std::vector<std::string> paths = defaultRecordings();
    if (paths.empty()) {
        note = std::string("no recordings in ") + kDefaultSoundDir + " (Debian: alsa-utils)";
        return false;
    }
    rate = 0;
    for (const auto& path : paths) {
        std::vector<int32_t> one;
        double oneRate = 0;
        if (!readRecording(path, one, oneRate, note)) return false;
        if (rate != 0 && oneRate != rate) {
            note = path + ": a rate unlike the recordings' before it";
            return false;
        }
        rate = oneRate;
        joined.insert(joined.end(), one.begin(), one.end());
    }
    return true;
}

std::string jsonNumber(double v, bool known) {
    if (!known) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

int run(const std::filesystem::path& dir, size_t values) {
    std::vector<Signal> generated = generatedSignals(values);
    auto take = [&](const char* name) {
        for (auto& s : generated) {
            if (s.name == name) return std::move(s);
        }
        std::fprintf(stderr, "signal_dump: signals.cpp has no %s\n", name);
        std::exit(1);
    };
    std::vector<Dumped> out;
    // Stamps past 2^31 are what such a counter holds: unsigned.
    out.push_back({take("timestamps1k"), 1, false, 0, 1000.0});
    std::vector<int32_t> source;
    double rate = 0;
    std::string note;
    bool recorded = joinedRecordings(source, rate, note);
    if (!recorded) {
        // The generated signals are still worth comparing on a machine without the sounds.
        std::fprintf(stderr, "signal_dump: %s; alsa and pair left out\n", note.c_str());
    }
    if (source.size() > values) source.resize(values);
    Signal pair = noisyPair(source);
    if (recorded) out.push_back({{"alsa", std::move(source)}, 1, true, 16, rate});
    out.push_back({take("smooth"), 1, true, 0, 0});
    out.push_back({take("walk100"), 1, true, 0, 0});
    if (recorded) out.push_back({std::move(pair), 2, true, 16, rate});

    std::error_code error;
    std::filesystem::create_directories(dir, error);
    std::string manifest = "{\"signals\": [\n";
    for (size_t i = 0; i < out.size(); ++i) {
        const Dumped& d = out[i];
        std::string file = d.signal.name + ".i32";
        if (!writeRaw(dir / file, d.signal.values)) {
            std::fprintf(stderr, "signal_dump: %s: cannot write\n", (dir / file).c_str());
            return 1;
        }
        manifest += "  {\"name\": \"" + d.signal.name + "\", \"file\": \"" + file +
                    "\", \"channels\": " + std::to_string(d.channels) +
                    ", \"signed\": " + (d.isSigned ? "true" : "false") +
                    ", \"sample_bits\": " + jsonNumber(d.sampleBits, d.sampleBits != 0) +
                    ", \"rate\": " + jsonNumber(d.rate, d.rate != 0) + "}" +
                    (i + 1 < out.size() ? ",\n" : "\n");
    }
    manifest += "]}\n";
    std::ofstream m(dir / "manifest.json", std::ios::trunc);
    m << manifest;
    m.close();
    if (!m) {
        std::fprintf(stderr, "signal_dump: %s: cannot write\n", (dir / "manifest.json").c_str());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    size_t values = size_t{1} << 21;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--values") == 0 && i + 1 < argc) {
            char* end = nullptr;
            unsigned long long n = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || n == 0) {
                std::fprintf(stderr, "signal_dump: --values takes a positive count\n");
                return 2;
            }
            values = size_t(n);
        } else if (argv[i][0] != '-' && dir == nullptr) {
            dir = argv[i];
        } else {
            std::fprintf(stderr, "usage: signal_dump [--values N] DIR\n");
            return 2;
        }
    }
    if (dir == nullptr) {
        std::fprintf(stderr, "usage: signal_dump [--values N] DIR\n");
        return 2;
    }
    return bench::run(dir, values);
}
