// An input's bytes without a second copy: a regular file is mapped when its bytes are first
// asked for, anything else (standard input, a pipe, a device) is read into memory, since it
// cannot be mapped; that read waits for the first look at the bytes, so that an output can be
// checked and opened before a pipe is drained. A Xelo file is read through source() instead:
// the file layer then reads (pread) only what it needs, so a slice costs the frames it touches
// and no address space for the rest. "-" names standard input. Every fault is a ToolError
// naming the input.
// A mapped file can shrink while it is read (a log truncated in place, a file rewritten): pages
// past its new end then fault with SIGBUS, which fatal_signals.h turns into the tool's error, and
// a shrink within the last page reads as zeros, which checkWhole() catches before an output is
// made whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/byte_io.h"

namespace xelo::cli {

// Bad input or a failed operation: the tool says so in one line and exits 1.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const uint8_t* data() const {
        load();
        return data_;
    }
    size_t size() const {
        load();
        return size_;
    }
    // The first bytes (up to `count`, fewer when it is shorter), without reading the rest of a
    // stream: what telling its format needs. The bytes stay the first of data() and readSome().
    const uint8_t* head(size_t count, size_t& got) const;
    // As head(count), but a stream is read only until its first line is whole: a slow pipe of
    // rows is not waited on for more than one.
    const uint8_t* firstLine(size_t count, size_t& got) const;
    // A stream's bytes in pieces instead of whole (data() then reads only what is left): into
    // `to`, at most `room`; 0 at its end. A mapped file is read from its mapping.
    size_t readSome(uint8_t* to, size_t room) const;
    // Lets the pages of a mapping before byte `upTo` go: read again, they come back from the
    // file. For readers that go through a mapped file once; does nothing to bytes in memory.
    void release(size_t upTo) const;
    // A regular file (its bytes read in place, through a mapping or pread), not a stream.
    bool mapped() const { return regular_; }
    // The bytes for the file layer: a regular file read through pread, a stream from memory.
    const file::ByteSource& source() const;
    // Whether readSome() ended the stream because a stop signal came (fatal_signals.h) rather
    // than at its end: what was read last may be cut anywhere.
    bool stopped() const { return stopped_; }
    // How messages name it: the path, or "standard input".
    const std::string& name() const { return name_; }
    // The file's identity, to refuse writing over it.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    // Throws a ToolError if a mapped file has shrunk since it was mapped.
    void checkWhole() const;

private:
    void load() const;
    const uint8_t* streamHead(size_t count, bool oneLine, size_t& got) const;

    std::string name_, path_;
    mutable int fd_ = -1;  // a stream, open until it is read
    int fileFd_ = -1;      // a regular file, open while it is read
    bool regular_ = false;
    mutable const uint8_t* data_ = nullptr;
    mutable size_t size_ = 0;
    mutable void* mapping_ = nullptr;
    mutable std::vector<uint8_t> head_;  // a regular file's first bytes, read without mapping it
    mutable std::unique_ptr<file::ByteSource> source_;
    mutable bool stopped_ = false;
    mutable std::vector<uint8_t> read_;
    mutable size_t handedOut_ = 0;  // bytes readSome() has given
    mutable size_t released_ = 0;   // bytes of the mapping given back after readSome()
    mutable bool ended_ = false;    // a stream read to its end by head()
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace xelo::cli
