// Sources and sinks over POSIX descriptors. A new file is written under a unique temporary name
// beside its path (same directory, so the rename is atomic and never crosses file systems),
// flushed to disk before it takes the path (an archive must not appear under its name before its
// bytes are safe), and renamed into place; without replace it never takes a path that exists,
// even one that appeared while it was written (the kernel's no-replace rename, else a hard link,
// which fails on an existing name).
#include "byte_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "file_error.h"

namespace xelo::file {

namespace {

std::string systemFault(const std::string& name, const char* doing, int error) {
    return name + ": " + doing + ": " + std::strerror(error);
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string existsFault(const std::string& path) {
    return path + ": already exists (not replaced)";
}

void rangeCheck(const std::string& name, uint64_t size, uint64_t offset, size_t count) {
    if (offset > size || count > size - offset) {
        throw FileError(name + ": ends at byte " + std::to_string(size) + ", before byte " +
                        std::to_string(offset + count) + " that is needed");
    }
}

// The directory entry of a renamed file is durable only once its directory is flushed; a file
// system that cannot flush a directory has nothing to flush, so that failure is no fault.
void syncDirectory(const std::string& directory) {
    int fd = open(directory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace

MemorySource::MemorySource(const uint8_t* data, size_t size, std::string name)
    : data_(data), size_(size), name_(std::move(name)) {}

void MemorySource::read(uint64_t offset, void* to, size_t count) const {
    rangeCheck(name_, size_, offset, count);
    if (count > 0) std::memcpy(to, data_ + offset, count);
}

const uint8_t* MemorySource::view(uint64_t offset, size_t count) const {
    rangeCheck(name_, size_, offset, count);
    return data_ + offset;
}

FileSource::FileSource(const std::string& path) : name_(path) {
    do {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw FileError(systemFault(name_, "cannot open", errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        int error = errno;
        close(fd_);
        fd_ = -1;
        throw FileError(systemFault(name_, "cannot read its size", error));
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd_);
        fd_ = -1;
        throw FileError(name_ + ": is a directory");
    }
    if (S_ISREG(st.st_mode)) {
        size_ = uint64_t(st.st_size);
    } else {  // a block device says its size only through seeking
        off_t end = lseek(fd_, 0, SEEK_END);
        size_ = end > 0 ? uint64_t(end) : 0;
    }
}

FileSource::~FileSource() {
    if (fd_ >= 0) close(fd_);
}

void FileSource::read(uint64_t offset, void* to, size_t count) const {
    rangeCheck(name_, size_, offset, count);
    auto* at = static_cast<uint8_t*>(to);
    while (count > 0) {
        ssize_t got = pread(fd_, at, count, off_t(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(systemFault(
                name_, ("cannot read at byte " + std::to_string(offset)).c_str(), errno));
        }
        if (got == 0) {
            throw FileError(name_ + ": ends at byte " + std::to_string(offset) +
                            " while it is read (it was cut short meanwhile)");
        }
        at += got;
        offset += uint64_t(got);
        count -= size_t(got);
    }
}

NewFileSink::NewFileSink(const std::string& path, bool replace) : path_(path), replace_(replace) {
    if (!replace_ && pathExists(path_)) throw FileError(existsFault(path_));
    // O_EXCL on a name of our own, rather than mkstemp, so that the file gets the permissions
    // the umask allows (mkstemp's are 0600 and fchmod would need the umask, which cannot be read
    // without changing it under other threads).
    // The name's own start keeps the temporary file recognisable; it is cut so that the
    // temporary name stays within the 255 bytes a file name may have however long the name is.
    std::string base = baseOf(path_);
    if (base.size() > 200) base.resize(200);
    std::string stem = directoryOf(path_) + "/." + base + ".";
    std::random_device device;
    std::mt19937_64 random(uint64_t(device()) ^
                           uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           (uint64_t(getpid()) << 32));
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", (unsigned long long)random());
        temporary_ = stem + suffix + ".tmp";
        fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST && errno != EINTR) {
            throw FileError(systemFault(path_, "cannot create a temporary file beside it", errno));
        }
    }
    if (fd_ < 0) throw FileError(path_ + ": cannot find a free temporary name beside it");
}

NewFileSink::~NewFileSink() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

void NewFileSink::write(const void* bytes, size_t count) {
    if (fd_ < 0) throw FileError(path_ + ": written after it was closed");
    auto* at = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        ssize_t put = ::write(fd_, at, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw FileError(systemFault(path_, "cannot write", errno));
        }
        at += put;
        count -= size_t(put);
    }
}

void NewFileSink::commit() {
    if (fd_ < 0) throw FileError(path_ + ": committed twice");
    if (fsync(fd_) != 0 && errno != EINVAL)
        throw FileError(systemFault(path_, "cannot flush", errno));
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR)
        throw FileError(systemFault(path_, "cannot close", errno));
    if (replace_) {
        if (rename(temporary_.c_str(), path_.c_str()) != 0) {
            throw FileError(systemFault(path_, "cannot move the new file into place", errno));
        }
    } else {
        bool placed = false;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
        if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) ==
            0) {
            placed = true;
        } else if (errno == EEXIST) {
            throw FileError(existsFault(path_));
        } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            throw FileError(systemFault(path_, "cannot move the new file into place", errno));
        }
#endif
        if (!placed) {  // a file system without the no-replace rename: link fails on a name taken
            if (link(temporary_.c_str(), path_.c_str()) != 0) {
                if (errno == EEXIST) throw FileError(existsFault(path_));
                throw FileError(systemFault(path_, "cannot move the new file into place", errno));
            }
            unlink(temporary_.c_str());
        }
    }
    temporary_.clear();
    syncDirectory(directoryOf(path_));
}

AppendFileSink::AppendFileSink(const std::string& path) : path_(path) {
    do {
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw FileError(systemFault(path_, "cannot open to append", errno));
    // Two appenders at once would write over each other's frames.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) throw FileError(path_ + ": another process is writing it");
        throw FileError(systemFault(path_, "cannot lock it to append", error));
    }
}

AppendFileSink::~AppendFileSink() {
    if (fd_ >= 0) close(fd_);
}

void AppendFileSink::cut(uint64_t keep) {
    if (ftruncate(fd_, off_t(keep)) != 0) throw FileError(systemFault(path_, "cannot cut", errno));
    offset_ = keep;
}

void AppendFileSink::write(const void* bytes, size_t count) {
    auto* at = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        ssize_t put = pwrite(fd_, at, count, off_t(offset_));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw FileError(systemFault(path_, "cannot write", errno));
        }
        at += put;
        offset_ += uint64_t(put);
        count -= size_t(put);
    }
}

void AppendFileSink::sync() {
    if (fsync(fd_) != 0 && errno != EINVAL)
        throw FileError(systemFault(path_, "cannot flush", errno));
}

}  // namespace xelo::file
