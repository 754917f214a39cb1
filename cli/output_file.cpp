#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace xelo::cli {

namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;
constexpr char kTempSuffix[] = ".partial-XXXXXX";

// The one temporary file in flight, for the signal handler: a fixed buffer, so that the handler
// touches nothing but async-signal-safe calls.
char gTempPath[PATH_MAX];
volatile sig_atomic_t gTempLive = 0;

extern "C" void removeTempAndDie(int signal) {
    if (gTempLive) unlink(gTempPath);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void watchSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = removeTempAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

std::string why() { return std::strerror(errno); }

// The temporary file's name in dir, for the final name base, within NAME_MAX.
std::string tempTemplate(const std::string& dir, const std::string& base) {
    size_t room = NAME_MAX - (sizeof kTempSuffix - 1);
    return dir + "/" + base.substr(0, room) + kTempSuffix;
}

void splitPath(const std::string& path, std::string& dir, std::string& base) {
    size_t slash = path.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(const std::string& path, bool force, bool binary, const InputFile* input)
    : name_(isStandardStream(path) ? "standard output" : path) {
    buffer_.reserve(kBufferBytes);
    if (isStandardStream(path)) {
        if (binary && isatty(STDOUT_FILENO)) {
            throw ToolError("refusing to write binary data to a terminal; redirect standard "
                            "output to a file or a pipe, or name an output file");
        }
        fd_ = STDOUT_FILENO;
        seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;
        return;
    }
    if (path.empty()) throw ToolError("an output file name is empty");

    std::string target = path;
    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw ToolError(path + ": " + why());
    if (exists) {
        if (S_ISLNK(st.st_mode)) {
            char* resolved = realpath(path.c_str(), nullptr);
            if (resolved == nullptr) throw ToolError(path + ": a link to nothing: " + why());
            target = resolved;
            std::free(resolved);
            if (stat(target.c_str(), &st) != 0) throw ToolError(path + ": " + why());
        }
        if (input != nullptr && st.st_dev == input->device() && st.st_ino == input->inode()) {
            throw ToolError(path + ": is the input file; name another output");
        }
        if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory");
        if (!force) throw ToolError(path + ": exists; use --force to replace it");
        if (!S_ISREG(st.st_mode)) {
            // A device, a FIFO or a terminal behind a name: written to, never replaced.
            if (binary && S_ISCHR(st.st_mode)) {
                int probe = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
                bool terminal = probe >= 0 && isatty(probe);
                if (probe >= 0) close(probe);
                if (terminal) throw ToolError(path + ": is a terminal; refusing binary data");
            }
            fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) throw ToolError(path + ": cannot open: " + why());
            ownsFd_ = true;
            seekable_ = false;
            return;
        }
        mode_ = uint32_t(st.st_mode & 07777);
        owner_ = uint32_t(st.st_uid);
        group_ = uint32_t(st.st_gid);
        keepOwner_ = true;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode_ = uint32_t(0666 & ~mask);
    }

    std::string dir, base;
    splitPath(target, dir, base);
    std::string temp = tempTemplate(dir, base);
    if (temp.size() >= sizeof gTempPath) throw ToolError(path + ": the name is too long");
    final_ = target;
    watchSignals();
    // Signals wait while the temporary file comes into being and is recorded.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    std::memcpy(gTempPath, temp.c_str(), temp.size() + 1);
    fd_ = mkostemp(gTempPath, O_CLOEXEC);
    int error = errno;
    if (fd_ >= 0) gTempLive = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd_ < 0) throw ToolError(path + ": cannot create: " + std::strerror(error));
    ownsFd_ = true;
    seekable_ = true;
}

OutputFile::~OutputFile() {
    if (ownsFd_ && fd_ >= 0) close(fd_);
    if (!committed_ && !final_.empty() && gTempLive) {
        unlink(gTempPath);
        gTempLive = 0;
    }
}

void OutputFile::flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ToolError(name_ + ": write failed: " + why());
        done += size_t(n);
    }
    buffer_.clear();
}

void OutputFile::write(const void* bytes, size_t count) {
    auto p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        if (buffer_.size() == kBufferBytes) flush();
        size_t n = std::min(count, kBufferBytes - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + n);
        p += n;
        count -= n;
    }
}

int OutputFile::descriptor() {
    flush();
    return fd_;
}

void OutputFile::commit() {
    flush();
    if (final_.empty()) {
        committed_ = true;
        return;
    }
    if (keepOwner_ && fchown(fd_, owner_, group_) != 0) {
        // Only root may give a file away; the group may still be kept.
        (void)fchown(fd_, uid_t(-1), group_);
    }
    if (fchmod(fd_, mode_t(mode_)) != 0 || fsync(fd_) != 0) {
        throw ToolError(name_ + ": cannot finish writing: " + why());
    }
    int closed = close(fd_);
    fd_ = -1;
    if (closed != 0 || rename(gTempPath, final_.c_str()) != 0) {
        throw ToolError(name_ + ": cannot finish writing: " + why());
    }
    gTempLive = 0;
    committed_ = true;
}

}  // namespace xelo::cli
