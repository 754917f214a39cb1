/*
 * Writes messages and a self-overwriting progress line to standard error, and guards the standard
 * descriptors at both ends of a run. A step goes through begin, repeated advance calls and end,
 * which share the step's name, total and clock times. reserveStandardDescriptors has to run before
 * the tool opens files of its own, and finishStandardOutput after the last output, since it closes
 * stdout.
 */
#include "status.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exit_status.h"

namespace xelo::cli {

// Quiet wins over verbose, so detail() and verbose() need no test of quiet_.
Status::Status(bool quiet, bool verbose)
    : quiet_(quiet), verbose_(verbose && !quiet), terminal_(isatty(STDERR_FILENO) != 0) {}

void Status::say(const std::string& line) const {
    if (!quiet_) std::fprintf(stderr, "%s\n", line.c_str());
}

void Status::detail(const std::string& line) const {
    if (verbose_) std::fprintf(stderr, "%s\n", line.c_str());
}

// Keeps the pointer, not a copy, so step must outlive the progress line; a string literal does.
void Status::begin(const char* step, uint64_t total) {
    step_ = step;
    total_ = total;
    shown_ = false;
    start_ = lastShown_ = timing::Clock::now();
}

void Status::advance(uint64_t done, double fraction) {
    if (quiet_ || !terminal_) return;
    auto now = timing::Clock::now();
    double elapsed = std::chrono::duration<double>(now - start_).count();
    // Nothing shows in the first second, then at most five lines a second. The division below
    // therefore never sees a zero time: 30,000,000 values after 2 s give 15.0 M values/s.
    if (elapsed < 1.0 || std::chrono::duration<double>(now - lastShown_).count() < 0.2) return;
    lastShown_ = now;
    shown_ = true;
    double rate = double(done) / elapsed / 1e6;
    if (total_ != 0) {
        // \r goes back to the line's start and \x1b[K erases what a longer earlier line left
        // behind.
        std::fprintf(stderr, "\r%s: %llu of %llu values (%.0f%%), %.1f M values/s\x1b[K", step_,
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                     100.0 * double(done) / double(total_), rate);
    } else if (fraction >= 0) {
        std::fprintf(stderr, "\r%s: %llu values (%.0f%% of the input), %.1f M values/s\x1b[K",
                     step_, static_cast<unsigned long long>(done), 100.0 * fraction, rate);
    } else {
        std::fprintf(stderr, "\r%s: %llu values, %.1f M values/s\x1b[K", step_,
                     static_cast<unsigned long long>(done), rate);
    }
    std::fflush(stderr);
}

void Status::end() {
    if (shown_) std::fprintf(stderr, "\r\x1b[K");
    shown_ = false;
}

}  // namespace xelo::cli

namespace xelo::cli {

void reserveStandardDescriptors() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        // open takes the lowest free number, and the loop goes upwards, so this is normally fd
        // itself; dup2 covers the other case.
        int wrongWay = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (wrongWay >= 0 && wrongWay != fd) {
            dup2(wrongWay, fd);
            close(wrongWay);
        }
    }
}

int finishStandardOutput(int status) {
    // Both are read before fclose, after which the stream may not be touched.
    bool failedBefore = std::ferror(stdout) != 0;
    bool pending = __fpending(stdout) != 0;
    errno = 0;
    bool failedNow = std::fclose(stdout) != 0;
    int error = errno;
    // A standard output closed from the start, to which nothing was written, lost nothing.
    if (!failedBefore && (!failedNow || (error == EBADF && !pending))) return status;
    std::string why = failedNow && error != 0 ? std::string(": ") + std::strerror(error) : "";
    std::fprintf(stderr, "xelo: standard output: write failed%s\n", why.c_str());
    // An earlier failure keeps its own status; only success turns into kExitFailure.
    return status == kExitSuccess ? kExitFailure : status;
}

}  // namespace xelo::cli
