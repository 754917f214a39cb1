#include "plain_values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "escape.h"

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

size_t countLines(const char* text, size_t size) {
    size_t lines = 1;
    for (size_t at = 0; at < size; ++lines) {
        const void* newline = std::memchr(text + at, '\n', size - at);
        if (newline == nullptr) break;
        at = size_t(static_cast<const char*>(newline) - text) + 1;
    }
    return lines;
}

}  // namespace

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

Values readText(const InputFile& input, bool isUnsigned, Status& status) {
    Values v;
    v.isUnsigned = isUnsigned;
    const char* text = reinterpret_cast<const char*>(input.data());
    size_t size = input.size();
    // Lines bound the count, so the values take one allocation, not a doubling series.
    v.owned.reserve(countLines(text, size));
    status.begin("reading", 0);
    size_t line = 0;
    for (size_t at = 0; at < size;) {
        ++line;
        const void* newline = std::memchr(text + at, '\n', size - at);
        size_t end = newline ? size_t(static_cast<const char*>(newline) - text) : size;
        size_t a = at, b = end;
        at = end + 1;
        while (a < b && isBlank(text[a])) ++a;
        while (b > a && isBlank(text[b - 1])) --b;
        if (a == b) continue;
        std::string_view t(text + a, b - a);
        std::string where = input.name() + ":" + std::to_string(line) + ": ";
        bool negative = false;
        uint64_t m = 0;
        if (!parseInteger(t, negative, m)) {
            throw ToolError(where + "not an integer: \"" + escaped(t) + "\"");
        }
        uint32_t bits = 0;
        if (isUnsigned) {
            if (negative && m != 0) {
                throw ToolError(where + escaped(t) + " is negative; unsigned values run from 0 "
                                "to 4294967295");
            }
            if (m > UINT32_MAX) {
                throw ToolError(where + escaped(t) + " is out of unsigned 32-bit range (0 to "
                                "4294967295)");
            }
            bits = uint32_t(m);
        } else {
            uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
            if (m > limit) {
                bool unsignedFits = !negative && m <= UINT32_MAX;
                throw ToolError(where + escaped(t) + " is out of signed 32-bit range (-2147483648 "
                                "to 2147483647)" +
                                (unsignedFits ? "; say --unsigned for values up to 4294967295"
                                              : ""));
            }
            bits = negative ? 0u - uint32_t(m) : uint32_t(m);
        }
        v.owned.push_back(bits);
        if (v.owned.size() % kChunkValues == 0) status.advance(v.owned.size());
    }
    status.end();
    v.adopt();
    return v;
}

void writeRaw(OutputFile& out, const Values& values, Status& status) {
    status.begin("writing", values.count);
    uint8_t chunk[4 * 4096];
    for (size_t done = 0; done < values.count;) {
        size_t n = std::min<size_t>(values.count - done, 4096);
        if constexpr (std::endian::native == std::endian::little) {
            out.write(values.data + done, 4 * n);
        } else {
            for (size_t i = 0; i < n; ++i) {
                uint32_t x = values.data[done + i];
                for (int b = 0; b < 4; ++b) chunk[4 * i + size_t(b)] = uint8_t(x >> (8 * b));
            }
            out.write(chunk, 4 * n);
        }
        done += n;
        if (done % kChunkValues == 0) status.advance(done);
    }
    status.end();
}

void writeText(OutputFile& out, const Values& values, Status& status) {
    status.begin("writing", values.count);
    std::string text;
    text.reserve(12 * 4096);
    char number[16];
    for (size_t i = 0; i < values.count; ++i) {
        uint32_t x = values.data[i];
        auto r = values.isUnsigned ? std::to_chars(number, number + 15, x)
                                   : std::to_chars(number, number + 15, int32_t(x));
        *r.ptr = '\n';
        text.append(number, size_t(r.ptr + 1 - number));
        if (text.size() > 11 * 4096) {
            out.write(text.data(), text.size());
            text.clear();
            status.advance(i + 1);
        }
    }
    out.write(text.data(), text.size());
    status.end();
}

}  // namespace xelo::cli
