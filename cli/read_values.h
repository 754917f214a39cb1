// The values of an input file, as compress and bench read them: the format from --from or from
// the file itself, then raw, text or audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "args.h"
#include "formats.h"
#include "input_file.h"
#include "plain_values.h"
#include "status.h"
#include "values.h"

namespace xelo::cli {

// How the values interleave and what they were: audio says so itself; raw and text are told by
// --channels (and a Xelo file's header by --rate and the rest, see file_support.h).
struct InputLayout {
    uint32_t channels = 1;
    uint8_t sampleBits = 0;  // 0 when unknown
    std::optional<double> rate;
};

// Checks the input options that need no file (--from names a format; --channel and --column are
// in range), so that wrong usage is told as such before any file is opened; returns the format
// --from names, or null without it.
const Format* checkInputOptions(const Args& a);

// The input's format: --from's, else detected from its content and name.
const Format& inputFormat(const Args& a, const InputFile& input, const std::string& path);

// Refuses --unsigned, --column and --channel where the format is not text, CSV or audio.
void checkValueOptions(const Args& a, const Format& format);

// How text or CSV is read, and the channels raw, text or CSV values interleave: --channels, or
// for CSV without --column the fields a row holds, a channel each (the first row that is no
// comment says how many; --channels, when given too, must agree).
TextOptions textOptions(const Args& a, const InputFile& input, const Format& format,
                        uint32_t& channels);

// Honours --unsigned (text, CSV), --column (CSV), --channel (audio) and --channels (raw, text),
// refusing them where the format is another. The values may be a view of the input. A bare
// block or a Xelo file is refused here: compress reads those through the module.
Values readValues(const Args& a, const InputFile& input, const Format& format, Status& status,
                  InputLayout& layout);
Values readValues(const Args& a, const InputFile& input, const std::string& path, Status& status);

}  // namespace xelo::cli
