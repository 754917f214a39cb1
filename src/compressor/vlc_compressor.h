// The object behind a handle. It owns every buffer whose address it hands out: a compress call
// leaves its block in `compressed_` until the next compress call, a decompress call leaves its
// values in one of the value arrays until the next decompress call. Nothing here throws; a
// failure is a false result with the caller's variables untouched and the instance usable.
#pragma once

#include <cstdint>

#include "compressor/growable_array.h"

namespace xelo {

class VlcCompressor {
public:
    static constexpr const char* kTextOk = "VLC compressor: OK";
    static constexpr const char* kTextInvalidInput = "VLC compressor: invalid input";

    // Smallest work buffer, and the bytes per value that always cover the worst-case block.
    static constexpr uint64_t kMinWorkBytes = 4096;
    static constexpr uint64_t kWorkBytesPerValue = 8;

    static constexpr uint64_t workBytes(uint32_t count) {
        uint64_t bytes = kWorkBytesPerValue * count + 8;
        return bytes < kMinWorkBytes ? kMinWorkBytes : bytes;
    }

    bool compressSigned(const int32_t* values, uint32_t count, const uint8_t** data,
                        uint32_t* size);
    bool compressUnsigned(const uint32_t* values, uint32_t count, const uint8_t** data,
                          uint32_t* size);
    bool decompressSigned(const uint8_t* data, uint32_t size, const int32_t** values,
                          uint32_t* count);
    bool decompressUnsigned(const uint8_t* data, uint32_t size, const uint32_t** values,
                            uint32_t* count);

    // Valid until the next lastError call or destruction.
    const char* lastError();

    // For tests of buffer reuse.
    size_t signedSize() const { return signedValues_.size(); }
    size_t unsignedSize() const { return unsignedValues_.size(); }

private:
    bool compress(const uint32_t* values, uint32_t count, uint32_t tag, const uint8_t** data,
                  uint32_t* size);
    // Decodes into target; the other value array is emptied too.
    bool decompress(const uint8_t* data, uint32_t size, GrowableArray<uint32_t>& target,
                    uint32_t* count);

    // The signed results live in storage of unsigned type: the decoder writes 32-bit patterns,
    // and int32_t may be read through an unsigned int lvalue and back.
    GrowableArray<uint32_t> unsignedValues_;
    GrowableArray<uint32_t> signedValues_;
    GrowableArray<uint8_t> compressed_;
    bool invalidInput_ = false;
    const char* errorText_ = "";  // always a static text, so it can never fail or dangle
};

}  // namespace xelo
