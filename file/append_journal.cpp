// A journal is written whole or not at all (through the one new-file sink: a temporary flushed
// and renamed), and read only whole: its size must be its fields' and its CRC must hold, so a
// damaged journal is named as such and never used to cut a file.
#include "append_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_sinks.h"
#include "format/byte_order.h"
#include "format/crc32c.h"
#include "format/file_format.h"
#include "support/file_error.h"
#include "support/posix_files.h"

namespace xelo::file {

namespace {

// Reads one of the two 4-byte ties, the same way for writing and for checking, so both sides
// compare like with like. A range the source does not hold makes read throw.
uint32_t loadTie(const ByteSource& source, uint64_t at) {
    uint8_t b[4] = {};
    source.read(at, b, sizeof b);
    return loadLe32(b);
}

}  // namespace

std::string journalPath(const std::string& path) { return path + kJournalSuffix; }

std::vector<uint8_t> writeJournal(const std::string& path, const AppendJournal& journal) {
    std::vector<uint8_t> bytes;
    bytes.reserve(kJournalFixedBytes + journal.tail.size() + kCrcBytes);
    // The fixed part is sized first so that its fields can be stored by offset; the tail and the
    // checksum are then appended behind it.
    bytes.resize(kJournalFixedBytes);
    std::memcpy(bytes.data(), kJournalMagic, sizeof kJournalMagic);
    storeLe64(bytes.data() + kJournalSizeBeforeOffset, journal.sizeBefore);
    storeLe64(bytes.data() + kJournalFramesEndOffset, journal.framesEnd);
    storeLe64(bytes.data() + kJournalValuesBeforeOffset, journal.valuesBefore);
    storeLe64(bytes.data() + kJournalFramesBeforeOffset, journal.framesBefore);
    storeLe32(bytes.data() + kJournalHeaderCrcOffset, journal.headerCrc);
    storeLe32(bytes.data() + kJournalBytesBeforeEndOffset, journal.bytesBeforeEnd);
    storeLe32(bytes.data() + kJournalTailBytesOffset, uint32_t(journal.tail.size()));
    bytes.insert(bytes.end(), journal.tail.begin(), journal.tail.end());
    // Taken last, once every field and the tail are in place, so the checksum covers all that
    // precedes it. A 100-byte tail gives 52 + 100 bytes under the CRC and a journal of 156 bytes.
    appendLe32(bytes, crc32c(bytes.data(), bytes.size()));
    NewFileSink sink(journalPath(path), true);
    sink.write(bytes.data(), bytes.size());
    sink.commit();
    // The caller can keep these bytes and pass them to removeJournal as `mine`, to prove later
    // that the journal there is still its own.
    return bytes;
}

std::optional<AppendJournal> readJournal(const std::string& path) {
    const std::string name = journalPath(path);
    // This first open only tells a missing journal, which is normal, from one that cannot be read;
    // FileSource would report both as a FileError.
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError(systemFault(name, "cannot read it", errno));
    }
    close(fd);
    FileSource source(name);
    auto damaged = [&](const std::string& why) {
        return FileError(name + ": the journal of a stopped append is damaged (" + why + ")");
    };
    const uint64_t size = source.size();
    // The lower bound comes first because the next line subtracts the same amount from an unsigned
    // size. Both bounds hold before the buffer is allocated, so a damaged size cannot ask for a
    // huge one.
    if (size < kJournalFixedBytes + kCrcBytes) throw damaged("too short");
    if (size - kJournalFixedBytes - kCrcBytes > kMaxJournalTailBytes) throw damaged("too long");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    source.read(0, bytes.data(), bytes.size());
    if (std::memcmp(bytes.data(), kJournalMagic, sizeof kJournalMagic) != 0)
        throw damaged("no journal's magic number");
    if (crc32c(bytes.data(), bytes.size() - kCrcBytes) !=
        loadLe32(bytes.data() + bytes.size() - kCrcBytes))
        throw damaged("its checksum mismatches");
    AppendJournal j;
    j.sizeBefore = loadLe64(bytes.data() + kJournalSizeBeforeOffset);
    j.framesEnd = loadLe64(bytes.data() + kJournalFramesEndOffset);
    j.valuesBefore = loadLe64(bytes.data() + kJournalValuesBeforeOffset);
    j.framesBefore = loadLe64(bytes.data() + kJournalFramesBeforeOffset);
    j.headerCrc = loadLe32(bytes.data() + kJournalHeaderCrcOffset);
    j.bytesBeforeEnd = loadLe32(bytes.data() + kJournalBytesBeforeEndOffset);
    const uint32_t tailBytes = loadLe32(bytes.data() + kJournalTailBytesOffset);
    // The tail length is widened to 64 bits before adding, and framesEnd is compared before it is
    // subtracted, so neither sum can wrap. With sizeBefore 1000 and framesEnd 900, the tail must
    // be 100 bytes and the journal 156.
    if (uint64_t{tailBytes} + kJournalFixedBytes + kCrcBytes != size ||
        j.framesEnd > j.sizeBefore || j.sizeBefore - j.framesEnd != tailBytes)
        throw damaged("its lengths disagree");
    j.tail.assign(bytes.begin() + kJournalFixedBytes, bytes.end() - kCrcBytes);
    return j;
}

void removeJournal(const std::string& path, const std::vector<uint8_t>* mine) {
    const std::string name = journalPath(path);
    if (mine != nullptr) {
        try {
            FileSource there(name);
            std::vector<uint8_t> bytes(static_cast<size_t>(there.size()));
            there.read(0, bytes.data(), bytes.size());
            if (bytes != *mine) return;
        } catch (const FileError&) {
            return;  // gone, or unreadable: not this writer's to remove
        }
    }
    // Reached when no bytes were given to compare or when they matched. A journal already gone
    // counts as removed.
    if (unlink(name.c_str()) != 0) {
        if (errno == ENOENT) return;
        throw FileError(systemFault(name, "cannot remove it", errno));
    }
    // Without this flush a power loss could bring the name back, and a finished append would look
    // like a stopped one.
    flushDirectory(directoryOf(name));
}

bool journalTies(const AppendJournal& journal, const ByteSource& source, uint64_t headerBytes) {
    // These bounds keep both subtractions below from wrapping and both reads inside the source.
    // The file may be longer than framesEnd, since a stopped append may have written past it.
    if (headerBytes < kCrcBytes || journal.framesEnd < headerBytes ||
        source.size() < journal.framesEnd)
        return false;
    return loadTie(source, headerBytes - kCrcBytes) == journal.headerCrc &&
           loadTie(source, journal.framesEnd - kCrcBytes) == journal.bytesBeforeEnd;
}

// framesEnd must be set before this call. Unlike journalTies it checks no bounds itself:
// headerBytes and framesEnd must each be at least kCrcBytes and lie within the source.
void tieJournal(AppendJournal& journal, const ByteSource& source, uint64_t headerBytes) {
    journal.headerCrc = loadTie(source, headerBytes - kCrcBytes);
    journal.bytesBeforeEnd = loadTie(source, journal.framesEnd - kCrcBytes);
}

}  // namespace xelo::file
