#include "frames/frame_builder.h"

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"
#include "format/crc32c.h"
#include "frames/planar.h"
#include "frames/predicted_storage.h"
#include "support/file_error.h"

namespace xelo::file {

uint16_t majorVersionFor(const FrameCoding& coding) {
    return kCodingLevels[coding.level].predicted ? kMajorVersion : kBlocksOnlyMajorVersion;
}

FrameCoding codingToContinue(uint16_t major, FrameCoding coding) {
    if (major == 0) return coding;
    if (major < kMajorVersion) coding.level = kBlocksOnlyLevel;
    if (major < kBlocksOnlyMajorVersion) {
        coding.maxOrder = 1;
        coding.pairs = std::vector<uint32_t>{};
    }
    return coding;
}

void checkFrameCoding(const FrameCoding& coding, uint32_t channels, const std::string& name) {
    if (coding.maxOrder < 1 || coding.maxOrder > kMaxOrder)
        throw FileError(name + ": prediction order " + std::to_string(coding.maxOrder) +
                        ", outside 1.." + std::to_string(kMaxOrder));
    if (coding.level > kMaxLevel)
        throw FileError(name + ": level " + std::to_string(coding.level) + ", outside 0.." +
                        std::to_string(kMaxLevel));
    if (!coding.pairs) return;
    std::vector<std::pair<int64_t, int64_t>> pairs;
    for (uint32_t c : *coding.pairs) pairs.emplace_back(c, int64_t{c} + 1);
    std::string fault = pairsFault(pairs, channels, 0);
    if (!fault.empty()) throw FileError(name + ": channel pairs: " + fault);
}

std::string pairsFault(const std::vector<std::pair<int64_t, int64_t>>& pairs, uint32_t channels,
                       int base) {
    std::vector<bool> taken(channels, false);
    for (auto [left, right] : pairs) {
        const std::string named =
            "channels " + std::to_string(left) + " and " + std::to_string(right);
        if (right != left + 1) return named + " are not adjacent";
        if (left < base || right >= int64_t{channels} + base)
            return named + " are not among the " + std::to_string(channels) + " channels";
        const auto at = size_t(left - base);
        if (taken[at] || taken[at + 1]) return "pairs overlap at " + named;
        taken[at] = taken[at + 1] = true;
    }
    return "";
}

namespace {

// A plain stretch: its first `start` values in 4 bytes, the others in `width`, each width its own
// loop so that the compiler vectorises the common ones.
void storePlain(const uint32_t* values, uint32_t count, uint32_t start, uint8_t width,
                uint8_t* out) {
    start = start < count ? start : count;
    for (uint32_t i = 0; i < start; ++i, out += kPlainValueBytes) storeLe32(out, values[i]);
    values += start;
    count -= start;
    switch (width) {
        case 1:
            for (uint32_t i = 0; i < count; ++i) out[i] = uint8_t(values[i]);
            break;
        case 2:
            for (uint32_t i = 0; i < count; ++i) {
                out[2 * i] = uint8_t(values[i]);
                out[2 * i + 1] = uint8_t(values[i] >> 8);
            }
            break;
        case 4:
            for (uint32_t i = 0; i < count; ++i) storeLe32(out + size_t{4} * i, values[i]);
            break;
        default:
            for (uint32_t i = 0; i < count; ++i, out += width) {
                for (unsigned b = 0; b < width; ++b) out[b] = uint8_t(values[i] >> (8 * b));
            }
    }
}

// A packed stretch: its first `start` values in 4 bytes, the base, then each other value less
// the base in `bits` bits, least significant first, filling bytes from their lowest bit.
void storePacked(const uint32_t* values, uint32_t count, uint32_t start, uint8_t bits,
                 uint32_t base, uint8_t* out) {
    start = start < count ? start : count;
    for (uint32_t i = 0; i < start; ++i, out += kPlainValueBytes) storeLe32(out, values[i]);
    storeLe32(out, base);
    packValues(values + start, count - start, base, bits, out + kPlainValueBytes);
}

// Each channel's values go to blocks of the level's stretch (2^14 values, 64 KiB, at level 0),
// so that the writer weighs, differences and codes a stretch while it is in the processor's
// nearest caches, and a reader decodes and undoes it there; the fields of a block (its entry,
// header, first escape and terminator, about 30 bytes) cost 0.015 bits a value at 2^14. At most
// kMaxBlocksPerChannel: longer frames get longer blocks.
uint32_t blocksFor(uint32_t values, uint32_t stretchValues) {
    const uint32_t blocks = (values + stretchValues - 1) / stretchValues;
    return blocks < 1 ? 1 : blocks > kMaxBlocksPerChannel ? kMaxBlocksPerChannel : blocks;
}

}  // namespace

uint64_t FrameBuilder::Stretch::bytes() const {
    return predicted ? predictedBytes.size() : costs.stored(order, count);
}

void FrameBuilder::plan(Plan& p, const CodingLevel& level, const uint32_t* source, uint8_t form,
                        bool isSigned, uint32_t values) {
    p.source = source;
    p.form = form;
    const uint32_t blocks = blocksFor(values, level.stretchValues);
    p.stretches.resize(blocks);
    p.bytes = 0;
    uint32_t first = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        Stretch& st = p.stretches[b];
        st.first = first;
        st.count = values / blocks + (b < values % blocks ? 1 : 0);
        first += st.count;
        measureOrders(source + st.first, st.count, isSigned, st.costs);
        st.order = 1;
        for (uint32_t order = 2; order <= coding_.maxOrder; ++order) {
            if (st.costs.stored(order, st.count) < st.costs.stored(st.order, st.count))
                st.order = order;
        }
        st.predicted = false;
        if (level.predicted) {
            choosePredictor(source + st.first, st.count, level.search, predicted_,
                            predictedScratch_, fitBuffers_);
            if (predicted_.coding.bytes < st.costs.stored(st.order, st.count)) {
                st.predicted = true;
                st.predictorOrder = uint8_t(predicted_.predictor.order);
                st.predictedBytes.clear();
                storePredicted(predicted_.residuals.data(), st.count, predicted_.predictor,
                               predicted_.coding, st.predictedBytes);
            }
        }
        p.bytes += st.bytes();
    }
}

// Weighs the pair's four forms (L R, L S, S R, M S), each stretch at its best order; a side
// needing 33 bits somewhere in the frame keeps the pair as it is.
void FrameBuilder::planPair(std::vector<Plan>& plans, const CodingLevel& level, uint32_t left,
                            uint32_t values, bool isSigned, uint32_t* side, uint32_t* mid) {
    Plan& l = plans[left];
    Plan& r = plans[left + 1];
    if (!sideFits(l.source, r.source, values, isSigned)) return;
    makeSide(l.source, r.source, values, side);
    makeMid(l.source, r.source, values, isSigned, mid);
    Plan s, m;
    plan(s, level, side, kFormSideOfPrevious, true, values);
    plan(m, level, mid, kFormMid, isSigned, values);
    const uint64_t forms[4] = {l.bytes + r.bytes, l.bytes + s.bytes, s.bytes + r.bytes,
                               m.bytes + s.bytes};
    // The first of equals: plain left and right when nothing is gained.
    const auto chosen = size_t(std::min_element(forms, forms + 4) - forms);
    if (chosen == 1) {
        r = std::move(s);
    } else if (chosen == 2) {
        l = std::move(s);
        l.form = kFormSideOfNext;
    } else if (chosen == 3) {
        l = std::move(m);
        r = std::move(s);
    }
}

// A stretch at its order as a block, plainly or packed (storage), appended to frame: returns
// its bytes, and in width its plain or packed width.
uint32_t FrameBuilder::storeOrdered(const Stretch& st, const uint32_t* stretch, bool isSigned,
                                    const std::string& name, uint64_t sequence, uint8_t storage,
                                    uint8_t& width, std::vector<uint8_t>& frame) {
    const auto differences = uint8_t(st.order - 1);
    if (differences > 0) {
        stretch_.resize(st.count);
        differencesOf(stretch, st.count, differences, stretch_.data());
        stretch = stretch_.data();
    }
    // The costs are exact, so only the storage kept is made: a block is not coded at all when
    // plain values (noise of 16-bit samples: 2 bytes a value, not 4) or packed ones (a side of
    // two close channels, a near-constant) are smaller.
    width = 0;
    const size_t at = frame.size();
    if (storage == kStoragePlain) {
        width = st.costs.plainBytes[st.order - 1];
        const auto stored = uint32_t(st.costs.plain(st.order, st.count));
        // Through a local pointer: stores of bytes may alias the vector's own, which the
        // compiler would then reload at every value.
        frame.resize(at + stored);
        storePlain(stretch, st.count, differences, width, frame.data() + at);
        return stored;
    }
    if (storage == kStoragePacked) {
        width = st.costs.packedBits[st.order - 1];
        const auto stored = uint32_t(st.costs.packed(st.order, st.count));
        frame.resize(at + stored);
        storePacked(stretch, st.count, differences, width, st.costs.packedBase[st.order - 1],
                    frame.data() + at);
        return stored;
    }
    EncodedBlock block;
    try {
        block = codec_.encode(stretch, st.count, isSigned);
    } catch (const FileError& e) {
        throw FileError(name + ": frame " + std::to_string(sequence) + ": " + e.what());
    }
    frame.insert(frame.end(), block.data, block.data + block.size);
    return block.size;
}

uint64_t FrameBuilder::planFrame(const CodingLevel& level, const uint32_t* planar, uint32_t values,
                                 uint32_t channels, bool isSigned,
                                 const std::vector<uint32_t>& pairs, std::vector<Plan>& plans) {
    plans.resize(channels);
    for (uint32_t c = 0; c < channels; ++c)
        plan(plans[c], level, planar + size_t(values) * c, kFormOwn, isSigned, values);
    for (size_t k = 0; k < pairs.size(); ++k) {
        uint32_t* side = derived_.data() + size_t(values) * 2 * k;
        planPair(plans, level, pairs[k], values, isSigned, side, side + values);
    }
    uint64_t bytes = uint64_t{kEntryBytes} * channels * blocksFor(values, level.stretchValues);
    for (const Plan& p : plans) bytes += p.bytes;
    return bytes;
}

void FrameBuilder::build(const FileInfo& info, const uint32_t* interleaved, uint32_t samples,
                         uint64_t sequence, uint64_t firstValue, const std::string& name,
                         BuiltFrame& out) {
    const uint32_t channels = info.channels;
    const uint32_t values = samples;
    // The channels apart, and the values CRC over them as they are.
    const uint32_t* planar = interleaved;  // one channel needs no copy
    if (channels > 1) {
        planar_.resize(size_t(values) * channels);
        deinterleave(interleaved, values, channels, planar_.data());
        planar = planar_.data();
    }
    out.valuesCrc = valuesCrc(planar, size_t(values) * channels);
    out.extremes.resize(channels);
    channelExtremes(planar, values, channels, info.isSigned, out.extremes.data());

    // Each channel at its best storages, then each pair at its best form; at a level of shorter
    // stretches, also the frame as level 0 codes it, kept when smaller, so that no level's
    // frame is larger than level 0's.
    const std::vector<uint32_t> twoChannels{0};
    const std::vector<uint32_t>& pairs = coding_.pairs   ? *coding_.pairs
                                         : channels == 2 ? twoChannels
                                                         : std::vector<uint32_t>{};
    derived_.resize(size_t(values) * 2 * pairs.size());
    const CodingLevel& level = kCodingLevels[coding_.level];
    const CodingLevel& blocksOnly = kCodingLevels[kBlocksOnlyLevel];
    uint32_t blocks = blocksFor(values, level.stretchValues);
    const uint64_t bytes = planFrame(level, planar, values, channels, info.isSigned, pairs, plans_);
    if (blocksFor(values, blocksOnly.stretchValues) != blocks &&
        planFrame(blocksOnly, planar, values, channels, info.isSigned, pairs, otherPlans_) <
            bytes) {
        std::swap(plans_, otherPlans_);
        blocks = blocksFor(values, blocksOnly.stretchValues);
    }

    const size_t entriesAt = kFrameHeaderBytes;
    const size_t storedAt = entriesAt + size_t(kEntryBytes) * channels * blocks;
    std::vector<uint8_t>& frame = out.bytes;
    frame.clear();
    frame.reserve(storedAt + size_t(kPlainValueBytes) * values * channels + kCrcBytes);
    frame.resize(storedAt, 0);

    size_t entryAt = entriesAt;
    for (uint32_t c = 0; c < channels; ++c) {
        const Plan& p = plans_[c];
        for (const Stretch& st : p.stretches) {
            uint8_t storage = kStoragePredicted, width = st.predictorOrder, differences = 0;
            uint32_t stored = 0;
            if (st.predicted) {
                stored = uint32_t(st.predictedBytes.size());
                frame.insert(frame.end(), st.predictedBytes.begin(), st.predictedBytes.end());
            } else {
                differences = uint8_t(st.order - 1);
                storage = st.costs.storage(st.order, st.count);
                stored = storeOrdered(st, p.source + st.first,
                                      stretchSigned(info.isSigned, differences, p.form), name,
                                      sequence, storage, width, frame);
            }
            uint8_t* entry = frame.data() + entryAt;  // after the inserts, which may move it
            storeLe32(entry + kEntryStoredBytesOffset, stored);
            storeLe32(entry + kEntryValuesOffset, st.count);
            entry[kEntryStorageOffset] = storage;
            entry[kEntryPlainBytesOffset] = width;
            entry[kEntryDifferencesOffset] = differences;
            entry[kEntryFormOffset] = p.form;
            entryAt += kEntryBytes;
        }
    }
    const auto frameBytes = uint32_t(frame.size() + kCrcBytes);
    uint8_t* h = frame.data();
    std::memcpy(h, kFrameSync, sizeof kFrameSync);
    storeLe32(h + kFrameBytesOffset, frameBytes);
    storeLe64(h + kSequenceOffset, sequence);
    storeLe64(h + kFirstValueOffset, firstValue);
    storeLe32(h + kFrameValuesOffset, values);
    storeLe16(h + kFrameChannelsOffset, channels);
    h[kBlocksPerChannelOffset] = uint8_t(blocks);
    h[kFrameFlagsOffset] = info.isSigned ? kFrameFlagSigned : 0;
    storeLe32(h + kValuesCrcOffset, out.valuesCrc);
    storeLe32(h + kFrameHeaderCrcOffset, crc32c(h, kFrameHeaderCrcOffset));
    appendLe32(frame, crc32c(frame.data(), frame.size()));
    out.values = values;
}

}  // namespace xelo::file
