#include "fatal_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// Atomic, not volatile: the handler may run on any of the tool's threads while another reads
// them. The first stop signal is the one recorded, however many arrive at once.
std::atomic<bool> gDefer = false;
std::atomic<int> gStopSignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may use only lock-free atomics");
int gStopPipe[2] = {-1, -1};

void removeTemporaryNow() {
    if (gTempLive) unlink(gTempPath);
    gTempLive = 0;
}

extern "C" void onTerminate(int signal) {
    int none = 0;
    if (gDefer && gStopSignal.compare_exchange_strong(none, signal)) {
        int saved = errno;
        if (gStopPipe[1] >= 0) (void)!write(gStopPipe[1], "", 1);
        errno = saved;
        return;
    }
    removeTemporaryNow();
    ::signal(signal, SIG_DFL);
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
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when the tool starts (nohup, a shell's background job) stays so.
        struct sigaction before {};
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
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

void recordTemporary(const std::string& name) {
    watchSignals();
    SignalsHeld held;
    if (name.size() >= sizeof gTempPath) return;  // the next writer of the name removes it
    std::memcpy(gTempPath, name.c_str(), name.size() + 1);
    gTempLive = 1;
}

void releaseTemporary(bool keep) {
    SignalsHeld held;
    if (!keep) removeTemporaryNow();
    gTempLive = 0;
}

void deferStopSignals(bool on) {
    watchSignals();
    if (on && gStopPipe[0] < 0 && pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gStopPipe[0] = gStopPipe[1] = -1;
    }
    gDefer = on;
}

int stopSignal() { return gStopSignal; }

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

int stopSignalDescriptor() { return gDefer ? gStopPipe[0] : -1; }

void endBySignal(int signal) {
    SignalsHeld held;
    removeTemporaryNow();
    std::fflush(stdout);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // a signal this process ignores by its parent's choice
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
