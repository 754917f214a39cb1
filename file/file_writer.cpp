// The writer holds one frame of values; when it is full it codes each channel as its own block,
// stores the values plainly instead when the block would be larger, and writes the frame in one
// piece. The values are kept as they come (interleaved), so the bytes written depend on the
// values and the FileInfo alone, never on how write() was called. Every multi-byte field goes
// out through shifts, so the bytes are the same on a big-endian host.
#include "file_writer.h"

#include <algorithm>
#include <cstring>

#include "crc32c.h"
#include "file_error.h"
#include "file_reader.h"
#include "frame_scan.h"

namespace xelo::file {

namespace {

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

void append32(std::vector<uint8_t>& out, uint32_t v) {
    size_t at = out.size();
    out.resize(at + 4);
    put32(out.data() + at, v);
}

void append64(std::vector<uint8_t>& out, uint64_t v) {
    size_t at = out.size();
    out.resize(at + 8);
    put64(out.data() + at, v);
}

// The fewest bytes (1 to 4) that hold every value, as the reader extends them again: signed
// values by their sign, unsigned ones by zeros.
uint8_t plainValueBytes(const uint32_t* values, uint32_t count, bool isSigned) {
    uint32_t spread = 0;  // the bits any value has beyond what its sign or zero extension gives
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = values[i];
        spread |= isSigned ? v ^ uint32_t(int32_t(v) >> 31) : v;
    }
    if (isSigned) spread <<= 1;  // room for the sign bit
    if (spread < (1u << 8)) return 1;
    if (spread < (1u << 16)) return 2;
    if (spread < (1u << 24)) return 3;
    return 4;
}

uint64_t doubleBits(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

FileWriter::FileWriter(const XeloModule& module, const FileInfo& info, std::string name)
    : codec_(module), info_(info), name_(std::move(name)) {
    checkFileInfo(info_, name_);
}

FileWriter::FileWriter(const XeloModule& module, ByteSink& sink, const FileInfo& info,
                       std::string name)
    : FileWriter(module, info, std::move(name)) {
    sink_ = &sink;
    std::vector<uint8_t> header(kFixedHeaderBytes + info_.attributes.size() + kCrcBytes, 0);
    uint8_t* h = header.data();
    std::memcpy(h + kMagicOffset, kMagic, sizeof kMagic);
    put16(h + kMajorOffset, kMajorVersion);
    put16(h + kMinorOffset, kMinorVersion);
    put32(h + kFixedBytesOffset, kFixedHeaderBytes);
    h[kValueKindOffset] = info_.isSigned ? kValueKindSigned : kValueKindUnsigned;
    h[kSampleBitsOffset] = info_.sampleBits;
    put16(h + kChannelsOffset, info_.channels);
    put32(h + kFrameLengthOffset, info_.frameLength);
    put64(h + kRateOffset, info_.rate ? doubleBits(*info_.rate) : 0);
    put64(h + kStartOffset, info_.startNanoseconds ? uint64_t(*info_.startNanoseconds) : 0);
    put32(h + kHeaderFlagsOffset, info_.startNanoseconds ? kHeaderFlagStart : 0);
    put32(h + kAttributeBytesOffset, uint32_t(info_.attributes.size()));
    if (!info_.attributes.empty()) {
        std::memcpy(h + kFixedHeaderBytes, info_.attributes.data(), info_.attributes.size());
    }
    size_t crcAt = kFixedHeaderBytes + info_.attributes.size();
    put32(h + crcAt, crc32c(h, crcAt));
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

void FileWriter::write(const uint32_t* interleaved, uint64_t samples) {
    if (finished_) throw FileError(name_ + ": written after it was finished");
    if (broken_) throw FileError(name_ + ": not written further after a failed write");
    const size_t channels = info_.channels;
    const size_t frameValues = size_t(info_.frameLength) * channels;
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
        if (pending_.size() == frameValues) writeFrame();
    }
}

void FileWriter::writeFrame() {
    const uint32_t channels = info_.channels;
    const auto values = uint32_t(pending_.size() / channels);
    const size_t entriesAt = kFrameHeaderBytes;
    const size_t storedAt = entriesAt + size_t(kEntryBytes) * channels;
    frame_.clear();
    frame_.reserve(storedAt + size_t(kPlainValueBytes) * pending_.size() + kCrcBytes);
    frame_.resize(storedAt, 0);
    if (channels > 1) channel_.resize(values);
    uint32_t valuesCrc = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t* channel = pending_.data();  // one channel needs no copy
        if (channels > 1) {
            uint32_t* to = channel_.data();
            const uint32_t* from = pending_.data() + c;
            for (uint32_t i = 0; i < values; ++i) to[i] = from[size_t(i) * channels];
            channel = to;
        }
        valuesCrc = xelo::file::valuesCrc(channel, values, valuesCrc);
        EncodedBlock block;
        try {
            block = codec_.encode(channel, values, info_.isSigned);
        } catch (const FileError& e) {
            throw FileError(name_ + ": frame " + std::to_string(frames_) + ": " + e.what());
        }
        uint8_t storage = kStorageBlock;
        uint32_t stored = block.size;
        uint8_t width = 0;
        size_t at = frame_.size();
        // A block of more than a byte a value may lose to the values stored plainly in the
        // fewest bytes that hold them all (noise of 16-bit samples: 2 bytes, not 4).
        if (block.size > values) width = plainValueBytes(channel, values, info_.isSigned);
        if (width != 0 && uint64_t{width} * values < block.size) {
            storage = kStoragePlain;
            stored = width * values;
            // Through a local pointer: stores of bytes may alias the vector's own, which the
            // compiler would then reload at every value.
            frame_.resize(at + stored);
            uint8_t* plain = frame_.data() + at;
            for (uint32_t i = 0; i < values; ++i, plain += width) {
                for (unsigned b = 0; b < width; ++b) plain[b] = uint8_t(channel[i] >> (8 * b));
            }
        } else {
            frame_.insert(frame_.end(), block.data, block.data + block.size);
        }
        uint8_t* entry = frame_.data() + entriesAt + size_t(kEntryBytes) * c;
        put32(entry + kEntryStoredBytesOffset, stored);
        put32(entry + kEntryValuesOffset, values);
        entry[kEntryStorageOffset] = storage;
        entry[kEntryPlainBytesOffset] = storage == kStoragePlain ? width : 0;
    }
    const auto frameBytes = uint32_t(frame_.size() + kCrcBytes);
    uint8_t* h = frame_.data();
    std::memcpy(h, kFrameSync, sizeof kFrameSync);
    put32(h + kFrameBytesOffset, frameBytes);
    put64(h + kSequenceOffset, frames_);
    put64(h + kFirstValueOffset, written_);
    put32(h + kFrameValuesOffset, values);
    put16(h + kFrameChannelsOffset, channels);
    h[kBlocksPerChannelOffset] = 1;
    h[kFrameFlagsOffset] = info_.isSigned ? kFrameFlagSigned : 0;
    put32(h + kValuesCrcOffset, valuesCrc);
    put32(h + kFrameHeaderCrcOffset, crc32c(h, kFrameHeaderCrcOffset));
    append32(frame_, crc32c(frame_.data(), frame_.size()));

    put(frame_.data(), frame_.size());
    append64(index_, offset_);
    append64(index_, written_);
    uint8_t crcBytes[4];
    put32(crcBytes, valuesCrc);
    valuesCheck_ = crc32c(crcBytes, sizeof crcBytes, valuesCheck_);
    offset_ += frame_.size();
    written_ += values;
    ++frames_;
    pending_.clear();
}

void FileWriter::finish() {
    if (finished_) throw FileError(name_ + ": finished twice");
    if (broken_) throw FileError(name_ + ": not written further after a failed write");
    if (!pending_.empty()) writeFrame();
    finished_ = true;
    std::vector<uint8_t> index(kIndexHeaderBytes, 0);
    std::memcpy(index.data(), kIndexSync, sizeof kIndexSync);
    put32(index.data() + kIndexEntryBytesOffset, kIndexEntryBytes);
    put64(index.data() + kIndexFrameCountOffset, frames_);
    put64(index.data() + kIndexTotalValuesOffset, written_);
    put32(index.data() + kIndexValuesCheckOffset, valuesCheck_);
    index.insert(index.end(), index_.begin(), index_.end());
    append32(index, crc32c(index.data(), index.size()));

    uint8_t trailer[kTrailerBytes];
    put64(trailer + kTrailerIndexOffset, offset_);
    put64(trailer + kTrailerIndexBytesOffset, index.size());
    put32(trailer + kTrailerCrcOffset, crc32c(trailer, kTrailerCrcOffset));
    std::memcpy(trailer + kTrailerEndMarkOffset, kEndMark, sizeof kEndMark);

    put(index.data(), index.size());
    put(trailer, sizeof trailer);
    offset_ += index.size() + sizeof trailer;
    if (ownedSink_) ownedSink_->sync();
}

std::unique_ptr<FileWriter> FileWriter::appendTo(const XeloModule& module, const std::string& path,
                                                 bool isSigned, uint32_t channels) {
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
            put32(crc, f.header.valuesCrc);
            valuesCheck = crc32c(crc, sizeof crc, valuesCheck);
        }
    }

    std::unique_ptr<FileWriter> writer(new FileWriter(module, info, path));
    writer->index_.reserve(frames.size() * kIndexEntryBytes);
    for (const FrameLocation& f : frames) {
        append64(writer->index_, f.offset);
        append64(writer->index_, f.header.firstValue);
    }
    writer->offset_ = end;
    writer->written_ = length;
    writer->frames_ = frames.size();
    writer->valuesCheck_ = valuesCheck;
    sink->cut(end);
    writer->ownedSink_ = std::move(sink);
    writer->sink_ = writer->ownedSink_.get();
    return writer;
}

}  // namespace xelo::file
