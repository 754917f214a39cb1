// Audio files through libsndfile: any container it reads holding integer samples (8- to 32-bit
// PCM, and the lossless ALAC, DWVW and DPCM codings), and every container of the format table
// written. The values are the samples exactly as stored: libsndfile's integer reads scale every
// width to 32 bits, and that shift is undone. Float and lossy samples are refused: the codec is
// lossless for integers only, and they have no integers as stored to keep.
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

// All channels interleaved frame by frame, or only channel (1-based) when it is not 0. A WAV
// whose data chunk is cut short or ends in part of a frame is read as far as it goes, with a
// warning naming what is missing.
Values readAudio(const InputFile& input, int channel, AudioLayout& found, Status& status);

// Writes the values as interleaved frames of layout.channels. Refuses, naming the value and its
// index, any value that does not fit a sample of layout.bits.
void writeAudio(OutputFile& out, const Format& container, const AudioLayout& layout,
                const Values& values, Status& status);

// Why a container cannot hold samples of this many bits, or "" when it can.
std::string unsupportedBits(const Format& container, int bits);
// The widest sample the container holds, the default for --bits.
int widestBits(const Format& container);

}  // namespace xelo::cli
