// Counts the heap the process holds, so the benchmark can report the peak an operation needs.
#pragma once

#include <cstddef>

namespace bench {

// Starts a measurement: the peak is reset to what is held now.
void heapMark();
// Bytes held above the mark at the highest point since heapMark.
size_t heapPeakSinceMark();
// False when the allocator could not be interposed and the figures are meaningless.
bool heapCounting();

}  // namespace bench
