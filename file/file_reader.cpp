// Reading ranges: each frame a range touches is read, held to what the index or the scan said
// of it, checked by its CRCs and decoded, on one thread or several through one engine
// (readFrames), and its part of the range interleaved where it goes. Opening is file_opening.cpp.
#include "file_reader.h"

#include <algorithm>
#include <cstring>

#include "frames/planar.h"
#include "support/file_error.h"

namespace xelo::file {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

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
                          bool checkBlocks, uint32_t* planar) {
    FrameHeader header;
    const uint8_t* bytes = loadFrameBytes(source, f, worker.bytes, header);
    std::string fault = worker.reader.decode(bytes, header, checkBlocks, planar);
    if (!fault.empty()) throw FileError(frameError(source, f, fault));
    return header;
}

void decodeFramesInOrder(OrderedWork& work, std::vector<std::unique_ptr<FrameWorker>>& workers,
                         const XeloModule& module, const ByteSource& source,
                         std::vector<FrameLocation>& frames, size_t from, size_t to,
                         bool checkBlocks, const FrameUse& use, const FrameDone& done) {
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
                worker.planarFrame = SIZE_MAX;  // its room now holds another frame
                worker.planar.resize(size_t{f.header.values} * f.header.channels);
                Found& r = found[slot];
                r.fault.clear();
                try {
                    r.header = decodeFrameAt(worker, source, f, checkBlocks, worker.planar.data());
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

void FileReader::decodeFrames(OrderedWork& work, size_t from, size_t to, bool checkBlocks,
                              const FrameUse& use, const FrameDone& done) {
    decodeFramesInOrder(work, workers_, module_, source_, frames_, from, to, checkBlocks, use,
                        done);
}

FrameWorker& FileReader::worker(unsigned w) {
    if (!workers_[w]) workers_[w] = std::make_unique<FrameWorker>(module_);
    return *workers_[w];
}

void FileReader::decodeFrame(size_t i, std::vector<uint32_t>& planar, bool checkBlocks) {
    if (workers_.empty()) workers_.resize(1);
    planar.resize(size_t{frames_[i].header.values} * info_.channels);
    frames_[i].header = decodeFrameAt(worker(0), source_, frames_[i], checkBlocks, planar.data());
}

FileError FileReader::lostValues(size_t i, uint64_t v) const {
    uint64_t gapEnd = i < frames_.size() ? frames_[i].header.firstValue : length_;
    return FileError(source_.name() + ": " + lostValuesText(i, v, gapEnd));
}

std::string FileReader::lostValuesText(size_t i, uint64_t first, uint64_t end) const {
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
    return valueRange(first, end) + " are lost: " + why;
}

// Values [from, to) of frame i, interleaved, into o, decoded by worker w (made on first use, on
// its own thread): where they go when they are the whole frame of one channel, else through
// the worker's room, which keeps the frame for the next read of it (reads of neighbouring
// values, one element at a time as an array-like's caller may make them, decode it once).
FrameHeader FileReader::decodePart(unsigned w, size_t i, uint64_t from, uint64_t to,
                                   bool checkBlocks, uint32_t* o) {
    FrameWorker& decoder = worker(w);
    const FrameLocation& f = frames_[i];
    const uint32_t values = f.header.values, channels = info_.channels;
    if (channels == 1 && from == 0 && to == values && decoder.planarFrame != i)
        return decodeFrameAt(decoder, source_, f, checkBlocks, o);
    if (decoder.planarFrame != i || (checkBlocks && !decoder.planarBlocksChecked)) {
        decoder.planarFrame = SIZE_MAX;
        decoder.planar.resize(size_t{values} * channels);
        decoder.planarHeader =
            decodeFrameAt(decoder, source_, f, checkBlocks, decoder.planar.data());
        decoder.planarFrame = i;
        decoder.planarBlocksChecked = checkBlocks;
    }
    interleave(decoder.planar.data(), values, channels, from, to, o);
    return decoder.planarHeader;
}

// Each frame of the range decodes on one of the run's threads into where(slot, samples), the
// place its part of the range goes, and is then taken on the caller, in order: its header kept,
// taken(slot, samples) called. prepared, when given, runs on the decoding thread once the part
// is where it goes. Values lost before a frame are that frame's turn to fail, so the
// fault reported is the one a single thread meets first.
void FileReader::readFrames(OrderedWork& work, size_t i, uint64_t first, uint64_t count,
                            bool checkBlocks, const Where& where, const Prepare& prepared,
                            const Taken& taken) {
    if (workers_.size() < work.threads()) workers_.resize(work.threads());
    // A frame's part of the range, in its slot: the tasks hold only their part and the run, so
    // that they are kept without an allocation, which a read of one element would notice.
    struct Part {
        size_t slot = 0, frame = 0;
        uint64_t from = 0, to = 0, value = 0;
        FrameHeader header;
    };
    struct Run {
        FileReader& reader;
        const Where& where;
        const Prepare& prepared;
        const Taken& taken;
        bool checkBlocks;
    } run{*this, where, prepared, taken, checkBlocks};
    std::vector<Part> parts(work.window());
    StopAtExit stopAtExit(work);
    const uint64_t end = first + count;
    for (uint64_t v = first; v < end; ++i) {
        if (i >= frames_.size() || frames_[i].header.firstValue > v) {
            FileError lost = lostValues(i, v);
            work.push([lost](unsigned) { throw lost; }, [] {});
            break;
        }
        const FrameHeader& at = frames_[i].header;
        const size_t slot = size_t(work.pushed() % work.window());
        work.makeRoom();  // the part in this slot before is taken: it may be written over
        Part& part = parts[slot];
        part.slot = slot;
        part.frame = i;
        part.from = v - at.firstValue;
        part.to = std::min<uint64_t>(end - at.firstValue, at.values);
        part.value = v;
        v = at.firstValue + part.to;
        work.push(
            [&part, &run](unsigned w) {
                const uint64_t samples = part.to - part.from;
                uint32_t* place = run.where(part.slot, part.value, samples);
                part.header = run.reader.decodePart(w, part.frame, part.from, part.to,
                                                    run.checkBlocks, place);
                if (run.prepared) run.prepared(part.slot, part.value, place, samples);
            },
            [&part, &run] {
                run.reader.frames_[part.frame].header = part.header;
                if (run.taken) run.taken(part.slot, part.to - part.from);
            });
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
    if (workers_.empty()) workers_.resize(1);
    std::string fault = worker(0).reader.check(bytes.data(), header, entries);
    if (!fault.empty()) throw FileError(frameError(source_, frames_[i], fault));
    frames_[i].header = header;
}

void FileReader::checkRange(uint64_t first, uint64_t count) const {
    if (first > length_ || count > length_ - first)
        throw FileError(
            source_.name() + ": values " + number(first) + " to " +
            (count > UINT64_MAX - first ? std::string("beyond") : number(first + count - 1)) +
            " asked for, but the file holds " + number(length_) + " values per channel");
}

// Checks the range against the file's length; the first frame that ends past `first`.
size_t FileReader::firstFrameOf(uint64_t first, uint64_t count) const {
    checkRange(first, count);
    return size_t(std::upper_bound(frames_.begin(), frames_.end(), first,
                                   [](uint64_t v, const FrameLocation& f) {
                                       return v < f.header.firstValue + f.header.values;
                                   }) -
                  frames_.begin());
}

unsigned FileReader::pieceThreads(unsigned asked) const { return threadsFor(asked, threadBytes()); }

void FileReader::readInPieces(uint64_t first, uint64_t samples, const Deliver& deliver,
                              bool checkBlocks, unsigned threads) {
    readInPieces(
        first, samples, nullptr,
        [&](size_t, const uint32_t* values, uint64_t part) { deliver(values, part); }, checkBlocks,
        threads);
}

void FileReader::readInPieces(uint64_t first, uint64_t samples, const Prepare& prepare,
                              const DeliverSlot& deliver, bool checkBlocks, unsigned threads) {
    size_t i = firstFrameOf(first, samples);
    OrderedWork work(pieceThreads(threads));
    std::vector<std::vector<uint32_t>> pieces(work.window());  // interleaved, a slot each
    readFrames(
        work, i, first, samples, checkBlocks,
        [&](size_t slot, uint64_t, uint64_t part) {
            pieces[slot].resize(size_t(part) * info_.channels);
            return pieces[slot].data();
        },
        prepare, [&](size_t slot, uint64_t part) { deliver(slot, pieces[slot].data(), part); });
}

void FileReader::read(uint64_t first, uint64_t samples, uint32_t* out, bool checkBlocks,
                      unsigned threads) {
    size_t i = firstFrameOf(first, samples);
    if (samples == 0) return;
    // On several threads only when asked for and the range spans more than one frame: a read
    // within a frame runs on the caller, and finds the frame its last read decoded kept.
    const bool spans = i + 1 < frames_.size() &&
                       frames_[i].header.firstValue + frames_[i].header.values < first + samples;
    OrderedWork work(spans ? threadsFor(threads, threadBytes()) : 1);
    readFrames(
        work, i, first, samples, checkBlocks,
        [&](size_t, uint64_t value, uint64_t) { return out + (value - first) * info_.channels; },
        nullptr, nullptr);
}

}  // namespace xelo::file
