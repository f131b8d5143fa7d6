/*
 * Keeps node indices in a list by order of use and, in each map entry, an iterator into that list,
 * so a hit or an eviction never searches the list.
 */
#include "dense/storage/dense_cloud_cache_lru.h"

#include <exception>

#include "foundation/log.h"

namespace orb {

DenseCloudCacheLRU::DenseCloudCacheLRU(std::shared_ptr<DenseReader> reader)
    : reader_(std::move(reader)) {}

std::size_t DenseCloudCacheLRU::size() const {
    MutexLocker lock(mutex_);
    return nodes_.size();
}

std::shared_ptr<DenseTree::NodeData> DenseCloudCacheLRU::get(std::int32_t node) {
    MutexLocker lock(mutex_);
    const auto found = nodes_.find(node);
    if (found != nodes_.end()) {
        // splice relinks the element and keeps its iterator valid, so the stored position needs no
        // update.
        order_.splice(order_.end(), order_, found->second.position);
        return found->second.data;
    }
    auto data = std::make_shared<DenseTree::NodeData>();
    try {
        reader_->readNode(reader_->nodeCube(node), *data);
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        return nullptr;
    }
    // Evicts only after a successful read, so a failed one costs no held node.
    if (nodes_.size() >= kCapacity) {
        nodes_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(node);
    nodes_[node] = Entry{data, std::prev(order_.end())};
    return data;
}

}  // namespace orb
