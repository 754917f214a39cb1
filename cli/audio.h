// Audio files through libsndfile: any container it reads holding integer samples (8- to 32-bit
// PCM, and the lossless ALAC, DWVW and DPCM codings), and every container of the format table
// written. The values are the samples exactly as stored: libsndfile's integer reads scale every
// width to 32 bits, and that shift is undone. Float and lossy samples are refused: the codec is
// lossless for integers only, and they have no integers as stored to keep.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats.h"
#include "input_file.h"
#include "output_file.h"
#include "status.h"
#include "values.h"

namespace xelo::cli {

struct AudioLayout {
    int channels = 1;
    int rate = 48000;
    int bits = 32;
};

using TakeSamples = std::function<void(const uint32_t* values, size_t count)>;

// The samples as they are read, a chunk of whole frames at a time, for a writer that takes them
// as they come: found (the file's layout) is set and begin called with the count of values
// before the first chunk. Faults as readAudio's.
void streamAudio(const InputFile& input, int channel, AudioLayout& found, Status& status,
                 const std::function<void(uint64_t total)>& begin, const TakeSamples& take);

// All channels interleaved frame by frame, or only channel (1-based) when it is not 0. A WAV
// whose data chunk is cut short or ends in part of a frame is read as far as it goes, with a
// warning naming what is missing.
Values readAudio(const InputFile& input, int channel, AudioLayout& found, Status& status);

// Audio written as its values come, pieces of whole frames in order (a Xelo file read a frame
// at a time), `count` values in all, which the header records before the first is written.
class AudioWriter {
public:
    AudioWriter(OutputFile& out, const Format& container, const AudioLayout& layout,
                uint64_t count);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;
    // Refuses, naming the value and its index in the whole, any value that does not fit.
    void write(const Values& values, Status& status);
    // The same in two steps, for values converted on several threads and written in order:
    // convert checks and converts them (base: the values before them in the whole), on any
    // thread; writeConverted writes what it made, the pieces in order.
    void convert(const Values& values, uint64_t base, std::vector<int>& samples) const;
    void writeConverted(const std::vector<int>& samples, Status& status);
    void finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Writes the values as interleaved frames of layout.channels. Refuses, naming the value and its
// index, any value that does not fit a sample of layout.bits.
void writeAudio(OutputFile& out, const Format& container, const AudioLayout& layout,
                const Values& values, Status& status);

// Why a container cannot hold samples of this many bits, or "" when it can.
std::string unsupportedBits(const Format& container, int bits);
// The widest sample the container holds, the default for --bits.
int widestBits(const Format& container);

}  // namespace xelo::cli
