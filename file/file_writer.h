// Writes a file as its values arrive: holds at most one frame of values (and its coded bytes),
// whatever the length, and writes each frame as soon as it is full, so a writer stopped at any
// point leaves every frame before it readable. finish() writes the last frame, the index and the
// trailer; a writer destroyed unfinished leaves the file without an index, which readers report
// and scan past.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block_codec.h"
#include "byte_io.h"
#include "file_info.h"

namespace xelo::file {

struct FrameSummary;

class FileWriter {
public:
    // A new file: writes the header to sink at once. `name` is how messages name the output.
    FileWriter(const XeloModule& module, ByteSink& sink, const FileInfo& info, std::string name);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Takes `samples` samples of info.channels values each, interleaved (sample after sample);
    // writes every frame they fill.
    void write(const uint32_t* interleaved, uint64_t samples);
    void finish();

    // Samples taken so far, those still held for the frame being filled included.
    uint64_t samplesWritten() const { return written_ + pending_.size() / info_.channels; }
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
                                                bool isSigned, uint32_t channels);

private:
    FileWriter(const XeloModule& module, const FileInfo& info, std::string name);
    void writeFrame();
    void put(const void* bytes, size_t count);

    BlockCodec codec_;
    FileInfo info_;
    std::string name_;
    ByteSink* sink_ = nullptr;
    std::unique_ptr<AppendFileSink> ownedSink_;  // when appending
    std::vector<uint32_t> pending_;              // up to one frame of interleaved values
    std::vector<uint32_t> channel_;              // one channel of the frame, de-interleaved
    std::vector<uint8_t> frame_;                 // the frame being built
    std::vector<uint8_t> index_;                 // entries so far
    uint64_t written_ = 0;                       // samples in the frames written
    uint64_t offset_ = 0;
    uint64_t frames_ = 0;
    uint32_t valuesCheck_ = 0;
    bool finished_ = false;
    bool broken_ = false;  // a write to the sink failed: what reached it is unknown
};

}  // namespace xelo::file
