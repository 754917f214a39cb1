// The kinds of file the tool reads and writes, in one table: each format's name for --from and
// --to, the endings that name it, and for audio the container libsndfile writes. Help texts,
// option checks and error messages are made from the table, so a format is one row.
//
// Which a file is: by its content first (the signatures of the containers libsndfile reads),
// then by its name's ending (matched without regard to case), never by guessing at text. Only
// strong signatures count: libsndfile's own detection also takes weak ones (a MAT4 header is
// the integers 0, 1, 1, 0, a size; an MPEG frame is two bytes), which raw values can start with.
#pragma once

#include <cstdint>
#include <string>

#include "input_file.h"

namespace xelo::cli {

// kXelo is the tool's own file, kBlock one bare block: the two things compress writes. The
// others are values, which decompress writes.
enum class Kind { kRaw, kText, kCsv, kAudio, kXelo, kBlock };

struct Format {
    const char* name;  // for --from and --to
    Kind kind;
    bool isUnsigned;      // raw-u32
    int container;        // libsndfile's major format to write; 0 for none (input "audio")
    bool largeSizes;      // its sizes pass 32 bits (W64, RF64, CAF, FLAC's stream)
    const char* endings;  // lower case, space-separated
    const char* label;    // how messages name it ("WAV")
};

inline bool isAudio(const Format& f) { return f.kind == Kind::kAudio; }
inline bool isRaw(const Format& f) { return f.kind == Kind::kRaw; }
inline bool isCoded(const Format& f) { return f.kind == Kind::kXelo || f.kind == Kind::kBlock; }
inline bool isText(const Format& f) { return f.kind == Kind::kText || f.kind == Kind::kCsv; }

const Format& rawSigned();
const Format& xeloFile();
const Format& bareBlock();

// The format --from (input) or --to (output) names, or null for a name that is none.
const Format* findInputFormat(const std::string& name);
const Format* findOutputFormat(const std::string& name);
// "raw-i32, raw-u32, text, ... or aiff": the names --from or --to take, for help and errors.
// Decompress writes values, and a bare block from a file of one channel, never a Xelo file.
std::string inputFormatNames();
std::string outputFormatNames();
// What compress writes: "xelo or block".
const Format* findCodedFormat(const std::string& name);
std::string codedFormatNames();
// The endings that name each format, as ".txt .text text, .csv csv, ...", for help.
std::string endingNames(bool output);
// Text laid out for a help screen: words wrapped to lines indented as option descriptions are.
std::string helpParagraph(const std::string& text);

// True when the bytes start with a Xelo file's magic.
bool hasFileMagic(const uint8_t* data, size_t size);

// The format of values to read from input, from its content (a Xelo file's magic, then audio
// signatures), else from its name's ending.
// Throws a UsageError for an ending that names no format, and a ToolError for content that
// looks like text under an ending that says nothing.
const Format& detectInputFormat(const InputFile& input, const std::string& path);
// The format to write to path, from its ending: raw-i32 when it says nothing (no ending, .bin,
// .dat); a UsageError with a hint to --to for an ending that names no format written.
const Format& outputFormatFromPath(const std::string& path);
// What compress writes to path: a bare block for an ending that names one (.blk), else a file.
const Format& codedFormatFromPath(const std::string& path);

// True when the bytes start with the signature of a container libsndfile reads.
bool hasAudioSignature(const uint8_t* data, size_t size);

}  // namespace xelo::cli
