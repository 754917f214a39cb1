// Raw little-endian 32-bit values; text with one integer a line; CSV with one integer a field.
// Text is read as shells and editors write it: a UTF-8 byte-order mark is skipped, lines end in
// LF, CRLF or a lone CR, and '#' starts a comment (in CSV, a line starting with '#' is one).
// Every line counts in the line numbers of errors, blank and comment lines too.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "input_file.h"
#include "output_file.h"
#include "status.h"
#include "values.h"

namespace xelo::cli {

Values readRaw(const InputFile& input, bool isUnsigned);

struct TextOptions {
    bool isUnsigned = false;
    bool csv = false;
    // CSV: the field (1-based) to take from each row; 0 when the rows' fields are all taken.
    size_t column = 0;
    // CSV without a column: the fields every row holds, each a channel's value (1: a value a
    // row).
    size_t fields = 1;
};

// The fields of the first row of CSV text that is neither blank nor a comment; 0 when the text
// holds none.
size_t csvRowFields(std::string_view text);

// Signed values from INT32_MIN to INT32_MAX, or unsigned from 0 to UINT32_MAX. Blank lines are
// skipped; anything else that is not one integer is an error naming its line. In CSV, a first
// row whose (first) field is not a number is a header row and skipped (said with -v); a quoted
// field ("12") is read without its quotes; rows of options.fields fields give their values in
// order (channels interleaved), and a row of another count is an error.
Values readText(const InputFile& input, const TextOptions& options, Status& status);

// Raw or text values in pieces, handed to take as they are read, for a writer that takes them
// as they come (a Xelo file): memory stays bounded by a piece whatever the input's length, from
// a pipe as from a file. The same values, the same errors as readRaw and readText.
// Raw values of a mapped file on a little-endian host go to take where they lie, in pieces of
// `piece` values (a writer on several threads codes many frames of them at once).
using TakeValues = std::function<void(const uint32_t* values, size_t count)>;
void streamRaw(const InputFile& input, const TakeValues& take, size_t piece = 0);
// Text of a regular file is parsed on up to `threads` threads, a piece each, and taken in order.
void streamText(const InputFile& input, const TextOptions& options, Status& status,
                const TakeValues& take, unsigned threads = 1);

// The most bytes formatRows writes a value: a sign, ten digits and a separator.
inline constexpr size_t kMostTextBytesPerValue = 12;

// Values as text rows of `channels` values, comma-separated, a line each, into out (room for
// kMostTextBytesPerValue a value); returns the end. Any thread may call it.
char* formatRows(const uint32_t* values, size_t count, size_t channels, bool isUnsigned, char* out);

// The values' bytes as raw output holds them (little-endian): where they lie on a
// little-endian host, else made in scratch. Any thread may call it.
const void* rawBytes(const uint32_t* values, size_t count, std::vector<uint8_t>& scratch);

// Text rows of `channels` values written a few thousand values at a time, done(n) after each
// with the values written so far.
void writeRows(OutputFile& out, const uint32_t* values, size_t count, size_t channels,
               bool isUnsigned, const std::function<void(size_t)>& done);

void writeRaw(OutputFile& out, const Values& values, Status& status);
void writeText(OutputFile& out, const Values& values, Status& status);
// Rows of `channels` values, comma-separated: one row a sample.
void writeCsvRows(OutputFile& out, const Values& values, size_t channels, Status& status);

}  // namespace xelo::cli
