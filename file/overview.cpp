// Both overviews walk the frames over their range once on the caller, answer what the index can,
// and hand the rest to decodeFramesInOrder as one list: the frames decode side by side, and what
// each gives is merged on the caller in the file's order, so the result is the same for every
// thread count.
#include "overview.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "support/file_error.h"
#include "support/ordered_work.h"

namespace xelo::file {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

// The empty range is refused before the subtraction: with `end` below `first`, `end - first` would
// wrap to a huge count.
void checkRange(const FileReader& reader, uint64_t first, uint64_t end) {
    const std::string& name = reader.source().name();
    if (first >= end)
        throw FileError(name + ": an empty range (" + number(first) + " to " + number(end) +
                        ") has no overview");
    reader.checkRange(first, end - first);
}

// Frames [lo, hi) of the reader's are those holding samples of [first, end).
std::pair<size_t, size_t> framesOver(const std::vector<FrameLocation>& frames, uint64_t first,
                                     uint64_t end) {
    // Both searches halve the list, so they rely on frames standing in value order without
    // overlap. With frames of 100 values at 0, 100 and 200, the range [150, 200) skips frame 0,
    // which ends at 100, and stops before frame 2, which starts at 200: the result is {1, 2}. A
    // range lying wholly in a gap gives lo == hi.
    auto lo = std::partition_point(frames.begin(), frames.end(), [&](const FrameLocation& f) {
        return f.header.firstValue + f.header.values <= first;
    });
    auto hi = std::partition_point(
        lo, frames.end(), [&](const FrameLocation& f) { return f.header.firstValue < end; });
    return {size_t(lo - frames.begin()), size_t(hi - frames.begin())};
}

// Samples of [first, end) in no frame of [lo, hi) (frames found by scanning past damage), each
// gap with the reader's words for what lies where its frames should.
std::vector<LostSamples> samplesInNoFrame(const FileReader& reader, size_t lo, size_t hi,
                                          uint64_t first, uint64_t end) {
    const std::vector<FrameLocation>& frames = reader.frames();
    std::vector<LostSamples> lost;
    // The first sample not yet accounted for. With frames [0, 100) and [200, 300) and the range
    // [50, 400), it moves from 50 to 100, reports [100, 200), moves to 300, and leaves [300, 400)
    // for the check after the loop.
    uint64_t expected = first;
    for (size_t k = lo; k < hi; ++k) {
        const uint64_t at = frames[k].header.firstValue;
        if (at > expected) lost.push_back({expected, at, reader.lostValuesText(k, expected, at)});
        // The last frame may run past `end`; `expected` then passes it too, and no gap is reported
        // at the tail.
        expected = std::max(expected, at + frames[k].header.values);
    }
    if (expected < end) lost.push_back({expected, end, reader.lostValuesText(hi, expected, end)});
    return lost;
}

// Decodes frames[k] for each k of `chosen`, in order: use(slot, k, planar) on the thread that
// decoded it, then done(slot, k, fault) on the caller.
void decodeChosen(FileReader& reader, const std::vector<size_t>& chosen, OrderedWork& work,
                  const std::function<void(size_t, size_t, const uint32_t*)>& use,
                  const std::function<void(size_t, size_t, const std::string&)>& done) {
    // The decoder walks a contiguous list, so the chosen frames are copied into one. Its index `s`
    // counts within that copy, and `chosen[s]` turns it back into the reader's frame number for
    // both callbacks.
    std::vector<FrameLocation> subset;
    subset.reserve(chosen.size());
    for (size_t k : chosen) subset.push_back(reader.frames()[k]);
    std::vector<std::unique_ptr<FrameWorker>> workers;
    decodeFramesInOrder(
        work, workers, reader.module(), reader.source(), subset, 0, subset.size(), false,
        [&](unsigned, size_t slot, size_t s, const uint32_t* planar) {
            use(slot, chosen[s], planar);
        },
        [&](size_t slot, size_t s, const std::string& fault) { done(slot, chosen[s], fault); });
}

// Gaps are collected before any frame is decoded and failed frames are added afterwards, so the
// two sorted sequences have to be put into one order.
void sortLost(std::vector<LostSamples>& lost) {
    std::sort(lost.begin(), lost.end(),
              [](const LostSamples& a, const LostSamples& b) { return a.first < b.first; });
}

}  // namespace

Envelope readEnvelope(FileReader& reader, uint64_t first, uint64_t end, uint64_t bins,
                      unsigned threads) {
    checkRange(reader, first, end);
    const std::string& name = reader.source().name();
    // Zero has to be refused here, since the split below divides by `bins`.
    if (bins == 0) throw FileError(name + ": an envelope of no bins");
    if (bins > kMostEnvelopeBins)
        throw FileError(name + ": an envelope of " + number(bins) + " bins, more than " +
                        number(kMostEnvelopeBins));
    const uint64_t n = end - first;
    // At most a bin per sample, so `step` is at least 1 and no bin of the even split is empty. The
    // limit on values is tested after this, so a short range is not refused for the many bins
    // asked of it.
    bins = std::min(bins, n);
    const FileInfo& info = reader.info();
    const uint32_t channels = info.channels;
    // The product cannot wrap: `bins` is at most 2^31 by now and `channels` is a 32-bit count,
    // which keeps it below 2^63.
    if (bins * channels > kMostEnvelopeValues)
        throw FileError(name + ": an envelope of " + number(bins) + " bins of " + number(channels) +
                        " channels, more than " + number(kMostEnvelopeValues) +
                        " least and greatest values");
    const std::vector<FrameLocation>& frames = reader.frames();
    const auto [lo, hi] = framesOver(frames, first, end);

    Envelope e;
    e.channels = channels;
    e.edges.resize(size_t(bins) + 1);
    // An even split, in 64 bits: i * rest stays below bins^2 <= 2^62.
    const uint64_t step = n / bins, rest = n % bins;
    // The remainder is spread over the bins rather than left to the last. For 10 samples from 0 in
    // 4 bins, step = 2 and rest = 2, giving the edges 0, 2, 5, 7, 10; the last term at i == bins
    // is exactly `rest`, so the final edge is `end`.
    for (uint64_t i = 0; i <= bins; ++i) e.edges[size_t(i)] = first + i * step + i * rest / bins;

    // The edges depend on the frames alone, not on what the index holds, so that the same
    // frames give the same bins from any file.
    uint64_t longest = 0;
    // Tiling needs three things: the first frame reaches back to `first`, each frame starts where
    // the one before ends, and the last reaches `end`. An empty frame list makes it false at once.
    bool tiled = lo < hi && frames[lo].header.firstValue <= first;
    for (size_t k = lo; k < hi; ++k) {
        const FrameHeader& h = frames[k].header;
        longest = std::max<uint64_t>(longest, h.values);
        if (k + 1 < hi) tiled = tiled && frames[k + 1].header.firstValue == h.firstValue + h.values;
    }
    // The test of `tiled` must come first: with lo == hi it is false, and `frames[hi - 1]` is not
    // read.
    tiled = tiled && frames[hi - 1].header.firstValue + frames[hi - 1].header.values >= end;
    if (tiled && bins > 1 && step >= longest) {
        // Where frames tile the range, each edge lies in one and moves to its nearer boundary
        // (the lower on a tie). Bins at least a frame long cannot close up so; should one, the
        // even split stands.
        std::vector<uint64_t> snapped = e.edges;
        bool rising = true;
        // `k` is kept from edge to edge, as the edges rise: the frames are walked once for all of
        // them.
        size_t k = lo;
        for (size_t i = 1; i < size_t(bins); ++i) {
            const uint64_t x = e.edges[i];
            while (k + 1 < hi && frames[k + 1].header.firstValue <= x) ++k;
            const uint64_t a = frames[k].header.firstValue, b = a + frames[k].header.values;
            // With frames of 100 values and the range [0, 1000) in 3 bins, the edge 333 lies in
            // [300, 400) and moves down to 300, while 666 lies in [600, 700) and moves up to 700.
            uint64_t y = b - x < x - a ? b : a;
            // An inner edge has to stay strictly between the range's ends, or the first or last
            // bin would hold no samples.
            if (y <= first || y >= end) y = x;
            rising = rising && y > snapped[i - 1];
            snapped[i] = y;
        }
        if (rising && snapped[size_t(bins) - 1] < end) e.edges = std::move(snapped);
    }

    e.extremes.assign(size_t(bins) * channels, Extremes{});
    e.filled.assign(size_t(bins), 0);
    // The first pair a bin gets is copied, not widened: a fresh Extremes is {0, 0}, and widening
    // it would bring a zero into a bin whose values are, say, 5 to 9. It writes shared bins
    // without a lock, so it is called only on the caller: in the index loop and in the in-order
    // callback.
    auto take = [&](size_t b, const Extremes* x) {
        Extremes* to = e.extremes.data() + b * channels;
        for (uint32_t c = 0; c < channels; ++c) {
            if (e.filled[b]) {
                widen(to[c], x[c], info.isSigned);
            } else {
                to[c] = x[c];
            }
        }
        e.filled[b] = 1;
    };
    // The bin holding sample v.
    auto binOf = [&](uint64_t v) {
        // upper_bound finds the first edge past `v`, so a sample on an edge belongs to the bin
        // that starts there: with the edges 0, 2, 5, sample 2 gives bin 1. `v` must lie in [first,
        // end), since a smaller one would wrap to a huge index.
        return size_t(std::upper_bound(e.edges.begin(), e.edges.end(), v) - e.edges.begin()) - 1;
    };

    std::vector<size_t> chosen;
    for (size_t k = lo; k < hi; ++k) {
        const FrameHeader& h = frames[k].header;
        // A frame that starts before the range is looked up by its first sample inside it. It then
        // fails the test against `edges[b]` and is decoded, because its index values also cover
        // samples outside the range.
        const size_t b = binOf(std::max(first, h.firstValue));
        if (reader.hasExtremes() && h.firstValue >= e.edges[b] &&
            h.firstValue + h.values <= e.edges[b + 1]) {
            take(b, reader.frameExtremes(k));
            ++e.framesFromIndex;
        } else {
            chosen.push_back(k);
        }
    }
    e.lost = samplesInNoFrame(reader, lo, hi, first, end);
    if (!chosen.empty()) {
        OrderedWork work(threadsFor(threads, reader.threadBytes()));
        // What a decoded frame gave: its bins' values, from its first bin on.
        std::vector<size_t> firstBin(work.window());
        std::vector<std::vector<Extremes>> parts(work.window());
        decodeChosen(
            reader, chosen, work,
            [&](size_t slot, size_t k, const uint32_t* planar) {
                const FrameHeader& h = frames[k].header;
                const uint64_t a = std::max(first, h.firstValue);
                const uint64_t z = std::min(end, h.firstValue + h.values);
                std::vector<Extremes>& part = parts[slot];
                // Slots are reused, so the pairs of an earlier frame must go before this frame's
                // are appended.
                part.clear();
                firstBin[slot] = binOf(a);
                // Cuts the frame at the bin edges. A frame [100, 200) over the edges 0, 150, 300
                // gives offsets 0 to 50 for bin 0 and 50 to 100 for bin 1. Each piece holds at
                // least one sample, as extremesOf requires.
                for (size_t b = firstBin[slot]; b < size_t(bins) && e.edges[b] < z; ++b) {
                    const uint64_t from = std::max(a, e.edges[b]) - h.firstValue;
                    const uint64_t to = std::min(z, e.edges[b + 1]) - h.firstValue;
                    for (uint32_t c = 0; c < channels; ++c)
                        part.push_back(extremesOf(planar + size_t(h.values) * c + from,
                                                  size_t(to - from), info.isSigned));
                }
            },
            [&](size_t slot, size_t k, const std::string& fault) {
                ++e.framesDecoded;
                const FrameHeader& h = frames[k].header;
                if (!fault.empty()) {
                    // Only the part of the frame inside the range counts as lost. Its bins stay
                    // unfilled unless another frame gives them values, and returning here keeps
                    // the slot's contents out of them.
                    e.lost.push_back({std::max(first, h.firstValue),
                                      std::min(end, h.firstValue + h.values), fault});
                    return;
                }
                const std::vector<Extremes>& part = parts[slot];
                // `part` holds `channels` pairs for each bin in turn, so entry j belongs to bin
                // firstBin + j. A bin shared by several frames is widened by each.
                for (size_t j = 0; j * channels < part.size(); ++j)
                    take(firstBin[slot] + j, part.data() + j * channels);
            });
    }
    sortLost(e.lost);
    return e;
}

FoundReport findPassing(FileReader& reader, uint64_t first, uint64_t end, const Bounds& bounds,
                        const std::function<void(uint64_t, uint64_t)>& found, unsigned threads) {
    checkRange(reader, first, end);
    const FileInfo& info = reader.info();
    const std::string& name = reader.source().name();
    if (!bounds.above && !bounds.below) throw FileError(name + ": no bound to find values past");
    if (bounds.channel && *bounds.channel >= info.channels)
        throw FileError(name + ": no channel " + number(*bounds.channel + 1) + " (it holds " +
                        number(info.channels) + ")");
    // The channels looked at are [c0, c1): the one asked for, or all of them.
    const uint32_t c0 = bounds.channel ? *bounds.channel : 0;
    const uint32_t c1 = bounds.channel ? *bounds.channel + 1 : info.channels;
    // Both comparisons are strict, and either is enough: with above = 10 and below = 0, the values
    // 11 and -1 pass, while 10, 0 and 5 do not. 64 bits hold signed and unsigned 32-bit values
    // alike.
    auto passes = [&](int64_t v) {
        return (bounds.above && v > *bounds.above) || (bounds.below && v < *bounds.below);
    };

    const std::vector<FrameLocation>& frames = reader.frames();
    const auto [lo, hi] = framesOver(frames, first, end);
    FoundReport report;
    std::vector<size_t> chosen;
    for (size_t k = lo; k < hi; ++k) {
        // Without index values `may` starts true, and the loop asks the reader for none. With
        // them, testing the two extremes is enough: some value lies above a bound exactly when the
        // greatest does, and below one exactly when the least does.
        bool may = !reader.hasExtremes();
        for (uint32_t c = c0; c < c1 && !may; ++c) {
            const Extremes& x = reader.frameExtremes(k)[c];
            may = passes(sampleValue(info, x.greatest)) || passes(sampleValue(info, x.least));
        }
        if (may) {
            chosen.push_back(k);
        } else {
            ++report.framesSkipped;
        }
    }
    report.lost = samplesInNoFrame(reader, lo, hi, first, end);
    if (chosen.empty()) return report;

    OrderedWork work(threadsFor(threads, reader.threadBytes()));
    std::vector<std::vector<uint8_t>> marks(work.window());
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> runs(work.window());
    // The run still growing, kept across frames so that one crossing a frame boundary is reported
    // once. Only the caller's callback touches it.
    bool open = false;
    uint64_t runFirst = 0, runEnd = 0;
    decodeChosen(
        reader, chosen, work,
        [&](size_t slot, size_t k, const uint32_t* planar) {
            const FrameHeader& h = frames[k].header;
            // Here `a` and `z` are offsets within the frame, not positions in the file;
            // `h.firstValue` is added back when the runs are stored.
            const uint64_t a = std::max(first, h.firstValue) - h.firstValue;
            const uint64_t z = std::min(end, h.firstValue + h.values) - h.firstValue;
            std::vector<uint8_t>& mark = marks[slot];
            mark.assign(size_t(z - a), 0);
            // The marks are combined over the channels, so a sample counts once however many of
            // its channels pass.
            for (uint32_t c = c0; c < c1; ++c) {
                const uint32_t* v = planar + size_t(h.values) * c + a;
                for (size_t i = 0; i < mark.size(); ++i)
                    mark[i] |= uint8_t(passes(sampleValue(info, v[i])));
            }
            std::vector<std::pair<uint64_t, uint64_t>>& r = runs[slot];
            r.clear();
            // Turns the marks into runs as long as they go: the marks 0 1 1 0 1 in a frame
            // starting at 100 give [101, 103) and [104, 105).
            for (size_t i = 0; i < mark.size();) {
                if (!mark[i]) {
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j < mark.size() && mark[j]) ++j;
                r.emplace_back(h.firstValue + a + i, h.firstValue + a + j);
                i = j;
            }
        },
        [&](size_t slot, size_t k, const std::string& fault) {
            ++report.framesDecoded;
            if (!fault.empty()) {
                const FrameHeader& h = frames[k].header;
                report.lost.push_back(
                    {std::max(first, h.firstValue), std::min(end, h.firstValue + h.values), fault});
                return;
            }
            for (const auto& [a, z] : runs[slot]) {
                // A run that starts exactly where the open one ends continues it. Any other closes
                // it, so a skipped or failed frame between two runs keeps them apart, as their
                // positions do not meet.
                if (open && a == runEnd) {
                    runEnd = z;
                    continue;
                }
                if (open) found(runFirst, runEnd);
                open = true;
                runFirst = a;
                runEnd = z;
            }
        });
    // The last run has no successor to close it, so it is handed over here.
    if (open) found(runFirst, runEnd);
    sortLost(report.lost);
    return report;
}

}  // namespace xelo::file
