// The host's own C++ code, written to the host's warning policy rather than ours: the count is
// narrowed and a name shadowed without a cast or comment, as many projects allow. Built with
// -Werror, it stops building if this project's warning flags reach the host's target.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "xelo_compressor.h"

int main() {
    std::vector<int32_t> values{10, 12, 9, -40000, 7};
    uint32_t count = values.size();
    XeloCompressor* c = XeloCompressor_Create();
    const uint8_t* block = nullptr;
    uint32_t size = 0;
    bool ok = c != nullptr && XeloCompressor_CompressInt32(c, values.data(), count, &block, &size);
    if (ok) {
        const int32_t* back = nullptr;
        uint32_t count = 0;
        ok = XeloCompressor_DecompressInt32(c, block, size, &back, &count) &&
             count == values.size() && std::memcmp(back, values.data(), count * 4) == 0;
    }
    XeloCompressor_Delete(c);
    std::printf("consumer (C++): %s\n", ok ? "round trip ok" : "FAILED");
    return ok ? 0 : 1;
}
