#include "frame_builder.h"

#include <cstring>

#include "crc32c.h"
#include "file_error.h"
#include "le_store.h"

namespace xelo::file {

namespace {

// The fewest bytes (1 to 4) that hold every value, as the reader extends them again: signed
// values by their sign, unsigned ones by zeros.
uint8_t plainValueBytes(const uint32_t* values, uint32_t count, bool isSigned) {
    uint32_t spread = 0;  // the bits any value has beyond what its sign or zero extension gives
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = values[i];
        spread |= isSigned ? v ^ uint32_t(int32_t(v) >> 31) : v;
    }
    if (isSigned) spread <<= 1;  // room for the sign bit
    if (spread < (1u << 8)) return 1;
    if (spread < (1u << 16)) return 2;
    if (spread < (1u << 24)) return 3;
    return 4;
}

}  // namespace

void FrameBuilder::build(const FileInfo& info, const uint32_t* interleaved, uint32_t samples,
                         uint64_t sequence, uint64_t firstValue, const std::string& name,
                         BuiltFrame& out) {
    const uint32_t channels = info.channels;
    const uint32_t values = samples;
    const size_t entriesAt = kFrameHeaderBytes;
    const size_t storedAt = entriesAt + size_t(kEntryBytes) * channels;
    std::vector<uint8_t>& frame = out.bytes;
    frame.clear();
    frame.reserve(storedAt + size_t(kPlainValueBytes) * values * channels + kCrcBytes);
    frame.resize(storedAt, 0);
    if (channels > 1) channel_.resize(values);
    uint32_t valuesCrc = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t* channel = interleaved;  // one channel needs no copy
        if (channels > 1) {
            uint32_t* to = channel_.data();
            const uint32_t* from = interleaved + c;
            for (uint32_t i = 0; i < values; ++i) to[i] = from[size_t(i) * channels];
            channel = to;
        }
        valuesCrc = xelo::file::valuesCrc(channel, values, valuesCrc);
        EncodedBlock block;
        try {
            block = codec_.encode(channel, values, info.isSigned);
        } catch (const FileError& e) {
            throw FileError(name + ": frame " + std::to_string(sequence) + ": " + e.what());
        }
        uint8_t storage = kStorageBlock;
        uint32_t stored = block.size;
        uint8_t width = 0;
        size_t at = frame.size();
        // A block of more than a byte a value may lose to the values stored plainly in the
        // fewest bytes that hold them all (noise of 16-bit samples: 2 bytes, not 4).
        if (block.size > values) width = plainValueBytes(channel, values, info.isSigned);
        if (width != 0 && uint64_t{width} * values < block.size) {
            storage = kStoragePlain;
            stored = width * values;
            // Through a local pointer: stores of bytes may alias the vector's own, which the
            // compiler would then reload at every value.
            frame.resize(at + stored);
            uint8_t* plain = frame.data() + at;
            for (uint32_t i = 0; i < values; ++i, plain += width) {
                for (unsigned b = 0; b < width; ++b) plain[b] = uint8_t(channel[i] >> (8 * b));
            }
        } else {
            frame.insert(frame.end(), block.data, block.data + block.size);
        }
        uint8_t* entry = frame.data() + entriesAt + size_t(kEntryBytes) * c;
        storeLe32(entry + kEntryStoredBytesOffset, stored);
        storeLe32(entry + kEntryValuesOffset, values);
        entry[kEntryStorageOffset] = storage;
        entry[kEntryPlainBytesOffset] = storage == kStoragePlain ? width : 0;
    }
    const auto frameBytes = uint32_t(frame.size() + kCrcBytes);
    uint8_t* h = frame.data();
    std::memcpy(h, kFrameSync, sizeof kFrameSync);
    storeLe32(h + kFrameBytesOffset, frameBytes);
    storeLe64(h + kSequenceOffset, sequence);
    storeLe64(h + kFirstValueOffset, firstValue);
    storeLe32(h + kFrameValuesOffset, values);
    storeLe16(h + kFrameChannelsOffset, channels);
    h[kBlocksPerChannelOffset] = 1;
    h[kFrameFlagsOffset] = info.isSigned ? kFrameFlagSigned : 0;
    storeLe32(h + kValuesCrcOffset, valuesCrc);
    storeLe32(h + kFrameHeaderCrcOffset, crc32c(h, kFrameHeaderCrcOffset));
    appendLe32(frame, crc32c(frame.data(), frame.size()));
    out.values = values;
    out.valuesCrc = valuesCrc;
}

}  // namespace xelo::file
