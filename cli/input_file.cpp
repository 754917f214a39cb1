#include "input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "args.h"
#include "fatal_signals.h"

namespace xelo::cli {

namespace {

std::vector<uint8_t> readAll(int fd, const std::string& name) {
    std::vector<uint8_t> bytes;
    size_t used = 0;
    for (;;) {
        if (bytes.size() - used < 65536)
            bytes.resize(bytes.size() < 65536 ? 65536 : 2 * bytes.size());
        ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(name + ": read error: " + std::strerror(errno));
        }
        used += size_t(n);
    }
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
        std::string why = std::strerror(errno);
        if (fd != STDIN_FILENO) close(fd);
        throw ToolError(name_ + ": cannot read: " + why);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    try {
        if (S_ISDIR(st.st_mode)) throw ToolError(name_ + ": is a directory");
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            size_ = size_t(st.st_size);
            mapping_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapping_ == MAP_FAILED) {
                mapping_ = nullptr;
                throw ToolError(name_ + ": cannot map: " + std::strerror(errno));
            }
            madvise(mapping_, size_, MADV_SEQUENTIAL);
            data_ = static_cast<const uint8_t*>(mapping_);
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
    fd_ = -1;
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) close(fd);
        }
    } closer{fd};
    read_ = readAll(fd, name_);
    data_ = read_.data();
    size_ = read_.size();
}

void InputFile::checkWhole() const {
    if (mapping_ == nullptr) return;
    struct stat st;
    if (fstat(mappedFd_, &st) == 0 && uint64_t(st.st_size) < size_) {
        throw ToolError(name_ + ": shrank from " + std::to_string(size_) + " to " +
                        std::to_string(st.st_size) + kShrankTail);
    }
}

InputFile::~InputFile() {
    if (mapping_ != nullptr) {
        forgetMapping();
        munmap(mapping_, size_);
    }
    if (mappedFd_ >= 0 && mappedFd_ != STDIN_FILENO) close(mappedFd_);
    if (fd_ >= 0 && fd_ != STDIN_FILENO) close(fd_);
}

}  // namespace xelo::cli
