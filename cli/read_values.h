// The values of an input file, as compress and bench read them: the format from --from or from
// the file itself, then raw, text or audio.
#pragma once

#include <string>

#include "args.h"
#include "formats.h"
#include "input_file.h"
#include "status.h"
#include "values.h"

namespace xelo::cli {

// Checks the input options that need no file (--from names a format; --channel and --column are
// in range), so that wrong usage is told as such before any file is opened; returns the format
// --from names, or null without it.
const Format* checkInputOptions(const Args& a);

// Honours --from, --unsigned (text, CSV), --column (CSV) and --channel (audio), refusing the
// last three where the format is another. The values may be a view of the input.
Values readValues(const Args& a, const InputFile& input, const std::string& path, Status& status);

}  // namespace xelo::cli
