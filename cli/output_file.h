// Where an output goes, without destroying what it should not:
//  - a name of a descriptor the tool was given ("-", /dev/stdout, /dev/stderr, /dev/fd/N,
//    /proc/self/fd/N, or a link to one) is written through that descriptor, with no --force,
//    never resolved to a file and replaced; binary data is refused when it is a terminal;
//  - a new name is written through a temporary file beside it, renamed into place when whole,
//    by the file layer's one policy for files (file/file_sinks.h: the same lock, names and
//    flushes as the package's); a stream's file, whose values cannot be read again, is written
//    under its own name instead, as it arrives (inPlace);
//  - an existing name is refused unless forced; forced, a regular file is replaced the same way
//    and keeps its mode and (where allowed) owner and group, a symlink's target is replaced and
//    the link kept, and anything else (a device, a FIFO) is written to directly;
//  - the input itself is refused as output, however it is named or opened.
// The temporary file is removed on every error and on fatal signals (fatal_signals.h); before
// it is renamed into place, a mapped input is checked not to have shrunk while it was read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_sinks.h"
#include "input_file.h"

namespace xelo::cli {

class OutputFile {
public:
    // binary: a block, raw values or audio, which a terminal must not receive. inPlace: a new
    // name is written as it is, not through a temporary file (a stream's file).
    OutputFile(const std::string& path, bool force, bool binary, const InputFile* input,
               bool inPlace = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* bytes, size_t count);
    // Whether pieces may be written at their places, from any thread (writeAt): a new file
    // written through a temporary one, which a failure removes, so that no gap between pieces
    // is ever seen under the name.
    bool placesPieces() const { return temporary_ != nullptr && seekable_; }
    // Where placesPieces(): sets aside the `bytes` the file will hold, then writes `count`
    // bytes at `offset`, from any thread. Nothing may be written in order meanwhile.
    void reserve(uint64_t bytes);
    void writeAt(uint64_t offset, const void* bytes, size_t count) const;
    // The descriptor, for a writer that needs to seek (audio); only when seekable().
    int descriptor();
    // Whether a writer may seek over what it wrote: a regular file that starts empty at
    // offset 0 and is not opened for appending, so nothing is written over what was there.
    bool seekable() const { return seekable_; }
    // Writes out what is buffered, so that it is in the file should the tool be killed.
    void flush();
    // Makes the output whole: flushes, and renames a temporary file into place.
    void commit();
    // Whether the output is written under its own name as it goes (a file in place, a device
    // or a descriptor): what was written stays where it is whatever happens next.
    bool writesInPlace() const { return temporary_ == nullptr; }
    // A file made in place is removed (nothing of worth was written to it).
    void discard();
    const std::string& name() const { return name_; }

private:
    // The ways of opening, one each; the constructor only picks.
    void openDescriptor(int fd, bool binary, bool standard);
    void openInPlace(const std::string& target, const struct stat& st, bool binary);
    void put(const uint8_t* bytes, size_t count);

    std::string name_;
    const InputFile* input_ = nullptr;
    std::unique_ptr<file::NewFileSink> temporary_;  // a file renamed into place at commit
    std::unique_ptr<file::StreamFileSink> stream_;  // a file written under its name
    int fd_ = -1;
    bool ownsFd_ = false;
    bool seekable_ = false;
    bool committed_ = false;
    uint64_t written_ = 0;  // through write(), for the start of their way to disk
    std::vector<uint8_t> buffer_;
};

// Whether path names standard output.
inline bool isStandardStream(const std::string& path) { return path == "-"; }

// A file written through an OutputFile: a temporary file renamed into place, nothing replaced
// without --force, descriptors written through. The writer hands over a frame at a time, and
// each goes out at once: a tool killed while it streams (a logger's pipe) leaves every frame
// before the last in the file, not in its buffer.
class OutputSink final : public file::ByteSink {
public:
    explicit OutputSink(OutputFile& out) : out_(out) {}
    void write(const void* bytes, size_t count) override {
        out_.write(bytes, count);
        out_.flush();
    }

private:
    OutputFile& out_;
};

}  // namespace xelo::cli
