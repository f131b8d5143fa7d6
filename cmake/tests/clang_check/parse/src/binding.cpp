// GCC takes a lambda that captures a structured binding; clang 14 refuses it.
#include <map>
#include <string>

int countLong(const std::map<std::string, int>& sizes) {
    int found = 0;
    for (const auto& [name, size] : sizes) {
        auto isLong = [&size]() { return size > 10; };
        found += isLong() ? 1 : 0;
    }
    return found;
}
