// An array of 32-bit patterns on its way to or from the codec: owned, or a view of the input
// (raw little-endian values on a little-endian processor are coded straight from the mapping).
#pragma once

#include <cstdint>
#include <vector>

namespace xelo::cli {

struct Values {
    std::vector<uint32_t> owned;
    const uint32_t* data = nullptr;  // owned.data(), or a view
    size_t count = 0;
    bool isUnsigned = false;

    void adopt() {
        data = owned.data();
        count = owned.size();
    }
};

}  // namespace xelo::cli
