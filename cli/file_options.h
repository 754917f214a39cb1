// The command line's words for a Xelo file: its header (start time, rate, attributes, frame
// length), how it is coded (prediction order, pairs, threads) and a slice of it, and the text
// that shows them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// --max-order N and --pairs P: what the writer may do to a frame's channels. P is "none" or
// adjacent channels as "1+2,3+4" (1 is the first); not given, two channels make a pair.
file::FrameCoding frameCodingOption(const Args& a, uint32_t channels);
inline const std::string kCodingHelp =
    "  --max-order N   predict values from up to N before them, 1 to " +
    std::to_string(file::kMaxOrder) + " (default " + std::to_string(file::kMaxOrder) +
    "): each frame\n"
    "                  keeps the order that stores it smallest (1 codes the values' steps)\n"
    "  --pairs P       code these pairs of channels as one and their difference when that is\n"
    "                  smaller: \"none\", or adjacent channels as 1+2,3+4 (default: the two\n"
    "                  channels of a two-channel input, no pairs for more)\n";
inline const OptionRule kMaxOrderRule{"--max-order", true};
inline const OptionRule kPairsRule{"--pairs", true};

// --rate HZ as a number of hertz, finite and > 0.
std::optional<double> rateOption(const Args& a);

// The header a compress writes: the input's layout, then --rate, --start, --attr and
// --frame-length from the command line.
file::FileInfo fileInfoFromArgs(const Args& a, bool isSigned, uint32_t channels, uint8_t sampleBits,
                                std::optional<double> inputRate);

// A slice of values per channel: --range A:B with A inclusive and B exclusive, either end
// left open ("A:", ":B"), in values or, with a unit ("1.5s:3s"), in seconds of the file's rate.
struct ValueRange {
    uint64_t first = 0;
    uint64_t count = 0;
};
ValueRange parseRange(const std::string& text, uint64_t length, std::optional<double> rate);

}  // namespace xelo::cli
