#pragma once

#include <cstdlib>

namespace orb::internal {

// Deleter of a std::unique_ptr that owns memory from std::aligned_alloc or std::malloc.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace orb::internal
