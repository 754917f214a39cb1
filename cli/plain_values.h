// Raw little-endian 32-bit values, and text with one integer a line.
#pragma once

#include "input_file.h"
#include "output_file.h"
#include "status.h"
#include "values.h"

namespace xelo::cli {

Values readRaw(const InputFile& input, bool isUnsigned);
// Signed text values from INT32_MIN to INT32_MAX, or unsigned from 0 to UINT32_MAX. Blank lines
// are skipped; anything else that is not one integer is an error naming its line.
Values readText(const InputFile& input, bool isUnsigned, Status& status);

void writeRaw(OutputFile& out, const Values& values, Status& status);
void writeText(OutputFile& out, const Values& values, Status& status);

}  // namespace xelo::cli
