// Overviews of a file: the least and greatest values of each of many bins of a range (what a
// plot draws, a pixel column a bin), and the runs of samples whose values pass a bound. Both are
// answered from the index's least and greatest values of each frame wherever they can be, and
// decode only the frames they must look into (each then checked by its CRCs, as any read is): a
// frame a bin's edge cuts, or one whose values may pass the bound. A file without those values
// in its index (minor 0, or an index not found) has every frame in the range decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_reader.h"
#include "frames/value_extremes.h"

namespace xelo::file {

// Samples [first, end) that no overview could see: a frame that failed its checks, or values in
// no frame found.
struct LostSamples {
    uint64_t first = 0, end = 0;
    std::string fault;  // why, in words ("frame 3 (values ...): ...")
};

struct Envelope {
    // Bin b holds samples [edges[b], edges[b + 1]).
    std::vector<uint64_t> edges;
    uint32_t channels = 0;
    // Bin b's values of channel c at extremes[b * channels + c], where filled[b]; a bin all of
    // whose samples were lost is not filled.
    std::vector<Extremes> extremes;
    std::vector<uint8_t> filled;
    std::vector<LostSamples> lost;  // in order
    uint64_t framesFromIndex = 0, framesDecoded = 0;
    size_t bins() const { return filled.size(); }
};

// The most bins an envelope is cut into, and the most least-and-greatest pairs it holds (bins
// times channels: 2 GiB of them), so that no count wraps on a 32-bit host.
constexpr uint64_t kMostEnvelopeBins = uint64_t{1} << 31;
constexpr uint64_t kMostEnvelopeValues = uint64_t{1} << 28;

// The envelope of samples [first, end) in `bins` bins (fewer when the range holds fewer
// samples: a sample a bin). The bins split the range evenly; when each is at least as long as
// the longest frame in the range and the frames tile it (no values lost between them), each edge
// inside the range moves to the nearest frame boundary (by less than half a frame, less than half
// a bin), so that every frame lies whole in one bin and the index alone answers it where it holds
// the frames' least and greatest values: only the frames the range's own ends cut are decoded.
// Narrower bins keep the even split, and the frames they touch are decoded. Either way each bin's
// values are exactly the least and greatest of its samples. Frames decode on up to `threads`
// threads (0: the default). Throws FileError for an empty range, one past the end, or no bins.
Envelope readEnvelope(FileReader& reader, uint64_t first, uint64_t end, uint64_t bins,
                      unsigned threads = 1);

// Where values pass a bound: above `above` or below `below` (as the file's kind orders its
// values), in channel `channel` or in any.
struct Bounds {
    std::optional<int64_t> above, below;
    std::optional<uint32_t> channel;
};

struct FoundReport {
    std::vector<LostSamples> lost;
    uint64_t framesSkipped = 0, framesDecoded = 0;
};

// Each run of consecutive samples of [first, end) with a value passing `bounds`, handed to
// found(first, end) in order as soon as it is known. A frame whose least and greatest values in
// the index cannot pass is skipped; the others are decoded on up to `threads` threads.
FoundReport findPassing(FileReader& reader, uint64_t first, uint64_t end, const Bounds& bounds,
                        const std::function<void(uint64_t first, uint64_t end)>& found,
                        unsigned threads = 1);

}  // namespace xelo::file
