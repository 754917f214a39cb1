#include "input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "args.h"
#include "fatal_signals.h"
#include "support/file_error.h"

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

InputFile::InputFile(const std::string& path)
    : name_(path == "-" ? "standard input" : path), path_(path == "-" ? "" : path) {
    if (path.empty()) throw UsageError("the input file name is empty; '-' names standard input");
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(name_ + ": cannot open: " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        std::string why = std::strerror(errno);
        if (fd != STDIN_FILENO) close(fd);
        throw ToolError(name_ + ": cannot read: " + why);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    if (S_ISDIR(st.st_mode)) {
        if (fd != STDIN_FILENO) close(fd);
        throw ToolError(name_ + ": is a directory");
    }
    if (S_ISREG(st.st_mode)) {
        regular_ = true;
        size_ = size_t(st.st_size);
        fileFd_ = fd;  // mapped on first use, or read through source()
        return;
    }
    fd_ = fd;  // read on first use
}

void InputFile::load() const {
    if (regular_) {
        if (mapping_ != nullptr || size_ == 0) return;
        void* mapping = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fileFd_, 0);
        if (mapping == MAP_FAILED) throw ToolError(name_ + ": cannot map: " + std::strerror(errno));
        madvise(mapping, size_, MADV_SEQUENTIAL);
        mapping_ = mapping;
        data_ = static_cast<const uint8_t*>(mapping);
        recordMapping(mapping_, size_, fileFd_, name_);
        return;
    }
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) close(fd);
        }
    } closer{fd};
    if (!ended_) read_ = readAll(fd, name_, std::move(read_));
    data_ = read_.data();
    size_ = read_.size();
}

const file::ByteSource& InputFile::source() const {
    if (!source_) {
        if (regular_) {
            try {
                source_ = std::make_unique<file::FileSource>(fileFd_, name_, path_);
            } catch (const file::FileError& e) {
                throw ToolError(e.what());
            }
        } else {
            source_ = std::make_unique<file::MemorySource>(data(), size(), name_);
        }
    }
    return *source_;
}

namespace {

// One read that tells the end (0) from an error, which it throws. While stop signals are
// deferred, it also waits for one, and a stop ends the stream (stopped).
size_t readOnce(int fd, uint8_t* to, size_t room, const std::string& name, bool& stopped) {
    for (;;) {
        if (stopSignal() != 0) {
            stopped = true;
            return 0;
        }
        if (int wake = stopSignalDescriptor(); wake >= 0) {
            pollfd wait[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(wait, 2, -1) < 0 && errno != EINTR)
                throw ToolError(name + ": read error: " + std::strerror(errno));
            if (wait[0].revents == 0) continue;
        }
        ssize_t n = read(fd, to, room);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) throw ToolError(name + ": read error: " + std::strerror(errno));
    }
}

}  // namespace

const uint8_t* InputFile::head(size_t count, size_t& got) const {
    if (regular_) {
        // The first bytes alone, read rather than mapped: telling the format of a Xelo file
        // must not map it.
        if (mapping_ != nullptr) {
            got = std::min(count, size_);
            return data_;
        }
        if (head_.size() < std::min(count, size_)) {
            head_.resize(std::min(count, size_));
            size_t done = 0;
            while (done < head_.size()) {
                ssize_t n = pread(fileFd_, head_.data() + done, head_.size() - done, off_t(done));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw ToolError(name_ + ": read error: " + std::strerror(errno));
                if (n == 0) break;
                done += size_t(n);
            }
            head_.resize(done);
        }
        got = std::min(count, head_.size());
        return head_.data();
    }
    if (fd_ >= 0) return streamHead(count, false, got);
    got = std::min(count, size());
    return data();
}

const uint8_t* InputFile::firstLine(size_t count, size_t& got) const {
    if (regular_ || fd_ < 0) return head(count, got);
    return streamHead(count, true, got);
}

// A stream's first bytes, read once into read_ (readSome() hands them out first).
const uint8_t* InputFile::streamHead(size_t count, bool oneLine, size_t& got) const {
    size_t looked = 0;  // bytes already seen to hold no newline
    auto lineWhole = [&] {
        return oneLine && !read_.empty() &&
               std::memchr(read_.data() + looked, '\n', read_.size() - looked) != nullptr;
    };
    while (read_.size() < count && !ended_ && !lineWhole()) {
        looked = read_.size();
        read_.resize(count);
        size_t n = readOnce(fd_, read_.data() + looked, count - looked, name_, stopped_);
        read_.resize(looked + n);
        ended_ = n == 0;
    }
    got = std::min(count, read_.size());
    return read_.data();
}

size_t InputFile::readSome(uint8_t* to, size_t room) const {
    if (regular_ || (fd_ < 0 && read_.empty())) {  // a file, or a stream read whole already
        size_t n = std::min(room, size() - handedOut_);
        if (n > 0) std::memcpy(to, data() + handedOut_, n);
        handedOut_ += n;
        // Pages read past are let go, so that a file read in pieces is not held whole in memory
        // by its mapping.
        release(handedOut_);
        return n;
    }
    if (handedOut_ < read_.size()) {  // what head() read first
        size_t n = std::min(room, read_.size() - handedOut_);
        std::memcpy(to, read_.data() + handedOut_, n);
        handedOut_ += n;
        return n;
    }
    if (fd_ < 0 || ended_ || room == 0) return 0;
    size_t n = readOnce(fd_, to, room, name_, stopped_);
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
    if (!regular_) return;
    struct stat st;
    if (fstat(fileFd_, &st) == 0 && uint64_t(st.st_size) < size_) {
        throw ToolError(name_ + ": shrank from " + std::to_string(size_) + " to " +
                        std::to_string(st.st_size) + kShrankTail);
    }
}

InputFile::~InputFile() {
    source_.reset();
    if (mapping_ != nullptr) {
        forgetMapping();
        munmap(mapping_, size_);
    }
    if (fileFd_ >= 0 && fileFd_ != STDIN_FILENO) close(fileFd_);
    if (fd_ >= 0 && fd_ != STDIN_FILENO) close(fd_);
}

}  // namespace xelo::cli
