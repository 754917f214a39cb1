/*
 * Removes a temporary file still in use, and explains a failed read of a mapped input, when a
 * signal ends the program. createTemporary and recordMapping install the handlers on first use and
 * fill a global record; releaseTemporary and forgetMapping clear its live flag, after which the
 * handlers pass it by. There is room for one temporary and one mapping, and a new record
 * overwrites the old. The handlers write with bare system calls, since stdio and allocation must
 * not be used inside them.
 */
#include "fatal_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "exit_status.h"

namespace xelo::cli {

namespace {

char gTempPath[PATH_MAX];
volatile sig_atomic_t gTempLive = 0;

// The mapped input: its range, its descriptor and the start of its error line ("xelo: NAME: ").
uintptr_t gMapStart = 0;
uintptr_t gMapEnd = 0;
int gMapFd = -1;
char gMapLead[PATH_MAX + 16];
size_t gMapLeadBytes = 0;
volatile sig_atomic_t gMapLive = 0;
std::atomic<bool> gBusErrorTold = false;  // lock-free, so a handler may use it

void removeTemporaryNow() {
    if (gTempLive) unlink(gTempPath);
    gTempLive = 0;
}

extern "C" void onTerminate(int signal) {
    removeTemporaryNow();
    ::signal(signal, SIG_DFL);
    // The default action is back in place, so this ends the process by the same signal and the
    // parent sees the true cause instead of an ordinary exit.
    raise(signal);
}

void say(const char* text, size_t bytes) {
    while (bytes > 0) {
        ssize_t n = write(STDERR_FILENO, text, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        bytes -= size_t(n);
    }
}

void sayText(const char* text) { say(text, std::strlen(text)); }

void sayNumber(uint64_t n) {
    // Digits are filled in from the back: 507 stores 7, 0, 5. The largest uint64_t has 20 digits,
    // and the do loop gives 0 its one digit.
    char digits[24];
    size_t at = sizeof digits;
    do {
        digits[--at] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    say(digits + at, sizeof digits - at);
}

extern "C" void onBusError(int signal, siginfo_t* info, void*) {
    removeTemporaryNow();
    auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    bool fromKernel = info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR;
    if (gMapLive && fromKernel && address >= gMapStart && address < gMapEnd) {
        // Threads reading the mapping fault together: one says why, the others wait for the
        // exit it makes.
        if (gBusErrorTold.exchange(true)) {
            for (;;) pause();
        }
        say(gMapLead, gMapLeadBytes);
        struct stat st;
        uint64_t mapped = gMapEnd - gMapStart;
        if (fstat(gMapFd, &st) == 0 && uint64_t(st.st_size) < mapped) {
            sayText("shrank from ");
            sayNumber(mapped);
            sayText(" to ");
            sayNumber(uint64_t(st.st_size));
            sayText(kShrankTail);
            sayText("\n");
        } else {
            sayText("a read under its mapping failed (an I/O error?)\n");
        }
        // _exit skips atexit handlers and static destructors, which are not fit to run inside a
        // signal handler.
        _exit(kExitFailure);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void watchSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    struct sigaction bus {};
    bus.sa_sigaction = onBusError;
    bus.sa_flags = SA_SIGINFO;
    sigemptyset(&bus.sa_mask);
    sigaction(SIGBUS, &bus, nullptr);
}

// Signals wait while a record changes, so that a handler sees it whole or not at all.
struct SignalsHeld {
    sigset_t before;
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace

int createTemporary(const std::string& pattern) {
    if (pattern.size() >= sizeof gTempPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    watchSignals();
    SignalsHeld held;
    std::memcpy(gTempPath, pattern.c_str(), pattern.size() + 1);
    // mkostemp writes the chosen name back into gTempPath, which is what temporaryName returns and
    // the handler unlinks. Signals are held until the flag is set, so that none is handled between
    // the file's creation and its record.
    int fd = mkostemp(gTempPath, O_CLOEXEC);
    if (fd >= 0) gTempLive = 1;
    return fd;
}

const char* temporaryName() { return gTempPath; }

void releaseTemporary(bool keep) {
    SignalsHeld held;
    if (!keep) removeTemporaryNow();
    gTempLive = 0;
}

void recordMapping(const void* start, size_t bytes, int fd, const std::string& name) {
    watchSignals();
    SignalsHeld held;
    // The cut keeps the copy inside gMapLead: 6 + PATH_MAX + 2 characters and the closing NUL make
    // PATH_MAX + 9, within its PATH_MAX + 16.
    std::string lead = "xelo: " + name.substr(0, PATH_MAX) + ": ";
    std::memcpy(gMapLead, lead.c_str(), lead.size() + 1);
    gMapLeadBytes = lead.size();
    gMapStart = reinterpret_cast<uintptr_t>(start);
    gMapEnd = gMapStart + bytes;
    gMapFd = fd;
    gMapLive = 1;
    // The record is complete before the first read of the mapping that could fault.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void forgetMapping() {
    gMapLive = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace xelo::cli
