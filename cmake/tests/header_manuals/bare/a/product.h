#pragma once

#include <cstddef>

// Products of small arrays: a comment after the includes opens nothing.
namespace orb {

int product(const int* values, std::size_t count);

}  // namespace orb
