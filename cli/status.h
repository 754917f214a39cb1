// What the tool says while it works, always on standard error so that it never mixes with data
// on standard output: a status line when done (unless -q), details with -v, and, on a terminal,
// a progress line for work that takes more than about a second.
#pragma once

#include <cstdint>
#include <string>

#include "timing.h"

namespace xelo::cli {

class Status {
public:
    Status(bool quiet, bool verbose);
    // A progress line still shown is cleared, so that an error said after it stands alone.
    ~Status() { end(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    void say(const std::string& line) const;     // unless quiet
    void detail(const std::string& line) const;  // only when verbose
    bool verbose() const { return verbose_; }

    // Progress over total values of one step ("reading", "writing"). Where the values are not
    // known ahead (total 0) but the share of the input read is, fraction gives the percentage.
    void begin(const char* step, uint64_t total);
    void advance(uint64_t done, double fraction = -1);
    void end();
    // Progress of work in named steps (as the file layer reports it): a new step begins when the
    // name changes.
    void step(const char* step, uint64_t done, uint64_t total);

private:
    bool quiet_;
    bool verbose_;
    bool terminal_;
    const char* step_ = "";
    uint64_t total_ = 0;
    bool shown_ = false;
    double after_ = 1.0;  // seconds before the progress line shows
    timing::Clock::time_point start_{}, lastShown_{};
};

// Puts a descriptor on each of 0, 1 and 2 that was closed when the tool started, open the wrong
// way round (/dev/null, read-only for standard output and error, write-only for standard input),
// so that the tool's own files never take those numbers (a report printed into the input, a
// block written into a file it was never meant for), and every use of the closed stream fails.
void reserveStandardDescriptors();

// Closes standard output at the end of the run and returns the exit status: status itself, or
// kExitFailure with a one-line error when what went to standard output was lost (a full disk,
// /dev/full, a closed pipe's EPIPE), which a report or help text printed through stdio would
// otherwise only leave in a buffer that nobody checks.
int finishStandardOutput(int status);

}  // namespace xelo::cli
