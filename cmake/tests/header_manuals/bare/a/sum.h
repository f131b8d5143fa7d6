#pragma once

// Sums of small arrays; pure functions, safe on any thread.

#include <cstddef>

namespace orb {

int sum(const int* values, std::size_t count);

}  // namespace orb
