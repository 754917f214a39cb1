#include "formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

namespace xelo::cli {

namespace {

uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void putLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

bool endsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

Samples readRaw(const std::string& path, bool isUnsigned) {
    std::vector<uint8_t> bytes = readFile(path);
    if (bytes.size() % 4 != 0) {
        throw ToolError(path + ": " + std::to_string(bytes.size()) +
                        " bytes is not a whole number of 32-bit values");
    }
    Samples s;
    s.isUnsigned = isUnsigned;
    s.bits.resize(bytes.size() / 4);
    for (size_t i = 0; i < s.bits.size(); ++i) s.bits[i] = le(&bytes[4 * i], 4);
    return s;
}

Samples readText(const std::string& path, bool isUnsigned) {
    std::ifstream in(path);
    if (!in) throw ToolError(path + ": cannot open: " + std::strerror(errno));
    Samples s;
    s.isUnsigned = isUnsigned;
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos) continue;  // blank lines are skipped
        size_t b = line.find_last_not_of(" \t\r") + 1;
        const char* first = line.data() + a;
        const char* last = line.data() + b;
        if (*first == '+') ++first;
        int64_t v = 0;
        auto [end, ec] = std::from_chars(first, last, v);
        std::string where = path + ":" + std::to_string(number) + ": ";
        if (ec == std::errc::result_out_of_range) throw ToolError(where + "value out of 32-bit range");
        if (ec != std::errc() || end != last) {
            throw ToolError(where + "not an integer: \"" + line.substr(a, b - a) + "\"");
        }
        bool inRange = isUnsigned ? v >= 0 && v <= int64_t{UINT32_MAX}
                                  : v >= int64_t{INT32_MIN} && v <= int64_t{INT32_MAX};
        if (!inRange) {
            throw ToolError(where + std::to_string(v) + " is out of " +
                            (isUnsigned ? "unsigned" : "signed") + " 32-bit range");
        }
        s.bits.push_back(uint32_t(v));
    }
    if (in.bad()) throw ToolError(path + ": read error");
    return s;
}

// RIFF/WAVE with a PCM (or extensible PCM) fmt chunk of 16- or 32-bit samples.
Samples readWav(const std::string& path, const WavReadOptions& options) {
    std::vector<uint8_t> b = readFile(path);
    auto fault = [&](const std::string& what) { return ToolError(path + ": " + what); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0) {
        throw fault("not a RIFF/WAVE file");
    }
    uint16_t format = 0, channels = 0, bits = 0;
    const uint8_t* data = nullptr;
    size_t dataBytes = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = le(&b[at + 4], 4);
        size_t body = at + 8;
        if (size > b.size() - body) throw fault("chunk runs past the end of the file");
        if (std::memcmp(&b[at], "fmt ", 4) == 0) {
            if (size < 16) throw fault("fmt chunk too short");
            format = uint16_t(le(&b[body], 2));
            channels = uint16_t(le(&b[body + 2], 2));
            bits = uint16_t(le(&b[body + 14], 2));
            if (format == 0xFFFE && size >= 26) format = uint16_t(le(&b[body + 24], 2));
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            data = &b[body];
            dataBytes = size;
        }
        at = body + size + (size & 1);
    }
    if (format == 0) throw fault("no fmt chunk");
    if (format != 1) throw fault("sample format " + std::to_string(format) + " is not integer PCM");
    if (bits != 16 && bits != 32) {
        throw fault(std::to_string(bits) + "-bit samples; only 16- and 32-bit PCM is read");
    }
    if (channels == 0) throw fault("no channels");
    if (data == nullptr) throw fault("no data chunk");
    size_t frame = size_t(channels) * (bits / 8);
    if (dataBytes % frame != 0) throw fault("data chunk is not a whole number of frames");
    if (options.channel > channels) {
        throw fault("has " + std::to_string(channels) + " channel(s); channel " +
                    std::to_string(options.channel) + " does not exist");
    }
    Samples s;
    size_t frames = dataBytes / frame;
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            if (options.channel != 0 && c != options.channel - 1) continue;
            const uint8_t* p = data + f * frame + size_t(c) * (bits / 8);
            uint32_t v = le(p, bits / 8);
            if (bits == 16) v = uint32_t(int32_t(int16_t(uint16_t(v))));
            s.bits.push_back(v);
        }
    }
    return s;
}

std::vector<uint8_t> wavBytes(const std::string& path, const Samples& s, const WavWriteOptions& o) {
    int bytes = o.bitsPerSample / 8;
    if (o.bitsPerSample != 16 && o.bitsPerSample != 32) throw ToolError("--bits must be 16 or 32");
    if (o.channels == 0 || s.bits.size() % o.channels != 0) {
        throw ToolError(path + ": " + std::to_string(s.bits.size()) +
                        " values do not make whole frames of " + std::to_string(o.channels) +
                        " channel(s)");
    }
    uint64_t dataBytes = uint64_t(s.bits.size()) * uint64_t(bytes);
    if (dataBytes > UINT32_MAX - 36) throw ToolError(path + ": too many samples for one WAV file");
    std::vector<uint8_t> out;
    out.reserve(size_t(44 + dataBytes));
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    putLe(out, uint32_t(36 + dataBytes), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(out, 16, 4);
    putLe(out, 1, 2);
    putLe(out, o.channels, 2);
    putLe(out, o.rate, 4);
    putLe(out, o.rate * o.channels * uint32_t(bytes), 4);
    putLe(out, uint32_t(o.channels * bytes), 2);
    putLe(out, o.bitsPerSample, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    putLe(out, uint32_t(dataBytes), 4);
    for (size_t i = 0; i < s.bits.size(); ++i) {
        auto v = int32_t(s.bits[i]);
        if (bytes == 2 && (s.isUnsigned || v < INT16_MIN || v > INT16_MAX)) {
            throw ToolError(path + ": value " + std::to_string(i) + " (" +
                            (s.isUnsigned ? std::to_string(s.bits[i]) : std::to_string(v)) +
                            ") does not fit a 16-bit sample");
        }
        putLe(out, s.bits[i], bytes);
    }
    return out;
}

}  // namespace

bool parseFormat(const std::string& name, Format& out) {
    if (name == "raw-i32") out = Format::kRawSigned;
    else if (name == "raw-u32") out = Format::kRawUnsigned;
    else if (name == "text") out = Format::kText;
    else if (name == "wav") out = Format::kWav;
    else return false;
    return true;
}

Format formatFromPath(const std::string& path) {
    if (endsWith(path, ".wav") || endsWith(path, ".WAV")) return Format::kWav;
    if (endsWith(path, ".txt")) return Format::kText;
    if (endsWith(path, ".u32")) return Format::kRawUnsigned;
    return Format::kRawSigned;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(path + ": cannot open: " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) throw ToolError(path + ": read error");
    return bytes;
}

Samples readSamples(const std::string& path, Format format, bool textUnsigned,
                    const WavReadOptions& wav) {
    switch (format) {
        case Format::kRawSigned: return readRaw(path, false);
        case Format::kRawUnsigned: return readRaw(path, true);
        case Format::kText: return readText(path, textUnsigned);
        case Format::kWav: return readWav(path, wav);
    }
    throw ToolError(path + ": unknown format");
}

std::vector<uint8_t> encodeSamples(const std::string& path, const Samples& s, Format format,
                                   const WavWriteOptions& wav) {
    std::vector<uint8_t> out;
    switch (format) {
        case Format::kRawSigned:
        case Format::kRawUnsigned:
            for (uint32_t v : s.bits) putLe(out, v, 4);
            return out;
        case Format::kText: {
            std::string text;
            for (uint32_t v : s.bits) {
                text += s.isUnsigned ? std::to_string(v) : std::to_string(int32_t(v));
                text += '\n';
            }
            return {text.begin(), text.end()};
        }
        case Format::kWav: return wavBytes(path, s, wav);
    }
    return out;
}

void refuseExisting(const std::string& path, bool force) {
    struct stat st;
    if (!force && stat(path.c_str(), &st) == 0) {
        throw ToolError(path + ": exists; use --force to replace it");
    }
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, bool force) {
    refuseExisting(path, force);
    std::string temp = path + ".partial-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) throw ToolError(path + ": cannot create: " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string why = std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            throw ToolError(path + ": write failed: " + why);
        }
        done += size_t(n);
    }
    mode_t mask = umask(0);  // mkstemp makes the file private; give it the usual permissions
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        unlink(temp.c_str());
        throw ToolError(path + ": cannot finish writing: " + why);
    }
}

}  // namespace xelo::cli
