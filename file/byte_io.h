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
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    uint64_t size() const override { return size_; }
    void read(uint64_t offset, void* to, size_t count) const override;
    const uint8_t* view(uint64_t, size_t) const override { return nullptr; }
    const std::string& name() const override { return name_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string name_;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const void* bytes, size_t count) = 0;
};

// A new file at `path`, written beside it under a temporary name and renamed into place by
// commit(); destroyed uncommitted, it removes the temporary file, so no partial file is ever
// left under the path. With replace false an existing path is a FileError (checked at commit
// too: the rename never replaces a file that appeared meanwhile).
class NewFileSink final : public ByteSink {
public:
    NewFileSink(const std::string& path, bool replace);
    ~NewFileSink() override;
    NewFileSink(const NewFileSink&) = delete;
    NewFileSink& operator=(const NewFileSink&) = delete;
    void write(const void* bytes, size_t count) override;
    void commit();

private:
    std::string path_, temporary_;
    bool replace_;
    int fd_ = -1;
};

// An existing file continued in place: opened read-write and locked against a second writer,
// cut to `keep` bytes (what is past it is rewritten), then written on from there. sync() makes
// the bytes durable; the writer calls it when it finishes.
class AppendFileSink final : public ByteSink {
public:
    explicit AppendFileSink(const std::string& path);
    ~AppendFileSink() override;
    AppendFileSink(const AppendFileSink&) = delete;
    AppendFileSink& operator=(const AppendFileSink&) = delete;
    void cut(uint64_t keep);
    void write(const void* bytes, size_t count) override;
    void sync();

private:
    std::string path_;
    int fd_ = -1;
    uint64_t offset_ = 0;
};

}  // namespace xelo::file
