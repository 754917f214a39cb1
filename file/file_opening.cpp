// Opening a file: its header, its trailer and its index, nothing more (frames are read only when a
// range touches them: file_reader.cpp). Every count and offset the header, trailer or index holds
// is held against the file's real size before anything is sized by it, so a hostile file costs
// memory and time in proportion to its bytes. The index is trusted only whole (its CRC, and offsets
// and first values that tile the frames' bytes and values in order); each frame's own header is
// held to its index entry when the frame is read. A file whose index is missing or unusable is read
// by scanning its frames, and the reader says so.
#include <algorithm>
#include <cstring>

#include "append_journal.h"
#include "file_header.h"
#include "file_reader.h"
#include "file_tail.h"
#include "format/byte_order.h"
#include "format/crc32c.h"
#include "support/file_error.h"

namespace xelo::file {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

struct IndexResult {
    std::string fault;      // "" when the index was used
    bool missing = false;   // no trailer at all: a writer that never finished
    bool extremes = false;  // its entries hold the frames' least and greatest values
};

IndexResult readIndex(const ByteSource& source, const FileInfo& info, uint64_t headerBytes,
                      std::vector<FrameLocation>& frames, std::vector<Extremes>& extremes,
                      uint64_t& length, uint32_t& valuesCheck) {
    IndexResult r;
    const uint64_t size = source.size();
    // No room for a trailer after the header: read at the end, where there is none.
    const uint64_t trailerAt = size >= headerBytes + kTrailerBytes ? size - kTrailerBytes : size;
    TrailerRead trailer = readTrailer(source, trailerAt, headerBytes);
    if (!trailer.fault.empty()) return {trailer.fault, trailer.missing};
    const uint64_t indexAt = trailer.indexAt, indexBytes = trailer.indexBytes;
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
    const bool hasExtremes = entryBytes >= indexEntryBytesWithExtremes(info.channels);
    std::vector<Extremes> ends;
    if (hasExtremes) ends.reserve(size_t(count) * info.channels);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + kIndexHeaderBytes + i * entryBytes;
        uint64_t offset = loadLe64(e + kIndexEntryFrameOffsetOffset);
        uint64_t first = loadLe64(e + kIndexEntryFirstValueOffset);
        uint64_t nextOffset = indexAt, nextFirst = total;
        if (i + 1 < count) {
            nextOffset = loadLe64(e + entryBytes + kIndexEntryFrameOffsetOffset);
            nextFirst = loadLe64(e + entryBytes + kIndexEntryFirstValueOffset);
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
        // As a frame header must: values in proportion to bytes.
        if (mostValuesIn(nextOffset - offset) < (nextFirst - first) * info.channels)
            return {entry + "a frame of " + number(nextOffset - offset) + " bytes cannot hold " +
                        number((nextFirst - first) * info.channels) + " values",
                    false};
        for (uint32_t c = 0; hasExtremes && c < info.channels; ++c) {
            const uint8_t* x = e + kIndexEntryExtremesOffset + size_t(kIndexExtremesBytes) * c;
            const Extremes v{loadLe32(x), loadLe32(x + 4)};
            if (orderKey(v.least, info.isSigned) > orderKey(v.greatest, info.isSigned))
                return {entry + "channel " + number(c + 1) + "'s least value " +
                            std::to_string(sampleValue(info, v.least)) +
                            " lies above its greatest " +
                            std::to_string(sampleValue(info, v.greatest)),
                        false};
            ends.push_back(v);
        }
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
    extremes = std::move(ends);
    r.extremes = hasExtremes;
    length = total;
    valuesCheck = loadLe32(head + kIndexValuesCheckOffset);
    return r;
}

}  // namespace

std::string valueRange(uint64_t first, uint64_t end) {
    return "values " + number(first) + " to " + number(end - 1);
}

FileReader::FileReader(const XeloModule& module, const ByteSource& source)
    : module_(module), source_(source) {
    if (!parseFileHeader(source, info_, headerBytes_).empty()) {
        HeaderDiagnosis d = diagnoseHeader(source);
        if (d.damaged) throw HeaderDamage(source.name() + ": " + d.fault);
        throw FileError(source.name() + ": " + d.fault);
    }
    IndexResult index =
        readIndex(source, info_, headerBytes_, frames_, extremes_, length_, valuesCheck_);
    if (index.fault.empty()) {
        indexState_ = IndexState::kFound;
        hasExtremes_ = index.extremes;
        return;
    }
    indexState_ = index.missing ? IndexState::kMissing : IndexState::kDamaged;

    ScanResult scan = scanFrames(source, headerBytes_, source.size());
    damage_ = std::move(scan.damage);
    // Frames found by scanning must follow one another: a frame of another kind, or one that
    // goes back in sequence or values, is not part of this file's run and is reported.
    for (const FrameLocation& f : scan.frames) {
        std::string misfit = misfitAfterFrames(f);
        if (misfit.empty()) {
            frames_.push_back(f);
        } else {
            damage_.push_back(Damage{f.offset, f.offset + f.header.frameBytes, misfit});
        }
    }
    std::sort(damage_.begin(), damage_.end(),
              [](const Damage& a, const Damage& b) { return a.byteOffset < b.byteOffset; });
    length_ = frames_.empty() ? 0 : frames_.back().header.firstValue + frames_.back().header.values;

    const std::string after =
        frames_.empty() ? std::string("the header") : describeFrame(frames_.size() - 1);
    tail_ = findTail(source, framesEnd(), after);
    // What follows the last frame is said by the tail's one rule: an index there is no loss of
    // values, and bytes not this file's are named for what they are.
    if (tail_.kind == TailKind::kForeign) {
        // All of them, whatever scanning found among them (another file's frames, its index),
        // are one fault: bytes that are not this file's.
        while (!damage_.empty() && damage_.back().byteOffset >= tail_.from) damage_.pop_back();
        damage_.push_back(Damage{tail_.from, source.size(), tail_.fault});
    } else if (!damage_.empty() && damage_.back().byteOffset == tail_.from &&
               tail_.kind == TailKind::kIndex) {
        damage_.pop_back();
    }
    indexNote_ = endNote(index.fault);
}

uint64_t FileReader::threadBytes() const {
    return bytesPerThread(uint64_t{info_.frameLength} * info_.channels);
}

uint64_t FileReader::framesEnd() const {
    return frames_.empty() ? headerBytes_
                           : frames_.back().offset + frames_.back().header.frameBytes;
}

// A frame found by scanning, against the frames kept before it.
std::string FileReader::misfitAfterFrames(const FrameLocation& f) const {
    const FrameHeader& h = f.header;
    if (h.channels != info_.channels || h.isSigned != info_.isSigned)
        return "a frame of " + number(h.channels) + (h.isSigned ? " signed" : " unsigned") +
               " channels, not the header's";
    if (h.values > info_.frameLength)
        return "a frame of " + number(h.values) + " values, more than the frame length";
    if (!frames_.empty() &&
        (h.sequence <= frames_.back().header.sequence ||
         h.firstValue < frames_.back().header.firstValue + frames_.back().header.values))
        return "frame " + number(h.sequence) + " (" +
               valueRange(h.firstValue, h.firstValue + h.values) +
               ") out of sequence after frame " + number(frames_.back().header.sequence);
    // Values skipped since the frame before must have had bytes to be in: a frame whose first
    // value no damage before it could explain is not of this file, and would make length() a
    // claim out of proportion to the file.
    const uint64_t prevEnd =
        frames_.empty() ? 0 : frames_.back().header.firstValue + frames_.back().header.values;
    const uint64_t prevByte = framesEnd();
    // The frames the sequence numbers skip must be the ones the values skip: none when the
    // values follow on, and for k skipped frames between k and k frame lengths of values. (One
    // frame with a sequence number far ahead would otherwise put every sound frame after it out
    // of sequence.)
    const uint64_t skippedFrames =
        frames_.empty() ? h.sequence : h.sequence - frames_.back().header.sequence - 1;
    const uint64_t skippedValues = h.firstValue - prevEnd;
    const uint64_t framesNeeded =
        skippedValues / info_.frameLength + (skippedValues % info_.frameLength != 0 ? 1 : 0);
    const bool skipsFit = skippedFrames == 0
                              ? skippedValues == 0
                              : skippedValues >= skippedFrames && framesNeeded <= skippedFrames;
    if (!skipsFit)
        return "frame " + number(h.sequence) + " (" +
               valueRange(h.firstValue, h.firstValue + h.values) + ") follows frame " +
               (frames_.empty() ? std::string("none") : number(frames_.back().header.sequence)) +
               ", but " + number(skippedValues) + " values lie between them";
    if (skippedValues > 0 && skippedValues > mostValuesIn(f.offset - prevByte) / info_.channels)
        return "frame " + number(h.sequence) + " starts at value " + number(h.firstValue) +
               ", more values on than the " + number(f.offset - prevByte) +
               " bytes before it could hold";
    return "";
}

// Why the index was not used, and what the end of the file says: a stopped append's journal,
// a writer still at work, or what follows the last frame.
std::string FileReader::endNote(const std::string& indexFault) {
    const std::string after = frames_.empty()
                                  ? "before its first frame"
                                  : "after frame " + number(frames_.back().header.sequence) + " (" +
                                        valueRange(frames_.back().header.firstValue, length_) + ")";
    std::string note;
    if (tail_.kind == TailKind::kForeign) {
        note = tail_.fault;  // what stands where the index should: why it was not found
    } else if (indexState_ == IndexState::kDamaged) {
        note = "index damaged (" + indexFault + ")";
    } else if (source_.beingWritten()) {
        // A writer at work, an append among them: nothing has stopped, and its journal, if
        // any, is that writer's.
        return "no index yet: the file is being written (another process holds its lock); its "
               "frames were found by scanning";
    } else if (tail_.kind == TailKind::kIndex) {
        note = "no index: the file is cut short inside its index";
    } else if (tail_.kind == TailKind::kFrame) {
        note = "no index: the file ends inside a frame " + after +
               " (its writer stopped before it finished, or it was cut short)";
    } else if (tail_.kind == TailKind::kDamaged) {
        note = "no index: the file ends in damage " + after;
    } else {
        note = "no index: the file ends " + after +
               " (its writer stopped before it finished, or it was cut short)";
    }
    // An append stopped while it wrote the index leaves it missing, or damaged; one still at
    // work has a journal that is no one else's to act on.
    if (!source_.path().empty() && !source_.beingWritten()) {
        try {
            if (std::optional<AppendJournal> j = readJournal(source_.path())) {
                if (journalTies(*j, source_, headerBytes_) && j->framesEnd <= framesEnd() &&
                    j->framesBefore <= frames_.size()) {
                    stoppedAppend_ = StoppedAppend{*j, length_ - std::min(length_, j->valuesBefore),
                                                   frames_.size() - size_t(j->framesBefore)};
                    note = describeStoppedAppend(*stoppedAppend_, source_.path()) + "; " + note;
                }
            }
        } catch (const FileError& e) {
            note = withoutName(e.what(), source_.name()) + "; " + note;
        }
    }
    return note + "; its frames were found by scanning";
}

std::string FileReader::describeFrame(size_t i) const {
    const FrameHeader& h = frames_[i].header;
    return "frame " + number(h.sequence) + " (" +
           valueRange(h.firstValue, h.firstValue + h.values) + ")";
}

std::string FileReader::valuesCheckFault() const { return valuesCheckFault(frames_); }

std::string FileReader::valuesCheckFault(const std::vector<FrameLocation>& frames) const {
    if (indexState_ != IndexState::kFound) return "";
    uint32_t check = 0;
    for (const FrameLocation& f : frames) check = addToValuesCheck(check, f.header.valuesCrc);
    if (check == valuesCheck_) return "";
    return "the index's values check mismatches the frames' values checks: the index or a "
           "frame was written wrongly";
}

std::string describeStoppedAppend(const StoppedAppend& stopped, const std::string& path) {
    const AppendJournal& j = stopped.journal;
    std::string left = stopped.framesLeft == 0
                           ? "it left no whole frame"
                           : "it left " +
                                 valueRange(j.valuesBefore, j.valuesBefore + stopped.valuesLeft) +
                                 " (" + number(stopped.framesLeft) +
                                 (stopped.framesLeft == 1 ? " frame" : " frames") + ")";
    return "an append stopped before it finished: " + left + " after the file's " +
           number(j.valuesBefore) + " values (its journal " + journalPath(path) + " is beside it)";
}

}  // namespace xelo::file
