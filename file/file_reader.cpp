// Opening a file costs its header, its trailer and its index, nothing more: frames are read only
// when a range touches them. Every count and offset the header, trailer or index holds is held
// against the file's real size before anything is sized by it, so a hostile file costs memory
// and time in proportion to its bytes. The index is trusted only whole (its CRC, and offsets and
// first values that tile the frames' bytes and values in order); each frame's own header is held
// to its index entry when the frame is read. A file whose index is missing or unusable is read
// by scanning its frames, and the reader says so.
#include "file_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "crc32c.h"
#include "file_error.h"
#include "le_load.h"

namespace xelo::file {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

std::string valueRange(uint64_t first, uint64_t end) {
    return "values " + number(first) + " to " + number(end - 1);
}

struct IndexResult {
    std::string fault;     // "" when the index was used
    bool missing = false;  // no trailer at all: a writer that never finished
};

IndexResult readIndex(const ByteSource& source, const FileInfo& info, uint64_t headerBytes,
                      std::vector<FrameLocation>& frames, uint64_t& length, uint32_t& valuesCheck) {
    IndexResult r;
    uint64_t size = source.size();
    if (size < headerBytes + kTrailerBytes) {
        r.missing = true;
        r.fault = "the file ends before a trailer";
        return r;
    }
    uint8_t trailer[kTrailerBytes];
    uint64_t trailerAt = size - kTrailerBytes;
    source.read(trailerAt, trailer, sizeof trailer);
    if (std::memcmp(trailer + kTrailerEndMarkOffset, kEndMark, sizeof kEndMark) != 0) {
        r.missing = true;
        r.fault = "no trailer at its end";
        return r;
    }
    if (crc32c(trailer, kTrailerCrcOffset) != loadLe32(trailer + kTrailerCrcOffset)) {
        r.fault = "the trailer's checksum mismatches";
        return r;
    }
    uint64_t indexAt = loadLe64(trailer + kTrailerIndexOffset);
    uint64_t indexBytes = loadLe64(trailer + kTrailerIndexBytesOffset);
    if (indexAt < headerBytes || indexAt > trailerAt || indexBytes != trailerAt - indexAt)
        return {"the trailer places the index at byte " + number(indexAt) + " (" +
                    number(indexBytes) + " bytes), not between the header and the trailer",
                false};
    if (indexBytes < uint64_t{kIndexHeaderBytes} + kCrcBytes)
        return {"the index is " + number(indexBytes) + " bytes, shorter than its header", false};
    uint8_t head[kIndexHeaderBytes];
    source.read(indexAt, head, sizeof head);
    if (std::memcmp(head, kIndexSync, sizeof kIndexSync) != 0)
        return {"no index sync marker at byte " + number(indexAt), false};
    uint32_t entryBytes = loadLe32(head + kIndexEntryBytesOffset);
    uint64_t count = loadLe64(head + kIndexFrameCountOffset);
    uint64_t total = loadLe64(head + kIndexTotalValuesOffset);
    uint64_t room = indexBytes - kIndexHeaderBytes - kCrcBytes;
    if (entryBytes < kIndexEntryBytes)
        return {"index entries of " + number(entryBytes) + " bytes, fewer than " +
                    number(kIndexEntryBytes),
                false};
    // Before anything is sized by the count: it must be what the index's own bytes hold.
    if (count > room / entryBytes || count * entryBytes != room)
        return {"the index claims " + number(count) + " frames of " + number(entryBytes) +
                    " bytes in its " + number(room) + " bytes of entries",
                false};
    std::vector<uint8_t> bytes(static_cast<size_t>(indexBytes));
    source.read(indexAt, bytes.data(), bytes.size());
    size_t crcAt = bytes.size() - kCrcBytes;
    if (crc32c(bytes.data(), crcAt) != loadLe32(bytes.data() + crcAt))
        return {"the index's checksum mismatches: its bytes are damaged", false};

    uint64_t leastFrameBytes =
        uint64_t{kFrameHeaderBytes} + uint64_t{kEntryBytes} * info.channels + kCrcBytes;
    std::vector<FrameLocation> found;
    found.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + kIndexHeaderBytes + i * entryBytes;
        uint64_t offset = loadLe64(e);
        uint64_t first = loadLe64(e + 8);
        uint64_t nextOffset = indexAt, nextFirst = total;
        if (i + 1 < count) {
            nextOffset = loadLe64(e + entryBytes);
            nextFirst = loadLe64(e + entryBytes + 8);
        }
        std::string entry = "index entry " + number(i) + ": ";
        if (i == 0 && offset != headerBytes)
            return {entry + "the first frame at byte " + number(offset) +
                        ", not right after the header at byte " + number(headerBytes),
                    false};
        if (i == 0 && first != 0)
            return {entry + "the first frame starts at value " + number(first) + ", not 0", false};
        if (nextOffset <= offset || nextOffset > indexAt)
            return {entry + "frame offsets " + number(offset) + " then " + number(nextOffset) +
                        " do not increase inside the frames' bytes",
                    false};
        if (nextFirst <= first)
            return {entry + "first values " + number(first) + " then " + number(nextFirst) +
                        " do not increase",
                    false};
        if (nextFirst - first > info.frameLength)
            return {entry + "a frame of " + number(nextFirst - first) +
                        " values, more than the header's frame length " + number(info.frameLength),
                    false};
        if (nextOffset - offset > UINT32_MAX || nextOffset - offset < leastFrameBytes)
            return {entry + "a frame of " + number(nextOffset - offset) +
                        " bytes, which no frame of " + number(info.channels) + " channels can be",
                    false};
        // As a frame header must: values in proportion to bytes (a bit a value at the least).
        if ((nextOffset - offset) * 8 <
            (nextFirst - first) * info.channels * kMinStoredBitsPerValue)
            return {entry + "a frame of " + number(nextOffset - offset) + " bytes cannot hold " +
                        number((nextFirst - first) * info.channels) + " values",
                    false};
        FrameLocation loc;
        loc.offset = offset;
        loc.header.frameBytes = uint32_t(nextOffset - offset);
        loc.header.sequence = i;
        loc.header.firstValue = first;
        loc.header.values = uint32_t(nextFirst - first);
        loc.header.channels = info.channels;
        loc.header.blocksPerChannel = 0;  // known once the frame is read
        loc.header.isSigned = info.isSigned;
        found.push_back(loc);
    }
    if (count == 0 && (total != 0 || indexAt != headerBytes))
        return {"an index of no frames, yet " + number(total) + " values and " +
                    number(indexAt - headerBytes) + " bytes of frames",
                false};
    frames = std::move(found);
    length = total;
    valuesCheck = loadLe32(head + kIndexValuesCheckOffset);
    return r;
}

}  // namespace

std::string parseFileHeader(const ByteSource& source, FileInfo& info, uint64_t& headerBytes) {
    uint64_t size = source.size();
    uint8_t fixed[kFixedHeaderBytes];
    if (size < sizeof kMagic) return "not a Xelo file: it is shorter than the magic number";
    source.read(0, fixed, sizeof kMagic);
    if (std::memcmp(fixed, kMagic, sizeof kMagic) != 0)
        return "not a Xelo file: no Xelo magic number at its start";
    if (size < kFixedBytesOffset + 4)
        return "header cut short: the file is " + number(size) + " bytes";
    source.read(0, fixed, kFixedBytesOffset + 4);
    uint16_t major = loadLe16(fixed + kMajorOffset);
    uint16_t minor = loadLe16(fixed + kMinorOffset);
    if (!knownMajorVersion(major))
        return "format version " + number(major) + "." + number(minor) +
               ", which this reader does not know (it reads versions " +
               number(kOldestMajorVersion) + ".x to " + number(kMajorVersion) +
               ".x): a newer program wrote it";
    uint32_t fixedBytes = loadLe32(fixed + kFixedBytesOffset);
    if (fixedBytes < kFixedHeaderBytes)
        return "header: " + number(fixedBytes) + " fixed bytes, fewer than version " +
               number(kMajorVersion) + "'s " + number(kFixedHeaderBytes);
    if (size < uint64_t{fixedBytes} + kCrcBytes)
        return "header cut short: it claims " + number(fixedBytes) + " fixed bytes, the file is " +
               number(size) + " bytes";
    source.read(0, fixed, sizeof fixed);
    uint32_t attributeBytes = loadLe32(fixed + kAttributeBytesOffset);
    if (attributeBytes > kMaxAttributeBytes)
        return "header: " + number(attributeBytes) + " bytes of attributes, more than " +
               number(kMaxAttributeBytes);
    uint64_t total = uint64_t{fixedBytes} + attributeBytes + kCrcBytes;
    if (total > size)
        return "header cut short: it claims " + number(total) + " bytes, the file is " +
               number(size) + " bytes";
    std::vector<uint8_t> bytes(static_cast<size_t>(total));
    source.read(0, bytes.data(), bytes.size());
    if (crc32c(bytes.data(), bytes.size() - kCrcBytes) !=
        loadLe32(bytes.data() + total - kCrcBytes))
        return "header checksum mismatch: its bytes are damaged";

    FileInfo r;
    uint8_t kind = bytes[kValueKindOffset];
    if (kind != kValueKindUnsigned && kind != kValueKindSigned)
        return "header: unknown value kind " + number(kind);
    r.isSigned = kind == kValueKindSigned;
    r.sampleBits = bytes[kSampleBitsOffset];
    if (r.sampleBits > 32) return "header: sample bits " + number(r.sampleBits) + ", more than 32";
    r.channels = loadLe16(bytes.data() + kChannelsOffset);
    if (r.channels < 1 || r.channels > kMaxChannels)
        return "header: " + number(r.channels) + " channels, outside 1.." + number(kMaxChannels);
    r.frameLength = loadLe32(bytes.data() + kFrameLengthOffset);
    if (r.frameLength < 1 || r.frameLength > kMaxFrameLength)
        return "header: frame length " + number(r.frameLength) + ", outside 1.." +
               number(kMaxFrameLength);
    if (uint64_t{r.frameLength} * r.channels > kMaxFrameValues)
        return "header: frames of " + number(uint64_t{r.frameLength} * r.channels) +
               " values, more than " + number(kMaxFrameValues);
    double rate = std::bit_cast<double>(loadLe64(bytes.data() + kRateOffset));
    if (rate != 0.0) {
        if (!std::isfinite(rate) || rate < 0.0) return "header: a sample rate that is no rate";
        r.rate = rate;
    }
    uint32_t flags = loadLe32(bytes.data() + kHeaderFlagsOffset);
    if ((flags & kHeaderFlagStart) != 0)
        r.startNanoseconds = int64_t(loadLe64(bytes.data() + kStartOffset));
    r.attributes.assign(reinterpret_cast<const char*>(bytes.data()) + fixedBytes, attributeBytes);
    info = std::move(r);
    headerBytes = total;
    return "";
}

FileReader::FileReader(const XeloModule& module, const ByteSource& source)
    : module_(module), source_(source), frameReader_(module) {
    std::string fault = parseFileHeader(source, info_, headerBytes_);
    if (!fault.empty()) throw FileError(source.name() + ": " + fault);
    IndexResult index = readIndex(source, info_, headerBytes_, frames_, length_, valuesCheck_);
    if (index.fault.empty()) {
        indexState_ = IndexState::kFound;
        return;
    }
    indexState_ = index.missing ? IndexState::kMissing : IndexState::kDamaged;

    ScanResult scan = scanFrames(source, headerBytes_, source.size());
    // A damaged or cut index after the last frame is no loss of values: it is the index.
    bool indexCut = false;
    if (!scan.damage.empty()) {
        const Damage& last = scan.damage.back();
        uint8_t sync[sizeof kIndexSync];
        size_t n = size_t(std::min<uint64_t>(sizeof sync, last.byteEnd - last.byteOffset));
        // A tail of one or two bytes (F0, F0 58) could start a frame as well as the index;
        // it is taken for a frame cut short. Either way it holds no values.
        if (last.byteEnd == source.size() && n > 2) {
            source.read(last.byteOffset, sync, n);
            if (std::memcmp(sync, kIndexSync, n) == 0) {
                scan.damage.pop_back();
                indexCut = true;
                scan.endsInFrame = false;
            }
        }
    }
    damage_ = std::move(scan.damage);
    // Frames found by scanning must follow one another: a frame of another kind, or one that
    // goes back in sequence or values, is not part of this file's run and is reported.
    for (const FrameLocation& f : scan.frames) {
        const FrameHeader& h = f.header;
        std::string misfit;
        if (h.channels != info_.channels || h.isSigned != info_.isSigned)
            misfit = "a frame of " + number(h.channels) + (h.isSigned ? " signed" : " unsigned") +
                     " channels, not the header's";
        else if (h.values > info_.frameLength)
            misfit = "a frame of " + number(h.values) + " values, more than the frame length";
        else if (!frames_.empty() &&
                 (h.sequence <= frames_.back().header.sequence ||
                  h.firstValue < frames_.back().header.firstValue + frames_.back().header.values))
            misfit = "frame " + number(h.sequence) + " (" +
                     valueRange(h.firstValue, h.firstValue + h.values) +
                     ") out of sequence after frame " + number(frames_.back().header.sequence);
        // Values skipped since the frame before must have had bytes to be in: a frame whose
        // first value no damage before it could explain is not of this file, and would make
        // length() a claim out of proportion to the file.
        uint64_t prevEnd =
            frames_.empty() ? 0 : frames_.back().header.firstValue + frames_.back().header.values;
        uint64_t prevByte = frames_.empty()
                                ? headerBytes_
                                : frames_.back().offset + frames_.back().header.frameBytes;
        // The frames the sequence numbers skip must be the ones the values skip: none when the
        // values follow on, and for k skipped frames between k and k frame lengths of values.
        // (One frame with a sequence number far ahead would otherwise put every sound frame
        // after it out of sequence.)
        uint64_t skippedFrames =
            frames_.empty() ? h.sequence : h.sequence - frames_.back().header.sequence - 1;
        uint64_t skippedValues = misfit.empty() ? h.firstValue - prevEnd : 0;
        uint64_t framesNeeded =
            skippedValues / info_.frameLength + (skippedValues % info_.frameLength != 0 ? 1 : 0);
        bool skipsFit = skippedFrames == 0
                            ? skippedValues == 0
                            : skippedValues >= skippedFrames && framesNeeded <= skippedFrames;
        if (misfit.empty() && !skipsFit)
            misfit =
                "frame " + number(h.sequence) + " (" +
                valueRange(h.firstValue, h.firstValue + h.values) + ") follows frame " +
                (frames_.empty() ? std::string("none") : number(frames_.back().header.sequence)) +
                ", but " + number(skippedValues) + " values lie between them";
        if (misfit.empty() && h.firstValue > prevEnd &&
            h.firstValue - prevEnd > ((f.offset - prevByte) / 6 + 1) * 8 / info_.channels)
            misfit = "frame " + number(h.sequence) + " starts at value " + number(h.firstValue) +
                     ", more values on than the " + number(f.offset - prevByte) +
                     " bytes before it could hold";
        if (misfit.empty()) {
            frames_.push_back(f);
        } else {
            damage_.push_back(Damage{f.offset, f.offset + h.frameBytes, misfit});
        }
    }
    std::sort(damage_.begin(), damage_.end(),
              [](const Damage& a, const Damage& b) { return a.byteOffset < b.byteOffset; });
    length_ = frames_.empty() ? 0 : frames_.back().header.firstValue + frames_.back().header.values;

    std::string after = frames_.empty()
                            ? "before its first frame"
                            : "after frame " + number(frames_.back().header.sequence) + " (" +
                                  valueRange(frames_.back().header.firstValue, length_) + ")";
    if (indexState_ == IndexState::kMissing) {
        if (indexCut)
            indexNote_ = "no index: the file is cut short inside its index";
        else if (scan.endsInFrame)
            indexNote_ = "no index: the file ends inside a frame " + after +
                         " (a writer stopped before it finished)";
        else
            indexNote_ =
                "no index: the file ends " + after + " (a writer stopped before it finished)";
    } else {
        indexNote_ = "index damaged (" + index.fault + ")";
    }
    indexNote_ += "; its frames were found by scanning";
}

std::string FileReader::describeFrame(size_t i) const {
    const FrameHeader& h = frames_[i].header;
    return "frame " + number(h.sequence) + " (" +
           valueRange(h.firstValue, h.firstValue + h.values) + ")";
}

namespace {

std::string frameError(const ByteSource& source, const FrameLocation& f, const std::string& fault) {
    const FrameHeader& h = f.header;
    return source.name() + ": frame " + number(h.sequence) + " (" +
           valueRange(h.firstValue, h.firstValue + h.values) + ", at byte " + number(f.offset) +
           "): " + fault;
}

// A frame as read, against what the index or the scan said of it.
std::string matchHeader(const FrameHeader& found, const FrameHeader& expected) {
    if (found.sequence != expected.sequence)
        return "its header says frame " + number(found.sequence);
    if (found.firstValue != expected.firstValue || found.values != expected.values)
        return "its header says " + valueRange(found.firstValue, found.firstValue + found.values);
    if (found.frameBytes != expected.frameBytes)
        return "its header says " + number(found.frameBytes) + " bytes, the index " +
               number(expected.frameBytes);
    if (found.channels != expected.channels || found.isSigned != expected.isSigned)
        return "its header says " + number(found.channels) +
               (found.isSigned ? " signed" : " unsigned") + " channels, not the file's";
    return "";
}

// A frame's bytes, its header parsed and held to what was known of it; or throws.
const uint8_t* loadFrameBytes(const ByteSource& source, const FrameLocation& f,
                              std::vector<uint8_t>& buffer, FrameHeader& header) {
    const uint8_t* bytes = source.view(f.offset, f.header.frameBytes);
    if (bytes == nullptr) {
        buffer.resize(f.header.frameBytes);
        source.read(f.offset, buffer.data(), buffer.size());
        bytes = buffer.data();
    }
    std::string fault = parseFrameHeader(bytes, header);
    if (fault.empty()) fault = matchHeader(header, f.header);
    if (!fault.empty()) throw FileError(frameError(source, f, fault));
    return bytes;
}

}  // namespace

FrameHeader decodeFrameAt(FrameWorker& worker, const ByteSource& source, const FrameLocation& f,
                          bool thorough, uint32_t* planar) {
    FrameHeader header;
    const uint8_t* bytes = loadFrameBytes(source, f, worker.bytes, header);
    std::string fault = worker.reader.decode(bytes, header, thorough, planar);
    if (!fault.empty()) throw FileError(frameError(source, f, fault));
    return header;
}

void decodeFramesInOrder(OrderedWork& work, std::vector<std::unique_ptr<FrameWorker>>& workers,
                         const XeloModule& module, const ByteSource& source,
                         std::vector<FrameLocation>& frames, size_t from, size_t to, bool thorough,
                         const FrameUse& use, const FrameDone& done) {
    if (workers.size() < work.threads()) workers.resize(work.threads());
    // What each frame in flight found, in its slot.
    struct Found {
        FrameHeader header;
        std::string fault;
    };
    std::vector<Found> found(work.window());
    StopAtExit stopAtExit(work);
    for (size_t i = from; i < to; ++i) {
        size_t slot = size_t(work.pushed() % work.window());
        work.push(
            [&, i, slot](unsigned w) {
                if (!workers[w]) workers[w] = std::make_unique<FrameWorker>(module);
                FrameWorker& worker = *workers[w];
                const FrameLocation& f = frames[i];
                worker.planar.resize(size_t{f.header.values} * f.header.channels);
                Found& r = found[slot];
                r.fault.clear();
                try {
                    r.header = decodeFrameAt(worker, source, f, thorough, worker.planar.data());
                } catch (const FileError& e) {
                    r.fault = withoutName(e.what(), source.name());
                    return;
                }
                use(w, slot, i, worker.planar.data());
            },
            [&, i, slot] {
                if (found[slot].fault.empty()) frames[i].header = found[slot].header;
                done(slot, i, found[slot].fault);
            });
    }
    work.finish();
}

void FileReader::decodeFrames(OrderedWork& work, size_t from, size_t to, bool thorough,
                              const FrameUse& use, const FrameDone& done) {
    decodeFramesInOrder(work, workers_, module_, source_, frames_, from, to, thorough, use, done);
}

std::string FileReader::valuesCheckFault() const {
    if (indexState_ != IndexState::kFound) return "";
    uint32_t check = 0;
    for (const FrameLocation& f : frames_) check = valuesCrc(&f.header.valuesCrc, 1, check);
    if (check == valuesCheck_) return "";
    return "the index's values check mismatches the frames' values checks: the index or a "
           "frame was written wrongly";
}

void FileReader::decodeFrame(size_t i, std::vector<uint32_t>& planar, bool thorough) {
    planar.resize(size_t{frames_[i].header.values} * info_.channels);
    decodeFrameInto(i, planar.data(), thorough);
}

void FileReader::decodeFrameInto(size_t i, uint32_t* planar, bool thorough) {
    FrameHeader header;
    const uint8_t* bytes = loadFrameBytes(source_, frames_[i], frameBytes_, header);
    std::string fault = frameReader_.decode(bytes, header, thorough, planar);
    if (!fault.empty()) throw FileError(frameError(source_, frames_[i], fault));
    frames_[i].header = header;
}

FileError FileReader::lostValues(size_t i, uint64_t v) const {
    uint64_t gapEnd = i < frames_.size() ? frames_[i].header.firstValue : length_;
    uint64_t fromByte =
        i > 0 ? frames_[i - 1].offset + frames_[i - 1].header.frameBytes : headerBytes_;
    uint64_t toByte = i < frames_.size() ? frames_[i].offset : source_.size();
    std::string why = "no frame holds them";
    for (const Damage& d : damage_) {
        if (d.byteOffset >= fromByte && d.byteEnd <= toByte) {
            why = "damage at bytes " + number(d.byteOffset) + " to " + number(d.byteEnd - 1) +
                  " (" + d.fault + ")";
            break;
        }
    }
    return FileError(source_.name() + ": " + valueRange(v, gapEnd) + " are lost: " + why);
}

// Values [from, to) of frame i, interleaved, into o, decoded by worker w (made on first use, on
// its own thread): where they go when they are the whole frame of one channel, else through
// the worker's room.
FrameHeader FileReader::decodePart(unsigned w, size_t i, uint64_t from, uint64_t to, bool thorough,
                                   uint32_t* o) {
    if (!workers_[w]) workers_[w] = std::make_unique<FrameWorker>(module_);
    FrameWorker& worker = *workers_[w];
    const FrameLocation& f = frames_[i];
    const uint32_t values = f.header.values, channels = info_.channels;
    if (channels == 1 && from == 0 && to == values)
        return decodeFrameAt(worker, source_, f, thorough, o);
    worker.planar.resize(size_t{values} * channels);
    FrameHeader header = decodeFrameAt(worker, source_, f, thorough, worker.planar.data());
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t* in = worker.planar.data() + size_t{c} * values;
        for (uint64_t k = from; k < to; ++k) o[(k - from) * channels + c] = in[k];
    }
    return header;
}

// Each frame of the range decodes on one of the run's threads into where(slot, samples), the
// place its part of the range goes, and is then taken on the caller, in order: its header kept,
// taken(slot, samples) called. Values lost before a frame are that frame's turn to fail, so the
// fault reported is the one a single thread meets first.
void FileReader::readFrames(OrderedWork& work, size_t i, uint64_t first, uint64_t count,
                            bool thorough, const Where& where, const Taken& taken) {
    if (workers_.size() < work.threads()) workers_.resize(work.threads());
    std::vector<FrameHeader> headers(work.window());
    StopAtExit stopAtExit(work);
    const uint64_t end = first + count;
    for (uint64_t v = first; v < end; ++i) {
        if (i >= frames_.size() || frames_[i].header.firstValue > v) {
            FileError lost = lostValues(i, v);
            work.push([lost](unsigned) { throw lost; }, [] {});
            break;
        }
        const FrameHeader& at = frames_[i].header;
        const uint64_t from = v - at.firstValue;
        const uint64_t to = std::min<uint64_t>(end - at.firstValue, at.values);
        const size_t slot = size_t(work.pushed() % work.window());
        work.push(
            [this, i, slot, from, to, v, thorough, &headers, &where](unsigned w) {
                headers[slot] = decodePart(w, i, from, to, thorough, where(slot, v, to - from));
            },
            [this, i, slot, from, to, &headers, &taken] {
                frames_[i].header = headers[slot];
                if (taken) taken(slot, to - from);
            });
        v = at.firstValue + to;
    }
    work.finish();
}

void FileReader::loadFrame(size_t i, std::vector<uint8_t>& bytes,
                           std::vector<FrameEntry>& entries) {
    FrameHeader header;
    std::vector<uint8_t> own;
    const uint8_t* at = loadFrameBytes(source_, frames_[i], own, header);
    if (own.empty()) own.assign(at, at + header.frameBytes);
    bytes = std::move(own);
    std::string fault = frameReader_.check(bytes.data(), header, entries);
    if (!fault.empty()) throw FileError(frameError(source_, frames_[i], fault));
    frames_[i].header = header;
}

// Checks the range against the file's length; the first frame that ends past `first`.
size_t FileReader::firstFrameOf(uint64_t first, uint64_t count) const {
    if (first > length_ || count > length_ - first)
        throw FileError(
            source_.name() + ": values " + number(first) + " to " +
            (count > UINT64_MAX - first ? std::string("beyond") : number(first + count - 1)) +
            " asked for, but the file holds " + number(length_) + " values per channel");
    return size_t(std::upper_bound(frames_.begin(), frames_.end(), first,
                                   [](uint64_t v, const FrameLocation& f) {
                                       return v < f.header.firstValue + f.header.values;
                                   }) -
                  frames_.begin());
}

void FileReader::readInPieces(uint64_t first, uint64_t count, const Deliver& deliver, bool thorough,
                              unsigned threads) {
    size_t i = firstFrameOf(first, count);
    OrderedWork work(threadsFor(threads));
    std::vector<std::vector<uint32_t>> pieces(work.window());  // interleaved, a slot each
    readFrames(
        work, i, first, count, thorough,
        [&](size_t slot, uint64_t, uint64_t samples) {
            pieces[slot].resize(size_t(samples) * info_.channels);
            return pieces[slot].data();
        },
        [&](size_t slot, uint64_t samples) { deliver(pieces[slot].data(), samples); });
}

void FileReader::read(uint64_t first, uint64_t count, uint32_t* out, bool thorough,
                      unsigned threads) {
    size_t i = firstFrameOf(first, count);
    if (count == 0) return;
    uint64_t end = first + count;
    uint32_t channels = info_.channels;
    // More than one frame: on several threads, when asked for.
    threads = threadsFor(threads);
    if (threads > 1 && i + 1 < frames_.size() &&
        frames_[i].header.firstValue + frames_[i].header.values < end) {
        OrderedWork work(threads);
        readFrames(
            work, i, first, count, thorough,
            [&](size_t, uint64_t value, uint64_t) { return out + (value - first) * channels; },
            nullptr);
        return;
    }
    for (uint64_t v = first; v < end; ++i) {
        if (i >= frames_.size() || frames_[i].header.firstValue > v) throw lostValues(i, v);
        const FrameHeader& at = frames_[i].header;
        // A whole frame of one channel is decoded where it goes, without the copy.
        if (channels == 1 && v == at.firstValue && end - v >= at.values && planarFrame_ != i) {
            decodeFrameInto(i, out + (v - first), thorough);
            v += at.values;
            continue;
        }
        // Reads of neighbouring values (one element at a time, as an array-like's caller may
        // make them) decode their frame once.
        if (planarFrame_ != i || (thorough && !planarThorough_)) {
            planarFrame_ = SIZE_MAX;
            decodeFrame(i, planar_, thorough);
            planarFrame_ = i;
            planarThorough_ = thorough;
        }
        const FrameHeader& h = frames_[i].header;
        uint64_t from = v - h.firstValue;
        uint64_t to = std::min<uint64_t>(end - h.firstValue, h.values);
        uint32_t* o = out + (v - first) * channels;
        // Channel by channel, so each loop runs over one plain stretch (one channel: a copy).
        if (channels == 1) {
            std::memcpy(o, planar_.data() + from, size_t(to - from) * sizeof(uint32_t));
        } else {
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t* in = planar_.data() + size_t{c} * h.values;
                for (uint64_t k = from; k < to; ++k) o[(k - from) * channels + c] = in[k];
            }
        }
        v = h.firstValue + to;
    }
}

namespace {

// The trailer of the format at `at`, sound (its end mark and CRC), and the index it places
// right before it: its index offset.
bool soundTrailer(const ByteSource& source, uint64_t at, uint64_t& indexAt) {
    uint8_t t[kTrailerBytes];
    if (at > source.size() || source.size() - at < sizeof t) return false;
    source.read(at, t, sizeof t);
    if (std::memcmp(t + kTrailerEndMarkOffset, kEndMark, sizeof kEndMark) != 0 ||
        crc32c(t, kTrailerCrcOffset) != loadLe32(t + kTrailerCrcOffset)) {
        return false;
    }
    indexAt = loadLe64(t + kTrailerIndexOffset);
    uint64_t indexBytes = loadLe64(t + kTrailerIndexBytesOffset);
    return indexAt <= at && at - indexAt == indexBytes;
}

}  // namespace

ForeignTail foreignTail(const FileReader& reader) {
    ForeignTail r;
    if (reader.indexState() == IndexState::kFound) return r;
    const ByteSource& source = reader.source();
    const std::vector<FrameLocation>& frames = reader.frames();
    uint64_t size = source.size();
    r.from = frames.empty() ? reader.headerBytes()
                            : frames.back().offset + frames.back().header.frameBytes;
    if (r.from >= size) return r;
    uint64_t n = size - r.from;
    uint8_t head[kIndexHeaderBytes] = {};
    size_t got = size_t(std::min<uint64_t>(n, sizeof head));
    source.read(r.from, head, got);
    size_t syncBytes = std::min<size_t>(got, sizeof kFrameSync);
    if (std::memcmp(head, kFrameSync, syncBytes) == 0) return r;  // a frame begun or cut
    std::string joined;
    if (got >= 3 && std::memcmp(head, kIndexSync, syncBytes) == 0) {
        if (got < kIndexHeaderBytes) return r;  // cut short inside the index's header
        uint64_t indexAt = 0;
        // This file's own trailer at its end, pointing here: the whole index, damaged inside.
        if (soundTrailer(source, size - std::min<uint64_t>(n, kTrailerBytes), indexAt) &&
            indexAt == r.from) {
            return r;
        }
        uint32_t entryBytes = loadLe32(head + kIndexEntryBytesOffset);
        uint64_t count = loadLe64(head + kIndexFrameCountOffset);
        // Counts past any real file's frames are damage, and would overflow the sum.
        if (entryBytes >= kIndexEntryBytes && entryBytes < (1u << 20) &&
            count < (uint64_t{1} << 40)) {
            uint64_t whole =
                uint64_t{kIndexHeaderBytes} + count * entryBytes + kCrcBytes + kTrailerBytes;
            if (n <= whole) return r;  // cut short inside its index or trailer
            if (soundTrailer(source, r.from + whole - kTrailerBytes, indexAt) &&
                indexAt == r.from) {
                uint64_t end = r.from + whole;
                uint8_t magic[sizeof kMagic] = {};
                bool another = size - end >= sizeof magic;
                if (another) source.read(end, magic, sizeof magic);
                another = another && std::memcmp(magic, kMagic, sizeof kMagic) == 0;
                r.fault = number(size - end) + (size - end == 1 ? " byte" : " bytes") +
                          " after the file's end at byte " + number(end) + " are not part of it" +
                          (another ? " (another Xelo file starts there: two files joined?)" : "");
                return r;
            }
        }
    }
    bool another = got >= sizeof kMagic && std::memcmp(head, kMagic, sizeof kMagic) == 0;
    r.fault =
        "bytes " + number(r.from) + " to " + number(size - 1) + ", after " +
        (frames.empty() ? std::string("the header") : reader.describeFrame(frames.size() - 1)) +
        ", are not part of this file's frames (" +
        (another ? "another Xelo file starts there: two files joined?"
                 : "another file joined after it?") +
        ")";
    return r;
}

}  // namespace xelo::file
