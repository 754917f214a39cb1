/*
 * Turns an input into values plus a layout that says how they group into samples. The format comes
 * from --from or, without it, from detection, and options that do not fit it are refused before
 * any values are read. Audio supplies its own channel count, sample bits and rate, while text and
 * raw values take their channel count from --channels and must fill whole samples.
 */
#include "read_values.h"

#include "audio.h"
#include "escape.h"
#include "formats.h"
#include "plain_values.h"

namespace xelo::cli {

namespace {

constexpr uint64_t kMaxChannel = 65535;
constexpr uint64_t kMaxColumn = 1000000;
constexpr uint64_t kMaxChannels = 4096;  // as a Xelo file holds

}  // namespace

// The numbers are fetched here for their range checks alone and again where they are used. Null
// means no --from was given, which leaves the choice to detection.
const Format* checkInputOptions(const Args& a) {
    a.number("--channel", 0, 1, kMaxChannel);
    a.number("--column", 0, 1, kMaxColumn);
    a.number("--channels", 1, 1, kMaxChannels);
    if (!a.has("--from")) return nullptr;
    const Format* format = findInputFormat(a.get("--from", ""));
    if (format == nullptr) {
        throw UsageError("--from takes " + inputFormatNames() + ", not \"" +
                         escaped(a.get("--from", "")) + "\"");
    }
    return format;
}

const Format& inputFormat(const Args& a, const InputFile& input, const std::string& path) {
    const Format* format = checkInputOptions(a);
    return format != nullptr ? *format : detectInputFormat(input, path);
}

void checkValueOptions(const Args& a, const Format& format) {
    if (!isText(format)) a.refuse({"--unsigned"}, "the input is not text");
    if (format.kind != Kind::kCsv) a.refuse({"--column"}, "the input is not CSV");
    if (!isAudio(format)) a.refuse({"--channel"}, "the input is not audio");
}

Values readValues(const Args& a, const InputFile& input, const Format& format, Status& status,
                  InputLayout& layout) {
    bool text = isText(format);
    checkValueOptions(a, format);
    if (isCoded(format)) {
        throw ToolError(input.name() + ": is a " + format.label + ", not values");
    }
    // Cleared so that a reused layout carries over no rate or sample bits, which text and raw
    // input do not set.
    layout = InputLayout{};
    if (isAudio(format)) {
        a.refuse({"--channels"}, "the audio file says how many it has");
        AudioLayout found;
        // 0 is outside the accepted range, so it stands for no --channel: a stereo file gives a
        // layout of 2 channels, or 1 with --channel 2.
        int channel = int(a.number("--channel", 0, 1, kMaxChannel));
        Values values = readAudio(input, channel, found, status);
        status.detail(input.name() + ": audio, " + std::to_string(found.channels) +
                      " channel(s) of " + std::to_string(found.bits) + "-bit samples at " +
                      std::to_string(found.rate) + " Hz");
        layout.channels = channel != 0 ? 1 : uint32_t(found.channels);
        layout.sampleBits = uint8_t(found.bits);
        layout.rate = double(found.rate);
        return values;
    }
    Values values;
    if (text) {
        TextOptions options;
        options.isUnsigned = a.has("--unsigned");
        options.csv = format.kind == Kind::kCsv;
        options.column = size_t(a.number("--column", 0, 1, kMaxColumn));
        values = readText(input, options, status);
    } else {
        values = readRaw(input, format.isUnsigned);
    }
    layout.channels = uint32_t(a.number("--channels", 1, 1, kMaxChannels));
    // The divisor is at least 1. 10 values at 4 channels leave 2 over and fail; an empty input
    // passes.
    if (values.count % layout.channels != 0) {
        throw ToolError(input.name() + ": " + std::to_string(values.count) +
                        " values do not make whole samples of " + std::to_string(layout.channels) +
                        " channels");
    }
    return values;
}

// The layout is dropped, but --channels must still divide the count.
Values readValues(const Args& a, const InputFile& input, const std::string& path, Status& status) {
    InputLayout layout;
    return readValues(a, input, inputFormat(a, input, path), status, layout);
}

}  // namespace xelo::cli
