// The writer holds one frame of values; when it is full it has the frame built (frame_builder.h)
// and writes it in one piece. The values are kept as they come (interleaved), so the bytes
// written depend on the values and the FileInfo alone, never on how write() was called nor on
// how many threads built the frames.
#include "file_writer.h"

#include <algorithm>
#include <cstring>

#include "crc32c.h"
#include "file_error.h"
#include "file_reader.h"
#include "frame_scan.h"
#include "le_load.h"
#include "le_store.h"

namespace xelo::file {

namespace {

uint64_t doubleBits(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

FileWriter::FileWriter(const XeloModule& module, const FileInfo& info, std::string name,
                       unsigned threads, const FrameCoding& coding)
    : module_(module), info_(info), coding_(coding), name_(std::move(name)) {
    checkFileInfo(info_, name_);
    checkFrameCoding(coding_, info_.channels, name_);
    threads = threadsFor(threads);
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
    storeLe16(h + kMajorOffset, kMajorVersion);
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

FileWriter::~FileWriter() = default;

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

void FileWriter::write(const uint32_t* interleaved, uint64_t samples) {
    checkUsable();
    const size_t channels = info_.channels;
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
        Slot& slot = slots_[work_->pushed() % slots_.size()];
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
    appendLe64(index_, offset_);
    appendLe64(index_, written_);
    uint8_t crcBytes[4];
    storeLe32(crcBytes, frame.valuesCrc);
    valuesCheck_ = crc32c(crcBytes, sizeof crcBytes, valuesCheck_);
    offset_ += frame.bytes.size();
    written_ += frame.values;
    ++frames_;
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
    finished_ = true;
    std::vector<uint8_t> index(kIndexHeaderBytes, 0);
    std::memcpy(index.data(), kIndexSync, sizeof kIndexSync);
    storeLe32(index.data() + kIndexEntryBytesOffset, kIndexEntryBytes);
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

    put(index.data(), index.size());
    put(trailer, sizeof trailer);
    offset_ += index.size() + sizeof trailer;
    if (ownedSink_) ownedSink_->sync();
}

std::unique_ptr<FileWriter> FileWriter::appendTo(const XeloModule& module, const std::string& path,
                                                 bool isSigned, uint32_t channels, unsigned threads,
                                                 const FrameCoding& coding) {
    auto kind = [](bool s, uint32_t c) {
        return std::to_string(c) + (s ? " signed" : " unsigned") +
               (c == 1 ? " channel" : " channels");
    };
    // Locked first, so that no other writer changes the file between reading and cutting it.
    auto sink = std::make_unique<AppendFileSink>(path);
    FileSource source(path);
    FileReader reader(module, source);
    const FileInfo& info = reader.info();
    if (info.isSigned != isSigned || info.channels != channels) {
        throw FileError(path + ": holds " + kind(info.isSigned, info.channels) +
                        "; the values to append are " + kind(isSigned, channels));
    }
    const auto& frames = reader.frames();
    const uint64_t lastEnd = frames.empty()
                                 ? reader.headerBytes()
                                 : frames.back().offset + frames.back().header.frameBytes;
    for (const Damage& d : reader.damage()) {
        if (d.byteOffset < lastEnd) {
            throw FileError(path + ": damaged at bytes " + std::to_string(d.byteOffset) + " to " +
                            std::to_string(d.byteEnd - 1) + " (" + d.fault +
                            "); recover the file before appending to it");
        }
    }
    uint64_t end = reader.headerBytes(), length = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameHeader& h = frames[i].header;
        if (h.sequence != i || h.firstValue != length || frames[i].offset != end) {
            throw FileError(path + ": " + reader.describeFrame(i) +
                            " does not follow the frame before it; recover the file before "
                            "appending to it");
        }
        end += h.frameBytes;
        length += h.values;
    }
    uint32_t valuesCheck = reader.valuesCheck();
    if (reader.indexState() != IndexState::kFound) {
        // Found by scanning: anything after the last sound frame but the one thing a writer
        // stopped there leaves (the next frame cut short, or an index it did not finish) is
        // damage the append would bury behind new frames, or frames of a file joined after
        // this one, which cutting would delete.
        if (end < source.size()) {
            const uint64_t rest = source.size() - end;
            uint8_t head[kFrameHeaderBytes] = {};
            source.read(end, head, size_t(std::min<uint64_t>(rest, sizeof head)));
            bool cut = false;
            if (std::memcmp(head, kIndexSync, std::min<size_t>(rest, sizeof kIndexSync)) == 0) {
                cut = true;  // an index, whole or not: it holds no values
            } else if (rest < kFrameHeaderBytes) {
                cut = std::memcmp(head, kFrameSync, std::min<size_t>(rest, sizeof kFrameSync)) == 0;
            } else {
                FrameHeader next;
                cut = parseFrameHeader(head, next).empty() && next.frameBytes > rest &&
                      next.sequence == frames.size() && next.firstValue == length;
            }
            ScanResult tail = scanFrames(source, end, source.size());
            // An index followed by bytes that are not this file's (another file joined after
            // it, garbage appended) is no cut end either.
            if (cut && !foreignTail(reader).fault.empty()) cut = false;
            if (!cut || !tail.frames.empty()) {
                throw FileError(path + ": bytes " + std::to_string(end) + " to " +
                                std::to_string(source.size() - 1) +
                                " after its last frame are neither a frame cut short nor an "
                                "index; recover the file before appending to it");
            }
        }
        valuesCheck = 0;
        for (const FrameLocation& f : frames) {
            uint8_t crc[4];
            storeLe32(crc, f.header.valuesCrc);
            valuesCheck = crc32c(crc, sizeof crc, valuesCheck);
        }
    }

    // A file of an older version is continued in its own version's coding, so that its readers
    // still read all of it: the values as they are, order 1, no pairs.
    uint8_t major[2];
    source.read(kMajorOffset, major, sizeof major);
    FrameCoding continued = coding;
    if (loadLe16(major) < kMajorVersion) continued = FrameCoding{1, std::vector<uint32_t>{}};
    std::unique_ptr<FileWriter> writer(new FileWriter(module, info, path, threads, continued));
    writer->index_.reserve(frames.size() * kIndexEntryBytes);
    for (const FrameLocation& f : frames) {
        appendLe64(writer->index_, f.offset);
        appendLe64(writer->index_, f.header.firstValue);
    }
    writer->offset_ = end;
    writer->written_ = writer->queuedValues_ = length;
    writer->frames_ = writer->queuedFrames_ = frames.size();
    writer->valuesCheck_ = valuesCheck;
    sink->cut(end);
    writer->ownedSink_ = std::move(sink);
    writer->sink_ = writer->ownedSink_.get();
    return writer;
}

}  // namespace xelo::file
