// A tail is taken for the file's own index only when its bytes can be nothing else: they start
// with the index's sync marker and either end within the length the index's own header claims
// (a writer stopped while writing it, or the file was cut there), or are placed by the file's own
// sound trailer at its end (the index is whole and damaged inside). An index followed by more
// bytes than it holds is another matter: what follows it is not the file's. One or two bytes (F0,
// F0 58) could begin a frame as well as the index, and are taken for a frame begun: either way
// they hold no values a reader could have.
#include "file_tail.h"

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"
#include "format/crc32c.h"
#include "format/file_format.h"
#include "frames/frame_reader.h"

namespace xelo::file {

namespace {

// Past these an index header's fields are damage (no file of ours has entries of a MiB or a
// trillion frames), and the sums they would enter could overflow.
constexpr uint32_t kMostIndexEntryBytes = 1u << 20;
constexpr uint64_t kMostIndexFrames = uint64_t{1} << 40;

std::string number(uint64_t v) { return std::to_string(v); }

}  // namespace

TrailerRead readTrailer(const ByteSource& source, uint64_t at, uint64_t least) {
    TrailerRead r;
    uint8_t t[kTrailerBytes];
    if (at > source.size() || source.size() - at < sizeof t) {
        r.missing = true;
        r.fault = "the file ends before a trailer";
        return r;
    }
    source.read(at, t, sizeof t);
    if (std::memcmp(t + kTrailerEndMarkOffset, kEndMark, sizeof kEndMark) != 0) {
        r.missing = true;
        r.fault = "no trailer at its end";
        return r;
    }
    if (crc32c(t, kTrailerCrcOffset) != loadLe32(t + kTrailerCrcOffset)) {
        r.fault = "the trailer's checksum mismatches";
        return r;
    }
    r.indexAt = loadLe64(t + kTrailerIndexOffset);
    r.indexBytes = loadLe64(t + kTrailerIndexBytesOffset);
    if (r.indexAt < least || r.indexAt > at || r.indexBytes != at - r.indexAt)
        r.fault = "the trailer places the index at byte " + number(r.indexAt) + " (" +
                  number(r.indexBytes) + " bytes), not between the header and the trailer";
    return r;
}

bool soundTrailerAt(const ByteSource& source, uint64_t at, uint64_t& indexAt) {
    TrailerRead r = readTrailer(source, at);
    indexAt = r.indexAt;
    return r.fault.empty();
}

Tail findTail(const ByteSource& source, uint64_t from, const std::string& after) {
    Tail r;
    r.from = from;
    const uint64_t size = source.size();
    if (from >= size) return r;
    const uint64_t n = size - from;
    uint8_t head[kIndexHeaderBytes] = {};
    const size_t got = size_t(std::min<uint64_t>(n, sizeof head));
    source.read(from, head, got);
    const size_t syncBytes = std::min<size_t>(got, sizeof kFrameSync);
    if (std::memcmp(head, kFrameSync, syncBytes) == 0) {
        // Cut short: fewer bytes than a header, or a sound header whose frame runs past the end.
        // Anything else (a damaged header, a whole frame that failed its CRC) is damage, which
        // may hide more than one frame's values.
        r.kind = TailKind::kFrame;
        if (n < kFrameHeaderBytes) return r;
        uint8_t header[kFrameHeaderBytes];
        source.read(from, header, sizeof header);
        FrameHeader h;
        if (!parseFrameHeader(header, h).empty() || h.frameBytes <= n) r.kind = TailKind::kDamaged;
        return r;
    }
    if (got >= 3 && std::memcmp(head, kIndexSync, syncBytes) == 0) {
        r.kind = TailKind::kIndex;
        if (got < kIndexHeaderBytes) return r;  // cut short inside the index's header
        uint64_t indexAt = 0;
        // The file's own trailer at its end, placing the index here: the whole index, damaged.
        if (soundTrailerAt(source, size - std::min<uint64_t>(n, kTrailerBytes), indexAt) &&
            indexAt == from) {
            return r;
        }
        const uint32_t entryBytes = loadLe32(head + kIndexEntryBytesOffset);
        const uint64_t count = loadLe64(head + kIndexFrameCountOffset);
        if (entryBytes >= kIndexEntryBytes && entryBytes < kMostIndexEntryBytes &&
            count < kMostIndexFrames) {
            const uint64_t whole =
                uint64_t{kIndexHeaderBytes} + count * entryBytes + kCrcBytes + kTrailerBytes;
            if (n <= whole) return r;  // cut short inside its index or trailer
            if (soundTrailerAt(source, from + whole - kTrailerBytes, indexAt) && indexAt == from) {
                const uint64_t end = from + whole;
                uint8_t magic[sizeof kMagic] = {};
                bool another = size - end >= sizeof magic;
                if (another) source.read(end, magic, sizeof magic);
                another = another && std::memcmp(magic, kMagic, sizeof kMagic) == 0;
                r.kind = TailKind::kForeign;
                r.fault = number(size - end) + (size - end == 1 ? " byte" : " bytes") +
                          " after the file's end at byte " + number(end) + " are not part of it" +
                          (another ? " (another Xelo file starts there: two files joined?)" : "");
                return r;
            }
        }
    }
    const bool another = got >= sizeof kMagic && std::memcmp(head, kMagic, sizeof kMagic) == 0;
    r.kind = TailKind::kForeign;
    r.fault = "bytes " + number(from) + " to " + number(size - 1) + ", after " + after +
              ", are not part of this file's frames (" +
              (another ? "another Xelo file starts there: two files joined?"
                       : "another file joined after it?") +
              ")";
    return r;
}

}  // namespace xelo::file
