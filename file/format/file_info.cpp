// What a writer may put in a header. The limits are the format's (file_format.h); attributes
// must be UTF-8 in its strict form (no overlong forms, no surrogates, nothing past U+10FFFF) and
// a JSON object by the standard's grammar (no NaN, no trailing commas), since every reader hands
// them to a JSON parser that may refuse anything else.
#include "format/file_info.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/file_error.h"

namespace xelo::file {

namespace {

// The offset of the first byte that is not valid UTF-8, or the text's size.
size_t utf8ValidPrefix(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t length = 0;
        uint32_t point = 0, least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, point = c & 0x1Fu, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, point = c & 0x0Fu, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, point = c & 0x07u, least = 0x10000;
        } else {
            return i;
        }
        if (n - i < length) return i;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0u) != 0x80u) return i;
            point = (point << 6) | (s[i + k] & 0x3Fu);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return i;
        i += length;
    }
    return n;
}

// A JSON text (RFC 8259) whose value is an object: the grammar only, nesting at most
// kMaxJsonDepth deep so that hostile attributes cannot exhaust the stack. The offset of the
// first byte that breaks it, or npos when the text is sound.
constexpr int kMaxJsonDepth = 200;

class JsonCheck {
public:
    explicit JsonCheck(const std::string& text) : s_(text) {}

    size_t objectFault() {
        space();
        if (peek() != '{' || !value(0)) return at_;
        space();
        return at_ == s_.size() ? std::string::npos : at_;
    }
    // The object's own keys, decoded, once objectFault() found none.
    const std::vector<std::string>& keys() const { return keys_; }
    // Whether a string holds U+0000, which the C strings many readers hand on would cut.
    bool holdsNul() const { return nul_; }

private:
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    void space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
            ++at_;
        }
    }
    bool digits() {
        size_t from = at_;
        while (peek() >= '0' && peek() <= '9') ++at_;
        return at_ > from;
    }
    bool literal(const char* word) {
        size_t n = std::strlen(word);
        if (s_.compare(at_, n, word) != 0) return false;
        at_ += n;
        return true;
    }
    bool hex4(uint32_t& point) {
        point = 0;
        for (int k = 0; k < 4; ++k, ++at_) {
            char c = peek();
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            point = point * 16 + uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return true;
    }
    static void appendUtf8(std::string& out, uint32_t p) {
        if (p < 0x80) {
            out += char(p);
        } else if (p < 0x800) {
            out += char(0xC0 | p >> 6);
            out += char(0x80 | (p & 0x3F));
        } else if (p < 0x10000) {
            out += char(0xE0 | p >> 12);
            out += char(0x80 | (p >> 6 & 0x3F));
            out += char(0x80 | (p & 0x3F));
        } else {
            out += char(0xF0 | p >> 18);
            out += char(0x80 | (p >> 12 & 0x3F));
            out += char(0x80 | (p >> 6 & 0x3F));
            out += char(0x80 | (p & 0x3F));
        }
    }
    // A string, decoded into `out` when it is given (a key of the object itself).
    bool string(std::string* out) {
        if (!take('"')) return false;
        while (at_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            ++at_;
            if (c != '\\') {
                if (out != nullptr) *out += char(c);
                continue;
            }
            char e = peek();
            if (e == 'u') {
                ++at_;
                uint32_t point = 0;
                if (!hex4(point)) return false;
                // A surrogate pair is one code point; a lone half is kept as it is.
                if (point >= 0xD800 && point < 0xDC00 && s_.compare(at_, 2, "\\u") == 0) {
                    size_t back = at_;
                    at_ += 2;
                    uint32_t low = 0;
                    if (hex4(low) && low >= 0xDC00 && low < 0xE000)
                        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                    else
                        at_ = back;
                }
                if (point == 0) nul_ = true;
                if (out != nullptr) appendUtf8(*out, point);
            } else if (e != '\0' && std::strchr("\"\\/bfnrt", e) != nullptr) {
                ++at_;
                if (out != nullptr) {
                    static constexpr char kFrom[] = "\"\\/bfnrt", kTo[] = "\"\\/\b\f\n\r\t";
                    *out += kTo[std::strchr(kFrom, e) - kFrom];
                }
            } else {
                return false;
            }
        }
        return false;
    }
    bool number() {
        take('-');
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    bool value(int depth) {
        if (depth > kMaxJsonDepth) return false;
        space();
        char c = peek();
        if (c == '{') {
            ++at_;
            space();
            if (take('}')) return true;
            do {
                space();
                std::string key;
                if (!string(depth == 0 ? &key : nullptr)) return false;
                if (depth == 0) keys_.push_back(std::move(key));
                space();
                if (!take(':') || !value(depth + 1)) return false;
                space();
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++at_;
            space();
            if (take(']')) return true;
            do {
                if (!value(depth + 1)) return false;
                space();
            } while (take(','));
            return take(']');
        }
        if (c == '"') return string(nullptr);
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }

    const std::string& s_;
    size_t at_ = 0;
    std::vector<std::string> keys_;
    bool nul_ = false;
};

void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[7];
                    std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
                    out += escape;
                } else {
                    out += ch;  // UTF-8 passes as it is; checkFileInfo holds it to be valid
                }
        }
    }
    out += '"';
}

}  // namespace

std::string frameShapeFault(uint64_t channels, uint64_t values) {
    auto n = [](uint64_t v) { return std::to_string(v); };
    if (channels < 1 || channels > kMaxChannels)
        return n(channels) + " channels, outside 1.." + n(kMaxChannels);
    if (values < 1 || values > kMaxFrameLength)
        return "frames of " + n(values) + " values per channel, outside 1.." + n(kMaxFrameLength);
    if (values * channels > kMaxFrameValues)
        return "frames of " + n(values) + " values of " + n(channels) +
               " channels, more than the " + n(kMaxFrameValues) + " values a frame holds";
    return "";
}

void checkFileInfo(const FileInfo& info, const std::string& name) {
    auto fault = [&](const std::string& what) { throw FileError(name + ": " + what); };
    std::string shape = frameShapeFault(info.channels, info.frameLength);
    if (!shape.empty()) fault(shape);
    if (info.sampleBits > 32) {
        fault("a sample width of " + std::to_string(info.sampleBits) + " bits: at most 32");
    }
    if (info.rate && !(std::isfinite(*info.rate) && *info.rate > 0)) {
        fault("a sample rate must be a finite number of hertz above 0");
    }
    if (info.attributes.size() > kMaxAttributeBytes) {
        fault("attributes of " + std::to_string(info.attributes.size()) + " bytes: at most " +
              std::to_string(kMaxAttributeBytes));
    }
    std::string why = attributesFault(info.attributes);
    if (!why.empty()) fault(why);
}

std::string attributesFault(const std::string& attributes) {
    size_t valid = utf8ValidPrefix(attributes);
    if (valid != attributes.size())
        return "the attributes are not UTF-8 (at byte " + std::to_string(valid) + ")";
    if (attributes.empty()) return "";
    JsonCheck check(attributes);
    size_t broken = check.objectFault();
    if (broken != std::string::npos)
        return "the attributes are not a JSON object (at byte " + std::to_string(broken) + ")";
    if (check.holdsNul()) return "the attributes hold a NUL character (\\u0000)";
    return "";
}

std::vector<std::string> attributeKeys(const std::string& attributes) {
    JsonCheck check(attributes);
    if (attributes.empty() || check.objectFault() != std::string::npos) return {};
    return check.keys();
}

void refuseReservedKeys(const std::string& attributes, const std::string& name) {
    for (const std::string& key : attributeKeys(attributes)) {
        if (key.compare(0, sizeof kReservedKeyPrefix - 1, kReservedKeyPrefix) == 0) {
            std::string fault = name;
            fault += ": the attribute \"" + key;
            fault += "\" is not the user's: keys that begin \"";
            fault += kReservedKeyPrefix;
            fault += "\" are the file's own";
            throw FileError(fault);
        }
    }
}

std::string jsonString(const std::string& text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

std::string withAttribute(const std::string& attributes, const std::string& key,
                          const std::string& jsonValue) {
    const size_t open = attributes.find('{');
    const size_t close = attributes.rfind('}');
    const bool object = open != std::string::npos && close != std::string::npos && close > open;
    std::string out;
    if (object) {
        out.append(attributes, 0, close);
        if (attributes.find_first_not_of(" \t\r\n", open + 1) != close) out += ',';
    } else {
        out += '{';
    }
    appendJsonString(out, key);
    out += ':';
    out += jsonValue;
    if (object) {
        out.append(attributes, close, std::string::npos);
    } else {
        out += '}';
    }
    return out;
}

std::string attributesFromPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // A key given twice keeps its place and takes its last value, as JSON readers would.
    std::vector<std::pair<std::string, std::string>> unique;
    for (const auto& pair : pairs) {
        bool found = false;
        for (auto& kept : unique) {
            if (kept.first == pair.first) {
                kept.second = pair.second;
                found = true;
                break;
            }
        }
        if (!found) unique.push_back(pair);
    }
    std::string out = "{";
    for (size_t i = 0; i < unique.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonString(out, unique[i].first);
        out += ':';
        appendJsonString(out, unique[i].second);
    }
    out += '}';
    return out;
}

SampleRange sampleRange(const FileInfo& info) {
    const unsigned bits = info.sampleBits == 0 || info.sampleBits > 32 ? 32 : info.sampleBits;
    if (info.isSigned) return {-(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1};
    return {0, (int64_t{1} << bits) - 1};
}

size_t firstOutsideSampleWidth(const FileInfo& info, const uint32_t* values, size_t count) {
    if (info.sampleBits == 0 || info.sampleBits >= 32) return count;
    const SampleRange r = sampleRange(info);
    // Every write of a file with a width passes here. v is in range exactly when v - least,
    // taken modulo 2^32, is below 2^bits: one add and one or a value, without a branch, which
    // the compiler makes vector code; the search for the value only when there is one.
    const uint32_t shift = uint32_t(-r.least);
    uint32_t seen = 0;
    for (size_t i = 0; i < count; ++i) seen |= values[i] + shift;
    const bool outside = (seen >> info.sampleBits) != 0;
    if (!outside) return count;
    for (size_t i = 0; i < count; ++i) {
        const int64_t v = sampleValue(info, values[i]);
        if (v < r.least || v > r.most) return i;
    }
    return count;
}

}  // namespace xelo::file
