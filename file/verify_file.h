// The archivist's check: every checksum, every block decoded and held whole, every values CRC,
// the frames' order and positions, the index against the frames and the values check, without
// writing anything. File damage is reported, never thrown: each fault is one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/file_info.h"
#include "frames/frame_reader.h"
#include "frames/value_extremes.h"
#include "module_loader.h"
#include "support/byte_io.h"
#include "support/progress.h"

namespace xelo::file {

struct VerifyReport {
    std::vector<std::string> faults;  // "frame 3 (values 393216 to 524287): checksum mismatch"
    std::vector<std::string> notes;   // what is worth saying but no fault
    uint64_t frames = 0;              // frames that checked sound
    uint64_t values = 0;              // values per channel in them
    bool sound() const { return faults.empty(); }
};

// "" when every value of a frame decoded into planar (channel after channel) fits the sample
// width the header records, else the first that does not, in words: a reader writing them back
// at that width (audio) would fail, years after the file was made.
std::string sampleWidthFault(const FileInfo& info, const FrameHeader& header,
                             const uint32_t* planar);

// Frames are decoded on up to `threads` threads (0: every processor it may run on).
class FileReader;

// Why the index's least and greatest values of frames()[i] (which it must hold) are not those
// its values have (ofValues, a channel each: channelExtremes of the frame decoded), or "".
std::string extremesFault(const FileReader& reader, size_t i, const Extremes* ofValues);

VerifyReport verifyFile(const XeloModule& module, const ByteSource& source, unsigned threads = 1,
                        const Progress& progress = {});

}  // namespace xelo::file
