// Recovery: every intact frame of a damaged file (found through the index when it is sound, else
// by scanning; each checked and decoded whole) is written into a new file, in order, its values
// joined without the lost ones; each gap is reported by the value range it loses, and recorded
// in the new file's attributes under kLostAttribute as [[first, end], ...] in the original's
// positions (end null when the file ended in the damage). A file recovered again keeps that
// record and adds its own beside it, in its own positions, as kLostAttribute + ".2", ".3", ... A
// damaged header loses only what it alone held (rate, start, attributes): the frames say their
// channels and kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_loader.h"
#include "support/byte_io.h"
#include "support/progress.h"

namespace xelo::file {

constexpr const char* kLostAttribute = "xelo.lost";
// What a recovery could not prove, as a JSON string: the original's index held a values check
// its sound frames do not give (one of them may not be the frame first written there).
constexpr const char* kUnprovedAttribute = "xelo.unproved";

struct LostValues {
    uint64_t firstValue = 0, endValue = 0;  // values [firstValue, endValue) of the original
    bool endKnown = true;                   // false when the file ends in the damage
    std::string fault;
};

struct RecoverReport {
    uint64_t frames = 0;  // frames kept
    uint64_t values = 0;  // values per channel kept
    std::vector<LostValues> lost;
    std::vector<std::string> notes;  // e.g. the header was damaged and what that lost
    std::string unproved;            // what could not be proved (kUnprovedAttribute), or ""
};

// Throws FileError only when nothing at all can be recovered (no sound frame, no header).
// Frames are decoded and written on up to `threads` threads (0: every processor it may run
// on); the file written is the same for every count.
RecoverReport recoverFile(const XeloModule& module, const ByteSource& source, ByteSink& sink,
                          const std::string& outputName, unsigned threads = 1,
                          const Progress& progress = {});

}  // namespace xelo::file
