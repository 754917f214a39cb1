// What the tool adds around the file layer (file/): the output rules for a file written through
// it, the command line's words for a file's header (start time, rate, attributes, frame length)
// and for a slice of it, and the text that shows them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "args.h"
#include "format/file_info.h"
#include "frames/frame_builder.h"
#include "output_file.h"
#include "support/byte_io.h"

namespace xelo::cli {

// A file written through an OutputFile: a temporary file renamed into place, nothing replaced
// without --force, descriptors written through. The writer hands over a frame at a time, and
// each goes out at once: a tool killed while it streams (a logger's pipe) leaves every frame
// before the last in the file, not in its buffer.
class OutputSink final : public file::ByteSink {
public:
    explicit OutputSink(OutputFile& out) : out_(out) {}
    void write(const void* bytes, size_t count) override {
        out_.write(bytes, count);
        out_.flush();
    }

private:
    OutputFile& out_;
};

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
inline constexpr const char* kCodingHelp =
    "  --max-order N   predict values from up to N before them, 1 to 3 (default 3): each frame\n"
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

#include "file_header.h"
#include "file_reader.h"
#include "input_file.h"
#include "module.h"
#include "values.h"

namespace xelo::cli {

// The index's check of all values against the frames' values CRCs, when the index was found:
// "" when it holds, else the fault. Only once every frame has been read: the reader learns a
// frame's values CRC when it reads the frame (the index holds offsets and first values only).
std::string valuesCheckFault(const file::FileReader& reader);

// What to do about a file whose header is damaged: recover finds its frames without it.
inline constexpr const char* kRecoverHint = "; 'xelo recover FILE OUT' keeps its frames";

// What to do about a file read without its index, whose end may be lost unseen.
inline constexpr const char* kLenientHint = "; --lenient takes the values its whole frames hold";

// A Xelo file by its magic, or one whose first bytes are damaged (file_header.h).
bool isXeloFile(const InputFile& input);
// Why the header of a Xelo file does not check, with kRecoverHint when it is damaged, or "" when
// it checks.
std::string fileHeaderFault(const InputFile& input);
// A damaged header's error with kRecoverHint.
std::string headerDamageText(const file::HeaderDamage& e);

// Every value of a Xelo file, interleaved, its checksums and values check all checked; info
// receives its header. A file whose index is missing is refused unless lenient.
Values readWholeFile(Module& module, const InputFile& input, file::FileInfo& info, unsigned threads,
                     bool lenient);

}  // namespace xelo::cli
