// The one frame reader: every path that reads values (whole files, slices, verify, recover, and
// later the parallel ones) checks and decodes frames here and nowhere else. Nothing is decoded
// before the frame's CRC is checked; no fault is ever returned as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/file_format.h"
#include "frames/block_codec.h"
#include "frames/predicted_synthesis.h"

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
    uint8_t plainBytes = 0;          // plain: bytes a value, 1..4; packed: bits a value, 1..32;
                                     // predicted: the predictor's order
    uint8_t differences = 0;         // times the stretch was differenced, 0..kMaxOrder - 1
    uint8_t form = kFormOwn;         // what the channel's entries hold (file_format.h, "Pairs")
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
    // exactly their width a value, orders and pair forms that exist). Returns "" and fills
    // entries, or the fault.
    std::string check(const uint8_t* bytes, const FrameHeader& header,
                      std::vector<FrameEntry>& entries) const;

    // check(), then decodes every channel into planar[c * header.values + i] and checks the
    // values CRC, so no fault reaches a caller as values. Thorough also holds every block whole
    // (common/block_check.h), as verify does: it finds a block another writer made unsound even
    // where its values are right, at about a fifth more than a decode.
    std::string decode(const uint8_t* bytes, const FrameHeader& header, bool checkBlocks,
                       std::vector<uint32_t>& planar);
    // The same into planar[0 .. header.values * header.channels - 1], room the caller gives.
    std::string decode(const uint8_t* bytes, const FrameHeader& header, bool checkBlocks,
                       uint32_t* planar);

private:
    BlockCodec codec_;
    std::vector<FrameEntry> entries_;
    mutable std::vector<uint8_t> forms_;  // one a channel: check() finds them, decode() undoes them
    // The frame's predicted stretches left for their last step, so that they are finished side
    // by side.
    std::vector<Unsynthesised> unsynthesised_;
};

}  // namespace xelo::file
