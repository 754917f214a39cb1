// Finding frames without an index: forward from an offset, frame after frame, and past damage
// by searching for the next sync marker whose frame header checks. Reads frame headers and
// CRCs only, never decodes, and reads each byte of the file a bounded number of times, so a
// hostile file costs time in proportion to its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frames/frame_reader.h"
#include "support/byte_io.h"

namespace xelo::file {

struct FrameLocation {
    uint64_t offset = 0;
    FrameHeader header;
};

// Bytes between frames that hold no sound frame: damage, or a file cut short.
struct Damage {
    uint64_t byteOffset = 0, byteEnd = 0;
    std::string fault;  // what was found there
};

struct ScanResult {
    std::vector<FrameLocation> frames;  // sound frames (CRC checked), in file order
    std::vector<Damage> damage;
    bool endsInFrame = false;  // the last bytes are a frame header whose frame is cut short
};

// Scans [from, to) of source. Frames whose header or CRC fails are damage.
ScanResult scanFrames(const ByteSource& source, uint64_t from, uint64_t to);

}  // namespace xelo::file
