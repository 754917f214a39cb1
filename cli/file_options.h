// The command line's words for a Xelo file: its header (start time, rate, attributes, frame
// length), how it is coded (prediction order, pairs, threads) and a slice of it, and the text
// that shows them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "format/file_info.h"
#include "frames/frame_builder.h"

namespace xelo::cli {

// "2026-12-23T10:00:00Z", with an optional fraction of up to nine digits, as nanoseconds since
// the epoch; a UsageError naming the option otherwise.
int64_t parseStartTime(const std::string& text, const std::string& option);
// The same form back, the fraction only as long as it needs to be.
std::string startTimeText(int64_t nanoseconds);
// "48000", "44100.5": the shortest text that reads back as the same rate.
std::string rateText(double hz);

// -T N / --threads N: the threads that code frames, 0 (not given) for every processor this
// process may run on. The help's line for it, the same in every command that takes it.
unsigned threadsOption(const Args& a);
inline constexpr const char* kThreadsHelp =
    "  -T, --threads N  code frames on N threads (default: every processor this process may\n"
    "                  run on; 1 works serially); the output is the same for every N\n";
inline const OptionRule kThreadsRule{"--threads", true, 'T'};

// --level N, --max-order N and --pairs P: what the writer may do to a frame's channels. P is "none"
// or adjacent channels as "1+2,3+4" (1 is the first); not given, two channels make a pair.
inline const std::string kCodingHelp =
    "  --level N       how hard to look for the fewest bytes, 0 to " +
    std::to_string(file::kMaxLevel) + " (default " + std::to_string(file::kDefaultLevel) +
    "): 0 stores the\n"
    "                  codec's blocks only, which version 2 readers read; above it, each\n"
    "                  stretch may be stored as a linear predictor's residuals, higher levels\n"
    "                  writing slower for smaller files and reading as fast\n"
    "  --max-order N   predict values from up to N before them, 1 to " +
    std::to_string(file::kMaxOrder) + " (default " + std::to_string(file::kMaxOrder) +
    "): each frame\n"
    "                  keeps the order that stores it smallest (1 codes the values' steps)\n"
    "  --pairs P       code these pairs of channels as one and their difference when that is\n"
    "                  smaller: \"none\", or adjacent channels as 1+2,3+4 (default: the two\n"
    "                  channels of a two-channel input, no pairs for more)\n";
inline const OptionRule kMaxOrderRule{"--max-order", true};
inline const OptionRule kLevelRule{"--level", true};
inline const OptionRule kPairsRule{"--pairs", true};

// What compress's command line says of the file it writes, parsed once, before any file is
// looked at, so that a fault in it is told as wrong usage first: the threads, the header's
// fields (--rate, --start, --attr, --frame-length) and the coding (--level, --max-order,
// --pairs).
// What can be checked only against the input's channels is checked when they are known.
struct FileOptions {
    unsigned threads = 0;  // 0: every processor this process may run on
    std::optional<double> rate;
    std::optional<int64_t> start;  // nanoseconds since the epoch
    std::string attributes;        // a JSON object, or empty
    std::optional<uint32_t> frameLength;
    uint32_t maxOrder = file::kMaxOrder;
    uint32_t level = file::kDefaultLevel;
    // As typed, 1 the first channel; empty for "none"; not given, the writer's default.
    std::optional<std::vector<std::pair<int64_t, int64_t>>> pairs;
    std::string pairsText;

    static FileOptions parse(const Args& a);
    // The header for values of this layout: these options over what the input says.
    file::FileInfo header(bool isSigned, uint32_t channels, uint8_t sampleBits,
                          std::optional<double> inputRate) const;
    // How frames of `channels` channels are coded: the pairs held to the rule for them.
    file::FrameCoding coding(uint32_t channels) const;
};

// The refusal of --pairs TEXT, with why and the form it takes.
UsageError pairsError(const std::string& text, const std::string& why);

// A slice of values per channel: --range A:B with A inclusive and B exclusive, either end
// left open ("A:", ":B"), in values or, with a unit ("1.5s:3s"), in seconds of the file's rate.
struct ValueRange {
    uint64_t first = 0;
    uint64_t count = 0;
};
ValueRange parseRange(const std::string& text, uint64_t length, std::optional<double> rate);

}  // namespace xelo::cli
