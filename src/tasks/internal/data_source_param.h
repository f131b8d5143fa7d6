#pragma once

// A task's data source as its parameter maps carry it: the product's integer code under `key`,
// within the code table's range, and the enum in the task.

#include <cstdint>
#include <span>

#include "document/model/data_source.h"
#include "tasks/task_params.h"

namespace orb::internal {

// Visits `source` under `key` as its code in `codes` (0 to codes.size() - 1). A source outside
// the table goes out as -1, which the checks refuse ("-1 is outside 0 to <n>").
inline void visitDataSource(ParamVisitor& v, const char* key, DataSource& source,
                            std::span<const DataSource> codes) {
    std::int32_t code = dataSourceCode(source, codes);
    v.integer(key, code, 0, static_cast<std::int32_t>(codes.size()) - 1);
    (void)dataSourceFromCode(code, codes, source);
}

}  // namespace orb::internal
