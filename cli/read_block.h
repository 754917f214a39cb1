// What the tool checks of a block: a header and one of the two tags before decoding it, and
// after decoding that the block was whole, so that no value read from zeros past a cut is ever
// handed on as right.
#pragma once

#include <string>

#include "input_file.h"
#include "module.h"
#include "status.h"

namespace xelo::cli {

// "signed", "unsigned", or "" for a tag that is neither.
const char* tagKind(const uint8_t* block);
// The first four bytes as hex, "A3 BC 00 00".
std::string tagText(const uint8_t* block);
// Throws a ToolError for an input shorter than a header or with an unknown tag.
void checkBlockTag(const InputFile& input);

// The values of the block in input, decoded, once it is shown whole; otherwise a ToolError that
// names the fault. With lenient, a damaged block gives instead the values whose bits all lie
// inside it, and a warning says what was kept.
Values decodeWholeBlock(Module& module, const InputFile& input, bool lenient, const Status& status);

}  // namespace xelo::cli
