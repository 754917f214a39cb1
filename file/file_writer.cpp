// The writer holds one frame of values; when it is full it has the frame built (frame_builder.h)
// and writes it in one piece. The values are kept as they come (interleaved), so the bytes
// written depend on the values and the FileInfo alone, never on how write() was called nor on
// how many threads built the frames.
#include "file_writer.h"

#include <algorithm>
#include <cstring>

#include "file_reader.h"
#include "format/byte_order.h"
#include "format/crc32c.h"
#include "frame_scan.h"
#include "support/file_error.h"
#include "support/posix_files.h"

namespace xelo::file {

namespace {

uint64_t doubleBits(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The file as its appender reads it, through its own descriptor: the lock held on it is the
// appender's own, so it is never looked at (a look through a descriptor of the same open file
// would let the lock go), and what a stopped append left is found as any reader finds it.
class AppenderSource final : public ByteSource {
public:
    AppenderSource(int fd, const std::string& path) : file_(fd, path, path) {}
    uint64_t size() const override { return file_.size(); }
    void read(uint64_t offset, void* to, size_t count) const override {
        file_.read(offset, to, count);
    }
    const uint8_t* view(uint64_t, size_t) const override { return nullptr; }
    const std::string& name() const override { return file_.name(); }
    std::string path() const override { return file_.path(); }

private:
    FileSource file_;
};

}  // namespace

FileWriter::FileWriter(const XeloModule& module, const FileInfo& info, std::string name,
                       unsigned threads, const FrameCoding& coding)
    : module_(module), info_(info), coding_(coding), name_(std::move(name)) {
    checkFileInfo(info_, name_);
    checkFrameCoding(coding_, info_.channels, name_);
    threads = threadsFor(threads, bytesPerThread(uint64_t{info_.frameLength} * info_.channels));
    builders_.resize(threads);
    builders_[0] =
        std::make_unique<FrameBuilder>(module_, coding_);  // an instance fails here, not later
    if (threads > 1) {
        work_ = std::make_unique<OrderedWork>(threads, 0, OrderedWork::Takes::kOnAnyThread);
        slots_.resize(work_->window());
    }
}

FileWriter::FileWriter(const XeloModule& module, ByteSink& sink, const FileInfo& info,
                       std::string name, unsigned threads, const FrameCoding& coding)
    : FileWriter(module, info, std::move(name), threads, coding) {
    sink_ = &sink;
    std::vector<uint8_t> header(kFixedHeaderBytes + info_.attributes.size() + kCrcBytes, 0);
    uint8_t* h = header.data();
    std::memcpy(h + kMagicOffset, kMagic, sizeof kMagic);
    storeLe16(h + kMajorOffset, majorVersionFor(coding_));
    storeLe16(h + kMinorOffset, kMinorVersion);
    storeLe32(h + kFixedBytesOffset, kFixedHeaderBytes);
    h[kValueKindOffset] = info_.isSigned ? kValueKindSigned : kValueKindUnsigned;
    h[kSampleBitsOffset] = info_.sampleBits;
    storeLe16(h + kChannelsOffset, info_.channels);
    storeLe32(h + kFrameLengthOffset, info_.frameLength);
    storeLe64(h + kRateOffset, info_.rate ? doubleBits(*info_.rate) : 0);
    storeLe64(h + kStartOffset, info_.startNanoseconds ? uint64_t(*info_.startNanoseconds) : 0);
    storeLe32(h + kHeaderFlagsOffset, info_.startNanoseconds ? kHeaderFlagStart : 0);
    storeLe32(h + kAttributeBytesOffset, uint32_t(info_.attributes.size()));
    if (!info_.attributes.empty()) {
        std::memcpy(h + kFixedHeaderBytes, info_.attributes.data(), info_.attributes.size());
    }
    size_t crcAt = kFixedHeaderBytes + info_.attributes.size();
    storeLe32(h + crcAt, crc32c(h, crcAt));
    put(header.data(), header.size());
    offset_ = header.size();
}

// An append given up unfinished is undone (abandon); a new file's sink is dropped by its owner.
FileWriter::~FileWriter() { abandon(); }

// After a failed write the sink holds an unknown part of a frame: writing on would put frames
// after it that no reader could tell from damage, so the writer refuses to.
void FileWriter::put(const void* bytes, size_t count) {
    if (broken_) throw FileError(name_ + ": not written further after a failed write");
    try {
        sink_->write(bytes, count);
    } catch (...) {
        broken_ = true;
        throw;
    }
}

void FileWriter::checkUsable() {
    if (finished_) throw FileError(name_ + ": written after it was finished");
    // A frame's write that failed on another thread (a full disk) is reported by the first call
    // after it as that failure, as one thread reports it; the run rethrows it once it is over.
    if (broken_ && work_ && !work_->failed()) work_->finish();
    if (broken_) throw FileError(name_ + ": not written further after a failed write");
}

uint64_t FileWriter::samplesPerWrite() const {
    return uint64_t{8} * (work_ ? work_->threads() : 1) * info_.frameLength;
}

void FileWriter::write(const uint32_t* interleaved, uint64_t samples) {
    checkUsable();
    const size_t channels = info_.channels;
    // A value past the width the header records would read back as damage: it is refused
    // before any of the call's values is taken.
    const size_t count = size_t(samples) * channels;
    if (const size_t k = firstOutsideSampleWidth(info_, interleaved, count); k < count) {
        throw FileError(name_ + ": value " + std::to_string(sampleValue(info_, interleaved[k])) +
                        " (sample " + std::to_string(samplesWritten() + k / channels) +
                        ", channel " + std::to_string(k % channels + 1) + ") does not fit its " +
                        std::to_string(info_.sampleBits) + "-bit samples");
    }
    const size_t frameValues = size_t(info_.frameLength) * channels;
    // Many whole frames at once (an array written whole) are coded where they lie, without
    // the copy into pending_, which one thread would make for all the others; they are all
    // written before the call returns, as it must not keep the caller's values.
    if (work_ && pending_.empty() && samples / info_.frameLength >= work_->threads()) {
        try {
            for (; samples >= info_.frameLength; samples -= info_.frameLength) {
                writeFrame(interleaved, info_.frameLength);
                interleaved += frameValues;
            }
            work_->finish();
        } catch (...) {
            broken_ = true;
            work_->stop();  // no thread reads the caller's values once this returns
            throw;
        }
    }
    while (samples > 0) {
        size_t room = (frameValues - pending_.size()) / channels;
        size_t take = samples < room ? size_t(samples) : room;
        size_t needed = pending_.size() + take * channels;
        // Grows with what arrives (a short file holds no frame's worth), never past one frame.
        if (pending_.capacity() < needed) {
            pending_.reserve(std::min(frameValues, std::max(needed, 2 * pending_.capacity())));
        }
        pending_.insert(pending_.end(), interleaved, interleaved + take * channels);
        interleaved += take * channels;
        samples -= take;
        if (pending_.size() == frameValues) writeFrame(nullptr, info_.frameLength);
    }
    if (work_) {
        try {
            work_->takeDone();
        } catch (...) {
            broken_ = true;
            throw;
        }
    }
}

// The frame of `samples` samples at `values` (null: pending_, which it empties).
void FileWriter::writeFrame(const uint32_t* values, uint32_t samples) {
    const uint64_t sequence = queuedFrames_, firstValue = queuedValues_;
    ++queuedFrames_;
    queuedValues_ += samples;
    if (!work_) {
        builders_[0]->build(info_, values ? values : pending_.data(), samples, sequence, firstValue,
                            name_, built_);
        pending_.clear();
        writeBuilt(built_);
        return;
    }
    try {
        work_->makeRoom();
        Slot& slot = slots_[size_t(work_->pushed() % slots_.size())];
        if (values == nullptr) {
            // The frame's values move to its slot, and the slot's old buffer (its frame
            // written, its room kept) becomes the next frame's.
            slot.values.swap(pending_);
            pending_.clear();
            values = slot.values.data();
        }
        work_->push(
            [this, &slot, values, samples, sequence, firstValue](unsigned worker) {
                if (!builders_[worker])
                    builders_[worker] = std::make_unique<FrameBuilder>(module_, coding_);
                builders_[worker]->build(info_, values, samples, sequence, firstValue, name_,
                                         slot.frame);
            },
            [this, &slot] { writeBuilt(slot.frame); });
    } catch (...) {
        broken_ = true;
        throw;
    }
}

void FileWriter::writeBuilt(const BuiltFrame& frame) {
    put(frame.bytes.data(), frame.bytes.size());
    appendIndexEntry(offset_, written_, frame.extremes.data());
    valuesCheck_ = addToValuesCheck(valuesCheck_, frame.valuesCrc);
    offset_ += frame.bytes.size();
    written_ += frame.values;
    ++frames_;
}

void FileWriter::appendIndexEntry(uint64_t offset, uint64_t firstValue, const Extremes* extremes) {
    appendLe64(index_, offset);
    appendLe64(index_, firstValue);
    for (uint32_t c = 0; extremes_ && c < info_.channels; ++c) {
        appendLe32(index_, extremes[c].least);
        appendLe32(index_, extremes[c].greatest);
    }
}

uint32_t FileWriter::indexEntryBytes() const {
    return extremes_ ? indexEntryBytesWithExtremes(info_.channels) : kIndexEntryBytes;
}

std::vector<uint8_t> FileWriter::indexAndTrailer() const {
    std::vector<uint8_t> index;
    index.reserve(kIndexHeaderBytes + index_.size() + kCrcBytes + kTrailerBytes);
    index.resize(kIndexHeaderBytes);
    std::memcpy(index.data(), kIndexSync, sizeof kIndexSync);
    storeLe32(index.data() + kIndexEntryBytesOffset, indexEntryBytes());
    storeLe64(index.data() + kIndexFrameCountOffset, frames_);
    storeLe64(index.data() + kIndexTotalValuesOffset, written_);
    storeLe32(index.data() + kIndexValuesCheckOffset, valuesCheck_);
    index.insert(index.end(), index_.begin(), index_.end());
    appendLe32(index, crc32c(index.data(), index.size()));

    uint8_t trailer[kTrailerBytes];
    storeLe64(trailer + kTrailerIndexOffset, offset_);
    storeLe64(trailer + kTrailerIndexBytesOffset, index.size());
    storeLe32(trailer + kTrailerCrcOffset, crc32c(trailer, kTrailerCrcOffset));
    std::memcpy(trailer + kTrailerEndMarkOffset, kEndMark, sizeof kEndMark);
    index.insert(index.end(), trailer, trailer + sizeof trailer);
    return index;
}

void FileWriter::finish() {
    if (finished_) throw FileError(name_ + ": finished twice");
    checkUsable();
    if (!pending_.empty()) writeFrame(nullptr, uint32_t(pending_.size() / info_.channels));
    if (work_) {
        try {
            work_->finish();
        } catch (...) {
            broken_ = true;
            throw;
        }
    }
    try {
        // An append's frames are durable before the index that names them, so that a file
        // whose index survives a power loss holds every frame it names.
        if (append_) append_->sink->sync();
        const std::vector<uint8_t> end = indexAndTrailer();
        put(end.data(), end.size() - kTrailerBytes);  // the index, then the trailer that finds it
        // ... and an append's index is durable before that trailer: a power loss between them
        // leaves a file whose trailer finds a whole index, or none.
        if (append_) append_->sink->sync();
        put(end.data() + end.size() - kTrailerBytes, kTrailerBytes);
        offset_ += end.size();
        if (append_) finishAppend();
    } catch (...) {
        broken_ = true;
        throw;
    }
    finished_ = true;
}

void FileWriter::finishAppend() {
    AppendFileSink& sink = *append_->sink;
    sink.sync();
    if (!sink.stillAtPath()) {
        // Another program replaced the file without its lock: the values went into the file
        // it took the place of, which nothing names now. The journal was about that file.
        finished_ = true;
        try {
            removeJournal(sink.path(), &append_->journalBytes);
        } catch (const FileError&) {
        }
        throw FileError(sink.path() +
                        ": was replaced by another program while values were appended to it: "
                        "the file at that path does not hold them");
    }
    removeJournal(sink.path(), &append_->journalBytes);
}

std::string FileWriter::abandon() noexcept {
    if (work_) work_->stop();  // no thread writes to the sink once this returns
    if (finished_ || !append_) return "";
    finished_ = true;
    const AppendJournal& j = append_->journal;
    const std::string& path = append_->sink->path();
    try {
        append_->sink->restore(j.framesEnd, j.tail);
        removeJournal(path, &append_->journalBytes);
        return path + ": the append was undone: the file is as it was before it (" +
               std::to_string(j.valuesBefore) + " values per channel)";
    } catch (const std::exception& e) {
        return path + ": the append could not be undone (" + e.what() + "); its journal " +
               journalPath(path) + " stays beside it, for the next append to undo it";
    }
}

std::unique_ptr<FileWriter> FileWriter::appendTo(const XeloModule& module, const std::string& path,
                                                 bool isSigned, uint32_t channels, unsigned threads,
                                                 const FrameCoding& coding, Unfinished unfinished) {
    auto kind = [](bool s, uint32_t c) {
        return std::to_string(c) + (s ? " signed" : " unsigned") +
               (c == 1 ? " channel" : " channels");
    };
    // Locked first, so that no other writer changes the file between reading and cutting it.
    auto sink = std::make_unique<AppendFileSink>(path);
    std::vector<std::string> notes;
    std::optional<AppenderSource> source;
    std::optional<FileReader> reader;
    auto open = [&] {
        reader.reset();
        source.emplace(sink->descriptor(), path);
        reader.emplace(module, *source);
    };
    open();
    if (const std::optional<StoppedAppend>& stopped = reader->stoppedAppend()) {
        if (unfinished == Unfinished::kRefuse)
            throw UnfinishedFile(path + ": " + describeStoppedAppend(*stopped, path), true);
        if (unfinished == Unfinished::kUndo) {
            const AppendJournal& j = stopped->journal;
            sink->restore(j.framesEnd, j.tail);
            removeJournal(path);
            notes.push_back(path +
                            ": the append that stopped was undone: the file is as it was "
                            "before it (" +
                            std::to_string(j.valuesBefore) + " values per channel)");
            open();
        }
    }
    const FileInfo& info = reader->info();
    if (info.isSigned != isSigned || info.channels != channels) {
        throw FileError(path + ": holds " + kind(info.isSigned, info.channels) +
                        "; the values to append are " + kind(isSigned, channels));
    }
    const auto& frames = reader->frames();
    const uint64_t end = reader->framesEnd();
    const bool finished = reader->indexState() == IndexState::kFound;
    if (!finished) {
        // Damage before the last frame, or after it where it may hide frames, would be buried
        // behind the new frames: the file is recovered first.
        const Tail& tail = reader->tail();
        for (const Damage& d : reader->damage()) {
            if (d.byteOffset < end || tail.kind == TailKind::kDamaged) {
                throw FileError(path + ": damaged at bytes " + std::to_string(d.byteOffset) +
                                " to " + std::to_string(d.byteEnd - 1) + " (" + d.fault +
                                "); recover the file before appending to it");
            }
        }
        if (tail.kind == TailKind::kForeign) {
            throw FileError(path + ": " + tail.fault +
                            "; an append would cut them off: recover the file before appending "
                            "to it");
        }
    }
    uint64_t expectedEnd = reader->headerBytes(), length = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameHeader& h = frames[i].header;
        if (h.sequence != i || h.firstValue != length || frames[i].offset != expectedEnd) {
            throw FileError(path + ": " + reader->describeFrame(i) +
                            " does not follow the frame before it; recover the file before "
                            "appending to it");
        }
        expectedEnd += h.frameBytes;
        length += h.values;
    }
    if (finished) {
        // A frame damaged where the index still places it would be buried behind the new ones,
        // and the file would verify sound but for it: every frame's bytes are checked first.
        std::vector<uint8_t> bytes;
        std::vector<FrameEntry> entries;
        for (size_t i = 0; i < frames.size(); ++i) {
            try {
                reader->loadFrame(i, bytes, entries);
            } catch (const FileError& e) {
                throw FileError(std::string(e.what()) +
                                "; recover the file before appending to it");
            }
        }
    } else if (reader->tail().kind != TailKind::kIndex && unfinished != Unfinished::kKeep) {
        // A cut index holds no values: every frame is there. A file that ends in or after a
        // frame may have lost the values after it (a writer stopped, or the file was cut):
        // appended values would follow on as if none were, so the user says so first.
        throw UnfinishedFile(path + ": " + reader->indexNote() +
                                 ": values written after its last whole frame may be lost",
                             false);
    }

    // A file of an older version is continued in its own version's coding, and its index in
    // its own minor's form: the frames' least and greatest values from minor 1 on.
    uint8_t versionBytes[4];
    source->read(kMajorOffset, versionBytes, sizeof versionBytes);
    const FrameCoding continued = codingToContinue(loadLe16(versionBytes), coding);
    std::unique_ptr<FileWriter> writer(new FileWriter(module, info, path, threads, continued));
    writer->extremes_ = loadLe16(versionBytes + 2) >= kExtremesMinorVersion;
    writer->index_.reserve(frames.size() * writer->indexEntryBytes());
    std::vector<uint32_t> planar;
    std::vector<Extremes> decoded(info.channels);
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameLocation& f = frames[i];
        const Extremes* extremes = nullptr;
        if (writer->extremes_ && reader->hasExtremes()) {
            extremes = reader->frameExtremes(i);
        } else if (writer->extremes_) {
            // Frames found by scanning: their least and greatest values from the values.
            try {
                reader->decodeFrame(i, planar, false);
            } catch (const FileError& e) {
                throw FileError(std::string(e.what()) +
                                "; recover the file before appending to it");
            }
            channelExtremes(planar.data(), f.header.values, info.channels, info.isSigned,
                            decoded.data());
            extremes = decoded.data();
        }
        writer->appendIndexEntry(f.offset, f.header.firstValue, extremes);
        if (!finished)  // found by scanning: the check is made again from the frames
            writer->valuesCheck_ = addToValuesCheck(writer->valuesCheck_, f.header.valuesCrc);
    }
    if (finished) writer->valuesCheck_ = reader->valuesCheck();
    writer->offset_ = end;
    writer->written_ = writer->queuedValues_ = length;
    writer->frames_ = writer->queuedFrames_ = frames.size();
    writer->sink_ = sink.get();

    AppendJournal journal;
    journal.framesEnd = end;
    journal.valuesBefore = length;
    journal.framesBefore = frames.size();
    tieJournal(journal, *source, reader->headerBytes());
    if (finished) {
        journal.sizeBefore = source->size();
        journal.tail.resize(size_t(source->size() - end));
        source->read(end, journal.tail.data(), journal.tail.size());
    } else {
        // An unfinished file kept: what its journal restores is the file finished after its last
        // whole frame (its index over them), so an append undone puts back a whole file, and the
        // bytes after that frame, which held no whole frame, are gone either way.
        journal.tail = writer->indexAndTrailer();
        journal.sizeBefore = end + journal.tail.size();
        notes.push_back(path + ": " + reader->indexNote() + ": kept to its last whole frame (" +
                        std::to_string(length) + " values per channel), the append after it");
    }
    reader.reset();
    source.reset();
    std::vector<uint8_t> journalBytes = writeJournal(path, journal);
    writer->append_ = std::make_unique<Append>(
        Append{std::move(sink), std::move(journal), std::move(journalBytes)});
    writer->append_->sink->cut(end);
    writer->notes_ = std::move(notes);
    return writer;
}

}  // namespace xelo::file
