// What follows a file's last sound frame when its index was not used: the one rule the reader,
// verify, recover and append share, so that each says the same of the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "support/byte_io.h"

namespace xelo::file {

enum class TailKind {
    kNone,     // nothing: the file ends right after its last frame
    kIndex,    // the file's index, cut short or damaged: it holds no values, every frame is there
    kFrame,    // a frame begun and cut short (a writer stopped inside it, or the file was cut)
    kDamaged,  // a frame whole in length but damaged, or damage that may hide more frames
    kForeign,  // bytes that are not this file's: garbage appended, another file joined after it
};

struct Tail {
    TailKind kind = TailKind::kNone;
    uint64_t from = 0;  // where the bytes after the last frame start
    std::string fault;  // kForeign: what they are, in words
};

// The bytes of source from `from` (the end of the last sound frame, or of the header) to its
// end; `after` names what they follow ("frame 7 (values 917504 to 1048575)", "the header").
Tail findTail(const ByteSource& source, uint64_t from, const std::string& after);

// The trailer at byte `at`, read and held to the format's one rule for it: its end mark, its CRC,
// and an index it places right before it, after byte `least` (the header's end). fault is ""
// when it is sound, else why not (missing: there is no end mark at all).
struct TrailerRead {
    std::string fault;
    bool missing = false;
    uint64_t indexAt = 0, indexBytes = 0;
};
TrailerRead readTrailer(const ByteSource& source, uint64_t at, uint64_t least = 0);

// Whether readTrailer finds a sound trailer at `at`, and the index offset it holds.
bool soundTrailerAt(const ByteSource& source, uint64_t at, uint64_t& indexAt);

}  // namespace xelo::file
