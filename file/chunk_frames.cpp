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
        const auto part = uint32_t(std::min<uint64_t>(info.frameLength, count - first));
        builder.build(info, values + first, part, sequence, first, "chunk", frame);
        out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
        first += part;
    }
}

bool isFrameChunk(const uint8_t* bytes, size_t size) {
    return size >= sizeof kFrameSync && std::memcmp(bytes, kFrameSync, sizeof kFrameSync) == 0;
}

std::string chunkValues(const uint8_t* bytes, size_t size, uint64_t& count, bool& isSigned) {
    count = 0;
    for (size_t at = 0, sequence = 0; at < size; ++sequence) {
        const std::string where = "frame " + number(sequence) + " (at byte " + number(at) + "): ";
        if (size - at < kFrameHeaderBytes) return where + "cut short";
        FrameHeader h;
        const std::string fault = parseFrameHeader(bytes + at, h);
        if (!fault.empty()) return where + fault;
        if (h.frameBytes > size - at)
            return where + number(h.frameBytes) + " frame bytes, past the chunk's end";
        if (sequence == 0) isSigned = h.isSigned;
        if (h.isSigned != isSigned) return where + "values of another kind than the first frame's";
        count += h.values;
        at += h.frameBytes;
    }
    return "";
}

std::string decodeChunk(const XeloModule& module, const uint8_t* bytes, size_t size, bool isSigned,
                        uint32_t* out, uint64_t count) {
    FrameReader reader(module);
    uint64_t done = 0, sequence = 0;
    size_t at = 0;
    while (at < size) {
        const std::string where = "frame " + number(sequence) + " (at byte " + number(at) + "): ";
        if (size - at < kFrameHeaderBytes) return where + "cut short";
        FrameHeader h;
        std::string fault = parseFrameHeader(bytes + at, h);
        if (!fault.empty()) return where + fault;
        if (h.frameBytes > size - at)
            return where + number(h.frameBytes) + " frame bytes, past the chunk's end";
        if (h.channels != 1 || h.isSigned != isSigned || h.sequence != sequence ||
            h.firstValue != done)
            return where + "not the next frame of this chunk's values";
        if (h.values > count - done) return where + "more values than the chunk's " + number(count);
        fault = reader.decode(bytes + at, h, false, out + done);
        if (!fault.empty()) return where + fault;
        done += h.values;
        at += h.frameBytes;
        ++sequence;
    }
    if (done != count)
        return "its frames hold " + number(done) + " values, not the chunk's " + number(count);
    return "";
}

}  // namespace xelo::file
