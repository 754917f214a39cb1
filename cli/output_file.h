// Where an output goes, without destroying what it should not:
//  - a name of a descriptor the tool was given ("-", /dev/stdout, /dev/stderr, /dev/fd/N,
//    /proc/self/fd/N, or a link to one) is written through that descriptor, with no --force,
//    never resolved to a file and replaced; binary data is refused when it is a terminal;
//  - a new name is written through a temporary file beside it, renamed into place when whole;
//  - an existing name is refused unless forced; forced, a regular file is replaced the same way
//    and keeps its mode and (where allowed) owner and group, a symlink's target is replaced and
//    the link kept, and anything else (a device, a FIFO) is written to directly;
//  - the input itself is refused as output, however it is named or opened.
// The temporary file is removed on every error and on fatal signals (fatal_signals.h); before
// it is renamed into place, a mapped input is checked not to have shrunk while it was read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input_file.h"

namespace xelo::cli {

class OutputFile {
public:
    // binary: a block, raw values or audio, which a terminal must not receive.
    OutputFile(const std::string& path, bool force, bool binary, const InputFile* input);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* bytes, size_t count);
    // The descriptor, for a writer that needs to seek (audio); only when seekable().
    int descriptor();
    // Whether a writer may seek over what it wrote: a regular file that starts empty at
    // offset 0 and is not opened for appending, so nothing is written over what was there.
    bool seekable() const { return seekable_; }
    // Writes out what is buffered, so that it is in the file should the tool be killed.
    void flush();
    // Makes the output whole: flushes, and renames a temporary file into place.
    void commit();
    const std::string& name() const { return name_; }

private:
    // The ways of opening, one each; the constructor only picks.
    void openDescriptor(int fd, bool binary, bool standard);
    void openInPlace(const std::string& target, const struct stat& st, bool binary);
    void openTemporary(const std::string& target, bool replacing);
    // What a replaced file keeps, and what a new one gets.
    void keepOwnership(const struct stat& st);
    void takeNewFileMode();
    void applyOwnership();

    std::string name_;
    const InputFile* input_ = nullptr;
    std::string final_;  // where the temporary file goes; empty when written directly
    int fd_ = -1;
    bool ownsFd_ = false;
    bool seekable_ = false;
    bool committed_ = false;
    bool keepOwner_ = false;
    uint32_t mode_ = 0;
    uint32_t owner_ = 0, group_ = 0;
    std::vector<uint8_t> buffer_;
};

// Whether path names standard output.
inline bool isStandardStream(const std::string& path) { return path == "-"; }

}  // namespace xelo::cli
