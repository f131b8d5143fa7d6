/*
 * Builds metadata maps with make_shared, so a copy shares no map object with its source, and null
 * pointers are answered here instead of being dereferenced.
 */
#include "document/model/internal/meta_support.h"

#include "document/photos/meta_data.h"

namespace orb::internal {

std::shared_ptr<MetaData> newMetaData() {
    return std::make_shared<MetaData>();
}

std::shared_ptr<MetaData> copyMetaData(const std::shared_ptr<MetaData>& source) {
    return source ? std::make_shared<MetaData>(*source) : std::make_shared<MetaData>();
}

double metaDouble(const std::shared_ptr<MetaData>& meta, const std::string& key) {
    return meta ? stringToDouble(meta->value(key, "")) : 0.0;
}

}  // namespace orb::internal
