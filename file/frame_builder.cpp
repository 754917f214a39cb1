/*
 * Turns one frame of interleaved values into its stored bytes: header, one entry per channel, the
 * channels' data, and a closing CRC. build() splits the channels, picks a prediction order for
 * each, lets planPair() replace paired channels by side or mid forms where that costs less, then
 * writes each channel as a coded block or as plain bytes. The choices travel in plans_, whose
 * sources point into the input, planar_ or derived_, so those must stay put until the last channel
 * is written. These buffers are members kept between calls, so one builder can run only one build
 * at a time.
 */
#include "frame_builder.h"

#include <algorithm>
#include <cstring>

#include "crc32c.h"
#include "file_error.h"
#include "le_store.h"

namespace xelo::file {

// Planning relies on what this establishes: planPair() indexes plans_ at left and left + 1, and
// overlapping pairs would replan a channel already replaced. With no pairs given, only the order
// is checked.
void checkFrameCoding(const FrameCoding& coding, uint32_t channels, const std::string& name) {
    if (coding.maxOrder < 1 || coding.maxOrder > kMaxOrder)
        throw FileError(name + ": prediction order " + std::to_string(coding.maxOrder) +
                        ", outside 1.." + std::to_string(kMaxOrder));
    if (!coding.pairs) return;
    std::vector<bool> taken(channels, false);
    for (uint32_t c : *coding.pairs) {
        // The first test also covers the largest uint32_t, for which c + 1 wraps to 0 and would
        // pass the second.
        if (c >= channels || c + 1 >= channels)
            throw FileError(name + ": no channels " + std::to_string(c) + " and " +
                            std::to_string(uint64_t{c} + 1) + " to pair among " +
                            std::to_string(channels));
        // With 3 channels, pairs 0 and 1 clash: the first takes channels 0 and 1, so the second
        // finds channel 1 taken.
        if (taken[c] || taken[c + 1])
            throw FileError(name + ": channel pairs overlap at channel " + std::to_string(c));
        taken[c] = taken[c + 1] = true;
    }
}

// Only a strictly smaller cost displaces the best so far, so equal costs keep the lowest order.
uint32_t FrameBuilder::bestOrder(const OrderCosts& costs, uint32_t values) const {
    uint32_t best = 1;
    for (uint32_t order = 2; order <= coding_.maxOrder; ++order) {
        if (costs.stored(order, values) < costs.stored(best, values)) best = order;
    }
    return best;
}

// Weighs the pair's four forms (L R, L S, S R, M S), each channel at its best order; a side
// needing 33 bits somewhere in the frame keeps the pair as it is.
void FrameBuilder::planPair(uint32_t left, uint32_t values, bool isSigned, uint32_t* side,
                            uint32_t* mid) {
    Plan& l = plans_[left];
    Plan& r = plans_[left + 1];
    if (!sideFits(l.source, r.source, values, isSigned)) return;
    makeSide(l.source, r.source, values, side);
    makeMid(l.source, r.source, values, isSigned, mid);
    Plan s{side, kFormSideOfPrevious, 1, {}};
    Plan m{mid, kFormMid, 1, {}};
    // The side is measured as signed whatever the input is, since a difference of unsigned values
    // can be negative.
    measureOrders(side, values, true, s.costs);
    measureOrders(mid, values, isSigned, m.costs);
    s.order = bestOrder(s.costs, values);
    m.order = bestOrder(m.costs, values);
    auto cost = [&](const Plan& p) { return p.costs.stored(p.order, values); };
    // With costs L 100, R 90, S 20 and M 95 the forms cost 190, 120, 110 and 115, so the third
    // wins: side in the left slot, right unchanged.
    const uint64_t forms[4] = {cost(l) + cost(r), cost(l) + cost(s), cost(s) + cost(r),
                               cost(m) + cost(s)};
    // The first of equals: plain left and right when nothing is gained.
    const auto chosen = size_t(std::min_element(forms, forms + 4) - forms);
    if (chosen == 1) {
        r = s;
    } else if (chosen == 2) {
        l = s;
        // s was made for the right slot, where its partner comes before it; in the left slot the
        // partner comes after, so the form must change.
        l.form = kFormSideOfNext;
    } else if (chosen == 3) {
        l = m;
        r = s;
    }
}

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
    // Header and entries are zeroed now and filled once the sizes are known, so nothing from the
    // buffer's last frame remains in them.
    frame.resize(storedAt, 0);

    // The channels apart, and the values CRC over them as they are.
    const uint32_t* planar = interleaved;  // one channel needs no copy
    if (channels > 1) {
        planar_.resize(size_t(values) * channels);
        for (uint32_t c = 0; c < channels; ++c) {
            uint32_t* to = planar_.data() + size_t(values) * c;
            const uint32_t* from = interleaved + c;
            // Two channels L0 R0 L1 R1 become L0 L1 R0 R1.
            for (uint32_t i = 0; i < values; ++i) to[i] = from[size_t(i) * channels];
        }
        planar = planar_.data();
    }
    out.valuesCrc = valuesCrc(planar, size_t(values) * channels);

    // Each channel at its best order, then each pair at its best form.
    plans_.assign(channels, Plan{});
    for (uint32_t c = 0; c < channels; ++c) {
        Plan& p = plans_[c];
        p.source = planar + size_t(values) * c;
        measureOrders(p.source, values, info.isSigned, p.costs);
        p.order = bestOrder(p.costs, values);
    }
    const std::vector<uint32_t> twoChannels{0};
    // Given pairs win, even an empty list, which turns pairing off; otherwise only a two-channel
    // frame is paired.
    const std::vector<uint32_t>& pairs =
        coding_.pairs ? *coding_.pairs : channels == 2 ? twoChannels : std::vector<uint32_t>{};
    // Sized once for all pairs, a side and a mid each, because plans keep pointers into it that a
    // later resize could invalidate.
    derived_.resize(size_t(values) * 2 * pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k) {
        uint32_t* side = derived_.data() + size_t(values) * 2 * k;
        planPair(pairs[k], values, info.isSigned, side, side + values);
    }

    for (uint32_t c = 0; c < channels; ++c) {
        const Plan& p = plans_[c];
        const auto differences = uint8_t(p.order - 1);
        const bool isSigned = stretchSigned(info.isSigned, differences, p.form);
        const uint32_t* stretch = p.source;
        if (differences > 0) {
            // Differences are taken in place, so they need a copy: the source may be the caller's
            // own input.
            stretch_.assign(p.source, p.source + values);
            takeDifferences(stretch_.data(), values, differences);
            stretch = stretch_.data();
        }
        uint8_t storage = kStorageBlock;
        uint8_t width = 0;
        const size_t at = frame.size();
        const uint64_t plainBytes = p.costs.plain(p.order, values);
        uint32_t stored = 0;
        // Plain when that is smaller than the block (noise of 16-bit samples: 2 bytes a value,
        // not 4): the costs are exact, so the block is not coded at all then.
        if (plainBytes < p.costs.blockBytes[p.order - 1]) {
            storage = kStoragePlain;
            width = p.costs.plainBytes[p.order - 1];
            stored = uint32_t(plainBytes);
            // Through a local pointer: stores of bytes may alias the vector's own, which the
            // compiler would then reload at every value.
            frame.resize(at + stored);
            uint8_t* plain = frame.data() + at;
            for (uint32_t i = 0; i < values; ++i) {
                // The leading values, one per difference taken, keep the full kPlainValueBytes;
                // only the rest use the narrower width. At order 3 that is the first two values.
                const unsigned w = i < differences ? kPlainValueBytes : width;
                for (unsigned b = 0; b < w; ++b) plain[b] = uint8_t(stretch[i] >> (8 * b));
                plain += w;
            }
        } else {
            EncodedBlock block;
            try {
                block = codec_.encode(stretch, values, isSigned);
            } catch (const FileError& e) {
                throw FileError(name + ": frame " + std::to_string(sequence) + ": " + e.what());
            }
            stored = block.size;
            frame.insert(frame.end(), block.data, block.data + block.size);
        }
        // Found afresh for each channel, as growing the frame may have moved its bytes.
        uint8_t* entry = frame.data() + entriesAt + size_t(kEntryBytes) * c;
        storeLe32(entry + kEntryStoredBytesOffset, stored);
        storeLe32(entry + kEntryValuesOffset, values);
        entry[kEntryStorageOffset] = storage;
        entry[kEntryPlainBytesOffset] = width;
        entry[kEntryDifferencesOffset] = differences;
        entry[kEntryFormOffset] = p.form;
    }
    // Counts the closing CRC, which is not appended yet.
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
    storeLe32(h + kValuesCrcOffset, out.valuesCrc);
    // Covers the header bytes before its own field, so those must all be set by now; the closing
    // CRC then covers this one too.
    storeLe32(h + kFrameHeaderCrcOffset, crc32c(h, kFrameHeaderCrcOffset));
    appendLe32(frame, crc32c(frame.data(), frame.size()));
    out.values = values;
}

}  // namespace xelo::file
