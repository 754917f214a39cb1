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

#include "byte_io.h"
#include "file_info.h"
#include "frame_builder.h"
#include "ordered_work.h"

namespace xelo::file {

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

    // Samples taken so far, those still held for the frame being filled included.
    uint64_t samplesWritten() const { return queuedValues_ + pending_.size() / info_.channels; }
    // Bytes handed to the sink (with several threads: known once finish() returns).
    uint64_t bytesWritten() const { return offset_; }
    const FileInfo& info() const { return info_; }

    // Continues an existing file in place: finds its last complete frame (through the index, or
    // by scanning when there is none), cuts the file there (so only the index and what follows
    // it are rewritten), and writes on from it. The values must be of the file's kind and
    // channel count, else FileError. A file damaged before its end is refused (recover it
    // first); a file cut inside its last frame or its index, as a writer killed leaves it, is
    // continued after its last whole frame. Its last frame, when short, stays as it is: the
    // appended frames follow it.
    static std::unique_ptr<FileWriter> appendTo(const XeloModule& module, const std::string& path,
                                                bool isSigned, uint32_t channels,
                                                unsigned threads = 1,
                                                const FrameCoding& coding = {});

private:
    FileWriter(const XeloModule& module, const FileInfo& info, std::string name, unsigned threads,
               const FrameCoding& coding);
    void writeFrame(const uint32_t* values, uint32_t samples);
    void writeBuilt(const BuiltFrame& frame);
    void put(const void* bytes, size_t count);
    void checkUsable();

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
    std::unique_ptr<AppendFileSink> ownedSink_;            // when appending
    std::vector<uint32_t> pending_;                        // up to one frame of interleaved values
    std::vector<std::unique_ptr<FrameBuilder>> builders_;  // one a thread, made on it
    BuiltFrame built_;                                     // the frame built last (one thread)
    std::vector<Slot> slots_;
    std::vector<uint8_t> index_;  // entries so far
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
