// A Xelo file as the tool reads it: recognised by its magic, its header's faults and the hints
// that go with them, the index's values check, and every value read whole.
#pragma once

#include <string>

#include "file_header.h"
#include "file_reader.h"
#include "input_file.h"
#include "module.h"
#include "values.h"

namespace xelo::cli {

// The index's check of all values against the frames' values CRCs, when the index was found:
// "" when it holds, else the fault. Only once every frame has been read: the reader learns a
// frame's values CRC when it reads the frame (the index holds offsets and first values only).
std::string valuesCheckFault(const file::FileReader& reader);

// What to do about a file whose header is damaged: recover finds its frames without it.
inline constexpr const char* kRecoverHint = "; 'xelo recover FILE OUT' keeps its frames";

// What to do about a file read without its index, whose end may be lost unseen.
inline constexpr const char* kLenientHint = "; --lenient takes the values its whole frames hold";

// A Xelo file by its magic, or one whose first bytes are damaged (file_header.h).
bool isXeloFile(const InputFile& input);
// Why the header of a Xelo file does not check, with kRecoverHint when it is damaged, or "" when
// it checks.
std::string fileHeaderFault(const InputFile& input);
// A damaged header's error with kRecoverHint.
std::string headerDamageText(const file::HeaderDamage& e);

// Every value of a Xelo file, interleaved, its checksums and values check all checked; info
// receives its header. A file whose index is missing is refused unless lenient.
Values readWholeFile(Module& module, const InputFile& input, file::FileInfo& info, unsigned threads,
                     bool lenient);

}  // namespace xelo::cli
