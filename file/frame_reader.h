// The one frame reader: every path that reads values (whole files, slices, verify, recover, and
// later the parallel ones) checks and decodes frames here and nowhere else. Nothing is decoded
// before the frame's CRC is checked; no fault is ever returned as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "block_codec.h"
#include "file_format.h"

namespace xelo::file {

struct FrameHeader {
    uint32_t frameBytes = 0;
    uint64_t sequence = 0;
    uint64_t firstValue = 0;
    uint32_t values = 0;  // per channel
    uint32_t channels = 0;
    uint32_t blocksPerChannel = 0;
    bool isSigned = false;
    uint32_t valuesCrc = 0;
};

struct FrameEntry {
    uint32_t channel = 0;
    uint32_t firstValue = 0;  // within the frame's channel
    uint32_t values = 0;
    uint8_t storage = kStorageBlock;
    const uint8_t* bytes = nullptr;  // into the frame's bytes
    uint32_t storedBytes = 0;
};

// Reads the 40-byte frame header at `bytes` (available >= kFrameHeaderBytes): sync, header CRC
// and every field within its limits. Returns "" when sound, else the fault in words.
std::string parseFrameHeader(const uint8_t* bytes, FrameHeader& header);

class FrameReader {
public:
    explicit FrameReader(const XeloModule& module) : codec_(module) {}

    // Checks a whole frame (header.frameBytes bytes at `bytes`, the header already parsed): its
    // CRC, then its entries (counts adding up, bytes filling the frame exactly, plain entries of
    // exactly 4 bytes a value). Returns "" and fills entries, or the fault.
    std::string check(const uint8_t* bytes, const FrameHeader& header,
                      std::vector<FrameEntry>& entries) const;

    // check(), then decodes every channel into planar[c * header.values + i], each block held
    // whole; with checkValues also the values CRC. Returns "" or the fault.
    std::string decode(const uint8_t* bytes, const FrameHeader& header, bool checkValues,
                       std::vector<uint32_t>& planar);

private:
    BlockCodec codec_;
    std::vector<FrameEntry> entries_;
};

// CRC-32C of values as the values CRC counts them: each as 4 little-endian bytes.
uint32_t valuesCrc(const uint32_t* values, size_t count, uint32_t crc = 0);

}  // namespace xelo::file
