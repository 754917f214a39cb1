// A file's header read, and when it cannot be, why in the words a user needs: damage (recover
// keeps the frames, which say their own channels and kind) told apart from a file that is not
// one of ours, or one a newer writer made (which recovering would strip of what it adds).
#pragma once

#include <cstdint>
#include <string>

#include "format/file_info.h"
#include "support/byte_io.h"
#include "support/file_error.h"

namespace xelo::file {

// A header that is damaged: a FileError whose text says so; recover keeps the file's frames.
struct HeaderDamage : FileError {
    using FileError::FileError;
};

// The header alone, as a reader must find it: "" with info and headerBytes filled, or the fault.
std::string parseFileHeader(const ByteSource& source, FileInfo& info, uint64_t& headerBytes);

// Why the header of source cannot be read, with `damaged` true when the cause is damage to a
// file of ours: its magic number (when the rest of the file shows it is one), its version bytes
// (when the header checks with a known version restored), or any other field or its CRC. "" when
// it reads.
struct HeaderDiagnosis {
    std::string fault;
    bool damaged = false;
};
HeaderDiagnosis diagnoseHeader(const ByteSource& source);

// Whether source, which lacks the magic number, is still a file of ours whose first bytes are
// damaged: the rest of the magic is there ("XEL" at byte 1), or a sound frame is, and it is no
// bare block (whose tag would say so).
bool isDamagedFile(const ByteSource& source);

}  // namespace xelo::file
