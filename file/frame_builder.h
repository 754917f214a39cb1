// One frame's bytes from its values: each channel coded as its own block, or stored plainly when
// that is smaller. The bytes depend on the values, the FileInfo, the frame's sequence number and
// first value alone, so frames built on any thread, in any order, are the bytes a serial writer
// writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "block_codec.h"
#include "file_info.h"

namespace xelo::file {

struct BuiltFrame {
    std::vector<uint8_t> bytes;
    uint32_t values = 0;     // per channel
    uint32_t valuesCrc = 0;  // what the frame's header and the index's values check hold
};

class FrameBuilder {
public:
    explicit FrameBuilder(const XeloModule& module) : codec_(module) {}

    // `samples` samples of info.channels interleaved values as frame `sequence`, whose first
    // value is `firstValue`, into out (its buffers reused). A fault is a FileError naming
    // `name` and the frame.
    void build(const FileInfo& info, const uint32_t* interleaved, uint32_t samples,
               uint64_t sequence, uint64_t firstValue, const std::string& name, BuiltFrame& out);

private:
    BlockCodec codec_;
    std::vector<uint32_t> channel_;  // one channel of the frame, de-interleaved
};

}  // namespace xelo::file
