// What a writer may put in a header. The limits are the format's (file_format.h); attributes
// must be UTF-8 in its strict form (no overlong forms, no surrogates, nothing past U+10FFFF) and
// a JSON object by the standard's grammar (no NaN, no trailing commas), since every reader hands
// them to a JSON parser that may refuse anything else.
#include "file_info.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_error.h"

namespace xelo::file {

namespace {

// The offset of the first byte that is not valid UTF-8, or the text's size.
size_t utf8ValidPrefix(const std::string& text) {
    // Bytes are read as unsigned, because the lead-byte ranges below would not match bytes from
    // 0x80 up where char is signed.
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
        // C0 and C1 are left out since they could only start overlong forms. They fall to the last
        // branch with stray continuation bytes (80..BF) and F5..FF, whose code points would pass
        // U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, point = c & 0x1Fu, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, point = c & 0x0Fu, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, point = c & 0x07u, least = 0x10000;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is refused at its lead byte, which also keeps
        // s[i + k] inside the text. The subtraction cannot wrap, as i < n here.
        if (n - i < length) return i;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0u) != 0x80u) return i;
            point = (point << 6) | (s[i + k] & 0x3Fu);
        }
        // The lead byte alone does not rule out every bad form: E0 80 80 gives 0, below the 0x800
        // that three bytes must reach; ED A0 80 gives the surrogate D800; F4 90 80 80 gives
        // 0x110000.
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return i;
        i += length;
    }
    return n;
}

// A JSON text (RFC 8259) whose value is an object: the grammar only, nesting at most
// kMaxJsonDepth deep so that hostile attributes cannot exhaust the stack. The offset of the
// first byte that breaks it, or npos when the text is sound.
constexpr int kMaxJsonDepth = 200;

// A recursive descent over the text with one cursor, at_, that only moves forward. A failing rule
// returns false and leaves the cursor where it stopped, and every caller passes the failure up at
// once, so at_ is then the offset to report. The text is held by reference and must outlive the
// checker, and since the cursor is not reset, an instance serves for one call of objectFault.
class JsonCheck {
public:
    explicit JsonCheck(const std::string& text) : s_(text) {}

    size_t objectFault() {
        space();
        // value() would accept an array or a bare scalar too, so the opening brace is demanded
        // first.
        if (peek() != '{' || !value(0)) return at_;
        space();
        // Anything but white space after the closing brace is a fault at its own offset.
        return at_ == s_.size() ? std::string::npos : at_;
    }

private:
    // The end of the text reads as '\0', which no rule accepts, so callers need no end check of
    // their own. A real NUL byte in the text is refused the same way.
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
        // compare() stops at the end of the text, so a cut word such as "tru" is simply unequal.
        if (s_.compare(at_, n, word) != 0) return false;
        at_ += n;
        return true;
    }
    bool string() {
        if (!take('"')) return false;
        while (at_ < s_.size()) {
            // Unsigned, so that the bytes of multi-byte UTF-8 are not taken for control characters
            // below 0x20.
            auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            ++at_;
            if (c != '\\') continue;
            // The '\0' of a text ending after the backslash must be excluded before strchr, which
            // would find it as the list's own terminator.
            char e = peek();
            if (e == 'u') {
                ++at_;
                for (int k = 0; k < 4; ++k, ++at_) {
                    if (!std::isxdigit(static_cast<unsigned char>(peek()))) return false;
                }
            } else if (e != '\0' && std::strchr("\"\\/bfnrt", e) != nullptr) {
                ++at_;
            } else {
                return false;
            }
        }
        return false;
    }
    bool number() {
        take('-');
        // After a leading 0 no further digit is taken: "01" ends as the number 0, and the caller
        // then fails on the 1, where it wants a comma or a closing bracket.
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
        // The outer object is at depth 0, so 200 nested containers may hold a scalar at depth 200,
        // while a 201st passes only when it is empty.
        if (depth > kMaxJsonDepth) return false;
        space();
        char c = peek();
        if (c == '{') {
            ++at_;
            space();
            if (take('}')) return true;
            // A comma always leads back to another member, so {"a":1,} fails at the brace, where
            // string() wants a quote.
            do {
                space();
                if (!string()) return false;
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
        if (c == '"') return string();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }

    const std::string& s_;
    size_t at_ = 0;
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

void checkFileInfo(const FileInfo& info, const std::string& name) {
    // fault() always throws, so each check below may rely on those before it.
    auto fault = [&](const std::string& what) { throw FileError(name + ": " + what); };
    if (info.channels < 1 || info.channels > kMaxChannels) {
        fault(std::to_string(info.channels) + " channels: a file holds 1 to " +
              std::to_string(kMaxChannels));
    }
    if (info.frameLength < 1 || info.frameLength > kMaxFrameLength) {
        fault("a frame length of " + std::to_string(info.frameLength) +
              " values: it must be 1 to " + std::to_string(kMaxFrameLength));
    }
    // The product is taken in 64 bits: 2^24 values of 4096 channels, each within its own limit,
    // make 2^36, which would wrap to 0 in 32 bits.
    if (uint64_t(info.frameLength) * info.channels > kMaxFrameValues) {
        fault("a frame of " + std::to_string(info.frameLength) + " values of " +
              std::to_string(info.channels) + " channels: a frame holds at most " +
              std::to_string(kMaxFrameValues) + " values, all channels together");
    }
    if (info.sampleBits > 32) {
        fault("a sample width of " + std::to_string(info.sampleBits) + " bits: at most 32");
    }
    // An absent rate passes. A given 0 is refused, because the header uses 0 to mean that there is
    // no rate.
    if (info.rate && !(std::isfinite(*info.rate) && *info.rate > 0)) {
        fault("a sample rate must be a finite number of hertz above 0");
    }
    if (info.attributes.size() > kMaxAttributeBytes) {
        fault("attributes of " + std::to_string(info.attributes.size()) + " bytes: at most " +
              std::to_string(kMaxAttributeBytes));
    }
    size_t valid = utf8ValidPrefix(info.attributes);
    if (valid != info.attributes.size()) {
        fault("the attributes are not UTF-8 (at byte " + std::to_string(valid) + ")");
    }
    if (!info.attributes.empty()) {
        size_t broken = JsonCheck(info.attributes).objectFault();
        if (broken != std::string::npos) {
            fault("the attributes are not a JSON object (at byte " + std::to_string(broken) + ")");
        }
    }
}

std::string withAttribute(const std::string& attributes, const std::string& key,
                          const std::string& jsonValue) {
    // The new member goes in just before the last closing brace: {"a":1} with key b and value 2
    // becomes {"a":1,"b":2}. Neither the attributes nor jsonValue is parsed here, so the caller
    // answers for both.
    const size_t open = attributes.find('{');
    const size_t close = attributes.rfind('}');
    const bool object = open != std::string::npos && close != std::string::npos && close > open;
    std::string out;
    if (object) {
        out.append(attributes, 0, close);
        // The first non-blank after the opening brace is the closing one only when the object is
        // empty, and then a comma would break the JSON.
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
    // For a=1, b=2, a=3 the result is {"a":"3","b":"2"}. No pairs at all give {}, not an empty
    // string.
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

}  // namespace xelo::file
