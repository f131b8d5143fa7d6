#pragma once

// Checks on a task's parameter maps shared by the task tests: equal maps, and a refused map that
// names its key and changes nothing.

#include <gtest/gtest.h>

#include <string>

#include "tasks/task.h"
#include "tasks/task_params.h"

namespace orb::testing {

inline bool sameMaps(const ParamMap& a, const ParamMap& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (const auto& [key, value] : a) {
        const auto it = b.find(key);
        if (it == b.end() || !sameParamValue(value, it->second)) {
            return false;
        }
    }
    return true;
}

// Every parameter of the task as it would travel (defaults included), for "nothing changed".
inline ParamMap snapshot(AbstractTask& task) {
    ParamMap all;
    collectParams([&](ParamVisitor& v) { task.visitParams(v); }, PathRoot(), all);
    return all;
}

// Expects loading `map` to fail naming `key` and to leave every parameter as it was.
inline void expectRefused(AbstractTask& task, const ParamMap& map, const std::string& key,
                          const std::string& what, const PathRoot& root = {}) {
    const ParamMap before = snapshot(task);
    try {
        task.loadParams(map, root);
        ADD_FAILURE() << task.name() << ": " << what << " for \"" << key << "\" was taken";
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), key) << task.name() << ": " << what << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find("\"" + key + "\""), std::string::npos) << e.what();
    }
    EXPECT_TRUE(sameMaps(before, snapshot(task)))
        << task.name() << ": " << what << " changed " << key;
}

}  // namespace orb::testing
