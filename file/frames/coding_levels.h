// The writer's levels: how hard it looks for the fewest bytes. Level 0 stores blocks of the
// codec's format, plain and packed values only, as version 2 files do, so that a host can take
// the blocks as they are and a version 2 reader reads the file; every level above adds the
// predicted storage and weighs more predictors and shorter stretches. Reading costs about the
// same at every level above 0: it decodes one predictor a stretch whatever the search that
// found it.
#pragma once

#include <cstdint>

#include "frames/predictor_fit.h"

namespace xelo::file {

struct CodingLevel {
    uint32_t stretchValues;  // a channel's values a block, about (a frame has at most 64)
    bool predicted;          // whether the predicted storage is weighed
    PredictorSearch search;
};

constexpr uint32_t kBlocksOnlyLevel = 0;
constexpr uint32_t kMaxLevel = 4;
constexpr uint32_t kDefaultLevel = 2;

// Measured on 16-bit recordings, a random walk, timestamps and a tone (docs/file-format.md,
// "Levels"): at level 2 the windowed fits found no smaller stretch than least squares alone.
constexpr CodingLevel kCodingLevels[kMaxLevel + 1] = {
    {1u << 14, false, {}},
    {1u << 12, true, {8, 0, true, 2, 1, 6, 12}},
    {1u << 12, true, {12, 0, true, 3, 1, 6, 12}},
    {1u << 12, true, {16, 2, true, 3, 4, 4, 12}},
    {1u << 12, true, {32, 3, true, 3, 1024, 4, 12}},
};

}  // namespace xelo::file
