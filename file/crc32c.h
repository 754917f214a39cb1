// CRC-32C (Castagnoli), from ISA-L's crc32_iscsi, which picks its vectorised form for the
// processor it runs on. crc32c(b, n2, crc32c(a, n1)) is the CRC of a followed by b.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xelo::file {

uint32_t crc32c(const void* bytes, size_t byteCount, uint32_t crc = 0);

}  // namespace xelo::file
