// Where a file's bytes come from and go to. The layer never assumes more than these: a source
// reads at any offset (a mapped file, memory, or a descriptor through pread), a sink takes bytes
// in order (a pipe will do) and counts them, so writing needs no seeking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xelo::file {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Copies bytes [offset, offset + count) to `to`; throws FileError when they are not all there.
    virtual void read(uint64_t offset, void* to, size_t count) const = 0;
    // The bytes in place when the source holds them in memory, else null (then read copies).
    virtual const uint8_t* view(uint64_t offset, size_t count) const = 0;
    // How messages name it: a path, or "standard input".
    virtual const std::string& name() const = 0;
    // Whether another process holds the lock every writer of a file takes (file_sinks.h): the
    // file is being written, so an index missing may be one not written yet.
    virtual bool beingWritten() const { return false; }
    // The path it reads, when it reads one ("" for memory and streams): where a reader looks
    // for what an append left beside the file (append_journal.h).
    virtual std::string path() const { return ""; }
};

// Bytes already in memory (a mapped file, a buffer). Does not own them.
class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size, std::string name);
    uint64_t size() const override { return size_; }
    void read(uint64_t offset, void* to, size_t count) const override;
    const uint8_t* view(uint64_t offset, size_t count) const override;
    const std::string& name() const override { return name_; }

private:
    const uint8_t* data_;
    size_t size_;
    std::string name_;
};

// A file read through pread: a file that shrinks while it is read gives a FileError, not a
// fault. Opens the path itself (read-only) and closes it when destroyed.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    // The file open at `fd` (a descriptor of the caller's, which is duplicated), named `name`;
    // `path` when it was opened by one.
    FileSource(int fd, std::string name, std::string path = "");
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    uint64_t size() const override { return size_; }
    void read(uint64_t offset, void* to, size_t count) const override;
    const uint8_t* view(uint64_t, size_t) const override { return nullptr; }
    const std::string& name() const override { return name_; }
    bool beingWritten() const override;
    std::string path() const override { return path_; }

private:
    void takeSize();

    int fd_ = -1;
    uint64_t size_ = 0;
    std::string name_;
    std::string path_;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const void* bytes, size_t count) = 0;
};

}  // namespace xelo::file
