#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "fatal_signals.h"
#include "support/posix_files.h"

namespace xelo::cli {

namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on a chain of links

std::string why() { return std::strerror(errno); }

void splitPath(const std::string& path, std::string& dir, std::string& base) {
    size_t slash = path.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The number that follows prefix in name, as a descriptor, or -1.
int numberAfter(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 ||
        name.compare(0, prefix.size(), prefix) != 0) {
        return -1;
    }
    int n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        n = 10 * n + (name[i] - '0');
    }
    return n;
}

// The descriptor a name spells, read as the kernel would (repeated slashes and "." dropped).
int descriptorSpelt(const std::string& path) {
    std::string name;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && !name.empty() && name.back() == '/') continue;
        if (path.compare(i, 2, "./") == 0 && (name.empty() || name.back() == '/')) {
            ++i;
            continue;
        }
        name += path[i];
    }
    if (name == "/dev/stdin") return STDIN_FILENO;
    if (name == "/dev/stdout") return STDOUT_FILENO;
    if (name == "/dev/stderr") return STDERR_FILENO;
    for (const std::string& prefix :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
          std::string("/proc/thread-self/fd/"), "/proc/" + std::to_string(getpid()) + "/fd/"}) {
        int fd = numberAfter(name, prefix);
        if (fd >= 0) return fd;
    }
    return -1;
}

// The descriptor a name stands for, or -1: "-", a name spelt as one, or a symlink whose chain
// leads to one. Such a name is the descriptor the tool was given, whatever it is open on:
// resolving it to a file and replacing that would destroy what the caller opened (the lines a
// shell wrote around the tool's, a file opened to append to), and a pipe has no file at all.
int namedDescriptor(const std::string& path) {
    if (isStandardStream(path)) return STDOUT_FILENO;
    std::string at = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        int fd = descriptorSpelt(at);
        if (fd >= 0) return fd;
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        char link[PATH_MAX];
        ssize_t n = readlink(at.c_str(), link, sizeof link);
        if (n <= 0 || size_t(n) == sizeof link) return -1;
        std::string next(link, size_t(n));
        if (next[0] != '/') {
            std::string dir, base;
            splitPath(at, dir, base);
            next.insert(0, dir + "/");
        }
        at = next;
    }
    return -1;
}

bool isFileOf(const struct stat& st, const InputFile* input) {
    return input != nullptr && st.st_dev == input->device() && st.st_ino == input->inode();
}

}  // namespace

OutputFile::OutputFile(const std::string& path, bool force, bool binary, const InputFile* input,
                       bool inPlace)
    : name_(isStandardStream(path) ? "standard output" : path), input_(input) {
    if (path.empty()) throw UsageError("the output file name is empty; '-' names standard output");
    buffer_.reserve(kBufferBytes);
    int named = namedDescriptor(path);
    if (named >= 0) {
        openDescriptor(named, binary, isStandardStream(path));
        return;
    }

    std::string target = path;
    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw ToolError(path + ": " + why());
    if (exists && S_ISLNK(st.st_mode)) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) throw ToolError(path + ": a link to nothing: " + why());
        target = resolved;
        std::free(resolved);
        if (stat(target.c_str(), &st) != 0) throw ToolError(path + ": " + why());
    }
    if (exists) {
        if (isFileOf(st, input)) throw ToolError(path + ": is the input file; name another output");
        if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory");
        if (!force) throw ToolError(path + ": exists; use --force to replace it");
        if (!S_ISREG(st.st_mode)) {
            openInPlace(target, st, binary);
            return;
        }
    } else if (inPlace) {
        stream_ = std::make_unique<file::StreamFileSink>(target);
        fd_ = stream_->descriptor();
        seekable_ = true;
        return;
    }
    // Replaced or new, through the file layer's one way of writing a file whole: its temporary
    // is recorded for the signal handlers to remove.
    temporary_ = std::make_unique<file::NewFileSink>(target, exists);
    recordTemporary(temporary_->temporaryName());
    fd_ = temporary_->descriptor();
    seekable_ = true;
}

// The descriptor is the caller's: written from where it stands, never closed, never replaced.
void OutputFile::openDescriptor(int fd, bool binary, bool standard) {
    int flags = fcntl(fd, F_GETFL);
    std::string which = "descriptor " + std::to_string(fd);
    if (flags < 0) throw ToolError(name_ + ": " + which + " is not open");
    if ((flags & O_ACCMODE) == O_RDONLY) {
        throw ToolError(name_ + ": " + which + " is not open for writing");
    }
    if (binary && isatty(fd)) {
        throw ToolError(standard ? "refusing to write binary data to a terminal; redirect standard "
                                   "output to a file or a pipe, or name an output file"
                                 : name_ + ": is a terminal; refusing binary data");
    }
    struct stat st;
    if (fstat(fd, &st) != 0) throw ToolError(name_ + ": " + why());
    if (S_ISREG(st.st_mode) && isFileOf(st, input_)) {
        throw ToolError(name_ + ": is the input file; name another output");
    }
    fd_ = fd;
    seekable_ = S_ISREG(st.st_mode) && (flags & O_APPEND) == 0 && lseek(fd, 0, SEEK_CUR) == 0;
}

// A device, a FIFO or a terminal behind a name: written to, never replaced.
void OutputFile::openInPlace(const std::string& target, const struct stat& st, bool binary) {
    fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw ToolError(name_ + ": cannot open: " + why());
    ownsFd_ = true;
    if (binary && S_ISCHR(st.st_mode) && isatty(fd_)) {
        throw ToolError(name_ + ": is a terminal; refusing binary data");
    }
}

OutputFile::~OutputFile() {
    if (ownsFd_ && fd_ >= 0) close(fd_);
    if (!committed_ && temporary_) {
        temporary_.reset();  // its file removed
        releaseTemporary(false);
    }
}

void OutputFile::discard() {
    buffer_.clear();
    if (stream_) stream_->discard();
}

// Bytes written in order; a temporary file's are started on their way to disk as they go, so
// that the flush at commit waits for little.
void OutputFile::put(const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ToolError(name_ + ": write failed: " + why());
        done += size_t(n);
    }
    if (temporary_ && count > 0) file::startWriteback(fd_, written_, count);
    written_ += count;
}

void OutputFile::flush() {
    put(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void OutputFile::write(const void* bytes, size_t count) {
    auto p = static_cast<const uint8_t*>(bytes);
    // A piece as large as the buffer goes out where it lies, without a copy.
    if (count >= kBufferBytes) {
        flush();
        put(p, count);
        return;
    }
    while (count > 0) {
        if (buffer_.size() == kBufferBytes) flush();
        size_t n = std::min(count, kBufferBytes - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + n);
        p += n;
        count -= n;
    }
}

void OutputFile::reserve(uint64_t bytes) {
    if (placesPieces()) file::reserveBytes(fd_, bytes);
}

void OutputFile::writeAt(uint64_t offset, const void* bytes, size_t count) const {
    auto p = static_cast<const uint8_t*>(bytes);
    for (size_t done = 0; done < count;) {
        ssize_t n = ::pwrite(fd_, p + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ToolError(name_ + ": write failed: " + why());
        done += size_t(n);
    }
    file::startWriteback(fd_, offset, count);
}

int OutputFile::descriptor() {
    flush();
    return fd_;
}

void OutputFile::commit() {
    flush();
    if (input_ != nullptr) input_->checkWhole();
    if (temporary_) {
        temporary_->commit();
        releaseTemporary(true);
    } else if (stream_) {
        stream_->commit();
    }
    fd_ = -1;
    committed_ = true;
}

}  // namespace xelo::cli
