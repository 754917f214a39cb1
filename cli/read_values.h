// The values of an input file, as compress and bench read them: the format from --from or from
// the file itself, then raw, text or audio.
#pragma once

#include <string>

#include "args.h"
#include "input_file.h"
#include "status.h"
#include "values.h"

namespace xelo::cli {

// Honours --from, --unsigned (text, CSV), --column (CSV) and --channel (audio), refusing the
// last three where the format is another. The values may be a view of the input.
Values readValues(const Args& a, const InputFile& input, const std::string& path, Status& status);

}  // namespace xelo::cli
