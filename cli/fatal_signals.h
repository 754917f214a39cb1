// What a fatal signal must still do. The tool keeps at most one temporary output and one mapped
// input at a time; their names sit in fixed storage here, filled before the handlers could need
// them, so that the handlers call only async-signal-safe functions (unlink, fstat, write, _exit,
// raise) and never allocate.
//  - SIGINT, SIGTERM, SIGHUP: the temporary output is removed, then the signal ends the tool.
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

// Creates the temporary file named by the mkostemp template (its X's replaced), recorded for
// the handlers before any signal can see it. Returns the descriptor, or -1 with errno set; a
// template too long to record fails with ENAMETOOLONG.
int createTemporary(const std::string& pattern);
// The temporary file's name once created.
const char* temporaryName();
// Forgets the temporary file: renamed into place (keep = true) or removed.
void releaseTemporary(bool keep);

// Records the mapping of an input, its descriptor kept open for the handler's fstat, and how
// errors name it.
void recordMapping(const void* start, size_t bytes, int fd, const std::string& name);
void forgetMapping();

}  // namespace xelo::cli
