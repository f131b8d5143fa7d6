/*
 * Turns outcomes into plain values that a test can compare, such as a message, a count or a point
 * list, and registers a staging object for as long as it lives.
 */
#include "dense/storage/testing/dense_test_support.h"

#include <exception>
#include <filesystem>

#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"

namespace orb::testing {

// Only exceptions derived from std::exception are caught; others pass through to the caller.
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

std::vector<vector3<double>> finestLevelPoints(const std::shared_ptr<DenseCloud>& cloud) {
    std::vector<vector3<double>> out;
    DenseReader reader;
    reader.open(cloud);
    const DenseTree::Index& index = reader.index();
    // Without levels there is no finest depth, and index.levels - 1 would be negative.
    if (index.levels <= 0) {
        return out;
    }
    DenseTree::NodeData node;
    for (const DenseTree::NodeCursor& c : DenseTree::nodesAtDepth(index, index.levels - 1)) {
        reader.readNode(c, node);
        for (std::uint64_t i = 0; i < node.count; ++i) {
            if (!node.points[i].isRemoved()) {
                out.push_back(DenseTree::pointPosition(c, node.points[i]));
            }
        }
    }
    return out;
}

FailingStaging::FailingStaging(int failAt) : failAt_(failAt) {
    setZipStaging(this);
}

FailingStaging::~FailingStaging() {
    // Null is installed rather than an earlier staging, so the lifetimes of two such objects must
    // not overlap.
    setZipStaging(nullptr);
}

}  // namespace orb::testing
