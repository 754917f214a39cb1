#include "formats.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "args.h"
#include "escape.h"
#include "format/file_format.h"

namespace xelo::cli {

namespace {

// The formats, in the order help lists them. Every audio row is also a --from name, which reads
// any container by its content, as "audio" does.
constexpr Format kFormats[] = {
    {"raw-i32", Kind::kRaw, false, 0, false, "i32 s32 raw", "raw-i32"},
    {"raw-u32", Kind::kRaw, true, 0, false, "u32", "raw-u32"},
    {"text", Kind::kText, false, 0, false, "txt text", "text"},
    {"csv", Kind::kCsv, false, 0, false, "csv", "CSV"},
    {"audio", Kind::kAudio, false, 0, false,
     // Read only, by libsndfile's own detection: lossy or float ones are refused by the reader
     // with the reason, which beats reading their bytes as raw values.
     // PAF too: libsndfile writes 24-bit PAF that it cannot read back.
     "ogg oga opus mp3 mp2 mat mat4 mat5 mpc pvf xi htk sds avr sd2 wve prc wavex paf fap",
     "audio"},
    {"wav", Kind::kAudio, false, SF_FORMAT_WAV, false, "wav wave", "WAV"},
    {"flac", Kind::kAudio, false, SF_FORMAT_FLAC, true, "flac", "FLAC"},
    {"aiff", Kind::kAudio, false, SF_FORMAT_AIFF, false, "aif aiff aifc", "AIFF"},
    {"caf", Kind::kAudio, false, SF_FORMAT_CAF, true, "caf", "CAF"},
    {"w64", Kind::kAudio, false, SF_FORMAT_W64, true, "w64", "W64"},
    {"rf64", Kind::kAudio, false, SF_FORMAT_RF64, true, "rf64", "RF64"},
    {"au", Kind::kAudio, false, SF_FORMAT_AU, false, "au snd", "AU"},
    {"ircam", Kind::kAudio, false, SF_FORMAT_IRCAM, false, "sf ircam", "IRCAM"},
    {"nist", Kind::kAudio, false, SF_FORMAT_NIST, false, "nist sph", "NIST"},
    {"voc", Kind::kAudio, false, SF_FORMAT_VOC, false, "voc", "VOC"},
    {"svx", Kind::kAudio, false, SF_FORMAT_SVX, false, "svx 8svx iff", "IFF/8SVX"},
    {"xelo", Kind::kXelo, false, 0, true, "xelo", "Xelo file"},
    {"block", Kind::kBlock, false, 0, false, "blk", "bare block"},
};
constexpr size_t kXeloRow = std::size(kFormats) - 2;
constexpr size_t kBlockRow = std::size(kFormats) - 1;

// Endings that say nothing about the values: the file is raw-i32 unless its content says more.
constexpr const char* kSilentEndings[] = {"", "bin", "dat"};

// By decompress: values, or a bare block (from a file of one channel).
bool writable(const Format& f) {
    return f.kind != Kind::kXelo && (!isAudio(f) || f.container != 0);
}

std::string lowerEnding(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    // A leading dot names a hidden file, not an ending.
    if (dot == std::string::npos || dot <= start) return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return e;
}

// Calls visit with each of a format's endings; stops at the first for which it returns true.
template <typename Visit>
bool anyEnding(const Format& f, Visit&& visit) {
    std::string_view list = f.endings;
    for (size_t at = 0; at < list.size();) {
        size_t end = std::min(list.find(' ', at), list.size());
        if (visit(list.substr(at, end - at))) return true;
        at = end + 1;
    }
    return false;
}

bool hasEnding(const Format& f, const std::string& ending) {
    return anyEnding(f, [&](std::string_view e) { return e == ending; });
}

const Format* byEnding(const std::string& ending) {
    if (ending.empty()) return nullptr;
    for (const Format& f : kFormats) {
        if (hasEnding(f, ending)) return &f;
    }
    return nullptr;
}

bool isSilent(const std::string& ending) {
    for (const char* e : kSilentEndings) {
        if (ending == e) return true;
    }
    return false;
}

std::string joinNames(bool output) {
    std::vector<const char*> names;
    for (const Format& f : kFormats) {
        if (!output || writable(f)) names.push_back(f.name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? "" : i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// Signatures at the start of a file, as libsndfile tells its containers apart; the FORM ones
// also need their kind at byte 8.
struct Signature {
    const char* bytes;
    size_t size;
    const char* formKind;
};
constexpr Signature kSignatures[] = {
    {"RIFF", 4, nullptr},
    {"RIFX", 4, nullptr},
    {"RF64", 4, nullptr},
    {"BW64", 4, nullptr},
    {"riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16, nullptr},  // W64
    {"FORM", 4, "AIFF"},
    {"FORM", 4, "AIFC"},
    {"FORM", 4, "8SVX"},
    {"FORM", 4, "16SV"},
    {"fLaC", 4, nullptr},
    {"caff", 4, nullptr},
    {"OggS", 4, nullptr},
    {"ID3", 3, nullptr},
    {".snd", 4, nullptr},
    {"dns.", 4, nullptr},  // AU, big- and little-endian
    {"NIST_1A\n", 8, nullptr},
    {"Creative Voice File", 19, nullptr},
    {" paf", 4, nullptr},
    {"fap ", 4, nullptr},
    {"2BIT", 4, nullptr},
    {"PVF1\n", 5, nullptr},
    {"MATLAB 5.0 MAT-file", 19, nullptr},
    {"Extended Instrument: ", 21, nullptr},
    {"ALawSoundFile**", 15, nullptr},  // WVE
};

// IRCAM's marker is three fixed bytes around a version byte, in either byte order.
bool isIrcam(const uint8_t* d, size_t size) {
    return size >= 4 && ((d[0] == 0x64 && d[1] == 0xA3 && d[3] == 0x00) ||
                         (d[0] == 0x00 && d[2] == 0xA3 && d[3] == 0x64));
}

// Digits, signs and whitespace only, with a digit among them: what a text file of values holds.
// A byte-order mark and '#' comments are text too.
constexpr size_t kLookBytes = 4096;

bool looksLikeText(const uint8_t* data, size_t size) {
    size_t n = size < kLookBytes ? size : kLookBytes;
    size_t i = n >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    bool digit = false, comment = false;
    for (; i < n; ++i) {
        uint8_t c = data[i];
        if (c == '\n' || c == '\r') {
            comment = false;
        } else if (comment) {
            continue;
        } else if (c == '#') {
            comment = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '+' && c != '-' && c != ' ' && c != '\t') {
            return false;
        }
    }
    return digit;
}

}  // namespace

const Format& rawSigned() { return kFormats[0]; }
const Format& xeloFile() { return kFormats[kXeloRow]; }
const Format& bareBlock() { return kFormats[kBlockRow]; }

const Format* findCodedFormat(const std::string& name) {
    const Format* f = findInputFormat(name);
    return f != nullptr && isCoded(*f) ? f : nullptr;
}

std::string codedFormatNames() { return std::string(xeloFile().name) + " or " + bareBlock().name; }

bool hasFileMagic(const uint8_t* data, size_t size) {
    return size >= sizeof file::kMagic && std::memcmp(data, file::kMagic, sizeof file::kMagic) == 0;
}

const Format& codedFormatFromPath(const std::string& path) {
    const Format* f = byEnding(lowerEnding(path));
    return f != nullptr && f->kind == Kind::kBlock ? *f : xeloFile();
}

const Format* findInputFormat(const std::string& name) {
    for (const Format& f : kFormats) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

const Format* findOutputFormat(const std::string& name) {
    const Format* f = findInputFormat(name);
    return f != nullptr && writable(*f) ? f : nullptr;
}

std::string inputFormatNames() { return joinNames(false); }
std::string outputFormatNames() { return joinNames(true); }

std::string endingNames(bool output) {
    std::string list;
    for (const Format& f : kFormats) {
        if ((output && !writable(f)) || (isAudio(f) && f.container == 0)) continue;
        if (!list.empty()) list += ", ";
        anyEnding(f, [&](std::string_view e) {
            list += ".";
            list += e;
            list += " ";
            return false;
        });
        list += f.name;
    }
    return list;
}

std::string helpParagraph(const std::string& text) {
    constexpr size_t kIndent = 18, kWidth = 92;
    std::string out, line;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find(' ', at), text.size());
        std::string word = text.substr(at, end - at);
        if (!line.empty() && kIndent + line.size() + 1 + word.size() > kWidth) {
            out += std::string(kIndent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty()) out += std::string(kIndent, ' ') + line + "\n";
    return out;
}

bool hasAudioSignature(const uint8_t* data, size_t size) {
    for (const Signature& s : kSignatures) {
        if (size < s.size || std::memcmp(data, s.bytes, s.size) != 0) continue;
        if (s.formKind == nullptr) return true;
        if (size >= 12 && std::memcmp(data + 8, s.formKind, 4) == 0) return true;
    }
    return isIrcam(data, size);
}

const Format& detectInputFormat(const InputFile& input, const std::string& path) {
    // The first bytes tell, so that a stream of values can then be read in pieces.
    size_t size = 0;
    const uint8_t* head = input.head(kLookBytes, size);
    if (hasFileMagic(head, size)) return xeloFile();
    if (hasAudioSignature(head, size)) return *findInputFormat("audio");
    std::string e = lowerEnding(path);
    // An audio ending is read as audio: its reader says what is wrong with it.
    if (const Format* f = byEnding(e)) return isAudio(*f) ? *findInputFormat("audio") : *f;
    // As for outputs, an ending that names nothing the tool knows (data.gz) is not taken for raw
    // values: they would be coded without a word, and what comes back would be the wrong bytes.
    if (!isSilent(e)) {
        throw UsageError(input.name() + ": the ending \"." + escaped(e) +
                         "\" names no format the tool reads; say --from " + inputFormatNames());
    }
    if (looksLikeText(head, size)) {
        throw ToolError(input.name() +
                        ": looks like text, but its name does not say; say --from text to read "
                        "one integer a line, or --from raw-i32 for raw values");
    }
    return rawSigned();
}

const Format& outputFormatFromPath(const std::string& path) {
    std::string e = lowerEnding(path);
    if (const Format* f = byEnding(e); f != nullptr && writable(*f)) return *f;
    if (isSilent(e)) return rawSigned();
    throw UsageError(escaped(path) + ": the ending \"." + escaped(e) +
                     "\" names no format the tool writes; say --to " + outputFormatNames());
}

}  // namespace xelo::cli
