#include "status.h"

#include <unistd.h>

#include <cstdio>

namespace xelo::cli {

Status::Status(bool quiet, bool verbose)
    : quiet_(quiet), verbose_(verbose && !quiet), terminal_(isatty(STDERR_FILENO) != 0) {}

void Status::say(const std::string& line) const {
    if (!quiet_) std::fprintf(stderr, "%s\n", line.c_str());
}

void Status::detail(const std::string& line) const {
    if (verbose_) std::fprintf(stderr, "%s\n", line.c_str());
}

void Status::begin(const char* step, uint64_t total) {
    step_ = step;
    total_ = total;
    shown_ = false;
    start_ = lastShown_ = timing::Clock::now();
}

void Status::advance(uint64_t done) {
    if (quiet_ || !terminal_) return;
    auto now = timing::Clock::now();
    double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 1.0 || std::chrono::duration<double>(now - lastShown_).count() < 0.2) return;
    lastShown_ = now;
    shown_ = true;
    double rate = double(done) / elapsed / 1e6;
    if (total_ != 0) {
        std::fprintf(stderr, "\r%s: %llu of %llu values (%.0f%%), %.1f M values/s\x1b[K", step_,
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                     100.0 * double(done) / double(total_), rate);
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
