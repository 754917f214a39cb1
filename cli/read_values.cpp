/*
 * Turns an input file and the command's options into an array of values. The format is settled
 * first, from --from or by detection, then options that do not fit it are refused. Audio brings
 * its own channel count and leaves early; raw, text and CSV input get theirs from the options or
 * from the first row, and the values read must divide evenly into it.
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

const Format* checkInputOptions(const Args& a) {
    // The numbers are dropped here: these calls are made for their range checks alone, and
    // textOptions and readValues ask for them again.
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

TextOptions textOptions(const Args& a, const InputFile& input, const Format& format,
                        uint32_t& channels) {
    // Rows longer than this are no CSV of channels a field: the first is looked for within it.
    constexpr size_t kFirstRowBytes = size_t{1} << 16;
    TextOptions options;
    options.isUnsigned = isRaw(format) ? format.isUnsigned : a.has("--unsigned");
    options.csv = format.kind == Kind::kCsv;
    options.column = size_t(a.number("--column", 0, 1, kMaxColumn));
    channels = uint32_t(a.number("--channels", 1, 1, kMaxChannels));
    // Column 0 stands for no --column. Raw, text and a chosen CSV column keep the --channels
    // count, 1 by default.
    if (!options.csv || options.column != 0) return options;
    size_t got = 0;
    const uint8_t* head = input.firstLine(kFirstRowBytes, got);
    const size_t fields = csvRowFields(std::string_view(reinterpret_cast<const char*>(head), got));
    // With one field a row, or none found, --channels still says how the values interleave, and
    // options.fields keeps its default.
    if (fields <= 1) return options;
    if (fields > kMaxChannels)
        throw ToolError(input.name() + ": rows of " + std::to_string(fields) + " fields, more " +
                        "channels than a file holds (" + std::to_string(kMaxChannels) +
                        "); say --column N to take field N alone");
    // channels is 1 when --channels is absent, so has() must be asked too: without it a CSV of 3
    // fields would be refused for differing from a default.
    if (a.has("--channels") && channels != fields)
        throw UsageError("--channels " + std::to_string(channels) + ": the rows of " +
                         input.name() + " hold " + std::to_string(fields) +
                         " fields, a channel each (--column N takes field N alone)");
    options.fields = fields;
    channels = uint32_t(fields);
    return options;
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
    layout = InputLayout{};
    if (isAudio(format)) {
        a.refuse({"--channels"}, "the audio file says how many it has");
        AudioLayout found;
        int channel = int(a.number("--channel", 0, 1, kMaxChannel));
        Values values = readAudio(input, channel, found, status);
        status.detail(input.name() + ": audio, " + std::to_string(found.channels) +
                      " channel(s) of " + std::to_string(found.bits) + "-bit samples at " +
                      std::to_string(found.rate) + " Hz");
        // One chosen channel leaves nothing to interleave, whatever the file holds; 0, the
        // default, keeps the file's own count.
        layout.channels = channel != 0 ? 1 : uint32_t(found.channels);
        layout.sampleBits = uint8_t(found.bits);
        layout.rate = double(found.rate);
        return values;
    }
    Values values;
    // Called for raw input as well, though readRaw takes no options, because this is what sets
    // layout.channels.
    const TextOptions options = textOptions(a, input, format, layout.channels);
    if (text) {
        values = readText(input, options, status);
    } else {
        values = readRaw(input, format.isUnsigned);
    }
    // Seven values in 2 channels leave half a sample and are refused. The divisor is never 0: it
    // is --channels, at least 1, or a field count above 1.
    if (values.count % layout.channels != 0) {
        throw ToolError(input.name() + ": " + std::to_string(values.count) +
                        " values do not make whole samples of " + std::to_string(layout.channels) +
                        " channels");
    }
    return values;
}

Values readValues(const Args& a, const InputFile& input, const std::string& path, Status& status) {
    InputLayout layout;
    return readValues(a, input, inputFormat(a, input, path), status, layout);
}

}  // namespace xelo::cli
