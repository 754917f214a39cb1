// One frame's bytes from its values: each channel (or a pair's side or mid) stored in the fewest
// bytes, as a block, plainly or packed at its best order of differences (frame_coding.h), or
// from the level's predictors (predicted_storage.h). The
// bytes depend on the values, the FileInfo, the FrameCoding, the frame's sequence number and first
// value alone, so frames built on any thread, in any order, are the bytes a serial writer
// writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/file_info.h"
#include "frames/block_codec.h"
#include "frames/coding_levels.h"
#include "frames/frame_coding.h"
#include "frames/value_extremes.h"

namespace xelo::file {

// What the writer may do to a frame's channels before the block codes them.
struct FrameCoding {
    uint32_t maxOrder = kMaxOrder;  // orders 1 .. maxOrder are weighed; 1 codes as the block does
    // Adjacent pairs (c, c + 1), named by c, weighed as side and mid too; none given: two
    // channels make a pair, more make none.
    std::optional<std::vector<uint32_t>> pairs;
    uint32_t level = kDefaultLevel;  // coding_levels.h: 0 blocks only, to kMaxLevel
};

// The file's major version for a coding: version 2 when it stores no predicted stretch.
uint16_t majorVersionFor(const FrameCoding& coding);
// The coding that continues a file of version `major` (appended to, or recovered), so that the
// readers of its version still read all of it: version 2 without predicted stretches, version 1
// also with the values as they are, order 1, no pairs; 0, a version unknown, as asked.
FrameCoding codingToContinue(uint16_t major, FrameCoding coding);

// Throws FileError naming `name` unless coding suits `channels`: maxOrder 1..kMaxOrder, a level
// 0..kMaxLevel, pairs of channels that exist and do not overlap.
void checkFrameCoding(const FrameCoding& coding, uint32_t channels, const std::string& name);

// Why `pairs` (each two channels, numbered from `base`: 1 where people count them, as the tool
// does, 0 in code) cannot be coded as pairs among `channels`, or "" when they can. The one
// statement of the rule (two adjacent channels that both exist, no channel in two pairs), in
// the words every refusal of it uses: the tool's, the package's and the writer's.
std::string pairsFault(const std::vector<std::pair<int64_t, int64_t>>& pairs, uint32_t channels,
                       int base);

struct BuiltFrame {
    std::vector<uint8_t> bytes;
    uint32_t values = 0;             // per channel
    uint32_t valuesCrc = 0;          // what the frame's header and the index's values check hold
    std::vector<Extremes> extremes;  // each channel's, for the index
};

class FrameBuilder {
public:
    FrameBuilder(const XeloModule& module, FrameCoding coding)
        : codec_(module), coding_(std::move(coding)) {}

    // `samples` samples of info.channels interleaved values as frame `sequence`, whose first
    // value is `firstValue`, into out (its buffers reused). A fault is a FileError naming
    // `name` and the frame.
    void build(const FileInfo& info, const uint32_t* interleaved, uint32_t samples,
               uint64_t sequence, uint64_t firstValue, const std::string& name, BuiltFrame& out);

private:
    // How one channel's blocks are stored: its form, what it holds before the differences, and
    // each stretch's order.
    struct Stretch {
        uint32_t first = 0, count = 0, order = 1;
        OrderCosts costs;
        bool predicted = false;  // stored predicted, in predictedBytes, instead
        std::vector<uint8_t> predictedBytes;
        uint8_t predictorOrder = 0;
        uint64_t bytes() const;
    };
    struct Plan {
        const uint32_t* source = nullptr;
        uint8_t form = kFormOwn;
        std::vector<Stretch> stretches;
        uint64_t bytes = 0;  // stored, all stretches at their orders
    };
    void plan(Plan& p, const CodingLevel& level, const uint32_t* source, uint8_t form,
              bool isSigned, uint32_t values);
    uint64_t planFrame(const CodingLevel& level, const uint32_t* planar, uint32_t values,
                       uint32_t channels, bool isSigned, const std::vector<uint32_t>& pairs,
                       std::vector<Plan>& plans);
    uint32_t storeOrdered(const Stretch& st, const uint32_t* stretch, bool isSigned,
                          const std::string& name, uint64_t sequence, uint8_t storage,
                          uint8_t& width, std::vector<uint8_t>& frame);
    void planPair(std::vector<Plan>& plans, const CodingLevel& level, uint32_t left,
                  uint32_t values, bool isSigned, uint32_t* side, uint32_t* mid);

    BlockCodec codec_;
    FrameCoding coding_;
    std::vector<uint32_t> planar_;   // the frame's channels, de-interleaved (several channels)
    std::vector<uint32_t> derived_;  // each pair's side and mid
    std::vector<uint32_t> stretch_;  // what one entry stores, differences taken
    std::vector<Plan> plans_, otherPlans_;
    PredictedStretch predicted_, predictedScratch_;
    FitBuffers fitBuffers_;
};

}  // namespace xelo::file
