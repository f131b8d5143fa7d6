// Both compilers take this one.
#include <map>
#include <string>

int countLong(const std::map<std::string, int>& sizes) {
    int found = 0;
    for (const auto& entry : sizes) {
        // A plain int copy gives the lambda an ordinary variable to capture, not a structured
        // binding.
        const int size = entry.second;
        auto isLong = [&size]() { return size > 10; };
        found += isLong() ? 1 : 0;
    }
    return found;
}
