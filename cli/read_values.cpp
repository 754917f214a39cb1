#include "read_values.h"

#include "audio.h"
#include "escape.h"
#include "formats.h"
#include "plain_values.h"

namespace xelo::cli {

Values readValues(const Args& a, const InputFile& input, const std::string& path, Status& status) {
    const Format* format = nullptr;
    if (a.has("--from")) {
        format = findInputFormat(a.get("--from", ""));
        if (format == nullptr) {
            throw UsageError("--from takes " + inputFormatNames() + ", not \"" +
                             escaped(a.get("--from", "")) + "\"");
        }
    } else {
        format = &detectInputFormat(input, path);
    }
    bool text = format->kind == Kind::kText || format->kind == Kind::kCsv;
    if (!text) a.refuse({"--unsigned"}, "the input is not text");
    if (format->kind != Kind::kCsv) a.refuse({"--column"}, "the input is not CSV");
    if (!isAudio(*format)) a.refuse({"--channel"}, "the input is not audio");

    if (isAudio(*format)) {
        AudioLayout found;
        Values values = readAudio(input, int(a.number("--channel", 0, 1, 65535)), found, status);
        status.detail(input.name() + ": audio, " + std::to_string(found.channels) +
                      " channel(s) of " + std::to_string(found.bits) + "-bit samples at " +
                      std::to_string(found.rate) + " Hz");
        return values;
    }
    if (text) {
        TextOptions options;
        options.isUnsigned = a.has("--unsigned");
        options.csv = format->kind == Kind::kCsv;
        options.column = size_t(a.number("--column", 0, 1, 1000000));
        return readText(input, options, status);
    }
    return readRaw(input, format->isUnsigned);
}

}  // namespace xelo::cli
