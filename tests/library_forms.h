// Every form of the library's encoder and decoder this processor runs: the unit tests, the
// portable check and the differential fuzz target hold each to the reference's results.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"

namespace xelo::test {

using EncodeFn = uint64_t (*)(const uint32_t*, uint32_t, uint8_t*);
using DecodeFn = uint32_t (*)(const uint8_t*, uint32_t, uint32_t*, uint32_t);

inline std::vector<EncodeFn> libraryEncoders() {
    std::vector<EncodeFn> forms = {codec::encodePortable};
    if (codec::avx2EncoderAvailable()) forms.push_back(codec::encodeAvx2);
    return forms;
}

inline std::vector<DecodeFn> libraryDecoders() {
    std::vector<DecodeFn> forms = {codec::decodePortable};
    if (codec::lzcntAvailable()) forms.push_back(codec::decodeLzcnt);
    if (codec::avx2DecoderAvailable()) forms.push_back(codec::decodeAvx2);
    return forms;
}

}  // namespace xelo::test
