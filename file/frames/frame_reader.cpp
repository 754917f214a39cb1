// The one place frames are checked and decoded. Order matters: the header CRC before any field
// is believed, the frame CRC before any entry is looked at, the entries' arithmetic before any
// memory is sized by them, and every block checked whole by the codec's host check. Whatever
// bytes come in, the worst a frame can cost is proportional to its own size: a block entry must
// be large enough to hold the values it claims at the format's shortest code.
#include "frames/frame_reader.h"

#include <bit>
#include <cstring>

#include "block_header.h"
#include "format/byte_order.h"
#include "format/crc32c.h"
#include "format/file_info.h"
#include "frames/frame_coding.h"
#include "frames/predicted_storage.h"
#include "frames/predicted_synthesis.h"

namespace xelo::file {

namespace {

// The block format's shortest code (class 0) takes 6 bits a value; a block claiming more values
// than its bytes could hold that way is refused before its values get room.
constexpr uint64_t kMinBlockBitsPerValue = 6;

std::string number(uint64_t v) { return std::to_string(v); }

}  // namespace

std::string parseFrameHeader(const uint8_t* bytes, FrameHeader& header) {
    if (std::memcmp(bytes, kFrameSync, sizeof kFrameSync) != 0) return "no frame sync marker";
    uint32_t storedCrc = loadLe32(bytes + kFrameHeaderCrcOffset);
    if (crc32c(bytes, kFrameHeaderCrcOffset) != storedCrc)
        return "frame header checksum mismatch: its bytes are damaged";
    FrameHeader h;
    h.frameBytes = loadLe32(bytes + kFrameBytesOffset);
    h.sequence = loadLe64(bytes + kSequenceOffset);
    h.firstValue = loadLe64(bytes + kFirstValueOffset);
    h.values = loadLe32(bytes + kFrameValuesOffset);
    h.channels = loadLe16(bytes + kFrameChannelsOffset);
    h.blocksPerChannel = bytes[kBlocksPerChannelOffset];
    h.isSigned = (bytes[kFrameFlagsOffset] & kFrameFlagSigned) != 0;
    h.valuesCrc = loadLe32(bytes + kValuesCrcOffset);
    std::string shape = frameShapeFault(h.channels, h.values);
    if (!shape.empty()) return "frame header: " + shape;
    if (h.blocksPerChannel < 1 || h.blocksPerChannel > kMaxBlocksPerChannel)
        return "frame header: " + number(h.blocksPerChannel) + " blocks per channel, outside 1.." +
               number(kMaxBlocksPerChannel);
    if (h.blocksPerChannel > h.values) return "frame header: more blocks per channel than values";
    uint64_t least = uint64_t{kFrameHeaderBytes} +
                     uint64_t{kEntryBytes} * h.channels * h.blocksPerChannel + kCrcBytes;
    if (h.frameBytes < least)
        return "frame header: " + number(h.frameBytes) + " frame bytes, fewer than its " +
               number(least) + " bytes of headers";
    // So that a frame's claim of values is in proportion to its bytes before anyone sizes
    // memory by it: no storage holds a value in fewer bits than the shortest block code.
    if (mostValuesIn(h.frameBytes) < uint64_t{h.values} * h.channels)
        return "frame header: " + number(h.frameBytes) + " frame bytes cannot hold " +
               number(uint64_t{h.values} * h.channels) + " values";
    if (h.firstValue > UINT64_MAX - h.values)
        return "frame header: first value " + number(h.firstValue) + " leaves no room for its " +
               number(h.values) + " values";
    header = h;
    return "";
}

std::string FrameReader::check(const uint8_t* bytes, const FrameHeader& header,
                               std::vector<FrameEntry>& entries) const {
    uint32_t crcAt = header.frameBytes - kCrcBytes;
    if (crc32c(bytes, crcAt) != loadLe32(bytes + crcAt))
        return "checksum mismatch: its bytes are damaged";
    entries.clear();
    forms_.assign(header.channels, kFormOwn);
    uint32_t count = header.channels * header.blocksPerChannel;
    uint64_t storedAt = uint64_t{kFrameHeaderBytes} + uint64_t{kEntryBytes} * count;
    const uint8_t* entry = bytes + kFrameHeaderBytes;
    uint64_t stored = storedAt;
    for (uint32_t c = 0; c < header.channels; ++c) {
        uint64_t channelValues = 0;
        for (uint32_t b = 0; b < header.blocksPerChannel; ++b, entry += kEntryBytes) {
            FrameEntry e;
            e.channel = c;
            e.storedBytes = loadLe32(entry + kEntryStoredBytesOffset);
            e.values = loadLe32(entry + kEntryValuesOffset);
            e.storage = entry[kEntryStorageOffset];
            e.plainBytes = entry[kEntryPlainBytesOffset];
            e.differences = entry[kEntryDifferencesOffset];
            e.form = entry[kEntryFormOffset];
            // Words for a fault, made only when there is one: a sound frame costs no text.
            auto where = [&] { return "channel " + number(c) + " block " + number(b) + ": "; };
            if (e.values < 1) return where() + "holds no values";
            if (e.differences >= kMaxOrder)
                return where() + "prediction order " + number(e.differences + 1u) +
                       ", above the highest, " + number(kMaxOrder);
            if (b == 0) {
                forms_[c] = e.form;
            } else if (e.form != forms_[c]) {
                return where() + "channel form " + number(e.form) + " where its first block's is " +
                       number(forms_[c]);
            }
            if (channelValues + e.values > header.values)
                return where() + "the channel's blocks hold more than the frame's " +
                       number(header.values) + " values";
            e.firstValue = uint32_t(channelValues);
            channelValues += e.values;
            if (e.storage == kStoragePlain) {
                if (e.plainBytes < 1 || e.plainBytes > kPlainValueBytes)
                    return where() + "plain values of " + number(e.plainBytes) +
                           " bytes each (1 to 4)";
                if (e.storedBytes != plainStretchBytes(e.differences, e.values, e.plainBytes))
                    return where() + "plain values of " + number(e.storedBytes) + " bytes for " +
                           number(e.values) + " values (" + number(e.plainBytes) +
                           " bytes each, after " + number(e.differences) + " of 4)";
            } else if (e.storage == kStoragePacked) {
                if (e.plainBytes < 1 || e.plainBytes > kMaxPackedBits)
                    return where() + "packed values of " + number(e.plainBytes) +
                           " bits each (1 to 32)";
                if (e.storedBytes != packedStretchBytes(e.differences, e.values, e.plainBytes))
                    return where() + "packed values of " + number(e.storedBytes) + " bytes for " +
                           number(e.values) + " values (" + number(e.plainBytes) +
                           " bits each, after a base and " + number(e.differences) + " of 4)";
            } else if (e.storage == kStorageBlock) {
                if (uint64_t{e.storedBytes} * 8 < uint64_t{e.values} * kMinBlockBitsPerValue)
                    return where() + "a block of " + number(e.storedBytes) +
                           " bytes cannot hold its " + number(e.values) + " values";
                // The codec sizes its output by the block's own count: it must be the entry's
                // before the codec sees the block.
                if (e.storedBytes > crcAt - stored)
                    return where() + "its bytes run past the frame's end";
                if (e.storedBytes < kXeloBlockHeaderBytes)
                    return where() + "a block of " + number(e.storedBytes) +
                           " bytes, shorter than its header";
                uint32_t claimed = xeloBlockCount(bytes + stored);
                if (claimed != e.values)
                    return where() + "the block's header claims " + number(claimed) +
                           " values where its entry says " + number(e.values);
            } else if (e.storage == kStoragePredicted) {
                if (e.differences != 0)
                    return where() + "a predicted stretch differenced " + number(e.differences) +
                           " times (its predictor holds its order)";
                // A residual takes its quotient's one bit, or a partition of zeros a byte.
                if (mostValuesIn(e.storedBytes) < e.values)
                    return where() + "a predicted stretch of " + number(e.storedBytes) +
                           " bytes cannot hold its " + number(e.values) + " values";
            } else {
                return where() + "unknown storage " + number(e.storage);
            }
            if (e.storedBytes > crcAt - stored)
                return where() + "its bytes run past the frame's end";
            e.bytes = bytes + stored;
            if (e.storage == kStoragePredicted) {  // its order, shift, partitions, coefficients
                Predictor predictor;
                uint32_t partitionBits = 0;
                std::string fault =
                    readPredictor(e.bytes, e.storedBytes, e.plainBytes, predictor, partitionBits);
                if (!fault.empty()) return where() + fault;
            }
            stored += e.storedBytes;
            entries.push_back(e);
        }
        if (channelValues != header.values)
            return "channel " + number(c) + ": its blocks hold " + number(channelValues) +
                   " values, not the frame's " + number(header.values);
    }
    if (stored != crcAt) return number(crcAt - stored) + " bytes after its last block";
    if (!pairFormsSound(forms_.data(), header.channels)) {
        std::string forms;
        for (uint8_t f : forms_) {
            if (!forms.empty()) forms += ' ';
            forms += number(f);
        }
        return "channel forms " + forms + " do not make pairs of adjacent channels";
    }
    return "";
}

namespace {

template <unsigned kWidth, bool kSigned>
void loadPlainWidth(const uint8_t* p, uint32_t count, uint32_t* out) {
    constexpr unsigned kShift = 32 - 8 * kWidth;
    for (uint32_t i = 0; i < count; ++i, p += kWidth) {
        uint32_t v = 0;
        for (unsigned b = 0; b < kWidth; ++b) v |= uint32_t{p[b]} << (8 * b);
        // Moved to the top and back: an arithmetic shift extends the sign.
        out[i] = kSigned ? uint32_t(int32_t(v << kShift) >> kShift) : v;
    }
}

// Plain values of 1 to 4 little-endian bytes each, extended to 32 bits by the values' kind.
void loadPlain(const FrameEntry& e, bool frameSigned, uint32_t* out) {
    const bool isSigned = stretchSigned(frameSigned, e.differences, e.form);
    const uint8_t* p = e.bytes;
    const unsigned w = e.plainBytes;
    // The stretch's start, which differences leave as large as the values: 4 bytes each.
    const uint32_t start = e.differences < e.values ? e.differences : e.values;
    for (uint32_t i = 0; i < start; ++i, p += kPlainValueBytes) *out++ = loadLe32(p);
    const uint32_t count = e.values - start;
    if (w == 4) {
        for (uint32_t i = 0; i < count; ++i) out[i] = loadLe32(p + size_t{i} * 4);
        return;
    }
    // A loop for each width and kind, which the compiler turns into vector loads and
    // extensions: one loop over any width reads a byte at a time.
    using Load = void (*)(const uint8_t*, uint32_t, uint32_t*);
    static constexpr Load kLoads[2][3] = {
        {loadPlainWidth<1, false>, loadPlainWidth<2, false>, loadPlainWidth<3, false>},
        {loadPlainWidth<1, true>, loadPlainWidth<2, true>, loadPlainWidth<3, true>}};
    kLoads[isSigned][w - 1](p, count, out);
}

// Packed values: the stretch's first p in 4 bytes, the base, then each other less the base in
// w bits, least significant first. Eight bytes are loaded a value while they lie inside the
// entry, the last few values byte by byte.
void loadPacked(const FrameEntry& e, uint32_t* out) {
    const uint8_t* p = e.bytes;
    const uint32_t start = e.differences < e.values ? e.differences : e.values;
    for (uint32_t i = 0; i < start; ++i, p += kPlainValueBytes) *out++ = loadLe32(p);
    const uint32_t base = loadLe32(p);
    p += kPlainValueBytes;
    unpackValues(p, e.values - start, base, e.plainBytes, out);
}

// Where in a frame a stretch's fault lies.
std::string where(const FrameEntry& e) {
    return "channel " + number(e.channel) + " (values " + number(e.firstValue) + " to " +
           number(uint64_t{e.firstValue} + e.values - 1) + " of the frame): ";
}

}  // namespace

std::string FrameReader::decode(const uint8_t* bytes, const FrameHeader& header, bool checkBlocks,
                                std::vector<uint32_t>& planar) {
    planar.resize(size_t{header.values} * header.channels);
    return decode(bytes, header, checkBlocks, planar.data());
}

std::string FrameReader::decode(const uint8_t* bytes, const FrameHeader& header, bool checkBlocks,
                                uint32_t* planar) {
    std::string fault = check(bytes, header, entries_);
    if (!fault.empty()) return fault;
    const size_t count = size_t{header.values} * header.channels;
    unsynthesised_.clear();
    for (const FrameEntry& e : entries_) {
        uint32_t* out = planar + size_t{e.channel} * header.values + e.firstValue;
        if (e.storage == kStoragePlain) {
            loadPlain(e, header.isSigned, out);
        } else if (e.storage == kStoragePacked) {
            loadPacked(e, out);
        } else if (e.storage == kStoragePredicted) {
            Unsynthesised left;
            fault = loadPredicted(e.bytes, e.storedBytes, e.values, e.plainBytes, out, &left);
            if (!fault.empty()) return where(e) + fault;
            // Finished below with the others; a predicted stretch holds no differences to undo
            // (check() refuses one that says it does).
            if (left.values != nullptr) {
                unsynthesised_.push_back(left);
                continue;
            }
        } else if (!codec_.decode(e.bytes, e.storedBytes, e.values, out, checkBlocks, fault)) {
            return where(e) + fault;
        }
        undoDifferences(out, e.values, e.differences);
    }
    synthesise(unsynthesised_.data(), unsynthesised_.size());
    // check() left each channel's form in forms_, and found them sound pairs.
    for (uint32_t c = 0; c + 1 < header.channels; ++c) {
        if (!pairStartsAt(forms_.data(), header.channels, c)) continue;
        undoPair(forms_[c], forms_[c + 1], planar + size_t{c} * header.values,
                 planar + size_t{c + 1} * header.values, header.values);
        ++c;
    }
    if (valuesCrc(planar, count) != header.valuesCrc)
        return "values check mismatch: the decoded values are not those written";
    return "";
}

}  // namespace xelo::file
