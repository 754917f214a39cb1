#include "read_values.h"

#include "audio.h"
#include "escape.h"
#include "formats.h"
#include "plain_values.h"

namespace xelo::cli {

Values readValues(const Args& a, const InputFile& input, const std::string& path,
                  Status& status) {
    Format format = Format::kRawSigned;
    if (a.has("--from")) {
        if (!parseInputFormat(a.get("--from", ""), format)) {
            throw UsageError("--from takes raw-i32, raw-u32, text or audio, not \"" +
                             escaped(a.get("--from", "")) + "\"");
        }
    } else {
        format = detectInputFormat(input, path);
    }
    if (format != Format::kText) a.refuse({"--unsigned"}, "the input is not text");
    if (!isAudio(format)) a.refuse({"--channel"}, "the input is not audio");

    if (isAudio(format)) {
        AudioLayout found;
        Values values = readAudio(input, int(a.number("--channel", 0, 1, 65535)), found, status);
        status.detail(input.name() + ": audio, " + std::to_string(found.channels) +
                      " channel(s) of " + std::to_string(found.bits) + "-bit samples at " +
                      std::to_string(found.rate) + " Hz");
        return values;
    }
    if (format == Format::kText) return readText(input, a.has("--unsigned"), status);
    return readRaw(input, format == Format::kRawUnsigned);
}

}  // namespace xelo::cli
