// The sinks over POSIX descriptors. A new file takes its name by a rename within its folder
// (atomic, and never across file systems), after its bytes are flushed: an archive must not
// appear under its name before its bytes are safe. Without replace the rename is the kernel's
// no-replace one, else a hard link, which fails on a name taken.
#include "file_sinks.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "append_journal.h"
#include "support/file_error.h"
#include "support/posix_files.h"

namespace xelo::file {

namespace {

constexpr int kOpenTries = 100;  // files replaced while a writer waits for each one's lock

std::string busyFault(const std::string& path) {
    return path + ": another process is writing it (an append, or a writer replacing it)";
}

// Where a write to `path` goes: a link's final target, so that the link is kept.
std::string resolveLink(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) throw FileError(systemFault(path, "a link to nothing", errno));
    std::string target = resolved;
    std::free(resolved);
    return target;
}

void closeQuietly(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// A journal beside a name a new file takes is about a file no longer there (replaced, or moved
// away): left, a reader or an append could take it for the new file's.
void removeStaleJournal(const std::string& path) {
    const std::string journal = journalPath(path);
    struct stat st {};
    if (lstat(journal.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(journal.c_str());
}

}  // namespace

std::string existsFault(const std::string& path) {
    return path + ": already exists (not replaced)";
}

NewFileSink::NewFileSink(const std::string& path, bool replace) : path_(path), replace_(replace) {
    struct stat st {};
    bool exists = lstat(path_.c_str(), &st) == 0;
    if (exists && !replace_) throw FileError(existsFault(path_));
    if (exists && S_ISLNK(st.st_mode)) {
        path_ = resolveLink(path_);
        exists = stat(path_.c_str(), &st) == 0;
    }
    if (exists && S_ISDIR(st.st_mode)) throw FileError(path_ + ": is a directory");
    if (exists && S_ISREG(st.st_mode)) {
        // The file replaced is locked as an appender locks it: neither writes under the other.
        // The lock held is the one of the file the path names then (another replace may have
        // put a new one there meanwhile).
        bool settled = false;
        for (int attempt = 0; attempt < kOpenTries && !settled; ++attempt) {
            replacedFd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (replacedFd_ < 0) {
                settled = true;  // unreadable, or gone: nothing to wait for
                break;
            }
            if (!lockForWriting(replacedFd_)) {
                closeQuietly(replacedFd_);
                throw FileError(busyFault(path_) + "; not replaced");
            }
            settled = namesFile(path_, replacedFd_);
            if (!settled) closeQuietly(replacedFd_);
        }
        if (!settled) throw FileError(busyFault(path_) + "; not replaced");
        keepOwner_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    }
    // A constructor that throws runs no destructor: the lock on the file replaced goes here, or
    // it would stay held (and refuse every later writer of the name) for the process's life.
    try {
        removeStaleTemporaries(path_);
        // A file replaced keeps its mode, which may be narrower than a new file's: the
        // temporary holds its bytes under 0600 until then. A new one gets what the umask
        // allows, as any file.
        fd_ = createTemporary(path_, keepOwner_ ? 0600 : 0666, exists, temporary_);
    } catch (...) {
        closeQuietly(replacedFd_);
        throw;
    }
}

NewFileSink::~NewFileSink() {
    if (fd_ >= 0 && !temporary_.empty()) unlink(temporary_.c_str());
    closeQuietly(fd_);
    closeQuietly(replacedFd_);
}

void NewFileSink::write(const void* bytes, size_t count) {
    if (fd_ < 0) throw FileError(path_ + ": written after it was closed");
    writeAll(fd_, bytes, count, path_);
    startWriteback(fd_, written_, count);
    written_ += count;
}

void NewFileSink::commit() {
    if (fd_ < 0) throw FileError(path_ + ": committed twice");
    flushFile(fd_, path_);
    if (keepOwner_) {
        // Only root may give a file away; the group may still be kept.
        if (fchown(fd_, owner_, group_) != 0) (void)fchown(fd_, uid_t(-1), group_);
        if (fchmod(fd_, mode_) != 0)
            throw FileError(systemFault(path_, "cannot finish writing", errno));
    }
    auto fault = [&](int error) {
        return FileError(systemFault(path_, "cannot finish writing", error));
    };
    if (replace_) {
        if (rename(temporary_.c_str(), path_.c_str()) != 0) throw fault(errno);
    } else {
        bool placed = false;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
        if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) ==
            0) {
            placed = true;
        } else if (errno == EEXIST) {
            throw FileError(existsFault(path_));
        } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            throw fault(errno);
        }
#endif
        if (!placed) {  // a file system without the no-replace rename: link fails on a name taken
            if (link(temporary_.c_str(), path_.c_str()) != 0) {
                if (errno == EEXIST) throw FileError(existsFault(path_));
                throw fault(errno);
            }
            unlink(temporary_.c_str());
        }
    }
    temporary_.clear();
    removeStaleJournal(path_);
    flushDirectory(directoryOf(path_));
    closeQuietly(fd_);
    closeQuietly(replacedFd_);
}

StreamFileSink::StreamFileSink(const std::string& path) : path_(path) {
    removeStaleTemporaries(path_);
    do {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        if (errno == EEXIST) throw FileError(existsFault(path_));
        throw FileError(systemFault(path_, "cannot create it", errno));
    }
    // A new file: only a writer that opened it in the moment since could hold its lock.
    if (!lockForWriting(fd_)) {
        closeQuietly(fd_);
        throw FileError(busyFault(path_));
    }
    removeStaleJournal(path_);
}

StreamFileSink::~StreamFileSink() { closeQuietly(fd_); }

void StreamFileSink::write(const void* bytes, size_t count) {
    if (fd_ < 0) throw FileError(path_ + ": written after it was closed");
    writeAll(fd_, bytes, count, path_);
}

void StreamFileSink::commit() {
    if (fd_ < 0) throw FileError(path_ + ": committed twice");
    flushFile(fd_, path_);
    flushDirectory(directoryOf(path_));
    closeQuietly(fd_);
}

void StreamFileSink::discard() {
    if (fd_ >= 0 && namesFile(path_, fd_)) unlink(path_.c_str());
    closeQuietly(fd_);
}

AppendFileSink::AppendFileSink(const std::string& path) : path_(path) {
    // Two writers at once would write over each other's frames, or one would replace the file
    // the other appends to and lose its values. The lock is the file's that the path names once
    // it is held: a replace may have put another file there while this one waited for it.
    for (int attempt = 0; attempt < kOpenTries && fd_ < 0; ++attempt) {
        do {
            fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw FileError(systemFault(path_, "cannot open to append", errno));
        struct stat st {};
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            closeQuietly(fd_);
            throw FileError(path_ + ": not a regular file; an append writes in place");
        }
        if (!lockForWriting(fd_)) {
            closeQuietly(fd_);
            throw FileError(busyFault(path_));
        }
        if (!namesFile(path_, fd_)) closeQuietly(fd_);
    }
    if (fd_ < 0) throw FileError(busyFault(path_));
}

AppendFileSink::~AppendFileSink() { closeQuietly(fd_); }

void AppendFileSink::cut(uint64_t keep) {
    if (ftruncate(fd_, off_t(keep)) != 0) throw FileError(systemFault(path_, "cannot cut", errno));
    offset_ = keep;
}

void AppendFileSink::write(const void* bytes, size_t count) {
    writeAllAt(fd_, bytes, count, offset_, path_);
    offset_ += count;
}

void AppendFileSink::sync() { flushFile(fd_, path_); }

void AppendFileSink::restore(uint64_t keep, const std::vector<uint8_t>& tail) {
    cut(keep);
    writeAllAt(fd_, tail.data(), tail.size(), keep, path_);
    offset_ = keep + tail.size();
    sync();
}

bool AppendFileSink::stillAtPath() const { return namesFile(path_, fd_); }

}  // namespace xelo::file
