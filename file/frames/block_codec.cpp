// Blocks through the module's exports. Decoding takes the codec's values only when they are as
// many as the frame's entry states, and, held whole, only from a block whose end mark follows
// exactly its header's count with nothing after it: a frame's CRC proves its bytes are as
// written, not that the writer wrote a sound block.
#include "frames/block_codec.h"

#include <cstring>
#include <string>

#include "block_check.h"
#include "support/file_error.h"

namespace xelo::file {

BlockCodec::BlockCodec(const XeloModule& module) : module_(module), instance_(module.create()) {
    if (instance_ == nullptr)
        throw FileError("the codec could not make an instance (out of memory)");
}

BlockCodec::~BlockCodec() { module_.destroy(instance_); }

EncodedBlock BlockCodec::encode(const uint32_t* values, uint32_t count, bool isSigned) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // int32_t and uint32_t may alias: the signed form only tags the block differently.
    bool ok = isSigned ? module_.compressInt32(instance_, reinterpret_cast<const int32_t*>(values),
                                               count, &data, &size)
                       : module_.compressUInt32(instance_, values, count, &data, &size);
    if (!ok) {
        throw FileError(std::string("the codec could not encode ") + std::to_string(count) +
                        " values: " + module_.getLastError(instance_));
    }
    return {data, size};
}

bool BlockCodec::decode(const uint8_t* block, size_t size, uint32_t count, uint32_t* out,
                        bool holdWhole, std::string& fault) {
    if (size > UINT32_MAX) {
        fault = "a block of " + std::to_string(size) + " bytes: larger than any block";
        return false;
    }
    const uint32_t* values = nullptr;
    uint32_t decoded = 0;
    if (!module_.decompressUInt32(instance_, block, uint32_t(size), &values, &decoded)) {
        // Appended, not prefixed: GCC 12 warns falsely of an overlap in a prefix's insert.
        if (size < 8) {
            fault = "a block of ";
            fault += std::to_string(size) + " bytes, shorter than its header";
        } else {
            fault = "the codec could not decode the block (out of memory)";
        }
        return false;
    }
    if (holdWhole) {
        XeloBlockCheck check{};
        xeloCheckDecodedBlock(block, size, values, decoded, instance_, module_.compressUInt32,
                              &check);
        if (check.fault != kXeloBlockSound) {
            char text[256];
            xeloDescribeBlockFault(&check, text, sizeof text);
            fault = std::string("the block is not whole: ") + text;
            return false;
        }
    }
    if (decoded != count) {
        fault = "the block holds " + std::to_string(decoded) + " values where its entry says " +
                std::to_string(count);
        return false;
    }
    if (count > 0) std::memcpy(out, values, size_t(count) * sizeof(uint32_t));
    return true;
}

}  // namespace xelo::file
