// A temporary file is locked by its writer from the moment it exists to the moment it is
// renamed or removed, so that a later writer of the same name can tell one left behind (its
// lock free) from one being written. The writer takes the lock right after creating the file
// and then checks that the name is still its own: a cleaner that took the lock in between and
// removed the file makes the writer try another name, so neither ever removes a live file.
#include "support/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "support/file_error.h"

namespace xelo::file {

namespace {

constexpr int kLockTries = 50;  // 50 tries 2 ms apart: longer than any reader's look
constexpr auto kLockPause = std::chrono::milliseconds(2);
constexpr int kNameTries = 100;
constexpr size_t kMaxNameBytes = 255;

std::string randomLetters() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random(
        uint64_t(std::random_device{}()) ^
        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (uint64_t(getpid()) << 32));
    std::string out(kTemporaryLetters, 'x');
    for (char& c : out) c = kLetters[random() % (sizeof kLetters - 1)];
    return out;
}

bool isTemporaryLetters(const char* s) {
    for (size_t i = 0; i < kTemporaryLetters; ++i) {
        char c = s[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter) return false;
    }
    return s[kTemporaryLetters] == '\0';
}

std::string temporaryFault(const std::string& path, const std::string& stem, bool replacing,
                           int error) {
    return path + ": cannot " + (replacing ? "replace" : "create") + " it: the temporary file " +
           stem + "XXXXXX cannot be made in the folder " + directoryOf(path) + ": " +
           std::strerror(error);
}

}  // namespace

std::string systemFault(const std::string& name, const std::string& doing, int error) {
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

void writeAll(int fd, const void* bytes, size_t count, const std::string& name) {
    auto* at = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        ssize_t put = ::write(fd, at, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw FileError(systemFault(name, "cannot write", errno));
        }
        at += put;
        count -= size_t(put);
    }
}

void writeAllAt(int fd, const void* bytes, size_t count, uint64_t at, const std::string& name) {
    auto* from = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        ssize_t put = pwrite(fd, from, count, off_t(at));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw FileError(systemFault(name, "cannot write", errno));
        }
        from += put;
        at += uint64_t(put);
        count -= size_t(put);
    }
}

void startWriteback(int fd, uint64_t at, uint64_t count) {
#if defined(__linux__)
    // A count of 0 would mean to the file's end.
    if (count > 0) (void)sync_file_range(fd, off64_t(at), off64_t(count), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)at, (void)count;
#endif
}

void reserveBytes(int fd, uint64_t bytes) {
#if defined(__linux__)
    if (bytes > 0 && bytes <= uint64_t(std::numeric_limits<off_t>::max()))
        (void)fallocate(fd, 0, 0, off_t(bytes));
#else
    (void)fd, (void)bytes;
#endif
}

void flushFile(int fd, const std::string& name) {
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        throw FileError(systemFault(name, "cannot flush it to disk", errno));
}

void flushDirectory(const std::string& directory) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

bool lockForWriting(int fd) {
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no locks here: none to heed
        std::this_thread::sleep_for(kLockPause);
    }
    return false;
}

bool lockedByWriter(int fd) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

bool namesFile(const std::string& path, int fd) {
    struct stat named {
    }, open{};
    return stat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string temporaryStem(const std::string& path) {
    std::string base = baseOf(path);
    const size_t room = kMaxNameBytes - (sizeof kTemporaryMark - 1) - kTemporaryLetters;
    if (base.size() > room) base.resize(room);
    std::string dir = directoryOf(path);
    return (dir == "/" ? "" : dir) + "/" + base + kTemporaryMark;
}

int createTemporary(const std::string& path, mode_t mode, bool replacing, std::string& name) {
    const std::string stem = temporaryStem(path);
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        name = stem + randomLetters();
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            // The fault is the folder's, not the file's: say so, or a user looks at the wrong
            // thing.
            throw FileError(temporaryFault(path, stem, replacing, errno));
        }
        // Where the file system keeps no locks, none is there to take: the name is this
        // writer's (a cleaner, which needs the lock too, leaves it alone).
        const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (locked && namesFile(name, fd)) return fd;
        close(fd);  // a cleaner took it for one left behind: another name
    }
    throw FileError(path + ": cannot find a free temporary name beside it");
}

void removeStaleTemporaries(const std::string& path) {
    const std::string stem = temporaryStem(path);
    const std::string dir = directoryOf(stem), prefix = baseOf(stem);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 ||
            !isTemporaryLetters(e->d_name + prefix.size()))
            continue;
        std::string name = (dir == "/" ? "" : dir) + "/" + e->d_name;
        int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            namesFile(name, fd)) {
            unlink(name.c_str());
        }
        close(fd);
    }
    closedir(d);
}

}  // namespace xelo::file
