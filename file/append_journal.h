// The journal of an append, as crash-consistent stores keep one: before an append changes a
// byte of a file, what it takes to put the file back is written beside it as
// NAME.append-journal and made durable; the journal goes once the append is durable (or undone).
// So whatever stops an append (a signal, a full disk, SIGKILL, a power loss), the next writer or
// reader finds the journal and knows which frames the stopped append left, and can undo them
// byte for byte: a retry never duplicates values unseen.
//
// Bytes (little-endian):
//    0  8  magic 89 58 4A 4E 4C 0D 0A 1A ("\x89XJNL\r\n\x1a")
//    8  8  the file's size before the append
//   16  8  where its frames ended: the append cut the file here and wrote on
//   24  8  values per channel before
//   32  8  frames before
//   40  4  the file's header CRC, and
//   44  4  the 4 bytes before the frames' end: what ties the journal to its file
//   48  4  tail bytes T
//   52  T  the bytes the file held from the frames' end to its old size (its index and trailer)
//  52+T 4  CRC-32C of every byte before
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_io.h"

namespace xelo::file {

constexpr char kJournalSuffix[] = ".append-journal";
constexpr uint8_t kJournalMagic[8] = {0x89, 0x58, 0x4A, 0x4E, 0x4C, 0x0D, 0x0A, 0x1A};
constexpr size_t kJournalSizeBeforeOffset = 8;
constexpr size_t kJournalFramesEndOffset = 16;
constexpr size_t kJournalValuesBeforeOffset = 24;
constexpr size_t kJournalFramesBeforeOffset = 32;
constexpr size_t kJournalHeaderCrcOffset = 40;
constexpr size_t kJournalBytesBeforeEndOffset = 44;
constexpr size_t kJournalTailBytesOffset = 48;
constexpr uint32_t kJournalFixedBytes = 52;  // the tail's bytes follow, then the CRC
// An index of 67 million frames: no file of ours has more, and a larger claim is damage.
constexpr uint32_t kMaxJournalTailBytes = 1u << 30;

struct AppendJournal {
    uint64_t sizeBefore = 0;
    uint64_t framesEnd = 0;
    uint64_t valuesBefore = 0;
    uint64_t framesBefore = 0;
    uint32_t headerCrc = 0;
    uint32_t bytesBeforeEnd = 0;
    std::vector<uint8_t> tail;
};

std::string journalPath(const std::string& path);

// Writes the journal of `path` durably (a temporary file flushed, renamed into place, the folder
// flushed), replacing any there; returns its bytes.
std::vector<uint8_t> writeJournal(const std::string& path, const AppendJournal& journal);

// The journal beside `path`: nullopt when there is none; a FileError naming it when it cannot be
// read or is damaged.
std::optional<AppendJournal> readJournal(const std::string& path);

// Removes it, durably; nothing when there is none. With `mine`, only while it holds those bytes:
// a writer removes its own journal, never another's put in its place.
void removeJournal(const std::string& path, const std::vector<uint8_t>* mine = nullptr);

// Whether the journal is about the file in `source` (whose header is headerBytes long): its
// header CRC and the 4 bytes before the frames' end are the journal's.
bool journalTies(const AppendJournal& journal, const ByteSource& source, uint64_t headerBytes);
// Those two fields of the file, for a journal about to be written.
void tieJournal(AppendJournal& journal, const ByteSource& source, uint64_t headerBytes);

}  // namespace xelo::file
