#include "formats.h"

#include <cstring>

namespace xelo::cli {

namespace {

std::string lowerEnding(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return e;
}

bool startsWith(const uint8_t* data, size_t size, const char* text) {
    size_t n = std::strlen(text);
    return size >= n && std::memcmp(data, text, n) == 0;
}

// Digits, signs and whitespace only, with a digit among them: what a text file of values holds.
bool looksLikeText(const uint8_t* data, size_t size) {
    size_t n = size < 4096 ? size : 4096;
    bool digit = false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = data[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '+' && c != '-' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return digit;
}

}  // namespace

bool parseInputFormat(const std::string& name, Format& out) {
    if (name == "raw-i32") out = Format::kRawSigned;
    else if (name == "raw-u32") out = Format::kRawUnsigned;
    else if (name == "text") out = Format::kText;
    else if (name == "audio" || name == "wav" || name == "flac" || name == "aiff") out = Format::kAudio;
    else return false;
    return true;
}

bool parseOutputFormat(const std::string& name, Format& out) {
    if (name == "raw-i32") out = Format::kRawSigned;
    else if (name == "raw-u32") out = Format::kRawUnsigned;
    else if (name == "text") out = Format::kText;
    else if (name == "wav") out = Format::kWav;
    else if (name == "flac") out = Format::kFlac;
    else if (name == "aiff") out = Format::kAiff;
    else return false;
    return true;
}

bool hasAudioSignature(const uint8_t* data, size_t size) {
    static const uint8_t kWave64[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    if (startsWith(data, size, "RIFF") || startsWith(data, size, "RIFX") ||
        startsWith(data, size, "RF64") || startsWith(data, size, "BW64") ||
        startsWith(data, size, "fLaC") || startsWith(data, size, "caff")) {
        return true;
    }
    if (size >= 16 && std::memcmp(data, kWave64, 16) == 0) return true;
    return size >= 12 && startsWith(data, size, "FORM") &&
           (std::memcmp(data + 8, "AIFF", 4) == 0 || std::memcmp(data + 8, "AIFC", 4) == 0);
}

Format detectInputFormat(const InputFile& input, const std::string& path) {
    if (hasAudioSignature(input.data(), input.size())) return Format::kAudio;
    std::string e = lowerEnding(path);
    if (e == "wav" || e == "wave" || e == "flac" || e == "aif" || e == "aiff" || e == "aifc" ||
        e == "caf" || e == "w64" || e == "rf64") {
        return Format::kAudio;  // its reader says what is wrong with it
    }
    if (e == "txt" || e == "text") return Format::kText;
    if (e == "u32") return Format::kRawUnsigned;
    if (e == "i32" || e == "s32" || e == "raw") return Format::kRawSigned;
    if (looksLikeText(input.data(), input.size())) {
        throw ToolError(input.name() + ": looks like text, but its name does not say; say "
                        "--from text to read one integer a line, or --from raw-i32 for raw values");
    }
    return Format::kRawSigned;
}

Format outputFormatFromPath(const std::string& path) {
    std::string e = lowerEnding(path);
    if (e == "wav" || e == "wave") return Format::kWav;
    if (e == "flac") return Format::kFlac;
    if (e == "aif" || e == "aiff" || e == "aifc") return Format::kAiff;
    if (e == "txt" || e == "text") return Format::kText;
    if (e == "u32") return Format::kRawUnsigned;
    return Format::kRawSigned;
}

}  // namespace xelo::cli
