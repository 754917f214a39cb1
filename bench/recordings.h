// Real recordings for the benchmarks, read through libsndfile: kept apart from signals.cpp so
// that the benchmarks that only generate their inputs need no audio library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Where Debian's alsa-utils keeps its nine 16-bit test recordings.
constexpr const char* kDefaultSoundDir = "/usr/share/sounds/alsa";

// Channel 0 of a 16-bit recording; false with a note when it is no such file.
bool readRecording(const std::string& path, std::vector<int32_t>& samples, double& rate,
                   std::string& note);

// The .wav files of kDefaultSoundDir in name order; none when it is not there.
std::vector<std::string> defaultRecordings();

}  // namespace bench
