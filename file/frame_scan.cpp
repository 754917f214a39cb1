// Scanning trusts a frame only once its header CRC and its frame CRC both check, and keeps its
// cost linear in the bytes scanned whatever they hold:
//  - the search for a sync marker reads each byte once, and a candidate costs one 40-byte header;
//  - a frame CRC is computed only over a sound header's frame that lies wholly inside the range,
//    and when it fails the scan resumes after that frame, so no byte is summed twice (a sound
//    header's length is trusted: finding a frame inside another's bytes would take a CRC
//    collision, or a file made to mislead);
//  - a header whose frame runs past the range costs nothing more: the search goes on after its
//    sync marker, since the frames after a damaged length field are still worth finding.
// Frames are summed in chunks, so memory stays small whatever a header claims.
#include "frame_scan.h"

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"
#include "format/crc32c.h"
#include "support/file_error.h"

namespace xelo::file {

namespace {

constexpr size_t kChunkBytes = size_t{1} << 20;

// Bytes of the source in chunks, kept so that the sync search and the header reads that follow
// it mostly hit memory already read.
class Window {
public:
    explicit Window(const ByteSource& source) : source_(source) {}

    // count bytes at offset (count <= kChunkBytes), which must lie in the source.
    const uint8_t* at(uint64_t offset, size_t count) {
        if (const uint8_t* v = source_.view(offset, count)) return v;
        if (offset < start_ || offset + count > start_ + buffer_.size()) {
            size_t n = size_t(std::min<uint64_t>(kChunkBytes, source_.size() - offset));
            n = std::max(n, count);
            buffer_.resize(n);
            source_.read(offset, buffer_.data(), n);
            start_ = offset;
        }
        return buffer_.data() + (offset - start_);
    }

    // At least `least` and at most `most` bytes at offset (which, with `least` bytes, must lie
    // in the source), as many as the window holds already: a search that moves forward through
    // it reads each byte of the source once, however often it restarts.
    const uint8_t* span(uint64_t offset, size_t least, size_t most, size_t& got) {
        if (const uint8_t* v = source_.view(offset, most)) {
            got = most;
            return v;
        }
        if (offset < start_ || offset + least > start_ + buffer_.size()) at(offset, least);
        got = size_t(std::min<uint64_t>(most, start_ + buffer_.size() - offset));
        return buffer_.data() + (offset - start_);
    }

private:
    const ByteSource& source_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
};

// The next offset in [from, to - 4] where a frame sync marker starts, else `to`.
uint64_t findSync(Window& window, uint64_t from, uint64_t to) {
    while (to - from >= sizeof kFrameSync) {
        size_t n = 0;
        const uint8_t* p = window.span(from, sizeof kFrameSync,
                                       size_t(std::min<uint64_t>(kChunkBytes, to - from)), n);
        for (size_t i = 0; i + sizeof kFrameSync <= n; ++i) {
            const void* hit = std::memchr(p + i, kFrameSync[0], n - i - (sizeof kFrameSync - 1));
            if (hit == nullptr) break;
            i = size_t(static_cast<const uint8_t*>(hit) - p);
            if (std::memcmp(p + i, kFrameSync, sizeof kFrameSync) == 0) return from + i;
        }
        if (n == to - from) break;
        from += n - (sizeof kFrameSync - 1);
    }
    return to;
}

bool frameCrcMatches(Window& window, uint64_t offset, uint32_t frameBytes) {
    uint64_t end = offset + frameBytes - kCrcBytes;
    uint32_t crc = 0;
    for (uint64_t at = offset; at < end;) {
        size_t n = size_t(std::min<uint64_t>(kChunkBytes, end - at));
        crc = crc32c(window.at(at, n), n, crc);
        at += n;
    }
    return crc == loadLe32(window.at(end, kCrcBytes));
}

}  // namespace

ScanResult scanFrames(const ByteSource& source, uint64_t from, uint64_t to) {
    ScanResult result;
    to = std::min(to, source.size());
    if (from >= to) return result;
    Window window(source);
    bool inDamage = false;
    Damage damage;
    bool runsPastEnd = false;  // a sound header in the current damage claims more than is there
    auto note = [&](uint64_t at, const std::string& fault) {
        if (inDamage) return;
        inDamage = true;
        runsPastEnd = false;
        damage = Damage{at, at, fault};
    };
    uint64_t pos = from;
    while (pos < to) {
        if (to - pos < kFrameHeaderBytes) {
            size_t n = size_t(to - pos);
            const uint8_t* p = window.at(pos, n);
            bool syncPrefix =
                std::memcmp(p, kFrameSync, std::min<size_t>(n, sizeof kFrameSync)) == 0;
            if (syncPrefix) {
                note(pos, "the file ends inside a frame header, " + std::to_string(n) + " of its " +
                              std::to_string(kFrameHeaderBytes) + " bytes present");
                runsPastEnd = true;
            } else {
                note(pos, "no frame sync marker");
            }
            break;
        }
        const uint8_t* p = window.at(pos, kFrameHeaderBytes);
        FrameHeader header;
        std::string fault = parseFrameHeader(p, header);
        if (fault.empty() && header.frameBytes > to - pos) {
            note(pos, "the file ends inside frame " + std::to_string(header.sequence) +
                          " (values " + std::to_string(header.firstValue) + " to " +
                          std::to_string(header.firstValue + header.values - 1) + "), " +
                          std::to_string(to - pos) + " of its " +
                          std::to_string(header.frameBytes) + " bytes present");
            runsPastEnd = true;
            pos = findSync(window, pos + 1, to);
            continue;
        }
        if (fault.empty()) {
            if (frameCrcMatches(window, pos, header.frameBytes)) {
                if (inDamage) {
                    damage.byteEnd = pos;
                    result.damage.push_back(damage);
                    inDamage = false;
                }
                result.frames.push_back(FrameLocation{pos, header});
                pos += header.frameBytes;
                continue;
            }
            note(pos, "frame " + std::to_string(header.sequence) + " (values " +
                          std::to_string(header.firstValue) + " to " +
                          std::to_string(header.firstValue + header.values - 1) +
                          "): checksum mismatch: its bytes are damaged");
            pos = findSync(window, pos + header.frameBytes, to);
            continue;
        }
        note(pos, fault);
        pos = findSync(window, pos + 1, to);
    }
    if (inDamage) {
        damage.byteEnd = to;
        result.damage.push_back(damage);
        result.endsInFrame = runsPastEnd;
    }
    return result;
}

}  // namespace xelo::file
