// Sources over memory and over POSIX descriptors (read through pread, so any number of readers
// share one descriptor). The sinks that write files are file_sinks.h's.
#include "support/byte_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/file_error.h"
#include "support/posix_files.h"

namespace xelo::file {

// Every offset a file holds is 64-bit, and so must the calls' be (the build asks for them on
// 32-bit targets).
static_assert(sizeof(off_t) == 8,
              "the file layer needs 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

void rangeCheck(const std::string& name, uint64_t size, uint64_t offset, size_t count) {
    // Subtracting from size, once offset is known to be within it, keeps a huge offset plus count
    // from wrapping past the test. With size 100 and offset 90, count 10 passes and 11 throws;
    // offset 100 passes only with count 0.
    if (offset > size || count > size - offset) {
        throw FileError(name + ": ends at byte " + std::to_string(size) + ", before byte " +
                        std::to_string(offset + count) + " that is needed");
    }
}

}  // namespace

MemorySource::MemorySource(const uint8_t* data, size_t size, std::string name)
    : data_(data), size_(size), name_(std::move(name)) {}

void MemorySource::read(uint64_t offset, void* to, size_t count) const {
    rangeCheck(name_, size_, offset, count);
    // An empty source may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (count > 0) std::memcpy(to, data_ + offset, count);
}

const uint8_t* MemorySource::view(uint64_t offset, size_t count) const {
    rangeCheck(name_, size_, offset, count);
    return data_ + offset;
}

FileSource::FileSource(const std::string& path) : name_(path), path_(path) {
    do {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw FileError(systemFault(name_, "cannot open", errno));
    takeSize();
}

FileSource::FileSource(int fd, std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)) {
    // The duplicate is this object's own to close, so the caller's descriptor stays open after the
    // destructor runs.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) throw FileError(systemFault(name_, "cannot open", errno));
    takeSize();
}

// Called last in both constructors. A constructor that throws gets no destructor call, so each
// failing path here closes the descriptor itself.
void FileSource::takeSize() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        // Saved first, since close may overwrite errno.
        int error = errno;
        close(fd_);
        fd_ = -1;
        throw FileError(systemFault(name_, "cannot read its size", error));
    }
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) {
        close(fd_);
        fd_ = -1;
        throw FileError(name_ + ": is a directory");
    }
    if (S_ISREG(st.st_mode)) {
        size_ = uint64_t(st.st_size);
    } else {  // a block device says its size only through seeking
        off_t end = lseek(fd_, 0, SEEK_END);
        // A descriptor that cannot seek gives -1 and so size 0: any read of one byte or more then
        // fails the range check.
        size_ = end > 0 ? uint64_t(end) : 0;
    }
}

bool FileSource::beingWritten() const { return lockedByWriter(fd_); }

FileSource::~FileSource() {
    if (fd_ >= 0) close(fd_);
}

void FileSource::read(uint64_t offset, void* to, size_t count) const {
    rangeCheck(name_, size_, offset, count);
    auto* at = static_cast<uint8_t*>(to);
    while (count > 0) {
        // pread may return less than asked, so the loop carries on from there: 100 bytes wanted at
        // 50 with 60 returned leaves 40 wanted at 110.
        ssize_t got = pread(fd_, at, count, off_t(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(systemFault(
                name_, ("cannot read at byte " + std::to_string(offset)).c_str(), errno));
        }
        // Zero means end of file inside the size taken at opening; without this throw the loop
        // would never end.
        if (got == 0) {
            throw FileError(name_ + ": ends at byte " + std::to_string(offset) +
                            " while it is read (it was cut short meanwhile)");
        }
        at += got;
        offset += uint64_t(got);
        count -= size_t(got);
    }
}

}  // namespace xelo::file
