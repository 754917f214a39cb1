// Where a file's bytes go on disk, with one policy for every writer, the tool's and the
// package's alike:
//  - a new file is written beside its path as NAME.partial-XXXXXX, flushed to disk, and renamed
//    into place whole, its folder flushed after; without replace it never takes a name that
//    exists, even one that appeared while it was written;
//  - every writer that replaces, appends to or writes a file in place holds the file's lock
//    (posix_files.h) while it writes, so a second writer of any of these kinds is refused rather
//    than interleaved or silently undone;
//  - a temporary file is locked by its writer too, so that the next writer of the same name can
//    tell one whose writer is gone (killed, or stopped by a power loss) and removes it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_io.h"

namespace xelo::file {

// "NAME: already exists (not replaced)".
std::string existsFault(const std::string& path);

// A new file at `path`, written under a temporary name and renamed into place by commit();
// destroyed uncommitted, it removes the temporary file, so no partial file is left under the
// path. With replace, a regular file at path (a link's target, the link kept) is locked from the
// start and replaced at commit, keeping its mode and, where allowed, its owner and group;
// without it an existing path is a FileError, at the start and at commit.
class NewFileSink final : public ByteSink {
public:
    NewFileSink(const std::string& path, bool replace);
    ~NewFileSink() override;
    NewFileSink(const NewFileSink&) = delete;
    NewFileSink& operator=(const NewFileSink&) = delete;
    void write(const void* bytes, size_t count) override;
    void commit();
    // The temporary file, for a writer that seeks (audio) and for a signal handler that must
    // remove it.
    int descriptor() const { return fd_; }
    const std::string& temporaryName() const { return temporary_; }

private:
    std::string path_, temporary_;
    bool replace_;
    int fd_ = -1;
    uint64_t written_ = 0;
    int replacedFd_ = -1;  // the file replaced, locked until it is
    bool keepOwner_ = false;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

// A new file written under its own name as it grows, for a stream whose values cannot be read
// again: every frame is in the file as soon as it is written, and a writer stopped at any moment
// leaves them there. Created only where no file is (a FileError otherwise), locked while it is
// written. commit() flushes it; destroyed uncommitted it stays, unless discard() removes it.
class StreamFileSink final : public ByteSink {
public:
    explicit StreamFileSink(const std::string& path);
    ~StreamFileSink() override;
    StreamFileSink(const StreamFileSink&) = delete;
    StreamFileSink& operator=(const StreamFileSink&) = delete;
    void write(const void* bytes, size_t count) override;
    void commit();
    // Removes the file (while it is still the one this sink made).
    void discard();
    int descriptor() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

// An existing file continued in place: opened read-write and locked against every other writer,
// cut to `keep` bytes (what is past it is rewritten), then written on from there.
class AppendFileSink final : public ByteSink {
public:
    explicit AppendFileSink(const std::string& path);
    ~AppendFileSink() override;
    AppendFileSink(const AppendFileSink&) = delete;
    AppendFileSink& operator=(const AppendFileSink&) = delete;
    void cut(uint64_t keep);
    void write(const void* bytes, size_t count) override;
    // Makes every byte written durable.
    void sync();
    // Puts the file back: cut to `keep` bytes, `tail` written after them, flushed.
    void restore(uint64_t keep, const std::vector<uint8_t>& tail);
    // Whether the path still names the file this sink writes (another program may have
    // replaced it, unlocked, meanwhile).
    bool stillAtPath() const;
    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t offset_ = 0;
};

}  // namespace xelo::file
