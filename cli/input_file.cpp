/*
 * Turns a path or standard input into bytes that can be read in place, in pieces or as a whole.
 * The constructor opens the input and maps a regular file that holds bytes; for a stream it only
 * keeps the descriptor in fd_. load(), run by data() and size(), drains that stream into read_,
 * while head() and readSome() can take part of it before. The reading methods are const and share
 * the mutable read_, handedOut_ and ended_, so the order of calls decides what is left in the
 * stream.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "args.h"
#include "fatal_signals.h"

namespace xelo::cli {

namespace {

// Appends the rest of the stream to what was read of it already.
std::vector<uint8_t> readAll(int fd, const std::string& name, std::vector<uint8_t> bytes) {
    size_t used = bytes.size();
    for (;;) {
        // Grows by doubling, so a long stream costs few copies: 16 bytes from head() become a
        // buffer of 65536, then 131072.
        if (bytes.size() - used < 65536)
            bytes.resize(bytes.size() < 65536 ? 65536 : 2 * bytes.size());
        ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
        if (n == 0) break;
        if (n < 0) {
            // A signal cut the call short before it read anything; used is unchanged, so the same
            // read is tried again.
            if (errno == EINTR) continue;
            throw ToolError(name + ": read error: " + std::strerror(errno));
        }
        used += size_t(n);
    }
    // Cuts off the part of the buffer no read has filled, so that size() is the count of bytes
    // read.
    bytes.resize(used);
    bytes.shrink_to_fit();
    return bytes;
}

}  // namespace

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
    if (path.empty()) throw UsageError("the input file name is empty; '-' names standard input");
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(name_ + ": cannot open: " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Kept before close(), which may change errno.
        std::string why = std::strerror(errno);
        if (fd != STDIN_FILENO) close(fd);
        throw ToolError(name_ + ": cannot read: " + why);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    // The destructor does not run for a constructor that throws, so the descriptor is closed here.
    try {
        if (S_ISDIR(st.st_mode)) throw ToolError(name_ + ": is a directory");
        // mmap refuses a length of 0, so an empty file skips this and ends with no mapping, a null
        // data_ and size 0.
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            size_ = size_t(st.st_size);
            mapping_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapping_ == MAP_FAILED) {
                mapping_ = nullptr;
                throw ToolError(name_ + ": cannot map: " + std::strerror(errno));
            }
            madvise(mapping_, size_, MADV_SEQUENTIAL);
            data_ = static_cast<const uint8_t*>(mapping_);
            // Stays open because checkWhole() asks it for the file's size later.
            mappedFd_ = fd;
            recordMapping(mapping_, size_, fd, name_);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            fd_ = fd;  // read on first use
            return;
        }
    } catch (...) {
        if (fd != STDIN_FILENO) close(fd);
        throw;
    }
    if (fd != STDIN_FILENO) close(fd);
}

void InputFile::load() const {
    if (fd_ < 0) return;
    int fd = fd_;
    // Cleared before the read, so that closer alone owns the descriptor and the destructor cannot
    // close it again.
    fd_ = -1;
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) close(fd);
        }
    } closer{fd};
    // After head() has met the end, another read on a terminal would wait for more typing.
    if (!ended_) read_ = readAll(fd, name_, std::move(read_));
    data_ = read_.data();
    size_ = read_.size();
}

namespace {

// One read that tells the end (0) from an error, which it throws.
size_t readOnce(int fd, uint8_t* to, size_t room, const std::string& name) {
    for (;;) {
        ssize_t n = read(fd, to, room);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) throw ToolError(name + ": read error: " + std::strerror(errno));
    }
}

}  // namespace

const uint8_t* InputFile::head(size_t count, size_t& got) const {
    if (fd_ >= 0) {
        // A pipe may give less than asked. For a count of 12 and a first read of 5, read_ is
        // trimmed to 5 and the next read asks for 7.
        while (read_.size() < count && !ended_) {
            size_t at = read_.size();
            read_.resize(count);
            size_t n = readOnce(fd_, read_.data() + at, count - at, name_);
            read_.resize(at + n);
            ended_ = n == 0;
        }
        got = std::min(count, read_.size());
        return read_.data();
    }
    got = std::min(count, size());
    return data();
}

size_t InputFile::readSome(uint8_t* to, size_t room) const {
    if (fd_ < 0 && read_.empty()) {  // mapped, or read whole already
        size_t n = std::min(room, size() - handedOut_);
        // An empty input has a null data(), which memcpy must not be given even for 0 bytes.
        if (n > 0) std::memcpy(to, data() + handedOut_, n);
        handedOut_ += n;
        // Pages read past are let go, so that a file read in pieces is not held whole in memory
        // by its mapping.
        release(handedOut_);
        return n;
    }
    // A stream that load() has read whole is served from here too. The piece may be smaller than
    // room while more follows, so only 0 means the end.
    if (handedOut_ < read_.size()) {  // what head() read first
        size_t n = std::min(room, read_.size() - handedOut_);
        std::memcpy(to, read_.data() + handedOut_, n);
        handedOut_ += n;
        return n;
    }
    // A read with no room would return 0 and be mistaken for the end.
    if (fd_ < 0 || ended_ || room == 0) return 0;
    size_t n = readOnce(fd_, to, room, name_);
    ended_ = n == 0;
    return n;
}

void InputFile::release(size_t upTo) const {
    if (mapping_ == nullptr) return;
    auto page = size_t(sysconf(_SC_PAGESIZE));
    // Rounded down to whole pages, so a page still partly unread stays: with pages of 4096, upTo
    // 10000 gives 8192. This also keeps released_ aligned, as madvise requires of its start.
    size_t done = std::min(upTo, size_) / page * page;
    if (done <= released_) return;
    // The mapping is private and read-only: nothing of it is lost, only faulted in again.
    madvise(static_cast<uint8_t*>(mapping_) + released_, done - released_, MADV_DONTNEED);
    released_ = done;
}

void InputFile::checkWhole() const {
    if (mapping_ == nullptr) return;
    struct stat st;
    // A file that grew passes, since only its first size_ bytes are mapped.
    if (fstat(mappedFd_, &st) == 0 && uint64_t(st.st_size) < size_) {
        throw ToolError(name_ + ": shrank from " + std::to_string(size_) + " to " +
                        std::to_string(st.st_size) + kShrankTail);
    }
}

InputFile::~InputFile() {
    if (mapping_ != nullptr) {
        // The record is dropped while the range is still mapped, so it never names addresses that
        // something else may have taken.
        forgetMapping();
        munmap(mapping_, size_);
    }
    if (mappedFd_ >= 0 && mappedFd_ != STDIN_FILENO) close(mappedFd_);
    if (fd_ >= 0 && fd_ != STDIN_FILENO) close(fd_);
}

}  // namespace xelo::cli
