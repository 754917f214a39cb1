/*
 * Stores a run of 32-bit values as a chunk of back-to-back single-channel frames, and reads such a
 * chunk back. Encoding cuts the run into frames that carry a sequence number and the index of
 * their first value. Both readers go through walkFrames, which checks each header and stops at the
 * first fault: chunkValues totals the values and finds their signedness, which a caller can use to
 * size the buffer decodeChunk fills. The readers return an empty string on success, else the
 * fault's words.
 */
#include "chunk_frames.h"

#include <algorithm>
#include <cstring>

#include "format/file_info.h"
#include "frames/frame_builder.h"
#include "frames/frame_reader.h"

namespace xelo::file {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

}  // namespace

void encodeChunk(const XeloModule& module, const uint32_t* values, uint64_t count, bool isSigned,
                 uint32_t level, std::vector<uint8_t>& out) {
    FileInfo info;
    info.isSigned = isSigned;
    info.channels = 1;
    FrameCoding coding;
    coding.level = level;
    checkFrameCoding(coding, 1, "chunk");
    FrameBuilder builder(module, coding);
    BuiltFrame frame;
    out.clear();
    for (uint64_t first = 0, sequence = 0; first < count; ++sequence) {
        // The last frame takes what is left: were frameLength 4096, 10000 values would make frames
        // of 4096, 4096 and 1808. A count of 0 leaves out empty.
        const auto part = uint32_t(std::min<uint64_t>(info.frameLength, count - first));
        builder.build(info, values + first, part, sequence, first, "chunk", frame);
        out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
        first += part;
    }
}

bool isFrameChunk(const uint8_t* bytes, size_t size) {
    return size >= sizeof kFrameSync && std::memcmp(bytes, kFrameSync, sizeof kFrameSync) == 0;
}

namespace {

// Walks the chunk's frames, each header checked and held inside the chunk, handing each to
// visit(header, its bytes, its sequence), which returns "" or its fault; the words say which
// frame a fault is in.
template <typename Visit>
std::string walkFrames(const uint8_t* bytes, size_t size, Visit visit) {
    uint64_t sequence = 0;
    for (size_t at = 0; at < size; ++sequence) {
        auto where = [&] {
            return "frame " + number(sequence) + " (at byte " + number(at) + "): ";
        };
        if (size - at < kFrameHeaderBytes) return where() + "cut short";
        FrameHeader h;
        std::string fault = parseFrameHeader(bytes + at, h);
        // Checked before visit runs, so a visitor may read the whole frame. Comparing with the
        // bytes left, not adding to `at`, avoids overflow.
        if (fault.empty() && h.frameBytes > size - at)
            fault = number(h.frameBytes) + " frame bytes, past the chunk's end";
        if (fault.empty()) fault = visit(h, bytes + at, sequence);
        if (!fault.empty()) return where() + fault;
        at += h.frameBytes;
    }
    return "";
}

}  // namespace

std::string chunkValues(const uint8_t* bytes, size_t size, uint64_t& count, bool& isSigned) {
    count = 0;
    return walkFrames(bytes, size, [&](const FrameHeader& h, const uint8_t*, uint64_t sequence) {
        // The walk's own counter picks the first frame, whatever its header claims. An empty chunk
        // leaves isSigned as the caller set it.
        if (sequence == 0) isSigned = h.isSigned;
        if (h.isSigned != isSigned)
            return std::string("values of another kind than the first frame's");
        count += h.values;
        return std::string();
    });
}

std::string decodeChunk(const XeloModule& module, const uint8_t* bytes, size_t size, bool isSigned,
                        uint32_t* out, uint64_t count) {
    FrameReader reader(module);
    uint64_t done = 0;
    std::string fault =
        walkFrames(bytes, size, [&](const FrameHeader& h, const uint8_t* frame, uint64_t sequence) {
            if (h.channels != 1 || h.isSigned != isSigned || h.sequence != sequence ||
                h.firstValue != done)
                return std::string("not the next frame of this chunk's values");
            // Must precede the decode, which writes at out + done. It also keeps done from passing
            // count, so the subtraction cannot wrap.
            if (h.values > count - done) return "more values than the chunk's " + number(count);
            std::string decoded = reader.decode(frame, h, false, out + done);
            done += h.values;
            return decoded;
        });
    // Catches a chunk that ends cleanly on a frame boundary but too early. After a fault, out may
    // already hold the values of earlier frames.
    if (fault.empty() && done != count)
        fault = "its frames hold " + number(done) + " values, not the chunk's " + number(count);
    return fault;
}

}  // namespace xelo::file
