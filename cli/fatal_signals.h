// What a fatal signal must still do. The tool keeps at most one temporary output and one mapped
// input at a time; their names sit in fixed storage here, filled before the handlers could need
// them, so that the handlers call only async-signal-safe functions (unlink, fstat, write, _exit,
// raise) and never allocate.
//  - SIGINT, SIGTERM, SIGHUP: the temporary output is removed, then the signal ends the tool;
//    unless the tool has asked to stop in order (deferStopSignals): then the first such signal
//    is only recorded (and wakes a read waiting on a stream), so that an append is undone, or a
//    stream's file finished, before the tool ends by that signal (endBySignal). A second one
//    ends it at once.
//  - SIGBUS inside the mapped input (the file shrank under the mapping, as a log truncated in
//    place does, or a read under it failed): the temporary output is removed and the tool ends
//    with its one-line error, naming the file, and exit status 1. Returning from the handler
//    would only fault again, and unwinding out of it is not allowed, so it ends the process
//    itself. Any other SIGBUS is a fault of the tool: the temporary is removed and the signal
//    ends the tool as it would have.
#pragma once

#include <cstddef>
#include <string>

namespace xelo::cli {

// How a shrunk input is told, after "NAME: shrank from A to B", by the handler and by the check
// made before an output is whole alike.
constexpr char kShrankTail[] = " bytes while it was read (truncated by another program?)";

// Records the temporary output (the file layer made it, locked: one a signal handler misses is
// removed by the next writer of the name) for the handlers to remove.
void recordTemporary(const std::string& name);
// Forgets the temporary file: renamed into place (keep = true) or removed.
void releaseTemporary(bool keep);

// SIGINT, SIGTERM and SIGHUP recorded rather than ending the tool, from now on (on) or not.
void deferStopSignals(bool on);
// The stop signal recorded, or 0.
int stopSignal();
// A descriptor that becomes readable once a stop signal is recorded (-1 when none is deferred):
// a read of a stream waits on it too.
int stopSignalDescriptor();
// "SIGINT", "SIGTERM", "SIGHUP", or "a signal".
const char* signalName(int signal);
// Ends the tool by `signal`, as the signal itself would have.
[[noreturn]] void endBySignal(int signal);

// Records the mapping of an input, its descriptor kept open for the handler's fstat, and how
// errors name it.
void recordMapping(const void* start, size_t bytes, int fd, const std::string& name);
void forgetMapping();

}  // namespace xelo::cli
