// The few POSIX steps every file the layer writes goes through, in one place: whole writes that
// survive EINTR, flushes of a file and of its folder, the writers' lock, and the names of
// temporary files. The policy they serve is file_sinks.h's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace xelo::file {

// "NAME: doing: why", with errno's words.
std::string systemFault(const std::string& name, const std::string& doing, int error);

std::string directoryOf(const std::string& path);
std::string baseOf(const std::string& path);

// All of bytes, at the descriptor's offset or (at >= 0) at `at`; a FileError naming `name`.
void writeAll(int fd, const void* bytes, size_t count, const std::string& name);
void writeAllAt(int fd, const void* bytes, size_t count, uint64_t at, const std::string& name);

// Starts bytes [at, at + count) of a file on their way to disk without waiting for them, so
// that the flush before a file is renamed into place finds little left to write (and a writer
// of gigabytes does not leave them all to the flush). Where the system has no such call, or the
// descriptor is no file, it does nothing: the flush still writes them.
void startWriteback(int fd, uint64_t at, uint64_t count);
// Sets aside `bytes` for a file about to be written to that size, where the file system can:
// writers that place pieces from several threads then do not each grow it. Nothing when it
// cannot (the writes grow the file as before).
void reserveBytes(int fd, uint64_t bytes);

// fsync, where the file system can (a file system that cannot has nothing to flush).
void flushFile(int fd, const std::string& name);
// A renamed or removed entry is durable only once its folder is flushed.
void flushDirectory(const std::string& directory);

// The exclusive lock every writer of a file holds while it writes (flock, released when the
// descriptor closes): false when another process holds it. A reader's look at the lock holds it
// for a moment, so a writer tries for a while before it gives up.
bool lockForWriting(int fd);
// Whether another process holds that lock on the file open at fd (a moment's shared lock).
bool lockedByWriter(int fd);

// Whether path names the file open at fd (same device and inode).
bool namesFile(const std::string& path, int fd);

// Temporary files beside a path: "NAME.partial-" and six letters or digits, the name cut so
// that the whole stays within the 255 bytes a name may have.
constexpr char kTemporaryMark[] = ".partial-";
constexpr size_t kTemporaryLetters = 6;
std::string temporaryStem(const std::string& path);

// Creates a new temporary file for path, locked, with `mode` (the umask applies): its
// descriptor, and its name in `name`. Throws FileError naming path.
int createTemporary(const std::string& path, mode_t mode, bool replacing, std::string& name);

// Removes the temporary files of path that no writer holds any more (left by a writer killed
// or stopped by a power loss): the next writer of a name cleans up after the last.
void removeStaleTemporaries(const std::string& path);

}  // namespace xelo::file
