#pragma once

// The few metadata operations the document entities need (a new empty map, an independent copy,
// a number under a key), in one place.

#include <memory>
#include <string>

namespace orb {
class MetaData;
}

namespace orb::internal {

// A new empty metadata map.
std::shared_ptr<MetaData> newMetaData();
// A new map holding a copy of the entries of `source` (an empty map for a null source).
std::shared_ptr<MetaData> copyMetaData(const std::shared_ptr<MetaData>& source);
// The value under the key read as a double (0 when absent or not a number); 0 for a null map.
double metaDouble(const std::shared_ptr<MetaData>& meta, const std::string& key);

}  // namespace orb::internal
