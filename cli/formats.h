// The kinds of file the tool reads and writes, and how it tells which a file is: by its content
// first (audio signatures, a block's tag), then by its ending (matched without regard to case),
// and never by guessing at text.
#pragma once

#include <cstdint>
#include <string>

#include "input_file.h"

namespace xelo::cli {

enum class Format { kRawSigned, kRawUnsigned, kText, kAudio, kWav, kFlac, kAiff };

inline bool isAudio(Format f) {
    return f == Format::kAudio || f == Format::kWav || f == Format::kFlac || f == Format::kAiff;
}
inline bool isRaw(Format f) { return f == Format::kRawSigned || f == Format::kRawUnsigned; }

// --from: raw-i32, raw-u32, text, or audio (also wav, flac, aiff: any audio file is read by its
// content). --to: raw-i32, raw-u32, text, wav, flac or aiff. False for anything else.
bool parseInputFormat(const std::string& name, Format& out);
bool parseOutputFormat(const std::string& name, Format& out);

// The format of values to read from input, from its content, else from its name's ending.
// Throws a ToolError for content that looks like text under an ending that says nothing.
Format detectInputFormat(const InputFile& input, const std::string& path);
// The format to write to path, from its ending; raw-i32 when it says nothing.
Format outputFormatFromPath(const std::string& path);

// True when the bytes start with a signature of an audio container.
bool hasAudioSignature(const uint8_t* data, size_t size);

}  // namespace xelo::cli
