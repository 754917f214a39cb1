// What the tool checks of a block before decoding it: a header, and one of the two tags.
#pragma once

#include <string>

#include "input_file.h"

namespace xelo::cli {

// "signed", "unsigned", or "" for a tag that is neither.
const char* tagKind(const uint8_t* block);
// The first four bytes as hex, "A3 BC 00 00".
std::string tagText(const uint8_t* block);
// Throws a ToolError for an input shorter than a header or with an unknown tag.
void checkBlockTag(const InputFile& input);

}  // namespace xelo::cli
