// Writes a file as its values arrive: holds at most one frame of values (and its coded bytes),
// whatever the length, and writes each frame as soon as it is full, so a writer stopped at any
// point leaves every frame before it readable. With several threads, frames are coded side by
// side and written in order: it holds up to two frames a thread, and a frame reaches the sink
// once it and every frame before it are coded (at the latest by the next write() or finish());
// the bytes are those of one thread. finish() writes the last frame, the index and the
// trailer; a writer destroyed unfinished leaves the file without an index, which readers report
// and scan past.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "append_journal.h"
#include "file_sinks.h"
#include "format/file_info.h"
#include "frames/frame_builder.h"
#include "support/byte_io.h"
#include "support/file_error.h"
#include "support/ordered_work.h"

namespace xelo::file {

// What an append does with a file left unfinished: its index missing (its writer stopped, or it
// was cut short), or an append to it stopped (its journal beside it, append_journal.h).
enum class Unfinished {
    kRefuse,  // an UnfinishedFile error that says what was left
    kKeep,    // its whole frames kept, and appended after (undone, it is finished after them)
    kUndo,    // an append that stopped is undone first (the file as it was before it)
};

// Refused for being unfinished: `stopped` when an append stopped in it (undo applies).
struct UnfinishedFile : FileError {
    UnfinishedFile(const std::string& text, bool stoppedAppend)
        : FileError(text), stopped(stoppedAppend) {}
    bool stopped;
};

class FileWriter {
public:
    // A new file: writes the header to sink at once. `name` is how messages name the output.
    // `threads` code frames (1: on the caller's alone; 0: every processor it may run on);
    // `coding` says what a frame may do to its channels (checkFrameCoding).
    FileWriter(const XeloModule& module, ByteSink& sink, const FileInfo& info, std::string name,
               unsigned threads = 1, const FrameCoding& coding = {});
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Takes `samples` samples of info.channels values each, interleaved (sample after sample);
    // writes every frame they fill.
    void write(const uint32_t* interleaved, uint64_t samples);
    void finish();
    // Samples a call to write() best holds when a caller cuts its values into calls (to look
    // for a stop between them): whole frames, eight for each thread, coded where they lie, and
    // the threads wait for each other once a call, for an eighth of a frame's coding each.
    uint64_t samplesPerWrite() const;

    // Whether a write to the sink failed: the writer then writes nothing more, not even the end.
    bool failed() const { return broken_; }
    // Samples taken so far, those still held for the frame being filled included.
    uint64_t samplesWritten() const { return queuedValues_ + pending_.size() / info_.channels; }
    // Bytes handed to the sink (with several threads: known once finish() returns).
    uint64_t bytesWritten() const { return offset_; }
    const FileInfo& info() const { return info_; }

    // Continues an existing file in place, all or nothing: it locks the file against every
    // other writer, checks every frame, writes a journal beside it (append_journal.h) and only
    // then cuts the file after its last frame (so only the index and what follows it are
    // rewritten) and writes on. finish() makes it durable and removes the journal; abandon(), or
    // the writer destroyed unfinished, puts the file back byte for byte. The values must be of
    // the file's kind and channel count, else FileError; a file damaged anywhere, or followed by
    // bytes not its own, is refused (recover it first), and an unfinished one as `unfinished`
    // says. A file whose index alone is cut short is continued: every frame is there. Its last
    // frame, when short, stays as it is: the appended frames follow it.
    static std::unique_ptr<FileWriter> appendTo(const XeloModule& module, const std::string& path,
                                                bool isSigned, uint32_t channels,
                                                unsigned threads = 1,
                                                const FrameCoding& coding = {},
                                                Unfinished unfinished = Unfinished::kRefuse);

    // What an append did before writing that is worth telling, a line each ("PATH: the stopped
    // append was undone: ...").
    const std::vector<std::string>& notes() const { return notes_; }

    // Gives up unfinished. An append is undone: the file cut back to its length before it, its
    // old index and trailer restored and flushed, its journal removed; the line returned says so,
    // or why it could not be (the journal then stays, for the next writer to undo). A new file's
    // sink is its owner's to drop: nothing is returned. Idempotent; never throws.
    std::string abandon() noexcept;

private:
    FileWriter(const XeloModule& module, const FileInfo& info, std::string name, unsigned threads,
               const FrameCoding& coding);
    void writeFrame(const uint32_t* values, uint32_t samples);
    void writeBuilt(const BuiltFrame& frame);
    void put(const void* bytes, size_t count);
    void checkUsable();
    void finishAppend();
    // The index over the frames written and the trailer after it, as finish() writes them.
    std::vector<uint8_t> indexAndTrailer() const;
    void appendIndexEntry(uint64_t offset, uint64_t firstValue, const Extremes* extremes);
    uint32_t indexEntryBytes() const;

    // Frames coded on other threads: each in flight holds its values and its bytes in a slot.
    struct Slot {
        std::vector<uint32_t> values;
        BuiltFrame frame;
    };

    const XeloModule& module_;
    FileInfo info_;
    FrameCoding coding_;
    std::string name_;
    ByteSink* sink_ = nullptr;
    // When appending: the file's sink and the journal that undoes the append.
    struct Append {
        std::unique_ptr<AppendFileSink> sink;
        AppendJournal journal;
        std::vector<uint8_t> journalBytes;  // as written: the journal removed is this one
    };
    std::unique_ptr<Append> append_;
    std::vector<std::string> notes_;
    std::vector<uint32_t> pending_;                        // up to one frame of interleaved values
    std::vector<std::unique_ptr<FrameBuilder>> builders_;  // one a thread, made on it
    BuiltFrame built_;                                     // the frame built last (one thread)
    std::vector<Slot> slots_;
    std::vector<uint8_t> index_;  // entries so far
    bool extremes_ = true;        // they hold the frames' least and greatest values
    uint64_t queuedValues_ = 0;   // samples in the frames coded or being coded
    uint64_t queuedFrames_ = 0;
    uint64_t written_ = 0;  // samples in the frames written
    uint64_t offset_ = 0;
    uint64_t frames_ = 0;
    uint32_t valuesCheck_ = 0;
    bool finished_ = false;
    // A write to the sink or a frame failed: what reached it is unknown. Set by whichever
    // thread wrote.
    std::atomic<bool> broken_ = false;
    // With more than one thread; last, so that it stops (its threads done with the slots and
    // the sink) before anything it uses goes.
    std::unique_ptr<OrderedWork> work_;
};

}  // namespace xelo::file
