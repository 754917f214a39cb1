#include "plain_values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "escape.h"
#include "support/ordered_work.h"

namespace xelo::cli {

namespace {

constexpr size_t kChunkValues = size_t{1} << 16;

uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One integer, an optional sign then digits; false when the text is anything else. Magnitudes
// past 2^32 saturate there, which is out of every range.
bool parseInteger(std::string_view t, bool& negative, uint64_t& magnitude) {
    size_t i = 0;
    negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return false;
    magnitude = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        magnitude = std::min<uint64_t>(magnitude * 10 + uint64_t(t[i] - '0'), uint64_t{1} << 33);
    }
    return true;
}

// Lines as editors end them: LF, CRLF or a lone CR, each one line, after any byte-order mark.
class Lines {
public:
    // A piece of a longer text starts after line `before`, and has no byte-order mark.
    Lines(const char* text, size_t size, size_t before = 0, bool first = true)
        : text_(text), size_(size), number_(before) {
        if (first && size_ >= 3 && std::memcmp(text_, "\xEF\xBB\xBF", 3) == 0) at_ = 3;
    }
    bool next(std::string_view& line) {
        if (at_ >= size_) return false;
        ++number_;
        size_t end = at_;
        while (end < size_ && text_[end] != '\n' && text_[end] != '\r') ++end;
        line = std::string_view(text_ + at_, end - at_);
        at_ = end + 1;
        if (end < size_ && text_[end] == '\r' && at_ < size_ && text_[at_] == '\n') ++at_;
        return true;
    }
    size_t number() const { return number_; }
    double fractionRead() const { return size_ == 0 ? 1.0 : double(at_) / double(size_); }
    // How many lines there are at most, so that the values take one allocation.
    size_t bound() const {
        size_t lines = 1;
        for (size_t i = at_; i < size_; ++i) {
            lines +=
                text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == size_ || text_[i + 1] != '\n'));
        }
        return lines;
    }

private:
    const char* text_;
    size_t size_;
    size_t at_ = 0;
    size_t number_ = 0;
};

std::string_view trimmed(std::string_view t) {
    while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
    return t;
}

// The fields of a CSV row, each trimmed and its quotes taken off ("" inside quotes is one quote,
// which no integer holds, so the field stays as written for the error).
void csvFields(std::string_view row, std::vector<std::string_view>& fields) {
    fields.clear();
    size_t at = 0;
    for (;;) {
        size_t end = at;
        bool quoted = false;
        while (end < row.size() && (quoted || row[end] != ',')) {
            if (row[end] == '"') quoted = !quoted;
            ++end;
        }
        std::string_view field = trimmed(row.substr(at, end - at));
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
            field = trimmed(field.substr(1, field.size() - 2));
        }
        fields.push_back(field);
        if (end >= row.size()) break;
        at = end + 1;
    }
}

// Where a line is, "name:line: ", made only for a message: text runs to millions of lines.
struct Place {
    const std::string& file;
    size_t line;
    std::string text() const { return file + ":" + std::to_string(line) + ": "; }
};

// The 32-bit pattern of one value, or an error naming where it is.
uint32_t parseValue(std::string_view t, bool isUnsigned, const Place& where) {
    bool negative = false;
    uint64_t m = 0;
    if (!parseInteger(t, negative, m)) {
        throw ToolError(where.text() + "not an integer: \"" + escaped(t) + "\"");
    }
    if (isUnsigned) {
        if (negative && m != 0) {
            throw ToolError(where.text() + escaped(t) +
                            " is negative; unsigned values run from 0 to 4294967295");
        }
        if (m > UINT32_MAX) {
            throw ToolError(where.text() + escaped(t) +
                            " is out of unsigned 32-bit range (0 to 4294967295)");
        }
        return uint32_t(m);
    }
    uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (m > limit) {
        bool unsignedFits = !negative && m <= UINT32_MAX;
        throw ToolError(where.text() + escaped(t) +
                        " is out of signed 32-bit range (-2147483648 to 2147483647)" +
                        (unsignedFits ? "; say --unsigned for values up to 4294967295" : ""));
    }
    return negative ? 0u - uint32_t(m) : uint32_t(m);
}

// A field a header would not hold: a number, if maybe not an integer ("3.5", "-2e3"), which is
// then refused as a value rather than skipped as a column's name ("2m_temperature" is a name).
bool looksNumeric(std::string_view t) {
    std::string field(t);
    char* end = nullptr;
    (void)std::strtod(field.c_str(), &end);
    return !field.empty() && end == field.c_str() + field.size() &&
           field.find_first_of("0123456789") != std::string::npos;
}

// The texts of the values a line holds (its fields, the one field asked for, or the line),
// none for a blank or comment line.
void lineValues(std::string_view line, const TextOptions& options, const Place& where,
                std::vector<std::string_view>& values) {
    values.clear();
    if (!options.csv) {
        std::string_view t = trimmed(line.substr(0, line.find('#')));
        if (!t.empty()) values.push_back(t);
        return;
    }
    std::string_view row = trimmed(line);
    if (row.empty() || row.front() == '#') return;
    csvFields(row, values);
    const size_t fields = values.size();
    if (options.column == 0 && fields != options.fields) {
        throw ToolError(where.text() + "a row of " + std::to_string(fields) + " field(s), where " +
                        "the first row holds " + std::to_string(options.fields) +
                        " (a channel a field); say --column N to take field N alone");
    }
    if (options.column > fields) {
        throw ToolError(where.text() + "a row of " + std::to_string(fields) +
                        " field(s) has no column " + std::to_string(options.column));
    }
    if (options.column != 0) {
        std::string_view field = values[options.column - 1];
        values.assign(1, field);
    }
    for (size_t k = 0; k < values.size(); ++k) {
        if (values[k].empty())
            throw ToolError(where.text() + "field " +
                            std::to_string(options.column != 0 ? options.column : k + 1) +
                            " is empty");
    }
}

}  // namespace

size_t csvRowFields(std::string_view text) {
    Lines lines(text.data(), text.size());
    std::string_view line;
    std::vector<std::string_view> fields;
    while (lines.next(line)) {
        std::string_view row = trimmed(line);
        if (row.empty() || row.front() == '#') continue;
        csvFields(row, fields);
        return fields.size();
    }
    return 0;
}

Values readRaw(const InputFile& input, bool isUnsigned) {
    if (input.size() % 4 != 0) {
        throw ToolError(input.name() + ": " + std::to_string(input.size()) +
                        " bytes are not a whole number of 32-bit values");
    }
    Values v;
    v.isUnsigned = isUnsigned;
    v.count = input.size() / 4;
    bool aligned = reinterpret_cast<uintptr_t>(input.data()) % alignof(uint32_t) == 0;
    if (std::endian::native == std::endian::little && aligned) {
        v.data = reinterpret_cast<const uint32_t*>(input.data());
        return v;
    }
    v.owned.resize(v.count);
    for (size_t i = 0; i < v.count; ++i) v.owned[i] = loadLe32(input.data() + 4 * i);
    v.adopt();
    return v;
}

// The values of text lines, line after line, however the text comes (whole, or in pieces).
class TextParser {
public:
    // whole: the lines are all the text, so that their share read is the progress made.
    // progress: it says how far it has gone (a parser of one piece among others on another
    // thread says nothing, and knows the header row is behind it).
    TextParser(const InputFile& input, const TextOptions& options, Status& status, bool whole,
               bool progress = true)
        : input_(input),
          options_(options),
          status_(status),
          whole_(whole),
          progress_(progress),
          first_(progress) {}

    // Whether the next row may still be a CSV's header row: none with a value came yet.
    bool beforeFirstRow() const { return first_; }

    // Appends the values of every line the text holds to out; returns the last line's number.
    size_t parse(Lines& lines, std::vector<uint32_t>& out) {
        std::string_view line;
        while (lines.next(line)) {
            Place where{input_.name(), lines.number()};
            lineValues(line, options_, where, texts_);
            if (texts_.empty()) continue;
            const std::string_view t = texts_[0];
            bool negative = false;
            uint64_t m = 0;
            // A CSV's first row names its columns where it holds no number.
            if (options_.csv && first_ && !parseInteger(t, negative, m) && !looksNumeric(t)) {
                // Said, since the values alone come back: a round trip loses the row.
                status_.say(where.text() + "a header row, skipped (it is not kept)");
                first_ = false;
                continue;
            }
            first_ = false;
            for (std::string_view text : texts_)
                out.push_back(parseValue(text, options_.isUnsigned, where));
            if (++parsed_ % kChunkValues == 0 && progress_) {
                status_.advance(parsed_, whole_ ? lines.fractionRead() : -1);
            }
        }
        return lines.number();
    }

private:
    const InputFile& input_;
    const TextOptions& options_;
    Status& status_;
    bool whole_;
    bool progress_;
    bool first_;
    uint64_t parsed_ = 0;
    std::vector<std::string_view> texts_;  // a line's values, as text
};

Values readText(const InputFile& input, const TextOptions& options, Status& status) {
    Values v;
    v.isUnsigned = options.isUnsigned;
    Lines lines(reinterpret_cast<const char*>(input.data()), input.size());
    v.owned.reserve(lines.bound());
    status.begin("reading", 0);
    TextParser parser(input, options, status, true);
    parser.parse(lines, v.owned);
    status.end();
    v.adopt();
    return v;
}

void streamRaw(const InputFile& input, const TakeValues& take, size_t piece) {
    if (std::endian::native == std::endian::little && input.mapped()) {
        // The mapping is page-aligned, and its bytes are the values as this host holds them.
        const size_t count = input.size() / 4;
        const auto* values = reinterpret_cast<const uint32_t*>(input.data());
        // At least a chunk, and still a multiple of what was asked (whole samples).
        piece = piece == 0 ? kChunkValues : (kChunkValues + piece - 1) / piece * piece;
        for (size_t at = 0; at < count; at += piece) {
            take(values + at, std::min(piece, count - at));
            input.release(4 * std::min(count, at + piece));
        }
        if (input.size() % 4 != 0) {
            throw ToolError(input.name() + ": " + std::to_string(input.size()) +
                            " bytes are not a whole number of 32-bit values");
        }
        return;
    }
    std::vector<uint8_t> bytes(4 * kChunkValues);
    std::vector<uint32_t> values(kChunkValues);
    size_t held = 0;  // bytes of a value cut by the piece's end wait for the next
    uint64_t total = 0;
    for (;;) {
        size_t n = input.readSome(bytes.data() + held, bytes.size() - held);
        total += n;
        held += n;
        size_t count = held / 4;
        // A stream a stop signal ended may end inside a value, which is dropped.
        if (n == 0 && held % 4 != 0 && !input.stopped()) {
            throw ToolError(input.name() + ": " + std::to_string(total) +
                            " bytes are not a whole number of 32-bit values");
        }
        for (size_t i = 0; i < count; ++i) values[i] = loadLe32(bytes.data() + 4 * i);
        if (count != 0) take(values.data(), count);
        std::memmove(bytes.data(), bytes.data() + 4 * count, held - 4 * count);
        held -= 4 * count;
        if (n == 0) return;
    }
}

namespace {

constexpr size_t kTextPieceBytes = size_t{1} << 20;

// The lines of a piece of text that ends after a line feed (or at the text's end), as Lines
// counts them: a line feed, a CRLF and a lone CR each end one.
size_t linesIn(const char* text, size_t size) {
    size_t lines = size_t(std::count(text, text + size, '\n'));
    for (const char* at = text;
         (at = static_cast<const char*>(std::memchr(at, '\r', size_t(text + size - at)))) !=
         nullptr;
         ++at) {
        if (at + 1 == text + size || at[1] != '\n') ++lines;
    }
    return lines;
}

// Where a piece of about kTextPieceBytes that starts at `at` ends: after the first line feed
// past that many bytes, or at the text's end.
size_t pieceEnd(const char* text, size_t size, size_t at) {
    if (size - at <= kTextPieceBytes) return size;
    const auto* lf = static_cast<const char*>(
        std::memchr(text + at + kTextPieceBytes, '\n', size - at - kTextPieceBytes));
    return lf == nullptr ? size : size_t(lf - text) + 1;
}

}  // namespace

// A regular file's text parsed a piece on each thread, the values taken in order: each piece's
// first line number is counted ahead on the caller (line feeds and lone CRs, which the vector
// units count), so that a fault names its line as one thread would. Pieces are parsed one after
// another until the first row with values has come, which may be a CSV's header.
void streamMappedText(const InputFile& input, const TextOptions& options, Status& status,
                      const TakeValues& take, unsigned threads) {
    const auto* text = reinterpret_cast<const char*>(input.data());
    const size_t size = input.size();
    status.begin("reading", 0);
    TextParser first(input, options, status, false);
    std::vector<uint32_t> values;
    size_t at = 0, line = 0;
    while (at < size && first.beforeFirstRow()) {
        const size_t end = pieceEnd(text, size, at);
        Lines lines(text + at, end - at, line, at == 0);
        values.clear();
        line = first.parse(lines, values);
        if (!values.empty()) take(values.data(), values.size());
        input.release(end);
        at = end;
    }
    file::OrderedWork work(threads);
    std::vector<std::vector<uint32_t>> pieces(work.window());
    file::StopAtExit stopAtExit(work);
    uint64_t parsed = 0;
    while (at < size) {
        const size_t end = pieceEnd(text, size, at);
        const size_t slot = size_t(work.pushed() % work.window());
        work.makeRoom();  // the piece in this slot before is taken
        work.push(
            [&, slot, at, end, line](unsigned) {
                TextParser parser(input, options, status, false, false);
                Lines lines(text + at, end - at, line, false);
                pieces[slot].clear();
                parser.parse(lines, pieces[slot]);
            },
            [&, slot, end] {
                if (!pieces[slot].empty()) take(pieces[slot].data(), pieces[slot].size());
                input.release(end);
                parsed += pieces[slot].size();
                status.advance(parsed, double(end) / double(size));
            });
        line += linesIn(text + at, end - at);
        at = end;
    }
    work.finish();
    status.end();
}

void streamText(const InputFile& input, const TextOptions& options, Status& status,
                const TakeValues& take, unsigned threads) {
    if (input.mapped() && threads > 1)
        return streamMappedText(input, options, status, take, threads);
    std::vector<char> text;  // the lines not yet parsed
    std::vector<uint32_t> values;
    TextParser parser(input, options, status, false);
    size_t line = 0;
    bool first = true, ended = false;
    status.begin("reading", 0);
    while (!ended) {
        size_t at = text.size();
        text.resize(at + kTextPieceBytes);
        size_t n = input.readSome(reinterpret_cast<uint8_t*>(text.data() + at), kTextPieceBytes);
        text.resize(at + n);
        ended = n == 0;
        // Whole lines only, but for the last: up to the last LF, or a CR that no LF can follow.
        // What was left before holds no line end but perhaps a last CR, so only the bytes just
        // read (and that one) are searched: a line of any length costs time in proportion to it.
        // A stream a stop signal ended may end inside a line, which is no value: it is dropped.
        size_t end = text.size();
        const bool stopped = ended && input.stopped();
        if (!ended || stopped) {
            const size_t from = at == 0 ? 0 : at - 1;
            const std::string_view region(text.data() + from, text.size() - from);
            const size_t lf = region.rfind('\n');
            const size_t cr = stopped             ? region.rfind('\r')
                              : region.size() > 1 ? region.substr(0, region.size() - 1).rfind('\r')
                                                  : std::string_view::npos;
            if (lf != std::string_view::npos) {
                end = from + lf + 1;
            } else if (cr != std::string_view::npos) {
                end = from + cr + 1;
            } else {
                continue;  // one long line so far; or, stopped, a cut one, dropped as reading ends
            }
        }
        Lines lines(text.data(), end, line, first);
        values.clear();
        line = parser.parse(lines, values);
        first = false;
        if (!values.empty()) take(values.data(), values.size());
        text.erase(text.begin(), text.begin() + long(end));
    }
    status.end();
}

const void* rawBytes(const uint32_t* values, size_t count, std::vector<uint8_t>& scratch) {
    if constexpr (std::endian::native == std::endian::little) return values;
    scratch.resize(4 * count);
    for (size_t i = 0; i < count; ++i) {
        for (size_t b = 0; b < 4; ++b) scratch[4 * i + b] = uint8_t(values[i] >> (8 * b));
    }
    return scratch.data();
}

void writeRaw(OutputFile& out, const Values& values, Status& status) {
    status.begin("writing", values.count);
    std::vector<uint8_t> scratch;
    for (size_t done = 0; done < values.count;) {
        size_t n = std::min(values.count - done, kChunkValues);
        out.write(rawBytes(values.data + done, n, scratch), 4 * n);
        done += n;
        status.advance(done);
    }
    status.end();
}

void writeText(OutputFile& out, const Values& values, Status& status) {
    writeCsvRows(out, values, 1, status);
}

namespace {

// Two digits at a time from the top of a table: half the divisions of one digit at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int decimalDigits(uint32_t v) {
    // From the bit width, one too many at most; a comparison with the power of ten mends it.
    static constexpr uint32_t kPowers[] = {0,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    const int guess = int((std::bit_width(v | 1) * 1233) >> 12);  // floor(bits * log10(2))
    return guess + 1 - int(v < kPowers[guess]);
}

char* formatDecimal(uint32_t v, char* out) {
    char* end = out + decimalDigits(v);
    char* p = end;
    while (v >= 100) {
        const uint32_t rest = v % 100;
        v /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * rest, 2);
    }
    if (v >= 10) {
        std::memcpy(p - 2, kDigitPairs + 2 * v, 2);
    } else {
        p[-1] = char('0' + v);
    }
    return end;
}

}  // namespace

char* formatRows(const uint32_t* values, size_t count, size_t channels, bool isUnsigned,
                 char* out) {
    for (size_t i = 0, column = 1; i < count; ++i, ++column) {
        uint32_t x = values[i];
        if (!isUnsigned && int32_t(x) < 0) {
            *out++ = '-';
            x = 0u - x;
        }
        out = formatDecimal(x, out);
        const bool last = column == channels;
        *out++ = last ? '\n' : ',';
        if (last) column = 0;
    }
    return out;
}

void writeRows(OutputFile& out, const uint32_t* values, size_t count, size_t channels,
               bool isUnsigned, const std::function<void(size_t)>& done) {
    // Whole rows at a time, so that the separators follow from the place in the piece.
    const size_t piece = std::max<size_t>(1, 4096 / channels) * channels;
    std::vector<char> text(kMostTextBytesPerValue * piece);
    for (size_t at = 0; at < count;) {
        const size_t n = std::min(count - at, piece);
        char* end = formatRows(values + at, n, channels, isUnsigned, text.data());
        out.write(text.data(), size_t(end - text.data()));
        at += n;
        done(at);
    }
}

void writeCsvRows(OutputFile& out, const Values& values, size_t channels, Status& status) {
    status.begin("writing", values.count);
    writeRows(out, values.data, values.count, channels, values.isUnsigned,
              [&](size_t done) { status.advance(done); });
    status.end();
}

}  // namespace xelo::cli
