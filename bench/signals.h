// The benchmark's generated signals, each a shape our hosts record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Signal {
    std::string name;
    std::vector<int32_t> values;
};

std::vector<Signal> generatedSignals(size_t count);
Signal smoothSignal(size_t count);
// Two channels, interleaved (L, R), of one source as two close microphones record it: each is
// the source with noise of its own, clipped to 16 bits.
Signal noisyPair(const std::vector<int32_t>& source);
// Raw little-endian 32-bit values from a file; false with a message on failure.
bool readSignalFile(const std::string& path, Signal& out, std::string& error);

}  // namespace bench
