// The files the tool reads and writes: raw little-endian 32-bit values, text with one integer per
// line, 16- or 32-bit PCM WAV, and block files. Every fault is a ToolError whose text names the
// file and what is wrong with it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace xelo::cli {

struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Format { kRawSigned, kRawUnsigned, kText, kWav };

// "raw-i32", "raw-u32", "text", "wav"; false for anything else.
bool parseFormat(const std::string& name, Format& out);
// From the file's ending: .wav, .txt, .u32; anything else is raw signed.
Format formatFromPath(const std::string& path);

struct Samples {
    std::vector<uint32_t> bits;  // 32-bit patterns
    bool isUnsigned = false;
};

struct WavReadOptions {
    int channel = 0;  // 1-based; 0 takes all channels, interleaved
};

struct WavWriteOptions {
    uint32_t rate = 48000;
    uint16_t channels = 1;
    uint16_t bitsPerSample = 32;
};

std::vector<uint8_t> readFile(const std::string& path);
Samples readSamples(const std::string& path, Format format, bool textUnsigned,
                    const WavReadOptions& wav);
std::vector<uint8_t> encodeSamples(const std::string& path, const Samples& s, Format format,
                                   const WavWriteOptions& wav);

// Writes through a temporary file in the same directory and renames it into place, so the
// output is either whole or absent. Refuses to replace an existing file unless force.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, bool force);
void refuseExisting(const std::string& path, bool force);

}  // namespace xelo::cli
