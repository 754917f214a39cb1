// How long work tells its caller how far it has come: `done` of `total` values per channel of the
// step it names ("checking", "writing"), on the caller's thread, as each frame is finished.
#pragma once

#include <cstdint>
#include <functional>

namespace xelo::file {

using Progress = std::function<void(const char* step, uint64_t done, uint64_t total)>;

}  // namespace xelo::file
