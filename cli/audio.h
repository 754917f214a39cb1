// Audio files through libsndfile: any container it reads (WAV plain and extensible, RF64, W64,
// AIFF, FLAC, CAF) holding 8- to 32-bit integer PCM, and WAV, FLAC or AIFF written. The values
// are the samples exactly as stored: libsndfile's integer reads scale every width to 32 bits,
// and that shift is undone. Float samples are refused; the codec is lossless for integers only.
#pragma once

#include <string>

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

// All channels interleaved frame by frame, or only channel (1-based) when it is not 0.
Values readAudio(const InputFile& input, int channel, AudioLayout& found, Status& status);

// Writes the values as interleaved frames of layout.channels. Refuses, naming the value and its
// index, any value that does not fit a sample of layout.bits.
void writeAudio(OutputFile& out, Format container, const AudioLayout& layout,
                const Values& values, Status& status);

// Why a container cannot hold samples of this many bits, or "" when it can.
std::string unsupportedBits(Format container, int bits);

}  // namespace xelo::cli
