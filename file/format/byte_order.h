// The file's fields are little-endian, read and written by the codec's own shifts
// (codec/byte_order.h), named here for the file layer's code.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/byte_order.h"

namespace xelo::file {

using codec::loadLe16;
using codec::loadLe32;
using codec::loadLe64;
using codec::storeLe16;
using codec::storeLe32;
using codec::storeLe64;

inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    size_t at = out.size();
    out.resize(at + 4);
    storeLe32(out.data() + at, v);
}

inline void appendLe64(std::vector<uint8_t>& out, uint64_t v) {
    size_t at = out.size();
    out.resize(at + 8);
    storeLe64(out.data() + at, v);
}

}  // namespace xelo::file
