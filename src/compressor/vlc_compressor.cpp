#include "compressor/vlc_compressor.h"

#include "codec/block_format.h"
#include "codec/byte_order.h"
#include "codec/decoder.h"
#include "codec/element_grammar.h"
#include "codec/encoder.h"

namespace xelo {

using codec::kHeaderBytes;

// The work buffer covers the encoder's reach for every count: the floor for small counts, the
// bytes per value beyond (the bound is linear, so checking both ends and the crossover suffices).
constexpr bool workBufferCoversEncoder() {
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{4},
                       uint64_t{600}, uint64_t{UINT32_MAX}}) {
        if (VlcCompressor::workBytes(uint32_t(n)) < kHeaderBytes + codec::encodeRoomBytes(n)) {
            return false;
        }
    }
    return true;
}
static_assert(workBufferCoversEncoder());

bool VlcCompressor::compressSigned(const int32_t* values, uint32_t count, const uint8_t** data,
                                   uint32_t* size) {
    return compress(reinterpret_cast<const uint32_t*>(values), count, codec::kTagSigned, data,
                    size);
}

bool VlcCompressor::compressUnsigned(const uint32_t* values, uint32_t count, const uint8_t** data,
                                     uint32_t* size) {
    return compress(values, count, codec::kTagUnsigned, data, size);
}

bool VlcCompressor::decompressSigned(const uint8_t* data, uint32_t size, const int32_t** values,
                                     uint32_t* count) {
    if (values == nullptr || !decompress(data, size, signedValues_, count)) return false;
    *values = reinterpret_cast<const int32_t*>(signedValues_.data());
    return true;
}

bool VlcCompressor::decompressUnsigned(const uint8_t* data, uint32_t size, const uint32_t** values,
                                       uint32_t* count) {
    if (values == nullptr || !decompress(data, size, unsignedValues_, count)) return false;
    *values = unsignedValues_.data();
    return true;
}

const char* VlcCompressor::lastError() {
    errorText_ = invalidInput_ ? kTextInvalidInput : kTextOk;
    return errorText_;
}

bool VlcCompressor::compress(const uint32_t* values, uint32_t count, uint32_t tag,
                             const uint8_t** data, uint32_t* size) {
    if (values == nullptr || data == nullptr || size == nullptr) {
        invalidInput_ = true;
        return false;
    }
    invalidInput_ = false;
    compressed_.clear();
    // The encoder writes every byte of the block it reports, so the buffer need not be cleared.
    if (!compressed_.reserve(workBytes(count))) return false;
    uint8_t* out = compressed_.data();
    codec::storeLe32(out + codec::kTagOffset, tag);
    codec::storeLe32(out + codec::kCountOffset, count);
    uint64_t blockBytes = kHeaderBytes + codec::encode(values, count, out + kHeaderBytes);
    if (blockBytes > UINT32_MAX) return false;  // no size the caller could be told
    compressed_.setWritten(size_t(blockBytes));
    *size = uint32_t(blockBytes);
    *data = out;
    return true;
}

bool VlcCompressor::decompress(const uint8_t* data, uint32_t size, GrowableArray<uint32_t>& target,
                               uint32_t* count) {
    // A block shorter than its header has no count to read.
    if (data == nullptr || count == nullptr || size < kHeaderBytes) return false;
    unsignedValues_.clear();
    signedValues_.clear();
    uint32_t claimed = codec::loadLe32(data + codec::kCountOffset);
    uint32_t room = codec::decodeRoom(claimed);
    if (!target.reserveZeroed(room)) return false;
    uint32_t written = codec::decode(data + kHeaderBytes, size - kHeaderBytes, target.data(), room);
    // Decoded values, then zeros up to the claimed count; what lies past the count stays
    // readable, since the storage is kept.
    target.settleZeroTail(written, claimed);
    *count = written;
    return true;
}

}  // namespace xelo
