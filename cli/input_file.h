// An input's bytes without a second copy: a regular file is mapped, anything else (standard
// input, a pipe, a device) is read into memory, since it cannot be mapped; that read waits for
// the first look at the bytes, so that an output can be checked and opened before a pipe is
// drained. "-" names standard input. Every fault is a ToolError naming the input.
// A mapped file can shrink while it is read (a log truncated in place, a file rewritten): pages
// past its new end then fault with SIGBUS, which fatal_signals.h turns into the tool's error, and
// a shrink within the last page reads as zeros, which checkWhole() catches before an output is
// made whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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
    // A stream's bytes in pieces instead of whole (data() then reads only what is left): into
    // `to`, at most `room`; 0 at its end. A mapped file is read from its mapping.
    size_t readSome(uint8_t* to, size_t room) const;
    // Lets the pages of a mapping before byte `upTo` go: read again, they come back from the
    // file. For readers that go through a mapped file once; does nothing to bytes in memory.
    void release(size_t upTo) const;
    // A mapped file (its bytes in place, read through the mapping), not a stream read in.
    bool mapped() const { return mapping_ != nullptr; }
    // How messages name it: the path, or "standard input".
    const std::string& name() const { return name_; }
    // The file's identity, to refuse writing over it.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    // Throws a ToolError if a mapped file has shrunk since it was mapped.
    void checkWhole() const;

private:
    void load() const;

    std::string name_;
    mutable int fd_ = -1;  // a stream, open until it is read
    int mappedFd_ = -1;    // a mapped file, open while it is mapped
    mutable const uint8_t* data_ = nullptr;
    mutable size_t size_ = 0;
    void* mapping_ = nullptr;
    mutable std::vector<uint8_t> read_;
    mutable size_t handedOut_ = 0;  // bytes readSome() has given
    mutable size_t released_ = 0;   // bytes of the mapping given back after readSome()
    mutable bool ended_ = false;    // a stream read to its end by head()
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace xelo::cli
