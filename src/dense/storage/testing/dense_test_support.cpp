#include "dense/storage/testing/dense_test_support.h"

#include <exception>
#include <filesystem>

namespace orb::testing {

std::string thrownMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

FailingStaging::FailingStaging(int failAt) : failAt_(failAt) {
    setZipStaging(this);
}

FailingStaging::~FailingStaging() {
    setZipStaging(nullptr);
}

}  // namespace orb::testing
