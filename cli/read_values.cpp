#include "read_values.h"

#include "audio.h"
#include "escape.h"
#include "formats.h"
#include "plain_values.h"

namespace xelo::cli {

namespace {

constexpr uint64_t kMaxChannel = 65535;
constexpr uint64_t kMaxColumn = 1000000;

}  // namespace

const Format* checkInputOptions(const Args& a) {
    a.number("--channel", 0, 1, kMaxChannel);
    a.number("--column", 0, 1, kMaxColumn);
    if (!a.has("--from")) return nullptr;
    const Format* format = findInputFormat(a.get("--from", ""));
    if (format == nullptr) {
        throw UsageError("--from takes " + inputFormatNames() + ", not \"" +
                         escaped(a.get("--from", "")) + "\"");
    }
    return format;
}

Values readValues(const Args& a, const InputFile& input, const std::string& path, Status& status) {
    const Format* format = checkInputOptions(a);
    if (format == nullptr) format = &detectInputFormat(input, path);
    bool text = format->kind == Kind::kText || format->kind == Kind::kCsv;
    if (!text) a.refuse({"--unsigned"}, "the input is not text");
    if (format->kind != Kind::kCsv) a.refuse({"--column"}, "the input is not CSV");
    if (!isAudio(*format)) a.refuse({"--channel"}, "the input is not audio");

    if (isAudio(*format)) {
        AudioLayout found;
        Values values =
            readAudio(input, int(a.number("--channel", 0, 1, kMaxChannel)), found, status);
        status.detail(input.name() + ": audio, " + std::to_string(found.channels) +
                      " channel(s) of " + std::to_string(found.bits) + "-bit samples at " +
                      std::to_string(found.rate) + " Hz");
        return values;
    }
    if (text) {
        TextOptions options;
        options.isUnsigned = a.has("--unsigned");
        options.csv = format->kind == Kind::kCsv;
        options.column = size_t(a.number("--column", 0, 1, kMaxColumn));
        return readText(input, options, status);
    }
    return readRaw(input, format->isUnsigned);
}

}  // namespace xelo::cli
