/*
 * Loads one channel of a sound file as 32-bit samples and lists the default files in a repeatable
 * order; a file that cannot be used yields a note and leaves samples and rate untouched.
 */
#include "recordings.h"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>

namespace bench {

bool readRecording(const std::string& path, std::vector<int32_t>& samples, double& rate,
                   std::string& note) {
    SF_INFO sf{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &sf);
    if (f == nullptr) {
        note = path + ": " + sf_strerror(nullptr);
        return false;
    }
    bool pcm16 = (sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && sf.channels >= 1;
    // Other formats get an empty buffer and got = 0, so one sf_close serves both cases.
    std::vector<short> frames(pcm16 ? size_t(sf.frames) * size_t(sf.channels) : 0);
    sf_count_t got = pcm16 ? sf_readf_short(f, frames.data(), sf.frames) : 0;
    sf_close(f);
    if (!pcm16 || got != sf.frames || got == 0) {
        note = path + ": not a readable 16-bit recording; left out";
        return false;
    }
    samples.resize(size_t(got));
    // Frames are interleaved: stereo takes elements 0, 2, 4.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = frames[i * size_t(sf.channels)];
    rate = sf.samplerate;
    return true;
}

std::vector<std::string> defaultRecordings() {
    std::vector<std::string> paths;
    std::error_code error;
    // The error_code overload makes a missing directory an empty range instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(kDefaultSoundDir, error)) {
        if (e.path().extension() == ".wav") paths.push_back(e.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace bench
