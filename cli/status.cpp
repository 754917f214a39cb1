#include "status.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_status.h"

namespace xelo::cli {

namespace {

// How long work runs before its progress line shows (XELO_PROGRESS_AFTER seconds, default 1):
// quick work says nothing until its status line.
double progressAfter() {
    const char* after = std::getenv("XELO_PROGRESS_AFTER");
    if (after == nullptr || *after == 0) return 1.0;
    char* end = nullptr;
    const double s = std::strtod(after, &end);
    return *end == 0 && s >= 0 ? s : 1.0;
}

// " 3 s left", " 2 min left", from the share done so far at the speed so far.
std::string timeLeft(double elapsed, double share) {
    if (share <= 0 || share >= 1) return "";
    const double left = elapsed * (1 - share) / share;
    char text[48];
    if (left < 100) {
        std::snprintf(text, sizeof text, ", %.0f s left", std::ceil(left));
    } else if (left < 6000) {
        std::snprintf(text, sizeof text, ", %.0f min left", std::ceil(left / 60));
    } else {
        std::snprintf(text, sizeof text, ", %.1f h left", left / 3600);
    }
    return text;
}

}  // namespace

Status::Status(bool quiet, bool verbose)
    : quiet_(quiet),
      verbose_(verbose && !quiet),
      terminal_(isatty(STDERR_FILENO) != 0),
      after_(progressAfter()) {}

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
    // At most ten lines a second: a terminal's redraw is not the work's to wait for.
    // (and a twentieth of a second of work at least, so that its speed means something).
    if (elapsed < (after_ > 0 ? std::max(after_, 0.05) : 0) ||
        (shown_ && std::chrono::duration<double>(now - lastShown_).count() < 0.1))
        return;
    lastShown_ = now;
    shown_ = true;
    double rate = double(done) / elapsed / 1e6;
    if (total_ != 0) {
        const double share = double(done) / double(total_);
        std::fprintf(stderr, "\r%s: %llu of %llu values (%.0f%%), %.1f M values/s%s\x1b[K", step_,
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                     100.0 * share, rate, timeLeft(elapsed, share).c_str());
    } else if (fraction >= 0) {
        std::fprintf(stderr, "\r%s: %llu values (%.0f%% of the input), %.1f M values/s%s\x1b[K",
                     step_, static_cast<unsigned long long>(done), 100.0 * fraction, rate,
                     timeLeft(elapsed, fraction).c_str());
    } else {
        std::fprintf(stderr, "\r%s: %llu values, %.1f M values/s\x1b[K", step_,
                     static_cast<unsigned long long>(done), rate);
    }
    std::fflush(stderr);
}

void Status::step(const char* step, uint64_t done, uint64_t total) {
    if (std::strcmp(step, step_) != 0) {
        end();
        begin(step, total);
    }
    advance(done);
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
