// Signals made of chosen classes of difference: each class alone, neighbouring pairs, all of
// them, and all of them with escapes. Steps are uniform inside their class with random signs,
// the class of each drawn at random from the mix, so that a decoder meets every change of class
// as often as the mix allows.
#pragma once

#include <cstddef>
#include <vector>

#include "signals.h"

namespace bench {

std::vector<Signal> classMixes(size_t count);

}  // namespace bench
