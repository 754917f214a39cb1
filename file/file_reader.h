// A file being read (opening: file_opening.cpp; reading ranges: file_reader.cpp): checks its
// header, finds its frames through the index (or, when the index is missing or damaged, by
// scanning, and says so), and reads any range of values by decoding only the frames it touches.
// Every fault is a FileError naming the file, the frame and its value range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "append_journal.h"
#include "file_header.h"
#include "file_tail.h"
#include "format/file_info.h"
#include "frame_scan.h"
#include "frames/frame_reader.h"
#include "frames/value_extremes.h"
#include "support/byte_io.h"
#include "support/file_error.h"
#include "support/ordered_work.h"

namespace xelo::file {

enum class IndexState { kFound, kMissing, kDamaged };

// What an append that stopped before it finished (a signal it could not catch, a power loss)
// left in a file whose index is missing: its journal lies beside the file.
struct StoppedAppend {
    AppendJournal journal;
    uint64_t valuesLeft = 0;  // per channel, in the whole frames it left
    size_t framesLeft = 0;
};
// "an append stopped before it finished: it left values A to B (3 frames) after the file's A
// values (its journal NAME.append-journal is beside it)".
std::string describeStoppedAppend(const StoppedAppend& stopped, const std::string& path);

// "values 7 to 12" for [7, 13).
std::string valueRange(uint64_t first, uint64_t end);

// What one thread needs to check and decode frames: a codec instance and buffers of its own.
struct FrameWorker {
    explicit FrameWorker(const XeloModule& module) : reader(module) {}
    FrameReader reader;
    std::vector<uint8_t> bytes;    // a frame read through a source that does not hold it
    std::vector<uint32_t> planar;  // room for a frame decoded
    // The frame of its reader's that planar holds, when it was kept for the next read of it.
    size_t planarFrame = SIZE_MAX;
    bool planarBlocksChecked = false;  // its blocks were held whole too
    FrameHeader planarHeader;
};

// The frame at f, read from source, its header held to what was known of it, checked and
// decoded into planar (values * channels values); its header as read, or a FileError naming the
// file and the frame. Reads nothing but its arguments: any number of threads may call it at
// once, each with its own worker.
FrameHeader decodeFrameAt(FrameWorker& worker, const ByteSource& source, const FrameLocation& f,
                          bool checkBlocks, uint32_t* planar);

// Decoding frames [from, to) of `frames` on the threads of `work` (workers: one slot a thread,
// filled on first use): use(worker, slot, i, planar) runs on the thread that decoded frame i,
// with planar valid during the call; done(slot, i, fault) then runs on the caller, in frame
// order, fault "" or why the frame failed (the FileError's text). A frame's failure goes to
// done; an exception from use or done stops the run and reaches the caller. frames[i].header
// becomes the header as read (on the caller, so a thread reads frames while others decode).
using FrameUse =
    std::function<void(unsigned worker, size_t slot, size_t frame, const uint32_t* planar)>;
using FrameDone = std::function<void(size_t slot, size_t frame, const std::string& fault)>;
void decodeFramesInOrder(OrderedWork& work, std::vector<std::unique_ptr<FrameWorker>>& workers,
                         const XeloModule& module, const ByteSource& source,
                         std::vector<FrameLocation>& frames, size_t from, size_t to,
                         bool checkBlocks, const FrameUse& use, const FrameDone& done);

class FileReader {
public:
    // Throws FileError for a source that is no file of this format or of a version it does not
    // know, HeaderDamage for a damaged header.
    FileReader(const XeloModule& module, const ByteSource& source);

    const FileInfo& info() const { return info_; }
    const ByteSource& source() const { return source_; }
    const XeloModule& module() const { return module_; }
    uint64_t headerBytes() const { return headerBytes_; }
    // Samples (values per channel): where the last frame found ends.
    uint64_t length() const { return length_; }
    const std::vector<FrameLocation>& frames() const { return frames_; }
    IndexState indexState() const { return indexState_; }
    // Why the index was not used ("" when it was), e.g. "no index: the file ends after frame 7
    // (values 0 to 917503) (its writer stopped before it finished, or it was cut short); its
    // frames were found by scanning", with what a stopped append left or a writer at work.
    const std::string& indexNote() const { return indexNote_; }
    // What scanning found between frames and after the last (a frame cut short, bytes that are
    // not the file's, each named for what it is; an index cut short is no damage).
    const std::vector<Damage>& damage() const { return damage_; }
    // What follows the last frame, when the index was not used.
    const Tail& tail() const { return tail_; }
    // Whether a damage entry is the bytes after the file that are not its own: the index note
    // names those already, and recover does not lose them.
    bool isForeignTail(const Damage& d) const {
        return tail_.kind == TailKind::kForeign && d.byteOffset == tail_.from;
    }
    // Where the last frame found ends (the header's end when there is none).
    uint64_t framesEnd() const;
    // An append that stopped before it finished, when its journal is beside the file and the
    // index is missing.
    const std::optional<StoppedAppend>& stoppedAppend() const { return stoppedAppend_; }
    // The index's values check (only when the index was found).
    uint32_t valuesCheck() const { return valuesCheck_; }
    // Whether the index holds each frame's least and greatest values (a file of minor 1 or
    // later, its index found), and those of frames()[i], one a channel.
    bool hasExtremes() const { return hasExtremes_; }
    const Extremes* frameExtremes(size_t i) const { return extremes_.data() + i * info_.channels; }
    // Once every frame has been read: "" when the index was not found or its values check
    // holds over the frames' values CRCs, else the fault.
    std::string valuesCheckFault() const;
    // The same over a copy of frames() whose headers were read by decodeFramesInOrder.
    std::string valuesCheckFault(const std::vector<FrameLocation>& frames) const;

    // Samples [first, first + samples) (a sample: a value of every channel), interleaved
    // (samples * channels values), into out. Decodes only the frames the range touches, each
    // checked by its CRCs (checkBlocks: and its blocks held whole, as verify does), on up to
    // `threads` threads (0: every processor it may run on) when it touches more than one. Throws
    // FileError for a range past the end, or the first frame in the range that is missing, damaged
    // or fails to decode (the same one for every thread count).
    void read(uint64_t first, uint64_t samples, uint32_t* out, bool checkBlocks = false,
              unsigned threads = 1);

    // The same range handed to deliver(values, samples) a frame's part at a time, interleaved,
    // in order, on the caller's thread, while the frames after it decode on the others: memory
    // stays within a few frames a thread. Faults as read() gives them.
    using Deliver = std::function<void(const uint32_t* interleaved, uint64_t samples)>;
    void readInPieces(uint64_t first, uint64_t samples, const Deliver& deliver,
                      bool checkBlocks = false, unsigned threads = 1);
    // The same, each piece first handed to prepare(slot, sample, interleaved, samples) on the
    // thread that decoded it, while the others decode (a conversion to text, a write at its
    // place in a file), then to deliver(slot, interleaved, samples) on the caller, in order.
    // `sample` is where the piece starts in the file. `threads` is a count pieceThreads()
    // resolved; slot is below pieceSlots(threads), and no two pieces in flight share one, so a
    // slot's buffers are the piece's own until it is delivered. An exception from prepare fails
    // the piece as a decoding fault would.
    using Prepare = std::function<void(size_t slot, uint64_t sample, const uint32_t* interleaved,
                                       uint64_t samples)>;
    using DeliverSlot =
        std::function<void(size_t slot, const uint32_t* interleaved, uint64_t samples)>;
    void readInPieces(uint64_t first, uint64_t samples, const Prepare& prepare,
                      const DeliverSlot& deliver, bool checkBlocks = false, unsigned threads = 1);
    // The threads a read takes when asked for `asked` (0: the default, which depends on the
    // processors the process may run on at the moment it is asked), and the slots of a
    // readInPieces on that many.
    unsigned pieceThreads(unsigned asked) const;
    static size_t pieceSlots(unsigned threads) { return OrderedWork::windowFor(threads); }

    // decodeFramesInOrder over this file's frames.
    void decodeFrames(OrderedWork& work, size_t from, size_t to, bool checkBlocks,
                      const FrameUse& use, const FrameDone& done);

    // The frame at frames()[i], checked and decoded into planar (channel after channel).
    void decodeFrame(size_t i, std::vector<uint32_t>& planar, bool checkBlocks);
    // Its bytes and entries, checked but not decoded (for inspect).
    void loadFrame(size_t i, std::vector<uint8_t>& bytes, std::vector<FrameEntry>& entries);

    // Throws FileError, naming the file and its length, for samples [first, first + count) that
    // run past its end.
    void checkRange(uint64_t first, uint64_t count) const;
    // Why values [first, end), which lie before frames()[i] (or after the last, i the count),
    // are in no frame: "values 5000 to 5999 are lost: damage at bytes 4222 to 5055 (...)".
    std::string lostValuesText(size_t i, uint64_t first, uint64_t end) const;
    // "frame 12 (values 1572864 to 1703935)", for messages.
    std::string describeFrame(size_t i) const;
    // What a thread decoding this file's frames holds, for the count of threads.
    uint64_t threadBytes() const;

private:
    // Where frame values [value, value + samples) go, and what is done once they are there.
    using Where = std::function<uint32_t*(size_t slot, uint64_t value, uint64_t samples)>;
    using Taken = std::function<void(size_t slot, uint64_t samples)>;
    void readFrames(OrderedWork& work, size_t i, uint64_t first, uint64_t count, bool checkBlocks,
                    const Where& where, const Prepare& prepared, const Taken& taken);
    FileError lostValues(size_t i, uint64_t v) const;
    std::string misfitAfterFrames(const FrameLocation& f) const;
    std::string endNote(const std::string& indexFault);
    size_t firstFrameOf(uint64_t first, uint64_t count) const;
    FrameHeader decodePart(unsigned worker, size_t i, uint64_t from, uint64_t to, bool checkBlocks,
                           uint32_t* out);
    // Worker w, made on first use (workers_ holds its slot).
    FrameWorker& worker(unsigned w);

    const XeloModule& module_;
    const ByteSource& source_;
    FileInfo info_;
    uint64_t headerBytes_ = 0;
    uint64_t length_ = 0;
    std::vector<FrameLocation> frames_;
    IndexState indexState_ = IndexState::kMissing;
    std::string indexNote_;
    std::vector<Damage> damage_;
    Tail tail_;
    std::optional<StoppedAppend> stoppedAppend_;
    uint32_t valuesCheck_ = 0;
    std::vector<Extremes> extremes_;  // frames x channels, from the index
    bool hasExtremes_ = false;

    std::vector<std::unique_ptr<FrameWorker>> workers_;  // a thread's each, made on first use
};

}  // namespace xelo::file
