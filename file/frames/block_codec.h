// The codec as the file layer reaches it: through the module's nine exports only, with one
// instance of its own (so one BlockCodec per thread). A decoded block must hold its entry's count;
// a frame's values CRC then proves the values are those written, and the whole-block check
// (common/block_check.h), asked for where a block's own soundness matters, that the block itself
// is as a sound writer makes it.
#pragma once

#include <cstdint>
#include <string>

#include "module_loader.h"

namespace xelo::file {

struct EncodedBlock {
    const uint8_t* data = nullptr;  // the instance's buffer: valid until the next encode
    uint32_t size = 0;
};

class BlockCodec {
public:
    explicit BlockCodec(const XeloModule& module);  // throws FileError when no instance
    ~BlockCodec();
    BlockCodec(const BlockCodec&) = delete;
    BlockCodec& operator=(const BlockCodec&) = delete;

    EncodedBlock encode(const uint32_t* values, uint32_t count, bool isSigned);
    // Decodes a block that must hold exactly `count` values into out[0 .. count-1]; holdWhole
    // also checks the block whole. On any fault returns false with the words for it in `fault`
    // and leaves out undefined.
    bool decode(const uint8_t* block, size_t size, uint32_t count, uint32_t* out, bool holdWhole,
                std::string& fault);

private:
    const XeloModule& module_;
    XeloCompressor* instance_ = nullptr;
};

}  // namespace xelo::file
